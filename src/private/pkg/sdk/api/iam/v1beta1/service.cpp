#include "private/pkg/sdk/api/iam/v1beta1/service.h"

#include <fmt/format.h>

#include "private/pkg/sdk/api/request.h"

namespace talvo::sdk::api::iam::v1beta1 {

namespace {

constexpr int kOK = 200;
constexpr int kCreated = 201;

template <typename T>
Result<T> Get(const Context& ctx, Client& client, const std::string& url,
              std::string_view label_selector = "") {
  return GenericRequest<T>(ctx, client, "GET", url, label_selector, "", kOK, true);
}

Status Delete(const Context& ctx, Client& client, const std::string& url) {
  auto r = GenericRequest<Empty>(ctx, client, "DELETE", url, "", "", kOK, false);
  if (!r) return Fail(r.error());
  return Ok();
}

}  // namespace

ProjectRequest NewProjectRequest(std::string_view name, std::optional<LabelMap> labels,
                                 const ProjectSpec& spec) {
  ProjectRequest r;
  r.Kind = "Project";
  r.APIVersion = kAPIVersion;
  r.Metadata.ID = std::string(name);
  r.Metadata.UserLabels = std::move(labels);
  r.Spec = spec;
  return r;
}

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
  return Get<OrganizationListResponse>(ctx, *api, fmt::format("{}/organizations", kBasePath));
}

Result<OrganizationResponse> Service::GetOrganization(const Context& ctx,
                                                      std::string_view organization) const {
  return Get<OrganizationResponse>(ctx, *api,
                                   fmt::format("{}/organizations/{}", kBasePath, organization));
}

// ---- Projects ----

Result<ProjectListResponse> Service::GetProjects(const Context& ctx) const {
  return Get<ProjectListResponse>(ctx, *api, fmt::format("{}/projects", kBasePath));
}

Result<ProjectResponse> Service::GetProject(const Context& ctx, std::string_view project) const {
  return Get<ProjectResponse>(ctx, *api, fmt::format("{}/projects/{}", kBasePath, project));
}

Result<ProjectResponse> Service::CreateProject(const Context& ctx, std::string_view name,
                                               const ProjectSpec& spec) const {
  return SendRecord<ProjectResponse>(ctx, *api, "POST", fmt::format("{}/projects", kBasePath),
                                     NewProjectRequest(name, std::nullopt, spec), kCreated);
}

Result<ProjectResponse> Service::UpdateProject(const Context& ctx, std::string_view name,
                                               const LabelMap& labels,
                                               const ProjectSpec& spec) const {
  return SendRecord<ProjectResponse>(ctx, *api, "PATCH",
                                     fmt::format("{}/projects/{}", kBasePath, name),
                                     NewProjectRequest(name, labels, spec), kOK);
}

Status Service::DeleteProject(const Context& ctx, std::string_view name) const {
  return Delete(ctx, *api, fmt::format("{}/projects/{}", kBasePath, name));
}

// ---- Permission sets ----

Result<PermissionSetListResponse> Service::GetPermissionSets(
    const Context& ctx, std::string_view project, std::string_view label_selector) const {
  return Get<PermissionSetListResponse>(
      ctx, *api, fmt::format("{}/projects/{}/permissionSets", kBasePath, project), label_selector);
}

Result<PermissionSetResponse> Service::GetPermissionSet(const Context& ctx,
                                                        std::string_view project,
                                                        std::string_view name) const {
  return Get<PermissionSetResponse>(
      ctx, *api, fmt::format("{}/projects/{}/permissionSets/{}", kBasePath, project, name));
}

Result<PermissionSetResponse> Service::CreatePermissionSet(
    const Context& ctx, std::string_view project, std::string_view name,
    const PermissionSetRequestSpec& spec) const {
  return SendRecord<PermissionSetResponse>(
      ctx, *api, "POST", fmt::format("{}/projects/{}/permissionSets", kBasePath, project),
      NewPermissionSetRequest(project, name, std::nullopt, spec), kCreated);
}

