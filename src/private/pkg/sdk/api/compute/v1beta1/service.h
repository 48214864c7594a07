// The compute endpoint set, version v1beta1: disks, hot-swap disk attachments, placement groups
// and virtual machines, all regional with the usual operations (kind.h).
#pragma once

#include "private/pkg/sdk/api/compute/v1beta1/disk.h"
#include "private/pkg/sdk/api/compute/v1beta1/records.h"
#include "private/pkg/sdk/api/kind.h"

namespace talvo::sdk::api::compute::v1beta1 {

inline constexpr Version kVersion{"/compute/v1beta1", "compute/v1beta1"};

inline constexpr Kind<DiskSpec> kDisks{kVersion.Regional("Disk", "disks")};
inline constexpr Kind<HotswapDiskAttachmentSpec> kHotswapDiskAttachments{
    kVersion.Regional("HotswapDiskAttachment", "hotswapDiskAttachments")};
inline constexpr Kind<PlacementGroupSpec> kPlacementGroups{
    kVersion.Regional("PlacementGroup", "placementGroups")};
inline constexpr Kind<VirtualMachineSpec> kVirtualMachines{
    kVersion.Regional("VirtualMachine", "virtualMachines")};

// The endpoint set the SDK client hands out (ComputeV1Beta1).
using Service = EndpointSet;

}  // namespace talvo::sdk::api::compute::v1beta1
