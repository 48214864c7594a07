// The older compute endpoint set, version v1alpha2, which no command calls: the same four
// regional kinds as v1beta1 with their own spec records; a placement group's update is sent in
// object style.
#pragma once

#include "private/pkg/sdk/api/compute/v1alpha2/records.h"
#include "private/pkg/sdk/api/kind.h"

namespace talvo::sdk::api::compute::v1alpha2 {

inline constexpr Version kVersion{"/compute/v1alpha2", "compute/v1alpha2"};

inline constexpr Kind<DiskSpec> kDisks{kVersion.Regional("Disk", "disks")};
inline constexpr Kind<HotswapDiskAttachmentSpec> kHotswapDiskAttachments{
    kVersion.Regional("HotswapDiskAttachment", "hotswapDiskAttachments")};
inline constexpr Kind<PlacementGroupSpec> kPlacementGroups{
    kVersion.Regional("PlacementGroup", "placementGroups")
        .With(&KindInfo::updateStyle, BodyStyle::kObject)};
inline constexpr Kind<VirtualMachineSpec> kVirtualMachines{
    kVersion.Regional("VirtualMachine", "virtualMachines")};

// The endpoint set the SDK client hands out (Compute).
using Service = EndpointSet;

}  // namespace talvo::sdk::api::compute::v1alpha2
