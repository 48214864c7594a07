/*
 * Builds the request path for one regional collection and sends the five resource operations
 * through the shared request helpers. CollectionPath checks project and region with PathSegments,
 * and ItemPath adds a checked name. Every operation builds its path first and returns that error
 * unchanged, so a refused segment means no request is sent. Create and Update put the spec in the
 * envelope from NewRegionalRequest, while UpdateObjectStyle fills an ObjectStyleRequest by hand.
 * Each call passes the status code it expects back.
 */
#include "private/pkg/sdk/api/compute/regional.h"

#include <fmt/format.h>

#include "private/pkg/sdk/api/path.h"
#include "private/pkg/sdk/api/request.h"

namespace talvo::sdk::api::compute {

Result<std::string> CollectionPath(const Collection& c, std::string_view project,
                                   std::string_view region) {
  // The value returned by PathSegments, not the raw argument, goes into the path. For basePath
  // "/compute/v1beta1", project "p", region "r" and segment "disks" the result is
  // "/compute/v1beta1/projects/p/regions/r/disks".
  auto p = PathSegments("project", project);
  if (!p) return Fail(p.error());
  auto r = PathSegments("region", region);
  if (!r) return Fail(r.error());
  return fmt::format("{}/projects/{}/regions/{}/{}", c.basePath, *p, *r, c.segment);
}

Result<std::string> ItemPath(const Collection& c, std::string_view project, std::string_view region,
                             std::string_view name) {
  // The collection path is built first, so a bad project or region is reported before the name is
  // checked.
  auto collection = CollectionPath(c, project, region);
  if (!collection) return Fail(collection.error());
  auto n = PathSegments("name", name);
  if (!n) return Fail(n.error());
  return *collection + "/" + *n;
}

Result<RegionalResourceListResponse> List(const Context& ctx, Client& client, const Collection& c,
                                          std::string_view project, std::string_view region,
                                          std::string_view label_selector) {
  auto path = CollectionPath(c, project, region);
  if (!path) return Fail(path.error());
  // The label selector goes in the query slot and the body is empty. The last argument is true
  // here, while Delete passes false and does not read its body.
  return GenericRequest<RegionalResourceListResponse>(ctx, client, "GET", *path, label_selector, "",
                                                      200, true);
}

Result<RegionalResourceResponse> Get(const Context& ctx, Client& client, const Collection& c,
                                     std::string_view project, std::string_view region,
                                     std::string_view name) {
  auto path = ItemPath(c, project, region, name);
  if (!path) return Fail(path.error());
  return GenericRequest<RegionalResourceResponse>(ctx, client, "GET", *path, "", "", 200, true);
}

Result<RegionalResourceResponse> Create(const Context& ctx, Client& client, const Collection& c,
                                        std::string_view project, std::string_view region,
                                        std::string_view name, SpecWriter spec) {
  auto path = CollectionPath(c, project, region);
  if (!path) return Fail(path.error());
  // Labels are std::nullopt here, so a created resource's envelope never carries user labels.
  auto body =
      NewRegionalRequest(std::string(c.kind), std::string(c.apiVersion), std::string(project),
                         std::string(region), std::string(name), std::nullopt, std::move(spec));
  // A create is accepted only with 201, not the 200 that the other operations expect.
  return SendRecord<RegionalResourceResponse>(ctx, client, "POST", *path, body, 201);
}

Result<RegionalResourceResponse> Update(const Context& ctx, Client& client, const Collection& c,
                                        std::string_view project, std::string_view region,
                                        std::string_view name,
                                        const std::optional<LabelMap>& labels, SpecWriter spec) {
  auto path = ItemPath(c, project, region, name);
  if (!path) return Fail(path.error());
  // The caller's labels are passed as given, so std::nullopt sends no labels rather than an empty
  // map.
  auto body =
      NewRegionalRequest(std::string(c.kind), std::string(c.apiVersion), std::string(project),
                         std::string(region), std::string(name), labels, std::move(spec));
  return SendRecord<RegionalResourceResponse>(ctx, client, "PATCH", *path, body, 200);
}

Result<RegionalResourceResponse> UpdateObjectStyle(const Context& ctx, Client& client,
                                                   const Collection& c, std::string_view project,
                                                   std::string_view region, std::string_view name,
                                                   const std::optional<LabelMap>& labels,
                                                   SpecWriter spec) {
  auto path = ItemPath(c, project, region, name);
  if (!path) return Fail(path.error());
  ObjectStyleRequest body;
  body.APIVersion = std::string(c.apiVersion);
  body.Kind = std::string(c.kind);
  body.ID = std::string(name);
  body.Project = std::string(project);
  body.Region = std::string(region);
  // WithUserLabels is set on every object-style update, whether or not labels holds a value.
  body.WithUserLabels = true;
  body.UserLabels = labels;
  body.Spec = std::move(spec);
  return SendRecord<RegionalResourceResponse>(ctx, client, "PATCH", *path, body, 200);
}

Status Delete(const Context& ctx, Client& client, const Collection& c, std::string_view project,
              std::string_view region, std::string_view name) {
  auto path = ItemPath(c, project, region, name);
  if (!path) return Fail(path.error());
  // The Empty result is only checked for an error, and the value is dropped so the caller gets a
  // bare Status.
  auto r = GenericRequest<Empty>(ctx, client, "DELETE", *path, "", "", 200, false);
  if (!r) return Fail(r.error());
  return Ok();
}

}  // namespace talvo::sdk::api::compute
