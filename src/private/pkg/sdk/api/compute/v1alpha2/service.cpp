/*
 * Binds each of four v1alpha2 resource kinds to a Collection constant and forwards every Service
 * method to the matching shared regional operation. The client reached through api is passed by
 * reference, and each typed spec is wrapped by SpecOf. These methods add no checks of their own,
 * so path validation, envelopes and expected status codes all come from the regional functions.
 * Only the placement group update goes through UpdateObjectStyle; every other update uses the
 * record-style Update.
 */
#include "private/pkg/sdk/api/compute/v1alpha2/service.h"

#include "private/pkg/sdk/api/compute/regional.h"

namespace talvo::sdk::api::compute::v1alpha2 {

namespace {
// Every collection gets kBasePath and kAPIVersion, so a Collection differs only in kind and
// segment. The string_views point at literals, which stay valid for the whole program.
constexpr Collection Of(std::string_view kind, std::string_view segment) {
  return Collection{kBasePath, kAPIVersion, kind, segment};
}
// The kind goes into the envelope and the segment into the path, so kDisks gives
// "<base>/projects/p/regions/r/disks".
constexpr Collection kDisks = Of("Disk", "disks");
constexpr Collection kHotswapDiskAttachments =
    Of("HotswapDiskAttachment", "hotswapDiskAttachments");
constexpr Collection kPlacementGroups = Of("PlacementGroup", "placementGroups");
constexpr Collection kVirtualMachines = Of("VirtualMachine", "virtualMachines");
}  // namespace

Result<RegionalResourceListResponse> Service::GetDisks(const Context& ctx, std::string_view project,
                                                       std::string_view region,
                                                       std::string_view label_selector) const {
  // api is dereferenced with no check, so it must refer to a client before any method is called.
  return compute::List(ctx, *api, kDisks, project, region, label_selector);
}
Result<RegionalResourceResponse> Service::GetDisk(const Context& ctx, std::string_view project,
                                                  std::string_view region,
                                                  std::string_view name) const {
  // Get addresses the item path, so an empty or refused name fails before any request.
  return compute::Get(ctx, *api, kDisks, project, region, name);
}
Result<RegionalResourceResponse> Service::CreateDisk(const Context& ctx, std::string_view project,
                                                     std::string_view region, std::string_view name,
                                                     const DiskSpec& spec) const {
  // SpecOf turns the typed spec into the SpecWriter that the envelope writes as its spec member.
  return compute::Create(ctx, *api, kDisks, project, region, name, SpecOf(spec));
}
Result<RegionalResourceResponse> Service::UpdateDisk(const Context& ctx, std::string_view project,
                                                     std::string_view region, std::string_view name,
                                                     const std::optional<LabelMap>& labels,
                                                     const DiskSpec& spec) const {
  // Labels pass through unchanged, and std::nullopt means the envelope carries no user labels.
  return compute::Update(ctx, *api, kDisks, project, region, name, labels, SpecOf(spec));
}
Status Service::DeleteDisk(const Context& ctx, std::string_view project, std::string_view region,
                           std::string_view name) const {
  // Only an error status comes back, because the delete response body is not read.
  return compute::Delete(ctx, *api, kDisks, project, region, name);
}

Result<RegionalResourceListResponse> Service::GetHotswapDiskAttachments(
    const Context& ctx, std::string_view project, std::string_view region,
    std::string_view label_selector) const {
  // The label selector is forwarded as given, and an empty one adds no query.
  return compute::List(ctx, *api, kHotswapDiskAttachments, project, region, label_selector);
}
Result<RegionalResourceResponse> Service::GetHotswapDiskAttachment(const Context& ctx,
                                                                   std::string_view project,
                                                                   std::string_view region,
                                                                   std::string_view name) const {
  return compute::Get(ctx, *api, kHotswapDiskAttachments, project, region, name);
}
Result<RegionalResourceResponse> Service::CreateHotswapDiskAttachment(
    const Context& ctx, std::string_view project, std::string_view region, std::string_view name,
    const HotswapDiskAttachmentSpec& spec) const {
  // Create sends no labels, so labels can only be set later through UpdateHotswapDiskAttachment.
  return compute::Create(ctx, *api, kHotswapDiskAttachments, project, region, name, SpecOf(spec));
}
Result<RegionalResourceResponse> Service::UpdateHotswapDiskAttachment(
    const Context& ctx, std::string_view project, std::string_view region, std::string_view name,
    const std::optional<LabelMap>& labels, const HotswapDiskAttachmentSpec& spec) const {
  // This uses the record-style envelope, like the disk and virtual machine updates.
  return compute::Update(ctx, *api, kHotswapDiskAttachments, project, region, name, labels,
                         SpecOf(spec));
}
Status Service::DeleteHotswapDiskAttachment(const Context& ctx, std::string_view project,
                                            std::string_view region, std::string_view name) const {
  return compute::Delete(ctx, *api, kHotswapDiskAttachments, project, region, name);
}

Result<RegionalResourceListResponse> Service::GetPlacementGroups(
    const Context& ctx, std::string_view project, std::string_view region,
    std::string_view label_selector) const {
  // Placement groups are listed and fetched the same way as the other kinds; only their update
  // differs.
  return compute::List(ctx, *api, kPlacementGroups, project, region, label_selector);
}
Result<RegionalResourceResponse> Service::GetPlacementGroup(const Context& ctx,
                                                            std::string_view project,
                                                            std::string_view region,
                                                            std::string_view name) const {
  return compute::Get(ctx, *api, kPlacementGroups, project, region, name);
}
Result<RegionalResourceResponse> Service::CreatePlacementGroup(
    const Context& ctx, std::string_view project, std::string_view region, std::string_view name,
    const PlacementGroupSpec& spec) const {
  // Creation stays record style, even though the update of this kind is object style.
  return compute::Create(ctx, *api, kPlacementGroups, project, region, name, SpecOf(spec));
}
// Sent in object style, unlike every other update of this set.
Result<RegionalResourceResponse> Service::UpdatePlacementGroup(
    const Context& ctx, std::string_view project, std::string_view region, std::string_view name,
    const std::optional<LabelMap>& labels, const PlacementGroupSpec& spec) const {
  // UpdateObjectStyle fills an ObjectStyleRequest field by field, with the same path and expected
  // 200 as Update.
  return compute::UpdateObjectStyle(ctx, *api, kPlacementGroups, project, region, name, labels,
                                    SpecOf(spec));
}
Status Service::DeletePlacementGroup(const Context& ctx, std::string_view project,
                                     std::string_view region, std::string_view name) const {
  return compute::Delete(ctx, *api, kPlacementGroups, project, region, name);
}

Result<RegionalResourceListResponse> Service::GetVirtualMachines(
    const Context& ctx, std::string_view project, std::string_view region,
    std::string_view label_selector) const {
  // The list result has the same type for every kind, so the caller cannot tell the kinds apart by
  // type.
  return compute::List(ctx, *api, kVirtualMachines, project, region, label_selector);
}
Result<RegionalResourceResponse> Service::GetVirtualMachine(const Context& ctx,
                                                            std::string_view project,
                                                            std::string_view region,
                                                            std::string_view name) const {
  return compute::Get(ctx, *api, kVirtualMachines, project, region, name);
}
Result<RegionalResourceResponse> Service::CreateVirtualMachine(
    const Context& ctx, std::string_view project, std::string_view region, std::string_view name,
    const VirtualMachineSpec& spec) const {
  // A virtual machine spec with only unset optionals is sent as an empty spec object.
  return compute::Create(ctx, *api, kVirtualMachines, project, region, name, SpecOf(spec));
}
Result<RegionalResourceResponse> Service::UpdateVirtualMachine(
    const Context& ctx, std::string_view project, std::string_view region, std::string_view name,
    const std::optional<LabelMap>& labels, const VirtualMachineSpec& spec) const {
  // The labels given here are sent with the update, while std::nullopt sends none.
  return compute::Update(ctx, *api, kVirtualMachines, project, region, name, labels, SpecOf(spec));
}
Status Service::DeleteVirtualMachine(const Context& ctx, std::string_view project,
                                     std::string_view region, std::string_view name) const {
  // The call succeeds only if the delete request returns 200.
  return compute::Delete(ctx, *api, kVirtualMachines, project, region, name);
}

}  // namespace talvo::sdk::api::compute::v1alpha2
