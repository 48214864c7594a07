// The "compute disk" family: list, get, create, delete, label. It has no update verb; the label
// verb updates through the kind.
#include <fmt/format.h>

#include "commands/compute/compute.h"
#include "private/pkg/sdk/api/compute/v1beta1/service.h"

namespace talvo::commands::compute::disk {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::compute::v1beta1;

namespace {

struct Flags {
  std::string image;
  int64_t sizeAmount = 0;
  std::string sizeUnit;
  std::string zone;
};

// The disk family marks its required flags whatever the verb.
void bindFlags(f::Flags<Flags>& b, f::Verb) {
  b.String(&Flags::image, "image", "", "The name of the DiskImage");
  b.Int64(&Flags::sizeAmount, "size-amount", 0, "The size of the disk, in the related unit");
  b.String(&Flags::sizeUnit, "size-unit", "", "One of KB,MB,GB,TB")
      .Complete({"KB", "MB", "GB", "TB"});
  b.String(&Flags::zone, "zone", "", "Zone").Required();
  b.RequiredTogether({"size-amount", "size-unit"});
}

// A size only when the amount is above 0, the image as /compute/global/diskImages/talvo/<name>
// only when given, the zone unchanged.
Result<v1::DiskSpec> specOf(const Flags& flags, const f::Run&) {
  v1::DiskSpec spec;
  if (flags.sizeAmount > 0) spec.Size = v1::DiskSize{flags.sizeAmount, flags.sizeUnit};
  if (!flags.image.empty()) {
    spec.DiskImageRef = fmt::format("/{}/global/{}/{}", "compute", "diskImages/talvo", flags.image);
  }
  spec.Placement.Zone = flags.zone;
  return spec;
}

}  // namespace

const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kDisks,
      {.Word = "disk", .Short = "Disk management commands", .Long = "Disk management commands"},
      f::List({.Short = "List disks",
               .Example = "\n\t# List disks\n\t$ talvo compute disk list\n\tdisk1\n\tdisk2\n\t"}),
      f::Get({.Use = "get <disk_id>", .Short = "Get a disk"}),
      f::Create<Flags>({.Use = "create <disk_id>", .Short = "Create a disk"}, bindFlags, specOf),
      f::Delete({.Use = "delete <disk_id>", .Short = "Delete a disk"}), f::Label());
  return family;
}

}  // namespace talvo::commands::compute::disk
