// Request and response records of the identity and access endpoint set. Unlike the other groups
// these are typed all the way down: no generic spec or status values except the conditions.
//
// Requests are written in record order with the member rules of platform/json/members.h.
// Responses are read leniently (unknown members ignored, names matched without regard to case)
// and offer ToJSONValue / ToYAMLValue for printing. PermissionSetResponse,
// OrganizationRoleBindingResponse and RoleBindingResponse print their own members under
// lower-cased field names in YAML ("apiversion", "principalid"); every other record prints
// under its JSON names in both forms. YAML never leaves a member out, while the JSON form drops
// an empty RoleBindingRoleEntry.resources and an empty RoleBindingResponse.displayName.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "private/pkg/sdk/api/envelopes.h"

namespace talvo::json {
class Members;
}

namespace talvo::sdk::api::iam::v1beta1 {

// ---- Request records ----

struct ProjectSpec {
  std::optional<std::string> Name;          // name, omitted when absent
  std::optional<std::string> Organization;  // organization, omitted when absent

  void WriteJSON(json::Writer& w) const;
};

// The create and update body of a project: metadata.id is the project's name.
struct ProjectRequest {
  std::string Kind;
  std::string APIVersion;
  GlobalMetadataRequest Metadata;
  ProjectSpec Spec;

  void WriteJSON(json::Writer& w) const;
};

struct PermissionSetRequestSpecUser {
  std::optional<std::string> Email;  // email, omitted when absent

  void WriteJSON(json::Writer& w) const;
};

struct PermissionSetRequestSpecSubject {
  std::optional<std::string> Type;                   // type, omitted when absent
  std::optional<PermissionSetRequestSpecUser> User;  // user, omitted when absent

  void WriteJSON(json::Writer& w) const;
};

struct PermissionSetRequestSpec {
  std::optional<bool> Admin;  // admin, omitted when absent (a present false is written)
  std::optional<PermissionSetRequestSpecSubject> Subject;  // subject, omitted when absent

  void WriteJSON(json::Writer& w) const;
};

// The create and update body of a permission set of a project.
struct PermissionSetRequest {
  std::string Kind;
  std::string APIVersion;
  GlobalProjectMetadataRequest Metadata;
  PermissionSetRequestSpec Spec;

  void WriteJSON(json::Writer& w) const;
};

// The bare body of an assign (no envelope, no binding name).
struct AssignRoleRequest {
  std::string Principal;               // principal, always
  std::string Role;                    // role, always
  std::vector<std::string> Resources;  // resources, omitted when empty

  void WriteJSON(json::Writer& w) const;
};

// The bare body of a revoke.
struct RevokeRoleRequest {
  std::string Principal;  // principal, always
  std::string Role;       // role, always

  void WriteJSON(json::Writer& w) const;
};

// ---- Response records ----

// A list of generic condition values as the server sent them.
using ConditionList = std::vector<json::Value>;

struct OrganizationResponseSpec {
  std::string Name;

  Status ReadJSON(json::Members& m);
};

struct OrganizationResponse {
  std::string Kind;
  std::string APIVersion;
  GlobalMetadataResponse Metadata;
  OrganizationResponseSpec Spec;

  Status ReadJSON(json::Members& m);
  Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

struct ProjectResponseSpec {
  std::string Name;
  std::string Organization;

  Status ReadJSON(json::Members& m);
};

struct ProjectResponseStatus {
  ConditionList Conditions;

  talvo::Status ReadJSON(json::Members& m);
};

struct ProjectResponse {
  std::string Kind;
  std::string APIVersion;
  GlobalMetadataResponse Metadata;
  ProjectResponseSpec Spec;
  ProjectResponseStatus Status;

  // The metadata's userLabels as decoded (absent when the body had none or null).
  const std::optional<StringMap>& GetUserLabels() const { return Metadata.UserLabels; }

  talvo::Status ReadJSON(json::Members& m);
  talvo::Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

struct PermissionSetResponseSpecUser {
  std::string Email;

  Status ReadJSON(json::Members& m);
};

struct PermissionSetResponseSpecSubject {
  std::string Type;
  PermissionSetResponseSpecUser User;

  Status ReadJSON(json::Members& m);
};

struct PermissionSetResponseSpec {
  bool Admin = false;
  PermissionSetResponseSpecSubject Subject;

  Status ReadJSON(json::Members& m);
};

struct PermissionSetResponseStatus {
  ConditionList Conditions;

  talvo::Status ReadJSON(json::Members& m);
};

struct PermissionSetResponse {
  std::string Kind;
  std::string APIVersion;
  GlobalProjectMetadataResponse Metadata;
  PermissionSetResponseSpec Spec;
  PermissionSetResponseStatus Status;

  const std::optional<StringMap>& GetUserLabels() const { return Metadata.UserLabels; }

  talvo::Status ReadJSON(json::Members& m);
  talvo::Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

// One role of a binding, with the resources it is limited to (none: the whole scope).
struct RoleBindingRoleEntry {
  std::string Name;
  std::vector<std::string> Resources;

  Status ReadJSON(json::Members& m);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

struct RoleBindingResponseSpec {
  std::string Name;
  std::string Principal;
  std::vector<RoleBindingRoleEntry> Roles;

  Status ReadJSON(json::Members& m);
};

struct RoleBindingStatus {
  ConditionList Conditions;

  talvo::Status ReadJSON(json::Members& m);
};

// One role binding of a project or of an organization.
struct OrganizationRoleBindingResponse {
  std::string Kind;
  std::string APIVersion;
  GlobalMetadataResponse Metadata;
  RoleBindingResponseSpec Spec;
  RoleBindingStatus Status;

  const std::optional<StringMap>& GetUserLabels() const { return Metadata.UserLabels; }

  talvo::Status ReadJSON(json::Members& m);
  talvo::Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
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

  Status ReadJSON(json::Members& m);
  Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

struct OrganizationListResponse {
  std::vector<OrganizationResponse> Items;

  Status ReadJSON(json::Members& m);
  Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

struct ProjectListResponse {
  std::vector<ProjectResponse> Items;

  Status ReadJSON(json::Members& m);
  Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

struct PermissionSetListResponse {
  std::vector<PermissionSetResponse> Items;

  Status ReadJSON(json::Members& m);
  Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

// The role bindings of a project or of an organization.
struct RoleBindingListResponse {
  std::vector<OrganizationRoleBindingResponse> Items;

  Status ReadJSON(json::Members& m);
  Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

}  // namespace talvo::sdk::api::iam::v1beta1
