// The "compute hotswapdiskattachment" (hda) family: list, get, create, update, delete, label.
#include "commands/compute/compute.h"
#include "internal/cliutil/resourceref/resourceref.h"
#include "private/pkg/sdk/api/compute/v1beta1/service.h"

namespace talvo::commands::compute::hotswapdiskattachment {

namespace f = internal::cliutil::family;
namespace resourceref = internal::cliutil::resourceref;
namespace v1 = sdk::api::compute::v1beta1;

namespace {

struct Flags {
  std::string diskRef;
  std::string vmRef;
};

// Both flags are required on create only.
void bindFlags(f::Flags<Flags>& b, f::Verb verb) {
  auto disk = b.String(&Flags::diskRef, "disk-ref", "", "Disk reference to attach");
  auto vm = b.String(&Flags::vmRef, "vm-ref", "", "VM reference to attach to");
  if (verb == f::Verb::kCreate) {
    disk.Required();
    vm.Required();
  }
}

// Each reference built from its flag's name when the flag is on the command line (always on
// create, where both are required), else left empty; the update sends both.
Result<v1::HotswapDiskAttachmentSpec> specOf(const Flags& flags, const f::Run& run) {
  const auto& at = run.location;
  v1::HotswapDiskAttachmentSpec spec;
  if (run.Changed(&Flags::diskRef)) {
    spec.DiskRef = resourceref::Of(flags.diskRef, "compute", at.project, at.region, "disks");
  }
  if (run.Changed(&Flags::vmRef)) {
    spec.VMRef = resourceref::Of(flags.vmRef, "compute", at.project, at.region, "virtualMachines");
  }
  return spec;
}

}  // namespace

const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kHotswapDiskAttachments,
      {.Word = "hotswapdiskattachment",
       .Aliases = {"hda"},
       .Short = "Hotswap disk attachment management commands",
       .Long = "Hotswap disk attachment management commands"},
      f::List({.Short = "List hotswap disk attachments"}),
      f::Get({.Use = "get <hotswapdiskattachment_id>", .Short = "Get a hotswap disk attachment"}),
      f::Create<Flags>(
          {.Use = "create <hotswapdiskattachment_id>", .Short = "Create a hotswap disk attachment"},
          bindFlags, specOf),
      f::Update<Flags>(
          {.Use = "update <hotswapdiskattachment_id>", .Short = "Update a hotswap disk attachment"},
          bindFlags, specOf),
      f::Delete({.Use = "delete <hotswapdiskattachment_id>",
                 .Short = "Delete a hotswap disk attachment"}),
      f::Label());
  return family;
}

}  // namespace talvo::commands::compute::hotswapdiskattachment