Result<PermissionSetResponse> Service::UpdatePermissionSet(
    const Context& ctx, std::string_view project, std::string_view name, const LabelMap& labels,
    const PermissionSetRequestSpec& spec) const {
  return SendRecord<PermissionSetResponse>(
      ctx, *api, "PATCH", fmt::format("{}/projects/{}/permissionSets/{}", kBasePath, project, name),
      NewPermissionSetRequest(project, name, labels, spec), kOK);
}

Status Service::DeletePermissionSet(const Context& ctx, std::string_view project,
                                    std::string_view name) const {
  return Delete(ctx, *api,
                fmt::format("{}/projects/{}/permissionSets/{}", kBasePath, project, name));
}

// ---- Project role bindings ----

Result<RoleBindingResponse> Service::AssignProjectRole(const Context& ctx, std::string_view project,
                                                       const AssignRoleRequest& request) const {
  return SendRecord<RoleBindingResponse>(
      ctx, *api, "POST", fmt::format("{}/projects/{}/roleBindings/assign", kBasePath, project),
      request, kOK);
}

Result<RoleBindingResponse> Service::RevokeProjectRole(const Context& ctx, std::string_view project,
                                                       const RevokeRoleRequest& request) const {
  return SendRecord<RoleBindingResponse>(
      ctx, *api, "POST", fmt::format("{}/projects/{}/roleBindings/revoke", kBasePath, project),
      request, kOK);
}

Result<RoleBindingListResponse> Service::GetProjectRoleBindings(
    const Context& ctx, std::string_view project, std::string_view label_selector) const {
  return Get<RoleBindingListResponse>(
      ctx, *api, fmt::format("{}/projects/{}/roleBindings", kBasePath, project), label_selector);
}

Result<OrganizationRoleBindingResponse> Service::GetProjectRoleBinding(
    const Context& ctx, std::string_view project, std::string_view name) const {
  return Get<OrganizationRoleBindingResponse>(
      ctx, *api, fmt::format("{}/projects/{}/roleBindings/{}", kBasePath, project, name));
}

Status Service::DeleteProjectRoleBinding(const Context& ctx, std::string_view project,
                                         std::string_view name) const {
  return Delete(ctx, *api, fmt::format("{}/projects/{}/roleBindings/{}", kBasePath, project, name));
}

// ---- Organization role bindings ----

Result<RoleBindingResponse> Service::AssignOrganizationRole(
    const Context& ctx, std::string_view organization, const AssignRoleRequest& request) const {
  return SendRecord<RoleBindingResponse>(
      ctx, *api, "POST",
      fmt::format("{}/organizations/{}/roleBindings/assign", kBasePath, organization), request,
      kOK);
}

Result<RoleBindingResponse> Service::RevokeOrganizationRole(
    const Context& ctx, std::string_view organization, const RevokeRoleRequest& request) const {
  return SendRecord<RoleBindingResponse>(
      ctx, *api, "POST",
      fmt::format("{}/organizations/{}/roleBindings/revoke", kBasePath, organization), request,
      kOK);
}

Result<RoleBindingListResponse> Service::GetOrganizationRoleBindings(
    const Context& ctx, std::string_view organization, std::string_view label_selector) const {
  return Get<RoleBindingListResponse>(
      ctx, *api, fmt::format("{}/organizations/{}/roleBindings", kBasePath, organization),
      label_selector);
}

Result<OrganizationRoleBindingResponse> Service::GetOrganizationRoleBinding(
    const Context& ctx, std::string_view organization, std::string_view name) const {
  return Get<OrganizationRoleBindingResponse>(
      ctx, *api, fmt::format("{}/organizations/{}/roleBindings/{}", kBasePath, organization, name));
}

Status Service::DeleteOrganizationRoleBinding(const Context& ctx, std::string_view organization,
                                              std::string_view name) const {
  return Delete(ctx, *api,
                fmt::format("{}/organizations/{}/roleBindings/{}", kBasePath, organization, name));
}

}  // namespace talvo::sdk::api::iam::v1beta1
