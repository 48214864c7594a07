// The "storage filestore" (fs) family: list, get, create, delete, label. It has no update verb;
// the label verb updates through the kind. File stores are always NFS V4.1.
#include "commands/storage/storage.h"
#include "private/pkg/sdk/api/storage/v1/service.h"

namespace talvo::commands::storage::filestore {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::storage::v1;

namespace {

// Only the zone is taken from the command line; specOf fixes the protocol and its version.
struct Flags {
  std::string zone;
};

void bindFlags(f::Flags<Flags>& b, f::Verb) {
  // Every verb that binds these flags needs --zone. In this family only create binds them.
  b.String(&Flags::zone, "zone", "", "Availability zone for the file store (required)").Required();
}

// The zone is copied as given, while the protocol is always "NFS" and the NFS version always
// "V4.1". For example, --zone z1 gives placement.zone "z1", protocol "NFS" and nfs.version "V4.1".
Result<v1::FileStoreSpec> specOf(const Flags& flags, const f::Run&) {
  v1::FileStoreSpec spec;
  spec.Placement.Zone = flags.zone;
  spec.Protocol = "NFS";
  spec.NFS = v1::NFSConfig{"V4.1"};
  return spec;
}

}  // namespace

// The family is built once, in a function-local static, on the first call, and every caller gets
// the same object. Delete's Done replaces the default message with "<id> deletion requested".
const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kFileStores,
      {.Word = "filestore",
       .Aliases = {"fs"},
       .Short = "File Store management commands",
       .Long = "File Store management commands"},
      f::List({.Short = "List file stores"}),
      f::Get({.Use = "get <filestore_id>", .Short = "Get a file store"}),
      f::Create<Flags>({.Use = "create <filestore_id>",
                        .Short = "Create a new file store",
                        .Example = "\n# Create a file store with NFS V4.1 in zone-1a\n"
                                   "talvo storage filestore create my-store --zone se-sto-a\n"},
                       bindFlags, specOf),
      f::Delete({.Use = "delete <filestore_id>",
                 .Short = "Delete a file store",
                 .Long = "Delete a file store by its ID.",
                 .Example = "\n# Delete a file store by ID\n"
                            "talvo storage filestore delete my-filestore\n",
                 .Done = [](const f::Run& run) { return run.id + " deletion requested"; }}),
      f::Label());
  return family;
}

}  // namespace talvo::commands::storage::filestore
