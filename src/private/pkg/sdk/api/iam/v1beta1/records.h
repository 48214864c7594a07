// Request and response records of the identity and access endpoint set. Unlike the other groups
// these are typed all the way down: no generic spec or status values except the conditions.
//
// PermissionSetResponse, OrganizationRoleBindingResponse and RoleBindingResponse print their
// own members under lower-cased field names in YAML ("apiversion", "principalid"); every other
// record prints under its JSON names in both forms. YAML never leaves a member out, while the
// JSON form drops an empty RoleBindingRoleEntry.resources and an empty
// RoleBindingResponse.displayName.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/json/describe.h"
#include "platform/json/value.h"
#include "private/pkg/sdk/api/envelopes.h"

namespace talvo::sdk::api::iam::v1beta1 {

using json::Always;
using json::OmitEmpty;

// ---- Request records ----

struct ProjectSpec {
  std::optional<std::string> Name;
  std::optional<std::string> Organization;

  static constexpr auto Members() {
    return json::Describe(OmitEmpty("name", &ProjectSpec::Name),
                          OmitEmpty("organization", &ProjectSpec::Organization));
  }
};

struct PermissionSetRequestSpecUser {
  std::optional<std::string> Email;

  static constexpr auto Members() {
    return json::Describe(OmitEmpty("email", &PermissionSetRequestSpecUser::Email));
  }
};

struct PermissionSetRequestSpecSubject {
  std::optional<std::string> Type;
  std::optional<PermissionSetRequestSpecUser> User;

  static constexpr auto Members() {
    return json::Describe(OmitEmpty("type", &PermissionSetRequestSpecSubject::Type),
                          OmitEmpty("user", &PermissionSetRequestSpecSubject::User));
  }
};

struct PermissionSetRequestSpec {
  std::optional<bool> Admin;  // a present false is written
  std::optional<PermissionSetRequestSpecSubject> Subject;

  static constexpr auto Members() {
    return json::Describe(OmitEmpty("admin", &PermissionSetRequestSpec::Admin),
                          OmitEmpty("subject", &PermissionSetRequestSpec::Subject));
  }
};

// The bare body of an assign (no envelope, no binding name).
struct AssignRoleRequest {
  std::string Principal;
  std::string Role;
  std::vector<std::string> Resources;

  static constexpr auto Members() {
    return json::Describe(Always("principal", &AssignRoleRequest::Principal),
                          Always("role", &AssignRoleRequest::Role),
                          OmitEmpty("resources", &AssignRoleRequest::Resources));
  }
};

// The bare body of a revoke.
struct RevokeRoleRequest {
  std::string Principal;
  std::string Role;

  static constexpr auto Members() {
    return json::Describe(Always("principal", &RevokeRoleRequest::Principal),
                          Always("role", &RevokeRoleRequest::Role));
  }
};

// ---- Response records ----

// A list of generic condition values as the server sent them.
using ConditionList = std::vector<json::Value>;

// The status of projects, permission sets and role bindings.
struct ConditionsStatus {
  ConditionList Conditions;

  static constexpr auto Members() {
    return json::Describe(Always("conditions", &ConditionsStatus::Conditions));
  }
};
using ProjectResponseStatus = ConditionsStatus;
using PermissionSetResponseStatus = ConditionsStatus;
using RoleBindingStatus = ConditionsStatus;

struct OrganizationResponseSpec {
  std::string Name;

  static constexpr auto Members() {
    return json::Describe(Always("name", &OrganizationResponseSpec::Name));
  }
};

struct OrganizationResponse {
  std::string Kind;
  std::string APIVersion;
  GlobalMetadataResponse Metadata;
  OrganizationResponseSpec Spec;

  static constexpr auto Members() {
    using R = OrganizationResponse;
    return json::Describe(Always("kind", &R::Kind), Always("apiVersion", &R::APIVersion),
                          Always("metadata", &R::Metadata), Always("spec", &R::Spec));
  }
};

struct ProjectResponseSpec {
  std::string Name;
  std::string Organization;

  static constexpr auto Members() {
    return json::Describe(Always("name", &ProjectResponseSpec::Name),
                          Always("organization", &ProjectResponseSpec::Organization));
  }
};

struct ProjectResponse {
  std::string Kind;
  std::string APIVersion;
  GlobalMetadataResponse Metadata;
  ProjectResponseSpec Spec;
  ProjectResponseStatus Status;

  // The metadata's userLabels as decoded (absent when the body had none or null).
  const std::optional<StringMap>& GetUserLabels() const { return Metadata.UserLabels; }

