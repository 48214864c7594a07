#include "commands/compute/virtualmachine/virtualmachine.h"

#include <fmt/format.h>

#include "private/pkg/sdk/fqid/fqid.h"

namespace talvo::commands::compute::virtualmachine {

namespace rc = internal::cliutil::resourcecmd;
namespace v1 = sdk::api::compute::v1beta1;

namespace {

constexpr const char* kVMVirtualResourcesHelp =
    "The name of a VMVirtualResources resource, which defines the number of vCPUs, memory and "
    "the processor architecture that this VM will use. e.g. 'test.xs' or 'a1a.l'. It generally "
    "has the form <series>.<size> where series is one of, but not limited to 'a1a', 'c1a', or "
    "'m1a' and size is one of 'xs', 's', 'm', 'l', 'xl', or '2xl'. See the documentation for an "
    "authoritative list of supported profiles.";

// The flags of create and update; the create-only ones (and the required marks) only when the
// command's use line begins with "create".
void setFlags(cli::Command& cmd) {
  const bool create = cmd.Name() == "create";
  auto& f = cmd.Flags();
  f.StringSlice("disk", {},
                "Name of Disk to attach to VM. Multiple disks can be added by using the disk "
                "flag multiple times.");
  f.BoolSlice("boot-from", {},
              "Whether this Disk should be booted from. This must be specified for every disk.");
  f.String("public-ip", "", "Public IP to assign to this VM");
  f.String("placement-group", "", "Name of the placement group to use for this VM");
  f.Bool("running", true, "Determines whether the VM should be running or not");
  f.StringSlice("security-group", {},
                "Name of the security group to use for this VM. Can be supplied multiple times "
                "for multiple security groups.");
  if (create) {
    f.String("zone", "", "Zone");
    f.StringSlice("ssh-authorized-key", {},
                  "Public key to provision into the VM as an authorized key on first boot. Can "
                  "be supplied multiple times to add multiple keys.");
    f.String("vm-virtual-resources-ref", "", kVMVirtualResourcesHelp);
    f.String("cloud-init-user-data", "",
             "CloudInit user data passed to the VM. This is either a base64 string or "
             "multi-line string.");
    cmd.MarkFlagRequired("vm-virtual-resources-ref");
    cmd.MarkFlagRequired("zone");
  } else {
    f.Bool("append", false, "Additive changes to lists (disks, security groups)");
  }
}

// --disk and --boot-from paired position by position.
Result<std::vector<v1::VMDisk>> disksFromFlags(const cli::Command& cmd, const std::string& project,
                                               const std::string& region) {
  auto names = cmd.GetStringSlice("disk");
  if (!names) return Fail(names.error());
  auto boot = cmd.GetBoolSlice("boot-from");
  if (!boot) return Fail(boot.error());
  if (names->size() != boot->size()) {
    return Fail(Error("number of --disk and --boot-from flags must match"));
  }
  std::vector<v1::VMDisk> disks;
  for (size_t i = 0; i < names->size(); ++i) {
    disks.push_back({sdk::fqid::Compute(project, region, "disks", (*names)[i]), (*boot)[i]});
  }
  return disks;
}

std::vector<std::string> securityGroupRefs(const std::vector<std::string>& names,
                                           const std::string& project, const std::string& region) {
  std::vector<std::string> refs;
  for (const auto& n : names)
    refs.push_back(sdk::fqid::Networking(project, region, "securityGroups", n));
  return refs;
}

template <typename T>
void appendOrReplace(std::vector<T>& current, std::vector<T> given, bool append) {
  if (!append) {
    current = std::move(given);
    return;
  }
  for (auto& e : given) current.push_back(std::move(e));
}

}  // namespace

Result<v1::VirtualMachineSpec> createSpec(const cli::Command& cmd, const std::string& project,
                                          const std::string& region) {
  auto disks = disksFromFlags(cmd, project, region);
  if (!disks) return Fail(disks.error());
  auto zone = cmd.GetString("zone");
  if (!zone) return Fail(zone.error());
  auto placementGroup = cmd.GetString("placement-group");
  if (!placementGroup) return Fail(placementGroup.error());
  auto running = cmd.GetBool("running");
  if (!running) return Fail(running.error());
  auto resources = cmd.GetString("vm-virtual-resources-ref");
  if (!resources) return Fail(resources.error());
  auto publicIP = cmd.GetString("public-ip");
  if (!publicIP) return Fail(publicIP.error());
  auto securityGroups = cmd.GetStringSlice("security-group");
  if (!securityGroups) return Fail(securityGroups.error());
  auto cloudInit = cmd.GetString("cloud-init-user-data");
  if (!cloudInit) return Fail(cloudInit.error());
  auto keys = cmd.GetStringSlice("ssh-authorized-key");
  if (!keys) return Fail(keys.error());

  v1::VirtualMachineSpec spec;
  spec.Disks = std::move(*disks);
  if (!publicIP->empty()) {
    spec.Networking.PublicIPv4Address.Static.PublicIPRef =
        sdk::fqid::Networking(project, region, "publicIPs", *publicIP);
  }
  spec.Networking.SecurityGroupSettings.SecurityGroupMemberships =
      securityGroupRefs(*securityGroups, project, region);
  spec.OSSettings.CloudInitUserData = *cloudInit;
  for (const auto& k : *keys) spec.OSSettings.SSH.AuthorizedKeys.push_back({k});
  if (!placementGroup->empty()) {
    spec.Placement.PlacementGroupRef =
        sdk::fqid::Compute(project, region, "placementGroups", *placementGroup);
  }
  spec.ComputeProfileRef =
      fmt::format("/{}/global/{}/{}", "compute", "computeProfiles", *resources);
  spec.Placement.Zone = *zone;
  spec.Running = *running;
  return spec;
}

Result<v1::VirtualMachineSpec> updateSpec(const cli::Command& cmd, const std::string& project,
                                          const std::string& region,
                                          const sdk::api::RegionalResourceResponse& current) {
  auto append = cmd.GetBool("append");
  if (!append) return Fail(append.error());
  auto disks = disksFromFlags(cmd, project, region);
  if (!disks) return Fail(disks.error());
  auto placementGroup = cmd.GetString("placement-group");
  if (!placementGroup) return Fail(placementGroup.error());
  auto running = cmd.GetBool("running");
  if (!running) return Fail(running.error());

  auto spec = v1::VirtualMachineSpecFrom(current.Spec);
  if (!spec) return Fail(spec.error());

  if (cmd.Changed("disk") || cmd.Changed("boot-from")) {
    appendOrReplace(spec->Disks, std::move(*disks), *append);
  }
  if (cmd.Changed("placement-group")) {
    spec->Placement.PlacementGroupRef =
        sdk::fqid::Compute(project, region, "placementGroups", *placementGroup);
  }
  if (cmd.Changed("running")) spec->Running = *running;
  if (cmd.Changed("public-ip")) {
    auto publicIP = cmd.GetString("public-ip");
    if (!publicIP) return Fail(publicIP.error());
    spec->Networking.PublicIPv4Address.Static.PublicIPRef =
        sdk::fqid::Networking(project, region, "publicIPs", *publicIP);
  }
  if (cmd.Changed("security-group")) {
    auto names = cmd.GetStringSlice("security-group");
    if (!names) return Fail(names.error());
    appendOrReplace(spec->Networking.SecurityGroupSettings.SecurityGroupMemberships,
                    securityGroupRefs(*names, project, region), *append);
  }
  return spec;
}

std::unique_ptr<cli::Command> NewCommand(virtualmachineServiceFactory factory,
                                         currentProfileProvider profile) {
  const char* text = "Virtual machine management commands";
  rc::Family<virtualmachineService> f(
      {.Use = "virtualmachine", .Aliases = {"vm"}, .Short = text, .Long = text}, std::move(factory),
      std::move(profile));
  auto get = [](virtualmachineService& s, const rc::Run& r) {
    return s.GetVirtualMachine(r.ctx, r.project, r.region, r.id);
  };
  f.List({.Short = "List virtual machines"},
         [](virtualmachineService& s, const rc::Run& r, const std::string& selector) {
           return s.GetVirtualMachines(r.ctx, r.project, r.region, selector);
         })
      .Get({.Use = "get <virtualmachine_id>", .Short = "Get a virtual machine"}, get)
      .Create(
          {.Use = "create <virtualmachine_id>", .Short = "Create a virtual machine"}, setFlags,
          [](const rc::Run& r) { return createSpec(r.cmd, r.project, r.region); },
          [](virtualmachineService& s, const rc::Run& r, const v1::VirtualMachineSpec& spec) {
            return s.CreateVirtualMachine(r.ctx, r.project, r.region, r.id, spec);
          })
      .UpdateFetched(
          {.Use = "update <virtualmachine_id>", .Short = "Update a virtual machine"}, setFlags, get,
          [](const rc::Run& r, const sdk::api::RegionalResourceResponse& current) {
            return updateSpec(r.cmd, r.project, r.region, current);
          },
          [](virtualmachineService& s, const rc::Run& r, const v1::VirtualMachineSpec& spec) {
            return s.UpdateVirtualMachine(r.ctx, r.project, r.region, r.id, sdk::api::LabelMap{},
                                          spec);
          })
      .Delete({.Use = "delete <virtualmachine_id>", .Short = "Delete a virtual machine"},
              [](virtualmachineService& s, const rc::Run& r) {
                return s.DeleteVirtualMachine(r.ctx, r.project, r.region, r.id);
              })
      .Label(
          [](virtualmachineService& s, const Context& ctx, const std::string& project,
             const std::string& region,
             const std::string& id) { return s.GetVirtualMachine(ctx, project, region, id); },
          [](virtualmachineService& s, const Context& ctx, const std::string& project,
             const std::string& region, const std::string& id, const sdk::api::LabelMap& labels) {
            return s.UpdateVirtualMachine(ctx, project, region, id, labels,
                                          v1::VirtualMachineSpec{});
          });
  return f.Build();
}

}  // namespace talvo::commands::compute::virtualmachine
