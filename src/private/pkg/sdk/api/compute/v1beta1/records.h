// Spec records of compute v1beta1 besides DiskSpec: hot-swap disk attachments, placement groups
// and virtual machines. Reference members carry fully qualified identifiers
// ("/compute/projects/<project>/regions/<region>/disks/<name>").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/json/describe.h"

namespace talvo::sdk::api::compute::v1beta1 {

// Both references are Always members, so an empty attachment still writes "virtualMachineRef":""
// and "diskRef":"".
struct HotswapDiskAttachmentSpec {
  std::string VMRef;
  std::string DiskRef;

  static constexpr auto Members() {
    using R = HotswapDiskAttachmentSpec;
    return json::Describe(json::Always("virtualMachineRef", &R::VMRef),
                          json::Always("diskRef", &R::DiskRef));
  }
};

struct PlacementStrategy {
  std::string Type;

  static constexpr auto Members() {
    return json::Describe(json::Always("type", &PlacementStrategy::Type));
  }
};

struct PlacementPlacementGroup {
  std::string Zone;

  static constexpr auto Members() {
    // An empty zone is left out, so an unset placement writes {}.
    return json::Describe(json::OmitEmpty("zone", &PlacementPlacementGroup::Zone));
  }
};

struct PlacementGroupSpec {
  PlacementStrategy Strategy;
  PlacementPlacementGroup Placement;

  static constexpr auto Members() {
    return json::Describe(json::Always("strategy", &PlacementGroupSpec::Strategy),
                          json::Always("placement", &PlacementGroupSpec::Placement));
  }
};

struct VMDisk {
  std::string DiskRef;
  // It is OmitEmpty, so false is never written and only a disk booted from carries
  // "bootFrom":true.
  bool BootFrom = false;

  static constexpr auto Members() {
    return json::Describe(json::Always("diskRef", &VMDisk::DiskRef),
                          json::OmitEmpty("bootFrom", &VMDisk::BootFrom));
  }
};

struct VMAuthorizedKey {
  std::string Value;

  static constexpr auto Members() {
    return json::Describe(json::Always("value", &VMAuthorizedKey::Value));
  }
};

struct VMSSHSettings {
  std::vector<VMAuthorizedKey> AuthorizedKeys;

  static constexpr auto Members() {
    // An empty key list is left out, so an SSH record without keys writes {}.
    return json::Describe(json::OmitEmpty("authorizedKeys", &VMSSHSettings::AuthorizedKeys));
  }
};

struct VMOSSettings {
  std::string CloudInitUserData;
  VMSSHSettings SSH;

  static constexpr auto Members() {
    return json::Describe(json::OmitEmpty("cloudInitUserData", &VMOSSettings::CloudInitUserData),
                          json::Always("ssh", &VMOSSettings::SSH));
  }
};

struct VMStaticPublicIPv4AddressSettings {
  std::string PublicIPRef;

  static constexpr auto Members() {
    return json::Describe(
        json::OmitEmpty("publicIPRef", &VMStaticPublicIPv4AddressSettings::PublicIPRef));
  }
};

struct VMPublicIPv4AddressSettings {
  VMStaticPublicIPv4AddressSettings Static;

  static constexpr auto Members() {
    return json::Describe(json::Always("static", &VMPublicIPv4AddressSettings::Static));
  }
};

struct SecurityGroupSettings {
  // The JSON name is "securityGroupMemberRefs", not the member name, and an empty list is left
  // out.
  std::vector<std::string> SecurityGroupMemberships;

  static constexpr auto Members() {
    return json::Describe(json::OmitEmpty("securityGroupMemberRefs",
                                          &SecurityGroupSettings::SecurityGroupMemberships));
  }
};

struct VMNetworkingSettings {
  VMPublicIPv4AddressSettings PublicIPv4Address;
  // The type is qualified so that it names the type and not the member of the same name declared
  // on this line.
  v1beta1::SecurityGroupSettings SecurityGroupSettings;

  static constexpr auto Members() {
    using R = VMNetworkingSettings;
    return json::Describe(json::Always("publicIPv4Address", &R::PublicIPv4Address),
                          json::Always("securityGroupSettings", &R::SecurityGroupSettings));
  }
};

struct PlacementVirtualMachine {
  std::string PlacementGroupRef;
  std::string Zone;

  static constexpr auto Members() {
    using R = PlacementVirtualMachine;
    return json::Describe(json::OmitEmpty("placementGroupRef", &R::PlacementGroupRef),
                          json::OmitEmpty("zone", &R::Zone));
  }
};

// Also read back from a fetched machine (by member names) so that an update can send what it
// does not change.
struct VirtualMachineSpec {
  // Being optional, the empty value here is nullopt rather than false. An explicit false is
  // therefore written as "running":false, while an unset value leaves the member out.
  std::optional<bool> Running;
  // It is Always, so a spec without a profile still writes "computeProfileRef":"".
  std::string ComputeProfileRef;
  // An empty disk list is left out of the body.
  std::vector<VMDisk> Disks;
  VMOSSettings OSSettings;
  VMNetworkingSettings Networking;
  PlacementVirtualMachine Placement;

  static constexpr auto Members() {
    using R = VirtualMachineSpec;
    // Members are written in this order, and OmitEmpty ones are skipped when empty. A default spec
    // therefore writes only computeProfileRef and the nested records as {}.
    return json::Describe(
        json::OmitEmpty("running", &R::Running),
        json::Always("computeProfileRef", &R::ComputeProfileRef),
        json::OmitEmpty("disks", &R::Disks), json::Always("osSettings", &R::OSSettings),
        json::Always("networking", &R::Networking), json::Always("placement", &R::Placement));
  }
};

}  // namespace talvo::sdk::api::compute::v1beta1
