/*
 * Maps each IAM service call onto an HTTP method, a URL under kBasePath and an expected status.
 * Paths are built as Result values by PathOf and NamePath. The anonymous Get, Send and Delete
 * helpers take those Results and hand a path error back unchanged before any request is made.
 * Project and permission-set bodies are full records made by NewProjectRequest and
 * NewPermissionSetRequest, while assign and revoke send their bare request records.
 */
#include "private/pkg/sdk/api/iam/v1beta1/service.h"

#include <fmt/format.h>

#include "private/pkg/sdk/api/path.h"
#include "private/pkg/sdk/api/request.h"

namespace talvo::sdk::api::iam::v1beta1 {

namespace {

// Success statuses: 201 is expected only by the two POSTs that create a project or a permission
// set, and 200 by every other call here.
constexpr int kOK = 200;
constexpr int kCreated = 201;

// "<base>/<collection>/<id>" followed by rest, the identifier placed by PathSegments.
Result<std::string> PathOf(std::string_view collection, std::string_view what, std::string_view id,
                           std::string_view rest = "") {
  // Every identifier goes through PathSegments, and its error is passed back as is. For collection
  // projects, id p1 and rest /permissionSets, the result is kBasePath, then /projects/, then the
  // piece for p1, then /permissionSets.
  auto piece = PathSegments(what, id);
  if (!piece) return Fail(piece.error());
  return fmt::format("{}/{}/{}{}", kBasePath, collection, *piece, rest);
}

// Both wrappers fix the collection name and the label that PathSegments gets for the identifier.
Result<std::string> OrganizationPath(std::string_view organization, std::string_view rest = "") {
  return PathOf("organizations", "organization", organization, rest);
}

Result<std::string> ProjectPath(std::string_view project, std::string_view rest = "") {
  return PathOf("projects", "project", project, rest);
}

// rest + "/" + the name placed by PathSegments.
Result<std::string> NamePath(const Result<std::string>& rest, std::string_view name) {
  // Taking the parent as a Result lets calls nest as NamePath(ProjectPath(...), name): a failed
  // parent is returned first, and the name is then never checked.
  if (!rest) return Fail(rest.error());
  auto piece = PathSegments("name", name);
  if (!piece) return Fail(piece.error());
  // A plain slash joins the name because every parent path passed here ends in a collection word
  // such as /roleBindings.
  return *rest + "/" + *piece;
}

template <typename T>
Result<T> Get(const Context& ctx, Client& client, const Result<std::string>& url,
              std::string_view label_selector = "") {
  // A failed URL returns before any request. GET sends an empty body and passes the optional label
  // selector along.
  if (!url) return Fail(url.error());
  return GenericRequest<T>(ctx, client, "GET", *url, label_selector, "", kOK, true);
}

template <typename T, typename B>
Result<T> Send(const Context& ctx, Client& client, std::string_view method,
               const Result<std::string>& url, const B& body, int expected_status) {
  // As in Get, an invalid path ends the call before SendRecord runs.
  if (!url) return Fail(url.error());
  return SendRecord<T>(ctx, client, method, *url, body, expected_status);
}

Status Delete(const Context& ctx, Client& client, const Result<std::string>& url) {
  if (!url) return Fail(url.error());
  // The DELETE answer is decoded into Empty and dropped; only its success or error is carried into
  // the returned Status.
  auto r = GenericRequest<Empty>(ctx, client, "DELETE", *url, "", "", kOK, false);
  if (!r) return Fail(r.error());
  return Ok();
}

}  // namespace

// Builds the full project envelope: Kind Project, kAPIVersion and the name as metadata ID. Labels
// stay absent when given nullopt, as CreateProject passes.
ProjectRequest NewProjectRequest(std::string_view name, std::optional<LabelMap> labels,
                                 const ProjectSpec& spec) {
  ProjectRequest r;
  r.Kind = "Project";
  r.APIVersion = kAPIVersion;
  r.Metadata.ID = std::string(name);
  // The by-value labels are moved in, so no second copy is made.
  r.Metadata.UserLabels = std::move(labels);
  r.Spec = spec;
  return r;
}

// Same envelope as a project, but it also records the owning project in the metadata beside the
// name.
PermissionSetRequest NewPermissionSetRequest(std::string_view project, std::string_view name,
                                             std::optional<LabelMap> labels,
                                             const PermissionSetRequestSpec& spec) {
  PermissionSetRequest r;
  r.Kind = "PermissionSet";
  r.APIVersion = kAPIVersion;
  r.Metadata.ID = std::string(name);
  r.Metadata.Project = std::string(project);
  r.Metadata.UserLabels = std::move(labels);
  r.Spec = spec;
  return r;
}

// ---- Organizations ----

Result<OrganizationListResponse> Service::GetOrganizations(const Context& ctx) const {
  // Listing takes no identifier, so the fixed URL string becomes the Result that Get takes and
  // cannot fail.
  return Get<OrganizationListResponse>(ctx, *api, fmt::format("{}/organizations", kBasePath));
}

Result<OrganizationResponse> Service::GetOrganization(const Context& ctx,
                                                      std::string_view organization) const {
  return Get<OrganizationResponse>(ctx, *api, OrganizationPath(organization));
}

// ---- Projects ----

Result<ProjectListResponse> Service::GetProjects(const Context& ctx) const {
  return Get<ProjectListResponse>(ctx, *api, fmt::format("{}/projects", kBasePath));
}

Result<ProjectResponse> Service::GetProject(const Context& ctx, std::string_view project) const {
  return Get<ProjectResponse>(ctx, *api, ProjectPath(project));
}

Result<ProjectResponse> Service::CreateProject(const Context& ctx, std::string_view name,
                                               const ProjectSpec& spec) const {
  // SendRecord is called directly because this collection URL cannot fail. Creation sends no
  // labels and expects 201.
  return SendRecord<ProjectResponse>(ctx, *api, "POST", fmt::format("{}/projects", kBasePath),
                                     NewProjectRequest(name, std::nullopt, spec), kCreated);
}

Result<ProjectResponse> Service::UpdateProject(const Context& ctx, std::string_view name,
                                               const LabelMap& labels,
                                               const ProjectSpec& spec) const {
  // An update targets the project's own path, sends the given labels and expects 200 rather than
  // 201.
  return Send<ProjectResponse>(ctx, *api, "PATCH", ProjectPath(name),
                               NewProjectRequest(name, labels, spec), kOK);
}

Status Service::DeleteProject(const Context& ctx, std::string_view name) const {
  return Delete(ctx, *api, ProjectPath(name));
}

// ---- Permission sets ----

Result<PermissionSetListResponse> Service::GetPermissionSets(
    const Context& ctx, std::string_view project, std::string_view label_selector) const {
  // Permission sets live under their project, so a bad project identifier fails here before any
  // request is sent.
  return Get<PermissionSetListResponse>(ctx, *api, ProjectPath(project, "/permissionSets"),
                                        label_selector);
}

Result<PermissionSetResponse> Service::GetPermissionSet(const Context& ctx,
                                                        std::string_view project,
                                                        std::string_view name) const {
  // The name follows /permissionSets, giving kBasePath/projects/<project>/permissionSets/<name>
  // with both pieces from PathSegments.
  return Get<PermissionSetResponse>(ctx, *api,
                                    NamePath(ProjectPath(project, "/permissionSets"), name));
}

Result<PermissionSetResponse> Service::CreatePermissionSet(
    const Context& ctx, std::string_view project, std::string_view name,
    const PermissionSetRequestSpec& spec) const {
  // Created in the collection path: the project goes both into the URL and into the body's
  // metadata.
  return Send<PermissionSetResponse>(ctx, *api, "POST", ProjectPath(project, "/permissionSets"),
                                     NewPermissionSetRequest(project, name, std::nullopt, spec),
                                     kCreated);
}

Result<PermissionSetResponse> Service::UpdatePermissionSet(
    const Context& ctx, std::string_view project, std::string_view name, const LabelMap& labels,
    const PermissionSetRequestSpec& spec) const {
  // Unlike create, the update URL names the permission set, and the body carries labels.
  return Send<PermissionSetResponse>(ctx, *api, "PATCH",
                                     NamePath(ProjectPath(project, "/permissionSets"), name),
                                     NewPermissionSetRequest(project, name, labels, spec), kOK);
}

Status Service::DeletePermissionSet(const Context& ctx, std::string_view project,
                                    std::string_view name) const {
  return Delete(ctx, *api, NamePath(ProjectPath(project, "/permissionSets"), name));
}

// ---- Project role bindings ----

Result<RoleBindingResponse> Service::AssignProjectRole(const Context& ctx, std::string_view project,
                                                       const AssignRoleRequest& request) const {
  // Assign and revoke post a bare body to an action path and answer with the principal's binding;
  // both expect 200, not 201.
  return Send<RoleBindingResponse>(ctx, *api, "POST", ProjectPath(project, "/roleBindings/assign"),
                                   request, kOK);
}

Result<RoleBindingResponse> Service::RevokeProjectRole(const Context& ctx, std::string_view project,
                                                       const RevokeRoleRequest& request) const {
  return Send<RoleBindingResponse>(ctx, *api, "POST", ProjectPath(project, "/roleBindings/revoke"),
                                   request, kOK);
}

Result<RoleBindingListResponse> Service::GetProjectRoleBindings(
    const Context& ctx, std::string_view project, std::string_view label_selector) const {
  // Project and organization listings both decode into RoleBindingListResponse, whose items are
  // OrganizationRoleBindingResponse records.
  return Get<RoleBindingListResponse>(ctx, *api, ProjectPath(project, "/roleBindings"),
                                      label_selector);
}

Result<OrganizationRoleBindingResponse> Service::GetProjectRoleBinding(
    const Context& ctx, std::string_view project, std::string_view name) const {
  // A single project binding also decodes as OrganizationRoleBindingResponse, the same record used
  // for one organization binding.
  return Get<OrganizationRoleBindingResponse>(
      ctx, *api, NamePath(ProjectPath(project, "/roleBindings"), name));
}

Status Service::DeleteProjectRoleBinding(const Context& ctx, std::string_view project,
                                         std::string_view name) const {
  return Delete(ctx, *api, NamePath(ProjectPath(project, "/roleBindings"), name));
}

// ---- Organization role bindings ----

Result<RoleBindingResponse> Service::AssignOrganizationRole(
    const Context& ctx, std::string_view organization, const AssignRoleRequest& request) const {
  // Mirrors the project assign under the organizations collection, with the organization passed
  // through PathSegments.
  return Send<RoleBindingResponse>(
      ctx, *api, "POST", OrganizationPath(organization, "/roleBindings/assign"), request, kOK);
}

Result<RoleBindingResponse> Service::RevokeOrganizationRole(
    const Context& ctx, std::string_view organization, const RevokeRoleRequest& request) const {
  return Send<RoleBindingResponse>(
      ctx, *api, "POST", OrganizationPath(organization, "/roleBindings/revoke"), request, kOK);
}

Result<RoleBindingListResponse> Service::GetOrganizationRoleBindings(
    const Context& ctx, std::string_view organization, std::string_view label_selector) const {
  return Get<RoleBindingListResponse>(ctx, *api, OrganizationPath(organization, "/roleBindings"),
                                      label_selector);
}

Result<OrganizationRoleBindingResponse> Service::GetOrganizationRoleBinding(
    const Context& ctx, std::string_view organization, std::string_view name) const {
  return Get<OrganizationRoleBindingResponse>(
      ctx, *api, NamePath(OrganizationPath(organization, "/roleBindings"), name));
}

Status Service::DeleteOrganizationRoleBinding(const Context& ctx, std::string_view organization,
                                              std::string_view name) const {
  // Both the organization and the binding name must pass PathSegments before the DELETE is sent.
  return Delete(ctx, *api, NamePath(OrganizationPath(organization, "/roleBindings"), name));
}

}  // namespace talvo::sdk::api::iam::v1beta1
