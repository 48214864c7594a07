// The identity and access endpoint set, version v1beta1 (base path "/iam/v1beta1"):
// organizations (read only), projects, permission sets of a project, and role bindings of a
// project or of an organization, which change only through assign and revoke.
//
// Every operation formats its path verbatim (no escaping) and sends it through GenericRequest.
// Lists and gets expect 200, creates 201, updates and deletes 200; assign and revoke are
// answered with 200 and the principal's binding. Only the permission-set and role-binding lists
// pass a label selector.
#pragma once

#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "private/pkg/sdk/api/client.h"
#include "private/pkg/sdk/api/envelopes.h"
#include "private/pkg/sdk/api/iam/v1beta1/records.h"

namespace talvo::sdk::api::iam::v1beta1 {

// The base path of every operation of this set.
inline constexpr const char* kBasePath = "/iam/v1beta1";
// The apiVersion written in request envelopes.
inline constexpr const char* kAPIVersion = "iam/v1beta1";

// The endpoint set; it sends every request through api, which must outlive it.
struct Service {
  api::Client* api = nullptr;

  // GET /organizations: the organizations the user sees.
  Result<OrganizationListResponse> GetOrganizations(const Context& ctx) const;
  // GET /organizations/{organization}.
  Result<OrganizationResponse> GetOrganization(const Context& ctx,
                                               std::string_view organization) const;

  // GET /projects: the projects the user sees, in every organization.
  Result<ProjectListResponse> GetProjects(const Context& ctx) const;
  // GET /projects/{project}.
  Result<ProjectResponse> GetProject(const Context& ctx, std::string_view project) const;
  // POST /projects with metadata.id = name.
  Result<ProjectResponse> CreateProject(const Context& ctx, std::string_view name,
                                        const ProjectSpec& spec) const;
  // PATCH /projects/{name} with the given label map.
  Result<ProjectResponse> UpdateProject(const Context& ctx, std::string_view name,
                                        const LabelMap& labels, const ProjectSpec& spec) const;
  // DELETE /projects/{name}.
  Status DeleteProject(const Context& ctx, std::string_view name) const;

  // GET /projects/{project}/permissionSets, filtered by the label selector (may be empty).
  Result<PermissionSetListResponse> GetPermissionSets(const Context& ctx, std::string_view project,
                                                      std::string_view label_selector) const;
  // GET /projects/{project}/permissionSets/{name}.
  Result<PermissionSetResponse> GetPermissionSet(const Context& ctx, std::string_view project,
                                                 std::string_view name) const;
  // POST /projects/{project}/permissionSets.
  Result<PermissionSetResponse> CreatePermissionSet(const Context& ctx, std::string_view project,
                                                    std::string_view name,
                                                    const PermissionSetRequestSpec& spec) const;
  // PATCH /projects/{project}/permissionSets/{name} with the given label map.
  Result<PermissionSetResponse> UpdatePermissionSet(const Context& ctx, std::string_view project,
                                                    std::string_view name, const LabelMap& labels,
                                                    const PermissionSetRequestSpec& spec) const;
  // DELETE /projects/{project}/permissionSets/{name}.
  Status DeletePermissionSet(const Context& ctx, std::string_view project,
                             std::string_view name) const;

  // POST /projects/{project}/roleBindings/assign.
  Result<RoleBindingResponse> AssignProjectRole(const Context& ctx, std::string_view project,
                                                const AssignRoleRequest& request) const;
  // POST /projects/{project}/roleBindings/revoke.
  Result<RoleBindingResponse> RevokeProjectRole(const Context& ctx, std::string_view project,
                                                const RevokeRoleRequest& request) const;
  // GET /projects/{project}/roleBindings, filtered by the label selector (may be empty).
  Result<RoleBindingListResponse> GetProjectRoleBindings(const Context& ctx,
                                                         std::string_view project,
                                                         std::string_view label_selector) const;
  // GET /projects/{project}/roleBindings/{name}.
  Result<OrganizationRoleBindingResponse> GetProjectRoleBinding(const Context& ctx,
                                                                std::string_view project,
                                                                std::string_view name) const;
  // DELETE /projects/{project}/roleBindings/{name}.
  Status DeleteProjectRoleBinding(const Context& ctx, std::string_view project,
                                  std::string_view name) const;

  // POST /organizations/{organization}/roleBindings/assign.
  Result<RoleBindingResponse> AssignOrganizationRole(const Context& ctx,
                                                     std::string_view organization,
                                                     const AssignRoleRequest& request) const;
  // POST /organizations/{organization}/roleBindings/revoke.
  Result<RoleBindingResponse> RevokeOrganizationRole(const Context& ctx,
                                                     std::string_view organization,
                                                     const RevokeRoleRequest& request) const;
  // GET /organizations/{organization}/roleBindings, filtered by the label selector.
  Result<RoleBindingListResponse> GetOrganizationRoleBindings(
      const Context& ctx, std::string_view organization, std::string_view label_selector) const;
  // GET /organizations/{organization}/roleBindings/{name}.
  Result<OrganizationRoleBindingResponse> GetOrganizationRoleBinding(const Context& ctx,
                                                                     std::string_view organization,
                                                                     std::string_view name) const;
  // DELETE /organizations/{organization}/roleBindings/{name}.
  Status DeleteOrganizationRoleBinding(const Context& ctx, std::string_view organization,
                                       std::string_view name) const;
};

// An endpoint set over the given request operation.
inline Service NewService(api::Client& client) { return Service{&client}; }

// The create and update body of a project (labels absent: null, as in creates).
ProjectRequest NewProjectRequest(std::string_view name, std::optional<LabelMap> labels,
                                 const ProjectSpec& spec);
// The create and update body of a permission set of project.
PermissionSetRequest NewPermissionSetRequest(std::string_view project, std::string_view name,
                                             std::optional<LabelMap> labels,
                                             const PermissionSetRequestSpec& spec);

}  // namespace talvo::sdk::api::iam::v1beta1
