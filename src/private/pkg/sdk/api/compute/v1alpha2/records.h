// Spec records of compute v1alpha2. Every member is optional and left out when absent, except
// where the table says otherwise; a present list is written even when empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/describe.h"

namespace talvo::sdk::api::compute::v1alpha2 {

using json::OmitEmpty;

// Spec records of compute v1alpha2 as plain aggregates, whose static Members() tables give each
// JSON key and member pointer in write order, matching WriteJSON in records.cpp. OmitEmpty drops
// an optional with no value and an empty plain string or vector. A present optional is written
// even when it holds an empty record, an empty list or false. Records nest into the disk,
// placement group, virtual machine and hotswap attachment specs, so one Marshal call writes a
// whole tree. A name reference such as this one holds only an optional name.
struct DiskImageRef {
  std::optional<std::string> Name;
  static constexpr auto Members() { return json::Describe(OmitEmpty("name", &DiskImageRef::Name)); }
};

struct DiskImage {
  // The type is qualified with v1alpha2:: because the member has the same name as the type.
  std::optional<v1alpha2::DiskImageRef> DiskImageRef;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("diskImageRef", &DiskImage::DiskImageRef));
  }
};

struct DiskSize {
  // Amount is optional, so a present 0 is written while an absent amount is left out.
  std::optional<int64_t> Amount;
  std::optional<std::string> Unit;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("amount", &DiskSize::Amount),
                          OmitEmpty("unit", &DiskSize::Unit));
  }
};

struct DiskStorageClass {
  std::optional<std::string> Name;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("name", &DiskStorageClass::Name));
  }
};

struct Placement {
  std::optional<std::string> Zone;
  static constexpr auto Members() { return json::Describe(OmitEmpty("zone", &Placement::Zone)); }
};

struct DiskSpec {
  std::optional<v1alpha2::DiskImage> DiskImage;
  std::optional<v1alpha2::DiskSize> DiskSize;
  std::optional<v1alpha2::DiskStorageClass> DiskStorageClass;
  // Placement is shared with PlacementGroupSpec and VirtualMachineSpec, and it writes only "zone".
  std::optional<v1alpha2::Placement> Placement;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("diskImage", &DiskSpec::DiskImage),
                          OmitEmpty("diskSize", &DiskSpec::DiskSize),
                          OmitEmpty("diskStorageClass", &DiskSpec::DiskStorageClass),
                          OmitEmpty("placement", &DiskSpec::Placement));
  }
};

struct HotswapDiskAttachmentSpec {
  // Both references are plain optional strings, written as given, such as "vmRef":"/vm".
  std::optional<std::string> DiskRef;
  std::optional<std::string> VMRef;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("diskRef", &HotswapDiskAttachmentSpec::DiskRef),
                          OmitEmpty("vmRef", &HotswapDiskAttachmentSpec::VMRef));
  }
};

struct Strategy {
  std::optional<std::string> Type;
  static constexpr auto Members() { return json::Describe(OmitEmpty("type", &Strategy::Type)); }
};

struct PlacementGroupSpec {
  std::optional<v1alpha2::Placement> Placement;
  std::optional<v1alpha2::Strategy> Strategy;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("placement", &PlacementGroupSpec::Placement),
                          OmitEmpty("strategy", &PlacementGroupSpec::Strategy));
  }
};

struct DiskRef {
  // BootFrom is optional, so a reference without it writes only "name", as in {"name":"d2"}.
  std::optional<bool> BootFrom;
  std::optional<std::string> Name;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("bootFrom", &DiskRef::BootFrom),
                          OmitEmpty("name", &DiskRef::Name));
  }
};

struct VMVirtualResourcesRef {
  std::optional<std::string> VMVirtualResourcesRefName;
  static constexpr auto Members() {
    return json::Describe(
        OmitEmpty("vmVirtualResourcesRefName", &VMVirtualResourcesRef::VMVirtualResourcesRefName));
  }
};

struct StaticPublicIP {
  std::optional<std::string> PublicIPRef;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("publicIPRef", &StaticPublicIP::PublicIPRef));
  }
};

struct PublicIPv4Address {
  // The member name differs from its type, so no namespace qualification is needed here.
  std::optional<StaticPublicIP> Static;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("static", &PublicIPv4Address::Static));
  }
};

struct SecurityGroupMembership {
  std::optional<std::string> Name;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("name", &SecurityGroupMembership::Name));
  }
};

struct SecurityGroups {
  // Because this is not optional, an empty list and a missing list look the same on the wire.
  std::vector<SecurityGroupMembership> SecurityGroupMemberships;  // omitted when empty
  static constexpr auto Members() {
    return json::Describe(
        OmitEmpty("securityGroupMemberships", &SecurityGroups::SecurityGroupMemberships));
  }
};

struct Networking {
  std::optional<v1alpha2::PublicIPv4Address> PublicIPv4Address;
  std::optional<v1alpha2::SecurityGroups> SecurityGroups;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("publicIPv4Address", &Networking::PublicIPv4Address),
                          OmitEmpty("securityGroups", &Networking::SecurityGroups));
  }
};

struct AuthorizedKey {
  // A key with an empty value writes {} inside the list instead of being dropped from it.
  std::string Value;  // omitted when empty
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("value", &AuthorizedKey::Value));
  }
};

struct SSH {
  std::vector<AuthorizedKey> AuthorizedKeys;  // omitted when empty
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("authorizedKeys", &SSH::AuthorizedKeys));
  }
};

struct OSSettings {
  std::string CloudInitUserData;  // not optional, omitted when empty
  std::optional<v1alpha2::SSH> SSH;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("cloudInitUserData", &OSSettings::CloudInitUserData),
                          OmitEmpty("ssh", &OSSettings::SSH));
  }
};

struct VirtualMachineSpec {
  // Unlike the plain vectors above, this optional list writes "diskRefs":[] when present and
  // empty.
  std::optional<std::vector<DiskRef>> DiskRefs;
  std::optional<v1alpha2::Placement> Placement;
  // A placement group is referred to by a plain string, not by a record.
  std::optional<std::string> PlacementGroup;
  // Running is optional, so false is written when set and left out only when absent.
  std::optional<bool> Running;
  std::optional<v1alpha2::VMVirtualResourcesRef> VMVirtualResourcesRef;
  std::optional<v1alpha2::Networking> Networking;
  std::optional<v1alpha2::OSSettings> OSSettings;
  static constexpr auto Members() {
    using R = VirtualMachineSpec;
    // The order of this call is the order of the keys in the JSON output.
    return json::Describe(
        OmitEmpty("diskRefs", &R::DiskRefs), OmitEmpty("placement", &R::Placement),
        OmitEmpty("placementGroup", &R::PlacementGroup), OmitEmpty("running", &R::Running),
        OmitEmpty("vmVirtualResourcesRef", &R::VMVirtualResourcesRef),
        OmitEmpty("networking", &R::Networking), OmitEmpty("osSettings", &R::OSSettings));
  }
};

}  // namespace talvo::sdk::api::compute::v1alpha2
