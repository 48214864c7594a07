#include "private/pkg/sdk/api/compute/v1beta1/records.h"

#include "platform/json/members.h"
#include "platform/json/read.h"

namespace talvo::sdk::api::compute::v1beta1 {

void HotswapDiskAttachmentSpec::WriteJSON(json::Writer& w) const {
  json::Object(w).Always("virtualMachineRef", VMRef).Always("diskRef", DiskRef);
}

void PlacementStrategy::WriteJSON(json::Writer& w) const { json::Object(w).Always("type", Type); }

void PlacementPlacementGroup::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("zone", Zone);
}

void PlacementGroupSpec::WriteJSON(json::Writer& w) const {
  json::Object(w).Always("strategy", Strategy).Always("placement", Placement);
}

void VMDisk::WriteJSON(json::Writer& w) const {
  json::Object(w).Always("diskRef", DiskRef).OmitEmpty("bootFrom", BootFrom);
}
Status VMDisk::ReadJSON(json::Members& m) {
  return m.Read("diskRef", DiskRef) && m.Read("bootFrom", BootFrom) ? Ok() : m.Err();
}

void VMAuthorizedKey::WriteJSON(json::Writer& w) const { json::Object(w).Always("value", Value); }
Status VMAuthorizedKey::ReadJSON(json::Members& m) {
  return m.Read("value", Value) ? Ok() : m.Err();
}

void VMSSHSettings::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("authorizedKeys", AuthorizedKeys);
}
Status VMSSHSettings::ReadJSON(json::Members& m) {
  return m.Read("authorizedKeys", AuthorizedKeys) ? Ok() : m.Err();
}

void VMOSSettings::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("cloudInitUserData", CloudInitUserData).Always("ssh", SSH);
}
Status VMOSSettings::ReadJSON(json::Members& m) {
  return m.Read("cloudInitUserData", CloudInitUserData) && m.Read("ssh", SSH) ? Ok() : m.Err();
}

void VMStaticPublicIPv4AddressSettings::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("publicIPRef", PublicIPRef);
}
Status VMStaticPublicIPv4AddressSettings::ReadJSON(json::Members& m) {
  return m.Read("publicIPRef", PublicIPRef) ? Ok() : m.Err();
}

void VMPublicIPv4AddressSettings::WriteJSON(json::Writer& w) const {
  json::Object(w).Always("static", Static);
}
Status VMPublicIPv4AddressSettings::ReadJSON(json::Members& m) {
  return m.Read("static", Static) ? Ok() : m.Err();
}

void SecurityGroupSettings::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("securityGroupMemberRefs", SecurityGroupMemberships);
}
Status SecurityGroupSettings::ReadJSON(json::Members& m) {
  return m.Read("securityGroupMemberRefs", SecurityGroupMemberships) ? Ok() : m.Err();
}

void VMNetworkingSettings::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .Always("publicIPv4Address", PublicIPv4Address)
      .Always("securityGroupSettings", SecurityGroupSettings);
}
Status VMNetworkingSettings::ReadJSON(json::Members& m) {
  return m.Read("publicIPv4Address", PublicIPv4Address) &&
                 m.Read("securityGroupSettings", SecurityGroupSettings)
             ? Ok()
             : m.Err();
}

void PlacementVirtualMachine::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("placementGroupRef", PlacementGroupRef).OmitEmpty("zone", Zone);
}
Status PlacementVirtualMachine::ReadJSON(json::Members& m) {
  return m.Read("placementGroupRef", PlacementGroupRef) && m.Read("zone", Zone) ? Ok() : m.Err();
}

void VirtualMachineSpec::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .OmitEmpty("running", Running)
      .Always("computeProfileRef", ComputeProfileRef)
      .OmitEmpty("disks", Disks)
      .Always("osSettings", OSSettings)
      .Always("networking", Networking)
      .Always("placement", Placement);
}
Status VirtualMachineSpec::ReadJSON(json::Members& m) {
  return m.Read("running", Running) && m.Read("computeProfileRef", ComputeProfileRef) &&
                 m.Read("disks", Disks) && m.Read("osSettings", OSSettings) &&
                 m.Read("networking", Networking) && m.Read("placement", Placement)
             ? Ok()
             : m.Err();
}

Result<VirtualMachineSpec> VirtualMachineSpecFrom(const json::Value& spec) {
  VirtualMachineSpec out;
  if (spec.IsNull()) return out;
  if (auto st = json::ReadValue(spec.Get(), out); !st) return Fail(st.error());
  return out;
}

}  // namespace talvo::sdk::api::compute::v1beta1
