#include "commands/compute/hotswapdiskattachment/hotswapdiskattachment.h"

#include "private/pkg/sdk/fqid/fqid.h"

namespace talvo::commands::compute::hotswapdiskattachment {

namespace rc = internal::cliutil::resourcecmd;
namespace v1 = sdk::api::compute::v1beta1;

namespace {

void setFlags(cli::Command& cmd, bool create) {
  cmd.Flags().String("disk-ref", "", "Disk reference to attach");
  cmd.Flags().String("vm-ref", "", "VM reference to attach to");
  if (create) {
    cmd.MarkFlagRequired("disk-ref");
    cmd.MarkFlagRequired("vm-ref");
  }
}

}  // namespace

Result<v1::HotswapDiskAttachmentSpec> specFromFlags(const cli::Command& cmd,
                                                    const std::string& project,
                                                    const std::string& region) {
  auto disk = cmd.GetString("disk-ref");
  if (!disk) return Fail(disk.error());
  auto vm = cmd.GetString("vm-ref");
  if (!vm) return Fail(vm.error());
  v1::HotswapDiskAttachmentSpec spec;
  if (cmd.Changed("disk-ref")) spec.DiskRef = sdk::fqid::Compute(project, region, "disks", *disk);
  if (cmd.Changed("vm-ref")) {
    spec.VMRef = sdk::fqid::Compute(project, region, "virtualMachines", *vm);
  }
  return spec;
}

std::unique_ptr<cli::Command> NewCommand(serviceFactory factory, currentProfileProvider profile) {
  const char* text = "Hotswap disk attachment management commands";
  rc::Family<service> f(
      {.Use = "hotswapdiskattachment", .Aliases = {"hda"}, .Short = text, .Long = text},
      std::move(factory), std::move(profile));
  auto build = [](const rc::Run& r) { return specFromFlags(r.cmd, r.project, r.region); };
  f.List({.Short = "List hotswap disk attachments"},
         [](service& s, const rc::Run& r, const std::string& selector) {
           return s.GetHotswapDiskAttachments(r.ctx, r.project, r.region, selector);
         })
      .Get({.Use = "get <hotswapdiskattachment_id>", .Short = "Get a hotswap disk attachment"},
           [](service& s, const rc::Run& r) {
             return s.GetHotswapDiskAttachment(r.ctx, r.project, r.region, r.id);
           })
      .Create(
          {.Use = "create <hotswapdiskattachment_id>", .Short = "Create a hotswap disk attachment"},
          [](cli::Command& c) { setFlags(c, true); }, build,
          [](service& s, const rc::Run& r, const v1::HotswapDiskAttachmentSpec& spec) {
            return s.CreateHotswapDiskAttachment(r.ctx, r.project, r.region, r.id, spec);
          })
      .Update(
          {.Use = "update <hotswapdiskattachment_id>", .Short = "Update a hotswap disk attachment"},
          [](cli::Command& c) { setFlags(c, false); }, build,
          [](service& s, const rc::Run& r, const v1::HotswapDiskAttachmentSpec& spec) {
            return s.UpdateHotswapDiskAttachment(r.ctx, r.project, r.region, r.id,
                                                 sdk::api::LabelMap{}, spec);
          })
      .Delete(
          {.Use = "delete <hotswapdiskattachment_id>", .Short = "Delete a hotswap disk attachment"},
          [](service& s, const rc::Run& r) {
            return s.DeleteHotswapDiskAttachment(r.ctx, r.project, r.region, r.id);
          })
      .Label(
          [](service& s, const Context& ctx, const std::string& project, const std::string& region,
             const std::string& id) {
            return s.GetHotswapDiskAttachment(ctx, project, region, id);
          },
          [](service& s, const Context& ctx, const std::string& project, const std::string& region,
             const std::string& id, const sdk::api::LabelMap& labels) {
            return s.UpdateHotswapDiskAttachment(ctx, project, region, id, labels,
                                                 v1::HotswapDiskAttachmentSpec{});
          });
  return f.Build();
}

}  // namespace talvo::commands::compute::hotswapdiskattachment
