// The "compute virtualmachine" (vm) family: list, get, create, update, delete, label. The update
// edits the fetched machine's spec.
#include <fmt/format.h>

#include "commands/compute/compute.h"
#include "internal/cliutil/resourceref/resourceref.h"
#include "private/pkg/sdk/api/compute/v1beta1/service.h"

namespace talvo::commands::compute::virtualmachine {

namespace f = internal::cliutil::family;
namespace resourceref = internal::cliutil::resourceref;
namespace v1 = sdk::api::compute::v1beta1;

namespace {

// Help for --vm-virtual-resources-ref; createSpec makes the given value the last segment of the
// global compute profile reference.
constexpr const char* kVMVirtualResourcesHelp =
    "The name of a VMVirtualResources resource, which defines the number of vCPUs, memory and "
    "the processor architecture that this VM will use. e.g. 'test.xs' or 'a1a.l'. It generally "
    "has the form <series>.<size> where series is one of, but not limited to 'a1a', 'c1a', or "
    "'m1a' and size is one of 'xs', 's', 'm', 'l', 'xl', or '2xl'. See the documentation for an "
    "authoritative list of supported profiles.";

// Flag values for both verbs. Which members get bound depends on the verb, so create-only members
// keep their defaults on update, and append stays false on create.
struct Flags {
  std::vector<std::string> disks;
  // One entry per disk, matched to disks by position in disksOf.
  std::vector<bool> bootFrom;
  std::string publicIP;
  std::string placementGroup;
  // Defaults to true, so a create without --running asks for a running machine; update applies it
  // only when the flag is changed.
  bool running = true;
  std::vector<std::string> securityGroups;
  // create only
  std::string zone;
  std::vector<std::string> sshAuthorizedKeys;
  std::string vmVirtualResourcesRef;
  std::string cloudInitUserData;
  // update only
  bool append = false;
};

// The six flags of both verbs, then the create-only ones (two of them required) or --append.
void bindFlags(f::Flags<Flags>& b, f::Verb verb) {
  // Values for --disk and --placement-group complete from the ids of existing disks and placement
  // groups.
  b.StringSlice(&Flags::disks, "disk", {},
                "Name of Disk to attach to VM. Multiple disks can be added by using the disk "
                "flag multiple times.")
      .Complete(f::IDs(f::ListerOf(v1::kDisks)));
  b.BoolSlice(&Flags::bootFrom, "boot-from", {},
              "Whether this Disk should be booted from. This must be specified for every disk.");
  b.String(&Flags::publicIP, "public-ip", "", "Public IP to assign to this VM");
  b.String(&Flags::placementGroup, "placement-group", "",
           "Name of the placement group to use for this VM")
      .Complete(f::IDs(f::ListerOf(v1::kPlacementGroups)));
  b.Bool(&Flags::running, "running", true, "Determines whether the VM should be running or not");
  b.StringSlice(&Flags::securityGroups, "security-group", {},
                "Name of the security group to use for this VM. Can be supplied multiple times "
                "for multiple security groups.");
  // Create binds zone and vm-virtual-resources-ref as required flags; update binds --append
  // instead, so the create-only flags are unknown on update.
  if (verb == f::Verb::kCreate) {
    b.String(&Flags::zone, "zone", "", "Zone").Required();
    b.StringSlice(&Flags::sshAuthorizedKeys, "ssh-authorized-key", {},
                  "Public key to provision into the VM as an authorized key on first boot. Can "
                  "be supplied multiple times to add multiple keys.");
    b.String(&Flags::vmVirtualResourcesRef, "vm-virtual-resources-ref", "", kVMVirtualResourcesHelp)
        .Required();
    b.String(&Flags::cloudInitUserData, "cloud-init-user-data", "",
             "CloudInit user data passed to the VM. This is either a base64 string or "
             "multi-line string.");
  } else {
    b.Bool(&Flags::append, "append", false, "Additive changes to lists (disks, security groups)");
  }
}

// --disk and --boot-from paired position by position.
Result<std::vector<v1::VMDisk>> disksOf(const Flags& flags, const sdk::api::Location& at) {
  // Checked before anything is built, so a count mismatch fails the whole spec; with both lists
  // empty the result is an empty disk list.
  if (flags.disks.size() != flags.bootFrom.size()) {
    return Fail("number of --disk and --boot-from flags must match");
  }
  std::vector<v1::VMDisk> disks;
  for (size_t i = 0; i < flags.disks.size(); ++i) {
    // Each name becomes a regional compute disk reference; the tests expect d1 in project p,
    // region r to give /compute/projects/p/regions/r/disks/d1.
    disks.push_back({resourceref::Of(flags.disks[i], "compute", at.project, at.region, "disks"),
                     flags.bootFrom[i]});
  }
  return disks;
}

// Security groups are referenced under networking, not compute, and keep the order in which the
// flags were given.
std::vector<std::string> securityGroupRefs(const Flags& flags, const sdk::api::Location& at) {
  std::vector<std::string> refs;
  for (const auto& name : flags.securityGroups) {
    refs.push_back(resourceref::Of(name, "networking", at.project, at.region, "securityGroups"));
  }
  return refs;
}

// Create calls this only for a non-empty name, but update calls it whenever the flag is changed,
// even to an empty name.
std::string placementGroupRef(const Flags& flags, const sdk::api::Location& at) {
  return resourceref::Of(flags.placementGroup, "compute", at.project, at.region, "placementGroups");
}

// Public IPs are also referenced under networking.
std::string publicIPRef(const Flags& flags, const sdk::api::Location& at) {
  return resourceref::Of(flags.publicIP, "networking", at.project, at.region, "publicIPs");
}

// Without append the current list is emptied first; with append the given entries follow the
// existing ones, so [d1] plus [d3] gives [d1, d3].
template <typename T>
void appendOrReplace(std::vector<T>& current, std::vector<T> given, bool append) {
  if (!append) current.clear();
  for (auto& e : given) current.push_back(std::move(e));
}

// Builds a fresh spec from flags alone; a disk pairing error returns before any other field is
// set.
Result<v1::VirtualMachineSpec> createSpec(const Flags& flags, const f::Run& run) {
  const auto& at = run.location;
  v1::VirtualMachineSpec spec;
  ASSIGN_OR_RETURN(spec.Disks, disksOf(flags, at));
  // An empty public IP or placement group leaves that reference unset, while security groups, keys
  // and cloud-init data are always assigned, possibly empty.
  if (!flags.publicIP.empty()) {
    spec.Networking.PublicIPv4Address.Static.PublicIPRef = publicIPRef(flags, at);
  }
  spec.Networking.SecurityGroupSettings.SecurityGroupMemberships = securityGroupRefs(flags, at);
  spec.OSSettings.CloudInitUserData = flags.cloudInitUserData;
  for (const auto& key : flags.sshAuthorizedKeys)
    spec.OSSettings.SSH.AuthorizedKeys.push_back({key});
  if (!flags.placementGroup.empty())
    spec.Placement.PlacementGroupRef = placementGroupRef(flags, at);
  // The compute profile is global, so a1a.l gives /compute/global/computeProfiles/a1a.l.
  spec.ComputeProfileRef =
      fmt::format("/{}/global/{}/{}", "compute", "computeProfiles", flags.vmVirtualResourcesRef);
  spec.Placement.Zone = flags.zone;
  spec.Running = flags.running;
  return spec;
}

// The fetched spec with the fields whose flags are on the command line replaced (or, for disks
// and security groups with --append, extended).
Result<v1::VirtualMachineSpec> updateSpec(const Flags& flags, const f::Run& run,
                                          v1::VirtualMachineSpec spec) {
  const auto& at = run.location;
  // Pairing is checked before any flag is tested for change, so --disk without --boot-from fails
  // on update too; the disks are applied only if either flag was changed.
  ASSIGN_OR_RETURN(auto disks, disksOf(flags, at));
  if (run.Changed(&Flags::disks) || run.Changed(&Flags::bootFrom)) {
    appendOrReplace(spec.Disks, std::move(disks), flags.append);
  }
  if (run.Changed(&Flags::placementGroup)) {
    spec.Placement.PlacementGroupRef = placementGroupRef(flags, at);
  }
  // Applied only when given, so the default true cannot override a fetched running value of false.
  if (run.Changed(&Flags::running)) spec.Running = flags.running;
  if (run.Changed(&Flags::publicIP)) {
    spec.Networking.PublicIPv4Address.Static.PublicIPRef = publicIPRef(flags, at);
  }
  if (run.Changed(&Flags::securityGroups)) {
    appendOrReplace(spec.Networking.SecurityGroupSettings.SecurityGroupMemberships,
                    securityGroupRefs(flags, at), flags.append);
  }
  return spec;
}

}  // namespace

// Create builds its spec with createSpec from flags alone; update goes through UpdateFetched,
// which hands updateSpec the machine's current spec to edit.
const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kVirtualMachines,
      {.Word = "virtualmachine",
       .Aliases = {"vm"},
       .Short = "Virtual machine management commands",
       .Long = "Virtual machine management commands"},
      f::List({.Short = "List virtual machines"}),
      f::Get({.Use = "get <virtualmachine_id>", .Short = "Get a virtual machine"}),
      f::Create<Flags>({.Use = "create <virtualmachine_id>", .Short = "Create a virtual machine"},
                       bindFlags, createSpec),
      f::UpdateFetched<Flags>(
          {.Use = "update <virtualmachine_id>", .Short = "Update a virtual machine"}, bindFlags,
          updateSpec),
      f::Delete({.Use = "delete <virtualmachine_id>", .Short = "Delete a virtual machine"}),
      f::Label());
  return family;
}

}  // namespace talvo::commands::compute::virtualmachine
