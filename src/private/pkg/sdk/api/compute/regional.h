// The five operations of one regional collection of the compute API (list, get, create, update,
// delete), shared by both versions of the endpoint set: each operation of a version names its
// collection and spec writer and calls one of these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "private/pkg/sdk/api/client.h"
#include "private/pkg/sdk/api/envelopes.h"

namespace talvo::sdk::api::compute {

// One collection of one version: where it lives and what its envelopes say.
struct Collection {
  std::string_view basePath;    // "/compute/v1beta1"
  std::string_view apiVersion;  // "compute/v1beta1"
  std::string_view kind;        // "Disk"
  std::string_view segment;     // "disks"
};

// "<base>/projects/<project>/regions/<region>/<segment>", each value placed by PathSegments
// (path.h), so a value cannot add a query or fragment or address another resource; an empty or
// dot value is refused.
Result<std::string> CollectionPath(const Collection& c, std::string_view project,
                                   std::string_view region);
// The collection path followed by "/<name>".
Result<std::string> ItemPath(const Collection& c, std::string_view project, std::string_view region,
                             std::string_view name);

// GET collection (label selector as query when not empty), 200.
Result<RegionalResourceListResponse> List(const Context& ctx, Client& client, const Collection& c,
                                          std::string_view project, std::string_view region,
                                          std::string_view label_selector);
// GET item, 200.
Result<RegionalResourceResponse> Get(const Context& ctx, Client& client, const Collection& c,
                                     std::string_view project, std::string_view region,
                                     std::string_view name);
// POST collection with a record-style envelope without labels, 201.
Result<RegionalResourceResponse> Create(const Context& ctx, Client& client, const Collection& c,
                                        std::string_view project, std::string_view region,
                                        std::string_view name, SpecWriter spec);
// PATCH item with a record-style envelope carrying labels, 200.
Result<RegionalResourceResponse> Update(const Context& ctx, Client& client, const Collection& c,
                                        std::string_view project, std::string_view region,
                                        std::string_view name,
                                        const std::optional<LabelMap>& labels, SpecWriter spec);
// PATCH item with an object-style envelope carrying labels, 200.
Result<RegionalResourceResponse> UpdateObjectStyle(const Context& ctx, Client& client,
                                                   const Collection& c, std::string_view project,
                                                   std::string_view region, std::string_view name,
                                                   const std::optional<LabelMap>& labels,
                                                   SpecWriter spec);
// DELETE item, 200; the body is not read.
Status Delete(const Context& ctx, Client& client, const Collection& c, std::string_view project,
              std::string_view region, std::string_view name);

}  // namespace talvo::sdk::api::compute
