// The older compute endpoint set, version v1alpha2, which no command calls: the kinds of v1beta1
// with their own spec records; a placement group's update is sent in object style.
#pragma once

#include "private/pkg/sdk/api/compute/v1alpha2/records.h"
#include "private/pkg/sdk/api/compute/v1beta1/service.h"
#include "private/pkg/sdk/api/kind.h"

namespace talvo::sdk::api::compute::v1alpha2 {

inline constexpr Version kVersion{"/compute/v1alpha2", "compute/v1alpha2"};

inline constexpr Kind<DiskSpec> kDisks{kVersion.Same(v1beta1::kDisks.info)};
inline constexpr Kind<HotswapDiskAttachmentSpec> kHotswapDiskAttachments{
    kVersion.Same(v1beta1::kHotswapDiskAttachments.info)};
inline constexpr Kind<PlacementGroupSpec> kPlacementGroups{
    kVersion.Same(v1beta1::kPlacementGroups.info).With(&KindInfo::updateStyle, BodyStyle::kObject)};
inline constexpr Kind<VirtualMachineSpec> kVirtualMachines{
    kVersion.Same(v1beta1::kVirtualMachines.info)};

// The endpoint set the SDK client hands out (Compute).
using Service = EndpointSet;

}  // namespace talvo::sdk::api::compute::v1alpha2
