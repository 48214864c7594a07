// Disk spec records of compute v1beta1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/describe.h"

namespace talvo::sdk::api::compute::v1beta1 {

// v1beta1 disk spec records whose Members() tables match WriteJSON in disk.cpp. Most members are
// plain values rather than optionals, so emptiness decides what is left out. Only the size is
// optional, and a present size is written in full, even a zero amount with an empty unit.
struct DiskSize {
  int64_t Amount = 0;
  std::string Unit;

  static constexpr auto Members() {
    return json::Describe(json::Always("amount", &DiskSize::Amount),
                          json::Always("unit", &DiskSize::Unit));
  }
};

struct PlacementDisk {
  std::string Zone;

  static constexpr auto Members() {
    return json::Describe(json::OmitEmpty("zone", &PlacementDisk::Zone));
  }
};

struct DiskSpec {
  // Only this member can be absent. DiskSize{} still writes {"amount":0,"unit":""}.
  std::optional<DiskSize> Size;
  std::string DiskImageRef;
  std::string SnapshotRef;
  // Placement is always written, so a spec with no zone still carries "placement":{}.
  PlacementDisk Placement;

  static constexpr auto Members() {
    return json::Describe(json::OmitEmpty("diskSize", &DiskSpec::Size),
                          json::OmitEmpty("diskImageRef", &DiskSpec::DiskImageRef),
                          json::OmitEmpty("snapshotRef", &DiskSpec::SnapshotRef),
                          json::Always("placement", &DiskSpec::Placement));
  }
};

}  // namespace talvo::sdk::api::compute::v1beta1
