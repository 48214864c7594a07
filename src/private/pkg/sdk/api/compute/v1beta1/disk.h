// Disk spec records of compute v1beta1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/writer.h"

namespace talvo::sdk::api::compute::v1beta1 {

struct DiskSize {
  int64_t Amount = 0;  // amount, always
  std::string Unit;    // unit, always

  void WriteJSON(json::Writer& w) const;
};

struct PlacementDisk {
  std::string Zone;  // zone, omitted when empty

  void WriteJSON(json::Writer& w) const;
};

struct DiskSpec {
  std::optional<DiskSize> Size;  // diskSize, omitted when absent
  std::string DiskImageRef;      // diskImageRef, omitted when empty
  std::string SnapshotRef;       // snapshotRef, omitted when empty
  PlacementDisk Placement;       // placement, always

  void WriteJSON(json::Writer& w) const;
};

}  // namespace talvo::sdk::api::compute::v1beta1
