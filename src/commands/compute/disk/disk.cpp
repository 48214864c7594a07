#include "commands/compute/disk/disk.h"

#include <fmt/format.h>

namespace talvo::commands::compute::disk {

namespace rc = internal::cliutil::resourcecmd;
namespace v1 = sdk::api::compute::v1beta1;

namespace {

constexpr const char* kListExample =
    "\n\t# List disks\n\t$ talvo compute disk list\n\tdisk1\n\tdisk2\n\t";

// The flags of "create"; the disk family marks its required flags whatever the verb.
void setFlags(cli::Command& cmd, bool /*create*/) {
  cmd.Flags().String("image", "", "The name of the DiskImage");
  cmd.Flags().Int64("size-amount", 0, "The size of the disk, in the related unit");
  cmd.Flags().String("size-unit", "", "One of KB,MB,GB,TB");
  cmd.Flags().String("zone", "", "Zone");
  cmd.MarkFlagsRequiredTogether({"size-amount", "size-unit"});
  cmd.MarkFlagRequired("zone");
}

}  // namespace

Result<v1::DiskSpec> specFromFlags(const cli::Command& cmd) {
  auto image = cmd.GetString("image");
  if (!image) return Fail(image.error());
  auto amount = cmd.GetInt64("size-amount");
  if (!amount) return Fail(amount.error());
  auto unit = cmd.GetString("size-unit");
  if (!unit) return Fail(unit.error());
  auto zone = cmd.GetString("zone");
  if (!zone) return Fail(zone.error());

  v1::DiskSpec spec;
  if (*amount > 0) spec.Size = v1::DiskSize{*amount, *unit};
  if (!image->empty()) {
    spec.DiskImageRef = fmt::format("/{}/global/{}/{}", "compute", "diskImages/talvo", *image);
  }
  spec.Placement.Zone = *zone;
  return spec;
}

std::unique_ptr<cli::Command> NewCommand(serviceFactory factory, currentProfileProvider profile) {
  rc::Family<service> f(
      {.Use = "disk", .Short = "Disk management commands", .Long = "Disk management commands"},
      std::move(factory), std::move(profile));
  f.List({.Short = "List disks", .Example = kListExample},
         [](service& s, const rc::Run& r, const std::string& selector) {
           return s.GetDisks(r.ctx, r.project, r.region, selector);
         })
      .Get({.Use = "get <disk_id>", .Short = "Get a disk"},
           [](service& s, const rc::Run& r) { return s.GetDisk(r.ctx, r.project, r.region, r.id); })
      .Create(
          {.Use = "create <disk_id>", .Short = "Create a disk"},
          [](cli::Command& c) { setFlags(c, true); },
          [](const rc::Run& r) { return specFromFlags(r.cmd); },
          [](service& s, const rc::Run& r, const v1::DiskSpec& spec) {
            return s.CreateDisk(r.ctx, r.project, r.region, r.id, spec);
          })
      .Delete({.Use = "delete <disk_id>", .Short = "Delete a disk"},
              [](service& s, const rc::Run& r) {
                return s.DeleteDisk(r.ctx, r.project, r.region, r.id);
              })
      .Label(
          [](service& s, const Context& ctx, const std::string& project, const std::string& region,
             const std::string& id) { return s.GetDisk(ctx, project, region, id); },
          [](service& s, const Context& ctx, const std::string& project, const std::string& region,
             const std::string& id, const sdk::api::LabelMap& labels) {
            return s.UpdateDisk(ctx, project, region, id, labels, v1::DiskSpec{});
          });
  return f.Build();
}

}  // namespace talvo::commands::compute::disk
