// The compute endpoint set, version v1beta1: disks, hot-swap disk attachments, placement groups
// and virtual machines, all regional with the usual operations (kind.h).
#pragma once

#include "private/pkg/sdk/api/compute/v1beta1/disk.h"
#include "private/pkg/sdk/api/compute/v1beta1/records.h"
#include "private/pkg/sdk/api/kind.h"

namespace talvo::sdk::api::compute::v1beta1 {

// The first string prefixes every endpoint path, as in
// /compute/v1beta1/projects/p/regions/r/disks. The second is written as "apiVersion" in request
// bodies.
inline constexpr Version kVersion{"/compute/v1beta1", "compute/v1beta1"};

// Each column pairs a heading with a dotted path into the fetched resource. Some also carry a cell
// kind, and optional columns are wrapped in Wide.
inline constexpr Column kDiskColumns[] = {kIDColumn,
                                          {"ZONE", "spec.placement.zone"},
                                          {"SIZE", "spec.diskSize", Cell::kAmount},
                                          kStateColumn,
                                          kCreatedColumn,
                                          Wide({"IMAGE", "spec.diskImageRef", Cell::kName}),
                                          Wide({"SNAPSHOT", "spec.snapshotRef", Cell::kName}),
                                          kRegionColumn,
                                          kLabelsColumn};
// "Disk" is written as the body's "kind", and "disks" is the collection segment after the project
// and region in the path.
inline constexpr Kind<DiskSpec> kDisks{
    kVersion.Regional("Disk", "disks").With(&KindInfo::columns, kDiskColumns)};

inline constexpr Column kHotswapDiskAttachmentColumns[] = {
    kIDColumn,
    {"VM", "spec.virtualMachineRef", Cell::kName},
    {"DISK", "spec.diskRef", Cell::kName},
    kStateColumn,
    kCreatedColumn,
    kRegionColumn,
    kLabelsColumn};
// The spec has two Always references, so a create from a default spec still writes both as empty
// strings.
inline constexpr Kind<HotswapDiskAttachmentSpec> kHotswapDiskAttachments{
    kVersion.Regional("HotswapDiskAttachment", "hotswapDiskAttachments")
        .With(&KindInfo::columns, kHotswapDiskAttachmentColumns)};

inline constexpr Column kPlacementGroupColumns[] = {kIDColumn,
                                                    {"ZONE", "spec.placement.zone"},
                                                    {"STRATEGY", "spec.strategy.type"},
                                                    kStateColumn,
                                                    kCreatedColumn,
                                                    kRegionColumn,
                                                    kLabelsColumn};
// A label-only update of this kind writes "strategy" with an empty type and "placement" as {},
// because the strategy type is Always.
inline constexpr Kind<PlacementGroupSpec> kPlacementGroups{
    kVersion.Regional("PlacementGroup", "placementGroups")
        .With(&KindInfo::columns, kPlacementGroupColumns)};

// Several paths reach into nested records of VirtualMachineSpec. One of them,
// "spec.disks.diskRef", goes through a list of disks.
inline constexpr Column kVirtualMachineColumns[] = {
    kIDColumn,
    {"ZONE", "spec.placement.zone"},
    {"PROFILE", "spec.computeProfileRef", Cell::kName},
    kStateColumn,
    kCreatedColumn,
    Wide({"DISKS", "spec.disks.diskRef", Cell::kName}),
    Wide({"PUBLIC IP", "spec.networking.publicIPv4Address.static.publicIPRef", Cell::kName}),
    Wide({"SECURITY GROUPS", "spec.networking.securityGroupSettings.securityGroupMemberRefs",
          Cell::kName}),
    Wide({"PLACEMENT GROUP", "spec.placement.placementGroupRef", Cell::kName}),
    kRegionColumn,
    kLabelsColumn};
// A label-only update still writes the spec's Always members: an empty computeProfileRef and empty
// nested settings.
inline constexpr Kind<VirtualMachineSpec> kVirtualMachines{
    kVersion.Regional("VirtualMachine", "virtualMachines")
        .With(&KindInfo::columns, kVirtualMachineColumns)};

// The endpoint set the SDK client hands out (ComputeV1Beta1).
using Service = EndpointSet;

}  // namespace talvo::sdk::api::compute::v1beta1
