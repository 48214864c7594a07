// The compute endpoint set, version v1beta1 (base path "/compute/v1beta1").
//
// Every kind has five operations: the list (with an optional label selector), get, create
// (201, no labels), update (200, the given label map) and delete (200).
#pragma once

#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "private/pkg/sdk/api/client.h"
#include "private/pkg/sdk/api/compute/v1beta1/disk.h"
#include "private/pkg/sdk/api/compute/v1beta1/records.h"
#include "private/pkg/sdk/api/envelopes.h"

namespace talvo::sdk::api::compute::v1beta1 {

// The base path of every operation of this set.
inline constexpr const char* kBasePath = "/compute/v1beta1";
// The apiVersion written in request envelopes.
inline constexpr const char* kAPIVersion = "compute/v1beta1";

// The endpoint set; it sends every request through api, which must outlive it.
struct Service {
  api::Client* api = nullptr;

  Result<RegionalResourceListResponse> GetDisks(const Context& ctx, std::string_view project,
                                                std::string_view region,
                                                std::string_view label_selector) const;
  Result<RegionalResourceResponse> GetDisk(const Context& ctx, std::string_view project,
                                           std::string_view region, std::string_view name) const;
  Result<RegionalResourceResponse> CreateDisk(const Context& ctx, std::string_view project,
                                              std::string_view region, std::string_view name,
                                              const DiskSpec& spec) const;
  Result<RegionalResourceResponse> UpdateDisk(const Context& ctx, std::string_view project,
                                              std::string_view region, std::string_view name,
                                              const std::optional<LabelMap>& labels,
                                              const DiskSpec& spec) const;
  Status DeleteDisk(const Context& ctx, std::string_view project, std::string_view region,
                    std::string_view name) const;

  Result<RegionalResourceListResponse> GetHotswapDiskAttachments(
      const Context& ctx, std::string_view project, std::string_view region,
      std::string_view label_selector) const;
  Result<RegionalResourceResponse> GetHotswapDiskAttachment(const Context& ctx,
                                                            std::string_view project,
                                                            std::string_view region,
                                                            std::string_view name) const;
  Result<RegionalResourceResponse> CreateHotswapDiskAttachment(
      const Context& ctx, std::string_view project, std::string_view region, std::string_view name,
      const HotswapDiskAttachmentSpec& spec) const;
  Result<RegionalResourceResponse> UpdateHotswapDiskAttachment(
      const Context& ctx, std::string_view project, std::string_view region, std::string_view name,
      const std::optional<LabelMap>& labels, const HotswapDiskAttachmentSpec& spec) const;
  Status DeleteHotswapDiskAttachment(const Context& ctx, std::string_view project,
                                     std::string_view region, std::string_view name) const;

  Result<RegionalResourceListResponse> GetPlacementGroups(const Context& ctx,
                                                          std::string_view project,
                                                          std::string_view region,
                                                          std::string_view label_selector) const;
  Result<RegionalResourceResponse> GetPlacementGroup(const Context& ctx, std::string_view project,
                                                     std::string_view region,
                                                     std::string_view name) const;
  Result<RegionalResourceResponse> CreatePlacementGroup(const Context& ctx,
                                                        std::string_view project,
                                                        std::string_view region,
                                                        std::string_view name,
                                                        const PlacementGroupSpec& spec) const;
  Result<RegionalResourceResponse> UpdatePlacementGroup(
      const Context& ctx, std::string_view project, std::string_view region, std::string_view name,
      const std::optional<LabelMap>& labels, const PlacementGroupSpec& spec) const;
  Status DeletePlacementGroup(const Context& ctx, std::string_view project, std::string_view region,
                              std::string_view name) const;

  Result<RegionalResourceListResponse> GetVirtualMachines(const Context& ctx,
                                                          std::string_view project,
                                                          std::string_view region,
                                                          std::string_view label_selector) const;
  Result<RegionalResourceResponse> GetVirtualMachine(const Context& ctx, std::string_view project,
                                                     std::string_view region,
                                                     std::string_view name) const;
  Result<RegionalResourceResponse> CreateVirtualMachine(const Context& ctx,
                                                        std::string_view project,
                                                        std::string_view region,
                                                        std::string_view name,
                                                        const VirtualMachineSpec& spec) const;
  Result<RegionalResourceResponse> UpdateVirtualMachine(
      const Context& ctx, std::string_view project, std::string_view region, std::string_view name,
      const std::optional<LabelMap>& labels, const VirtualMachineSpec& spec) const;
  Status DeleteVirtualMachine(const Context& ctx, std::string_view project, std::string_view region,
                              std::string_view name) const;
};

// An endpoint set over the given request operation.
inline Service NewService(api::Client& client) { return Service{&client}; }

}  // namespace talvo::sdk::api::compute::v1beta1
