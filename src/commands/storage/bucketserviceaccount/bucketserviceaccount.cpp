// The "storage bucketserviceaccount" (bsa) family: list, get, create, update, delete, label. An
// account's spec is the list of buckets it may use.
#include "commands/storage/storage.h"
#include "private/pkg/sdk/api/storage/v1/service.h"

namespace talvo::commands::storage::bucketserviceaccount {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::storage::v1;

namespace {

struct Flags {
  std::vector<std::string> buckets;
};

void bindFlags(f::Flags<Flags>& b, f::Verb verb) {
  auto bucket = b.StringSliceP(&Flags::buckets, "bucket", 'b', {},
                               "Bucket ids that the SA has access to (can be specified multiple "
                               "times)");
  bucket.Complete(f::IDs(f::ListerOf(v1::kBuckets)));
  if (verb == f::Verb::kCreate) bucket.Required();
}

// The buckets as given, in order, always present: an update without --bucket sends [] and so
// takes every bucket away. (The label verb sends the list as absent instead, which leaves the
// account's buckets as they are.)
Result<v1::BucketServiceAccountSpec> specOf(const Flags& flags, const f::Run&) {
  return v1::BucketServiceAccountSpec{flags.buckets};
}

}  // namespace

const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kBucketServiceAccounts,
      {.Word = "bucketserviceaccount",
       .Aliases = {"bsa"},
       .Short = "BucketServiceAccount management commands",
       .Long = "BucketServiceAccount management commands"},
      f::List({.Short = "List bucketserviceaccounts"}),
      f::Get({.Use = "get <bucketserviceaccount_id>", .Short = "Get a bucketserviceaccount"}),
      f::Create<Flags>(
          {.Use = "create <bucketserviceaccount_id>", .Short = "Create a new bucketserviceaccount"},
          bindFlags, specOf),
      f::Update<Flags>(
          {.Use = "update <bucketserviceaccount_id>", .Short = "Update a bucketserviceaccount"},
          bindFlags, specOf),
      f::Delete(
          {.Use = "delete <bucketserviceaccount_id>", .Short = "Delete a bucketserviceaccount"}),
      f::Label());
  return family;
}

}  // namespace talvo::commands::storage::bucketserviceaccount
