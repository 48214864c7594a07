#include "private/pkg/sdk/api/compute/regional.h"

#include <fmt/format.h>

#include "platform/url/url.h"
#include "private/pkg/sdk/api/request.h"

namespace talvo::sdk::api::compute {

std::string CollectionPath(const Collection& c, std::string_view project, std::string_view region) {
  return fmt::format("{}/projects/{}/regions/{}/{}", c.basePath, url::PathEscape(project),
                     url::PathEscape(region), c.segment);
}

std::string ItemPath(const Collection& c, std::string_view project, std::string_view region,
                     std::string_view name) {
  return CollectionPath(c, project, region) + "/" + url::PathEscape(name);
}

Result<RegionalResourceListResponse> List(const Context& ctx, Client& client, const Collection& c,
                                          std::string_view project, std::string_view region,
                                          std::string_view label_selector) {
  return GenericRequest<RegionalResourceListResponse>(
      ctx, client, "GET", CollectionPath(c, project, region), label_selector, "", 200, true);
}

Result<RegionalResourceResponse> Get(const Context& ctx, Client& client, const Collection& c,
                                     std::string_view project, std::string_view region,
                                     std::string_view name) {
  return GenericRequest<RegionalResourceResponse>(
      ctx, client, "GET", ItemPath(c, project, region, name), "", "", 200, true);
}

Result<RegionalResourceResponse> Create(const Context& ctx, Client& client, const Collection& c,
                                        std::string_view project, std::string_view region,
                                        std::string_view name, SpecWriter spec) {
  auto body =
      NewRegionalRequest(std::string(c.kind), std::string(c.apiVersion), std::string(project),
                         std::string(region), std::string(name), std::nullopt, std::move(spec));
  return SendRecord<RegionalResourceResponse>(ctx, client, "POST",
                                              CollectionPath(c, project, region), body, 201);
}

Result<RegionalResourceResponse> Update(const Context& ctx, Client& client, const Collection& c,
                                        std::string_view project, std::string_view region,
                                        std::string_view name,
                                        const std::optional<LabelMap>& labels, SpecWriter spec) {
  auto body =
      NewRegionalRequest(std::string(c.kind), std::string(c.apiVersion), std::string(project),
                         std::string(region), std::string(name), labels, std::move(spec));
  return SendRecord<RegionalResourceResponse>(ctx, client, "PATCH",
                                              ItemPath(c, project, region, name), body, 200);
}

Result<RegionalResourceResponse> UpdateObjectStyle(const Context& ctx, Client& client,
                                                   const Collection& c, std::string_view project,
                                                   std::string_view region, std::string_view name,
                                                   const std::optional<LabelMap>& labels,
                                                   SpecWriter spec) {
  ObjectStyleRequest body;
  body.APIVersion = std::string(c.apiVersion);
  body.Kind = std::string(c.kind);
  body.ID = std::string(name);
  body.Project = std::string(project);
  body.Region = std::string(region);
  body.WithUserLabels = true;
  body.UserLabels = labels;
  body.Spec = std::move(spec);
  return SendRecord<RegionalResourceResponse>(ctx, client, "PATCH",
                                              ItemPath(c, project, region, name), body, 200);
}

Status Delete(const Context& ctx, Client& client, const Collection& c, std::string_view project,
              std::string_view region, std::string_view name) {
  auto r = GenericRequest<Empty>(ctx, client, "DELETE", ItemPath(c, project, region, name), "", "",
                                 200, false);
  if (!r) return Fail(r.error());
  return Ok();
}

}  // namespace talvo::sdk::api::compute
