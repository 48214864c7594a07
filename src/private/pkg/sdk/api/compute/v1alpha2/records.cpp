/*
 * Writes each v1alpha2 spec record as one JSON object, adding its members in a fixed order with
 * OmitEmpty. An absent optional, an empty plain string and an empty plain vector are left out. A
 * nested record writes itself through its own WriteJSON, so a present but empty record comes out
 * as {}. The key order here matches the Members() tables in records.h, and the tests check that
 * order.
 */
#include "private/pkg/sdk/api/compute/v1alpha2/records.h"

#include "platform/json/members.h"

namespace talvo::sdk::api::compute::v1alpha2 {

void DiskImageRef::WriteJSON(json::Writer& w) const { json::Object(w).OmitEmpty("name", Name); }
void DiskImage::WriteJSON(json::Writer& w) const {
  // The member shares its type's name, so a present DiskImageRef with no name writes
  // "diskImageRef":{}.
  json::Object(w).OmitEmpty("diskImageRef", DiskImageRef);
}
void DiskSize::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("amount", Amount).OmitEmpty("unit", Unit);
}
void DiskStorageClass::WriteJSON(json::Writer& w) const { json::Object(w).OmitEmpty("name", Name); }
void Placement::WriteJSON(json::Writer& w) const { json::Object(w).OmitEmpty("zone", Zone); }
// Keys come out in this order, not sorted. A disk with only an image and a size writes diskImage
// then diskSize.
void DiskSpec::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .OmitEmpty("diskImage", DiskImage)
      .OmitEmpty("diskSize", DiskSize)
      .OmitEmpty("diskStorageClass", DiskStorageClass)
      .OmitEmpty("placement", Placement);
}

void HotswapDiskAttachmentSpec::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("diskRef", DiskRef).OmitEmpty("vmRef", VMRef);
}

void Strategy::WriteJSON(json::Writer& w) const { json::Object(w).OmitEmpty("type", Type); }
void PlacementGroupSpec::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("placement", Placement).OmitEmpty("strategy", Strategy);
}

void DiskRef::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("bootFrom", BootFrom).OmitEmpty("name", Name);
}
void VMVirtualResourcesRef::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("vmVirtualResourcesRefName", VMVirtualResourcesRefName);
}
void StaticPublicIP::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("publicIPRef", PublicIPRef);
}
void PublicIPv4Address::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("static", Static);
}
void SecurityGroupMembership::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("name", Name);
}
void SecurityGroups::WriteJSON(json::Writer& w) const {
  // The list is a plain vector, so SecurityGroups{} writes {} rather than an empty array.
  json::Object(w).OmitEmpty("securityGroupMemberships", SecurityGroupMemberships);
}
void Networking::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .OmitEmpty("publicIPv4Address", PublicIPv4Address)
      .OmitEmpty("securityGroups", SecurityGroups);
}
void AuthorizedKey::WriteJSON(json::Writer& w) const { json::Object(w).OmitEmpty("value", Value); }
// An empty key is still listed: one AuthorizedKey with an empty value writes
// "authorizedKeys":[{}].
void SSH::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("authorizedKeys", AuthorizedKeys);
}
void OSSettings::WriteJSON(json::Writer& w) const {
  // CloudInitUserData is a plain string, so "" is left out and only "ssh" remains.
  json::Object(w).OmitEmpty("cloudInitUserData", CloudInitUserData).OmitEmpty("ssh", SSH);
}
// Order is diskRefs, placement, placementGroup, running, vmVirtualResourcesRef, networking,
// osSettings, so networking follows the resources reference.
void VirtualMachineSpec::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .OmitEmpty("diskRefs", DiskRefs)
      .OmitEmpty("placement", Placement)
      .OmitEmpty("placementGroup", PlacementGroup)
      .OmitEmpty("running", Running)
      .OmitEmpty("vmVirtualResourcesRef", VMVirtualResourcesRef)
      .OmitEmpty("networking", Networking)
      .OmitEmpty("osSettings", OSSettings);
}

}  // namespace talvo::sdk::api::compute::v1alpha2
