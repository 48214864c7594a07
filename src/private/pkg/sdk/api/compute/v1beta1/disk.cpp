/*
 * Writes v1beta1 disk records as JSON: a size always writes both its members, a zone and both
 * references drop out when empty, and placement is always written.
 */
#include "private/pkg/sdk/api/compute/v1beta1/disk.h"

#include "platform/json/members.h"

namespace talvo::sdk::api::compute::v1beta1 {

void DiskSize::WriteJSON(json::Writer& w) const {
  json::Object(w).Always("amount", Amount).Always("unit", Unit);
}

void PlacementDisk::WriteJSON(json::Writer& w) const { json::Object(w).OmitEmpty("zone", Zone); }

void DiskSpec::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .OmitEmpty("diskSize", Size)
      .OmitEmpty("diskImageRef", DiskImageRef)
      .OmitEmpty("snapshotRef", SnapshotRef)
      .Always("placement", Placement);
}

}  // namespace talvo::sdk::api::compute::v1beta1
