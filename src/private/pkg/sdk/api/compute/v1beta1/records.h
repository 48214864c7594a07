// Spec records of compute v1beta1 besides DiskSpec: hot-swap disk attachments, placement groups
// and virtual machines. Reference members carry fully qualified identifiers (package fqid).
//
// VirtualMachineSpec can also be read from a fetched resource's spec (by JSON member name), so
// that an update can send back what it does not change.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace talvo::json {
class Members;
}

namespace talvo::sdk::api::compute::v1beta1 {

struct HotswapDiskAttachmentSpec {
  std::string VMRef;    // virtualMachineRef, always
  std::string DiskRef;  // diskRef, always

  void WriteJSON(json::Writer& w) const;
};

struct PlacementStrategy {
  std::string Type;  // type, always

  void WriteJSON(json::Writer& w) const;
};

struct PlacementPlacementGroup {
  std::string Zone;  // zone, omitted when empty

  void WriteJSON(json::Writer& w) const;
};

struct PlacementGroupSpec {
  PlacementStrategy Strategy;         // strategy, always
  PlacementPlacementGroup Placement;  // placement, always

  void WriteJSON(json::Writer& w) const;
};

struct VMDisk {
  std::string DiskRef;    // diskRef, always
  bool BootFrom = false;  // bootFrom, omitted when false

  void WriteJSON(json::Writer& w) const;
  Status ReadJSON(json::Members& m);
};

struct VMAuthorizedKey {
  std::string Value;  // value, always

  void WriteJSON(json::Writer& w) const;
  Status ReadJSON(json::Members& m);
};

struct VMSSHSettings {
  std::vector<VMAuthorizedKey> AuthorizedKeys;  // authorizedKeys, omitted when empty

  void WriteJSON(json::Writer& w) const;
  Status ReadJSON(json::Members& m);
};

struct VMOSSettings {
  std::string CloudInitUserData;  // cloudInitUserData, omitted when empty
  VMSSHSettings SSH;              // ssh, always

  void WriteJSON(json::Writer& w) const;
  Status ReadJSON(json::Members& m);
};

struct VMStaticPublicIPv4AddressSettings {
  std::string PublicIPRef;  // publicIPRef, omitted when empty

  void WriteJSON(json::Writer& w) const;
  Status ReadJSON(json::Members& m);
};

struct VMPublicIPv4AddressSettings {
  VMStaticPublicIPv4AddressSettings Static;  // static, always

  void WriteJSON(json::Writer& w) const;
  Status ReadJSON(json::Members& m);
};

struct SecurityGroupSettings {
  std::vector<std::string> SecurityGroupMemberships;  // securityGroupMemberRefs, omitted when empty

  void WriteJSON(json::Writer& w) const;
  Status ReadJSON(json::Members& m);
};

struct VMNetworkingSettings {
  VMPublicIPv4AddressSettings PublicIPv4Address;         // publicIPv4Address, always
  v1beta1::SecurityGroupSettings SecurityGroupSettings;  // securityGroupSettings, always

  void WriteJSON(json::Writer& w) const;
  Status ReadJSON(json::Members& m);
};

struct PlacementVirtualMachine {
  std::string PlacementGroupRef;  // placementGroupRef, omitted when empty
  std::string Zone;               // zone, omitted when empty

  void WriteJSON(json::Writer& w) const;
  Status ReadJSON(json::Members& m);
};

struct VirtualMachineSpec {
  std::optional<bool> Running;        // running, omitted when absent
  std::string ComputeProfileRef;      // computeProfileRef, always
  std::vector<VMDisk> Disks;          // disks, omitted when empty
  VMOSSettings OSSettings;            // osSettings, always
  VMNetworkingSettings Networking;    // networking, always
  PlacementVirtualMachine Placement;  // placement, always

  void WriteJSON(json::Writer& w) const;
  Status ReadJSON(json::Members& m);
};

// The spec of a fetched resource as a VirtualMachineSpec, members matched by their JSON names
// (members the record does not hold are dropped). A null spec gives an empty record; a spec of
// the wrong shape is an error.
Result<VirtualMachineSpec> VirtualMachineSpecFrom(const json::Value& spec);

}  // namespace talvo::sdk::api::compute::v1beta1
