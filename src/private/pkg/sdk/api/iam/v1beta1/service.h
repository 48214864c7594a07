// The identity and access endpoint set, version v1beta1: organizations (read only), projects,
// permission sets of a project, and role bindings of a project or of an organization, which
// change only through assign and revoke (answered with 200 and the principal's binding). Only
// the permission-set and role-binding lists pass a label selector.
#pragma once

#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "private/pkg/sdk/api/iam/v1beta1/records.h"
#include "private/pkg/sdk/api/kind.h"

namespace talvo::sdk::api::iam::v1beta1 {

inline constexpr Version kVersion{"/iam/v1beta1", "iam/v1beta1"};

inline constexpr Kind<NoSpec, OrganizationResponse, OrganizationListResponse> kOrganizations{
    kVersion.Global("Organization", "organizations")
        .With(&KindInfo::listSelector, false)
        .With(&KindInfo::item, "organization")};
inline constexpr Column kProjectColumns[] = {kIDColumn,
                                             {"NAME", "spec.name"},
                                             {"ORGANIZATION", "spec.organization"},
                                             kCreatedColumn,
                                             kLabelsColumn};
inline constexpr Kind<ProjectSpec, ProjectResponse, ProjectListResponse> kProjects{
    kVersion.Global("Project", "projects")
        .With(&KindInfo::listSelector, false)
        .With(&KindInfo::item, "project")
        .With(&KindInfo::columns, kProjectColumns)};

inline constexpr Column kPermissionSetColumns[] = {kIDColumn,
                                                   {"ADMIN", "spec.admin"},
                                                   {"SUBJECT", "spec.subject.type"},
                                                   {"USER", "spec.subject.user.email"},
                                                   kCreatedColumn,
                                                   kProjectColumn,
                                                   kLabelsColumn};
inline constexpr Kind<PermissionSetRequestSpec, PermissionSetResponse, PermissionSetListResponse>
    kPermissionSets{kVersion.Project("PermissionSet", "permissionSets")
                        .With(&KindInfo::columns, kPermissionSetColumns)};

// Role bindings have no create or update: they change through AssignRole and RevokeRole.
inline constexpr Column kRoleBindingColumns[] = {
    kIDColumn,      {"PRINCIPAL", "spec.principal"}, {"ROLES", "spec.roles.name"},
    kCreatedColumn, Wide({"NAME", "spec.name"}),     Wide({"RESOURCES", "spec.roles.resources"}),
    kLabelsColumn};
inline constexpr Kind<NoSpec, OrganizationRoleBindingResponse, RoleBindingListResponse>
    kProjectRoleBindings{kVersion.Project("RoleBinding", "roleBindings")
                             .With(&KindInfo::columns, kRoleBindingColumns)};
inline constexpr Kind<NoSpec, OrganizationRoleBindingResponse, RoleBindingListResponse>
    kOrganizationRoleBindings{kVersion.Organization("RoleBinding", "roleBindings")
                                  .With(&KindInfo::columns, kRoleBindingColumns)};

// POST <role bindings>/assign of the project or organization (kProjectRoleBindings or
// kOrganizationRoleBindings at).
inline Result<RoleBindingResponse> AssignRole(const Context& ctx, Client& client,
                                              const decltype(kProjectRoleBindings)& bindings,
                                              const Location& at,
                                              const AssignRoleRequest& request) {
  return CollectionAction<RoleBindingResponse>(ctx, client, bindings, at, "assign", request, 200);
}
// POST <role bindings>/revoke.
inline Result<RoleBindingResponse> RevokeRole(const Context& ctx, Client& client,
                                              const decltype(kProjectRoleBindings)& bindings,
                                              const Location& at,
                                              const RevokeRoleRequest& request) {
  return CollectionAction<RoleBindingResponse>(ctx, client, bindings, at, "revoke", request, 200);
}

// The endpoint set the SDK client hands out (IAM), with the named reads that login and the
// configuration commands use.
struct Service : EndpointSet {
  Result<OrganizationListResponse> GetOrganizations(const Context& ctx) const {
    return List(ctx, *api, kOrganizations, {});
  }
  Result<OrganizationResponse> GetOrganization(const Context& ctx,
                                               std::string_view organization) const {
    return Get(ctx, *api, kOrganizations, {}, organization);
  }
  Result<ProjectListResponse> GetProjects(const Context& ctx) const {
    return List(ctx, *api, kProjects, {});
  }
  Result<ProjectResponse> GetProject(const Context& ctx, std::string_view project) const {
    return Get(ctx, *api, kProjects, {}, project);
  }
};

// An endpoint set over the given request operation.
inline Service NewService(Client& client) { return Service{{&client}}; }

}  // namespace talvo::sdk::api::iam::v1beta1
