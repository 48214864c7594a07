// Spec records of compute v1alpha2. Every member is optional and left out when absent, except
// where a comment says otherwise; a present list is written even when empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/writer.h"

namespace talvo::sdk::api::compute::v1alpha2 {

struct DiskImageRef {
  std::optional<std::string> Name;  // name
  void WriteJSON(json::Writer& w) const;
};

struct DiskImage {
  std::optional<v1alpha2::DiskImageRef> DiskImageRef;  // diskImageRef
  void WriteJSON(json::Writer& w) const;
};

struct DiskSize {
  std::optional<int64_t> Amount;    // amount
  std::optional<std::string> Unit;  // unit
  void WriteJSON(json::Writer& w) const;
};

struct DiskStorageClass {
  std::optional<std::string> Name;  // name
  void WriteJSON(json::Writer& w) const;
};

struct Placement {
  std::optional<std::string> Zone;  // zone
  void WriteJSON(json::Writer& w) const;
};

struct DiskSpec {
  std::optional<v1alpha2::DiskImage> DiskImage;                // diskImage
  std::optional<v1alpha2::DiskSize> DiskSize;                  // diskSize
  std::optional<v1alpha2::DiskStorageClass> DiskStorageClass;  // diskStorageClass
  std::optional<v1alpha2::Placement> Placement;                // placement
  void WriteJSON(json::Writer& w) const;
};

struct HotswapDiskAttachmentSpec {
  std::optional<std::string> DiskRef;  // diskRef
  std::optional<std::string> VMRef;    // vmRef
  void WriteJSON(json::Writer& w) const;
};

struct Strategy {
  std::optional<std::string> Type;  // type
  void WriteJSON(json::Writer& w) const;
};

struct PlacementGroupSpec {
  std::optional<v1alpha2::Placement> Placement;  // placement
  std::optional<v1alpha2::Strategy> Strategy;    // strategy
  void WriteJSON(json::Writer& w) const;
};

struct DiskRef {
  std::optional<bool> BootFrom;     // bootFrom
  std::optional<std::string> Name;  // name
  void WriteJSON(json::Writer& w) const;
};

struct VMVirtualResourcesRef {
  std::optional<std::string> VMVirtualResourcesRefName;  // vmVirtualResourcesRefName
  void WriteJSON(json::Writer& w) const;
};

struct StaticPublicIP {
  std::optional<std::string> PublicIPRef;  // publicIPRef
  void WriteJSON(json::Writer& w) const;
};

struct PublicIPv4Address {
  std::optional<StaticPublicIP> Static;  // static
  void WriteJSON(json::Writer& w) const;
};

struct SecurityGroupMembership {
  std::optional<std::string> Name;  // name
  void WriteJSON(json::Writer& w) const;
};

struct SecurityGroups {
  std::vector<SecurityGroupMembership> SecurityGroupMemberships;  // omitted when empty
  void WriteJSON(json::Writer& w) const;
};

struct Networking {
  std::optional<v1alpha2::PublicIPv4Address> PublicIPv4Address;  // publicIPv4Address
  std::optional<v1alpha2::SecurityGroups> SecurityGroups;        // securityGroups
  void WriteJSON(json::Writer& w) const;
};

struct AuthorizedKey {
  std::string Value;  // value, omitted when empty
  void WriteJSON(json::Writer& w) const;
};

struct SSH {
  std::vector<AuthorizedKey> AuthorizedKeys;  // authorizedKeys, omitted when empty
  void WriteJSON(json::Writer& w) const;
};

struct OSSettings {
  std::string CloudInitUserData;     // cloudInitUserData, not optional, omitted when empty
  std::optional<v1alpha2::SSH> SSH;  // ssh
  void WriteJSON(json::Writer& w) const;
};

struct VirtualMachineSpec {
  std::optional<std::vector<DiskRef>> DiskRefs;                          // diskRefs
  std::optional<v1alpha2::Placement> Placement;                          // placement
  std::optional<std::string> PlacementGroup;                             // placementGroup
  std::optional<bool> Running;                                           // running
  std::optional<v1alpha2::VMVirtualResourcesRef> VMVirtualResourcesRef;  // vmVirtualResourcesRef
  std::optional<v1alpha2::Networking> Networking;                        // networking
  std::optional<v1alpha2::OSSettings> OSSettings;                        // osSettings
  void WriteJSON(json::Writer& w) const;
};

}  // namespace talvo::sdk::api::compute::v1alpha2
