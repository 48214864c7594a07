/*
 * Implements the untyped steps behind kind.h's operations. Each one builds the collection or item
 * path from the kind's scope and the Location, writes the body in the kind's style when one is
 * needed, and sends through SendExpecting with the one status allowed for that operation. The raw
 * answer body is returned for the typed templates to decode. Each operation builds its path before
 * the body and before sending, so an invalid identifier fails without any request.
 */
#include "private/pkg/sdk/api/kind.h"

#include "private/pkg/sdk/api/path.h"
#include "private/pkg/sdk/api/request.h"

namespace talvo::sdk::api {

namespace {

// The request body: the envelope of the kind's scope, or the object style.
Result<std::string> Body(const KindInfo& kind, const Location& at, std::string_view name,
                         bool update, const std::optional<LabelMap>& labels, json::WriteRef spec) {
  // Creates use createStyle and updates use updateStyle, so a kind can mix object creates with
  // record updates.
  const BodyStyle style = update ? kind.updateStyle : kind.createStyle;
  // Creates always send null labels. Updates send the caller's map only when the kind has
  // updateLabels set, so a kind with it off sends null even when a map was given.
  const std::optional<LabelMap> sent = update && kind.updateLabels ? labels : std::nullopt;
  const std::string id(name);
  Result<std::string> body;
  // The object style writes id, project and region whatever the scope, and only updates add
  // labels.
  if (style == BodyStyle::kObject) {
    if (update) {
      body = json::Marshal(ObjectUpdateRequest{std::string(kind.apiVersion),
                                               std::string(kind.kind),
                                               {{id, at.project, at.region}, sent},
                                               spec});
    } else {
      body = json::Marshal(ObjectCreateRequest{
          std::string(kind.apiVersion), std::string(kind.kind), {id, at.project, at.region}, spec});
    }
  } else if (kind.scope == Scope::kRegional) {
    RegionalMetadataRequest metadata;
    metadata.ID = id;
    metadata.Project = at.project;
    metadata.Region = at.region;
    metadata.UserLabels = sent;
    body = json::Marshal(RegionalResourceRequest{std::string(kind.kind),
                                                 std::string(kind.apiVersion), metadata, spec});
  } else if (kind.scope == Scope::kProject) {
    GlobalProjectMetadataRequest metadata;
    metadata.ID = id;
    metadata.Project = at.project;
    metadata.UserLabels = sent;
    body = json::Marshal(GlobalProjectResourceRequest{
        std::string(kind.kind), std::string(kind.apiVersion), metadata, spec});
  } else {
    GlobalMetadataRequest metadata;
    metadata.ID = id;
    metadata.UserLabels = sent;
    body = json::Marshal(GlobalResourceRequest{std::string(kind.kind), std::string(kind.apiVersion),
                                               metadata, spec});
  }
  // Marshal failures gain the "marshal" prefix listed in kind.h.
  if (!body) return Fail(Wrap("marshal", body.error()));
  return body;
}

}  // namespace

// Organization, project and region are appended only as the scope requires, each value checked and
// escaped by PathSegments under its own label. For example, a project kind at project "p1" gives
// "/iam/v1beta1/projects/p1/permissionSets".
Result<std::string> CollectionPath(const KindInfo& kind, const Location& at) {
  std::string path(kind.basePath);
  if (kind.scope == Scope::kOrganization) {
    ASSIGN_OR_RETURN(std::string organization, PathSegments("organization", at.organization));
    path += "/organizations/" + organization;
  }
  if (kind.scope == Scope::kProject || kind.scope == Scope::kRegional) {
    ASSIGN_OR_RETURN(std::string project, PathSegments("project", at.project));
    path += "/projects/" + project;
  }
  if (kind.scope == Scope::kRegional) {
    ASSIGN_OR_RETURN(std::string region, PathSegments("region", at.region));
    path += "/regions/" + region;
  }
  path += "/";
  path += kind.segment;
  return path;
}

// The item's label comes from kind.item, so kProjects reports "invalid project" where most kinds
// say "invalid name".
Result<std::string> ItemPath(const KindInfo& kind, const Location& at, std::string_view name) {
  ASSIGN_OR_RETURN(std::string path, CollectionPath(kind, at));
  ASSIGN_OR_RETURN(std::string item, PathSegments(kind.item, name));
  return path + "/" + item;
}

Result<std::string> ListBody(const Context& ctx, Client& client, const KindInfo& kind,
                             const Location& at, std::string_view label_selector) {
  ASSIGN_OR_RETURN(std::string path, CollectionPath(kind, at));
  // When the kind's list takes no selector, the selector is blanked, so a non-empty one sends no
  // query at all.
  return SendExpecting(ctx, client, "GET", path, kind.listSelector ? label_selector : "", "",
                       kind.listStatus);
}

Result<std::string> GetBody(const Context& ctx, Client& client, const KindInfo& kind,
                            const Location& at, std::string_view name) {
  ASSIGN_OR_RETURN(std::string path, ItemPath(kind, at, name));
  return SendExpecting(ctx, client, "GET", path, "", "", kind.getStatus);
}

Result<std::string> CreateBody(const Context& ctx, Client& client, const KindInfo& kind,
                               const Location& at, std::string_view name, json::WriteRef spec) {
  ASSIGN_OR_RETURN(std::string path, CollectionPath(kind, at));
  ASSIGN_OR_RETURN(std::string body, Body(kind, at, name, false, std::nullopt, spec));
  return SendExpecting(ctx, client, "POST", path, "", body, kind.createStatus);
}

Result<std::string> UpdateBody(const Context& ctx, Client& client, const KindInfo& kind,
                               const Location& at, std::string_view name,
                               const std::optional<LabelMap>& labels, json::WriteRef spec) {
  // Some kinds name the item to update in the body alone, as creates do.
  ASSIGN_OR_RETURN(std::string path,
                   kind.updateOnCollection ? CollectionPath(kind, at) : ItemPath(kind, at, name));
  ASSIGN_OR_RETURN(std::string body, Body(kind, at, name, true, labels, spec));
  return SendExpecting(ctx, client, "PATCH", path, "", body, kind.updateStatus);
}

// The answer body is discarded after the status check, so an empty or undecodable body still
// succeeds.
Status Delete(const Context& ctx, Client& client, const KindInfo& kind, const Location& at,
              std::string_view name) {
  ASSIGN_OR_RETURN(std::string path, ItemPath(kind, at, name));
  TRY(SendExpecting(ctx, client, "DELETE", path, "", "", kind.deleteStatus));
  return Ok();
}

// The item path is escaped, but the verb is appended as it is and does not go through
// PathSegments.
Result<std::string> ActionBody(const Context& ctx, Client& client, const KindInfo& kind,
                               const Location& at, std::string_view name, std::string_view verb) {
  ASSIGN_OR_RETURN(std::string path, ItemPath(kind, at, name));
  return SendExpecting(ctx, client, "POST", path + "/" + std::string(verb), "", "",
                       kind.actionStatus);
}

// The accepted status comes from the caller rather than the kind, and the body is written bare,
// without a scope envelope.
Result<std::string> CollectionActionBody(const Context& ctx, Client& client, const KindInfo& kind,
                                         const Location& at, std::string_view verb,
                                         json::WriteRef body, int status) {
  // The path is resolved first, so an invalid location is reported before any marshalling.
  ASSIGN_OR_RETURN(std::string path, CollectionPath(kind, at));
  auto text = json::Marshal(body);
  if (!text) return Fail(Wrap("marshal", text.error()));
  return SendExpecting(ctx, client, "POST", path + "/" + std::string(verb), "", *text, status);
}

}  // namespace talvo::sdk::api