  static constexpr auto Members() {
    using R = ProjectResponse;
    return json::Describe(Always("kind", &R::Kind), Always("apiVersion", &R::APIVersion),
                          Always("metadata", &R::Metadata), Always("spec", &R::Spec),
                          Always("status", &R::Status));
  }
};

struct PermissionSetResponseSpecUser {
  std::string Email;

  static constexpr auto Members() {
    return json::Describe(Always("email", &PermissionSetResponseSpecUser::Email));
  }
};

struct PermissionSetResponseSpecSubject {
  std::string Type;
  PermissionSetResponseSpecUser User;

  static constexpr auto Members() {
    return json::Describe(Always("type", &PermissionSetResponseSpecSubject::Type),
                          Always("user", &PermissionSetResponseSpecSubject::User));
  }
};

struct PermissionSetResponseSpec {
  bool Admin = false;
  PermissionSetResponseSpecSubject Subject;

  static constexpr auto Members() {
    return json::Describe(Always("admin", &PermissionSetResponseSpec::Admin),
                          Always("subject", &PermissionSetResponseSpec::Subject));
  }
};

struct PermissionSetResponse {
  std::string Kind;
  std::string APIVersion;
  GlobalProjectMetadataResponse Metadata;
  PermissionSetResponseSpec Spec;
  PermissionSetResponseStatus Status;

  const std::optional<StringMap>& GetUserLabels() const { return Metadata.UserLabels; }

  static constexpr auto Members() {
    using R = PermissionSetResponse;
    return json::Describe(
        Always("kind", &R::Kind), Always("apiVersion", &R::APIVersion).Yaml("apiversion"),
        Always("metadata", &R::Metadata), Always("spec", &R::Spec), Always("status", &R::Status));
  }
};

// One role of a binding, with the resources it is limited to (none: the whole scope).
struct RoleBindingRoleEntry {
  std::string Name;
  std::vector<std::string> Resources;

  static constexpr auto Members() {
    return json::Describe(Always("name", &RoleBindingRoleEntry::Name),
                          OmitEmpty("resources", &RoleBindingRoleEntry::Resources));
  }
};

struct RoleBindingResponseSpec {
  std::string Name;
  std::string Principal;
  std::vector<RoleBindingRoleEntry> Roles;

  static constexpr auto Members() {
    return json::Describe(Always("name", &RoleBindingResponseSpec::Name),
                          Always("principal", &RoleBindingResponseSpec::Principal),
                          Always("roles", &RoleBindingResponseSpec::Roles));
  }
};

// One role binding of a project or of an organization.
struct OrganizationRoleBindingResponse {
  std::string Kind;
  std::string APIVersion;
  GlobalMetadataResponse Metadata;
  RoleBindingResponseSpec Spec;
  RoleBindingStatus Status;

  const std::optional<StringMap>& GetUserLabels() const { return Metadata.UserLabels; }

  static constexpr auto Members() {
    using R = OrganizationRoleBindingResponse;
    return json::Describe(
        Always("kind", &R::Kind), Always("apiVersion", &R::APIVersion).Yaml("apiversion"),
        Always("metadata", &R::Metadata), Always("spec", &R::Spec), Always("status", &R::Status));
  }
};

// The answer of assign and revoke: the principal's binding after the change.
struct RoleBindingResponse {
  std::string PrincipalType;
  std::string PrincipalID;
  std::string DisplayName;
  std::vector<RoleBindingRoleEntry> Roles;
  std::string UID;
  std::string ResourceVersion;
  std::string CreationTimestamp;

  static constexpr auto Members() {
    using R = RoleBindingResponse;
    return json::Describe(
        Always("principalType", &R::PrincipalType).Yaml("principaltype"),
        Always("principalID", &R::PrincipalID).Yaml("principalid"),
        OmitEmpty("displayName", &R::DisplayName).Yaml("displayname"), Always("roles", &R::Roles),
        Always("uid", &R::UID),
        Always("resourceVersion", &R::ResourceVersion).Yaml("resourceversion"),
        Always("creationTimestamp", &R::CreationTimestamp).Yaml("creationtimestamp"));
  }
};

using OrganizationListResponse = ListResponse<OrganizationResponse>;
using ProjectListResponse = ListResponse<ProjectResponse>;
using PermissionSetListResponse = ListResponse<PermissionSetResponse>;
// The role bindings of a project or of an organization.
using RoleBindingListResponse = ListResponse<OrganizationRoleBindingResponse>;

}  // namespace talvo::sdk::api::iam::v1beta1
