#include "private/pkg/sdk/api/iam/v1beta1/records.h"

#include <nlohmann/json.hpp>

#include "platform/json/members.h"
#include "platform/json/order.h"
#include "platform/json/read.h"

namespace talvo::sdk::api::iam::v1beta1 {

namespace {

using OJ = nlohmann::ordered_json;

// Printing forms differ in how generic objects are sorted and, for some records, in their keys.
enum class Form { kJSON, kYAML };

OJ Generic(const json::Value& v, Form form) {
  return form == Form::kJSON ? json::SortedForJSON(v.Get()) : json::SortedForYAML(v.Get());
}

OJ ConditionsValue(const ConditionList& conditions, Form form) {
  OJ arr = OJ::array();
  for (const auto& c : conditions) arr.push_back(Generic(c, form));
  return arr;
}

OJ StatusValue(const ConditionList& conditions, Form form) {
  OJ o = OJ::object();
  o["conditions"] = ConditionsValue(conditions, form);
  return o;
}

OJ Strings(const std::vector<std::string>& items) {
  OJ arr = OJ::array();
  for (const auto& s : items) arr.push_back(s);
  return arr;
}

OJ Roles(const std::vector<RoleBindingRoleEntry>& roles, Form form) {
  OJ arr = OJ::array();
  for (const auto& r : roles)
    arr.push_back(form == Form::kJSON ? r.ToJSONValue() : r.ToYAMLValue());
  return arr;
}

template <typename M>
OJ MetadataValue(const M& m, Form form) {
  return form == Form::kJSON ? m.ToJSONValue() : m.ToYAMLValue();
}

template <typename R>
OJ ListValue(const std::vector<R>& items, Form form) {
  OJ arr = OJ::array();
  for (const auto& item : items) {
    arr.push_back(form == Form::kJSON ? item.ToJSONValue() : item.ToYAMLValue());
  }
  OJ o = OJ::object();
  o["items"] = std::move(arr);
  return o;
}

// Reads data into out only when the whole body decodes, so a failed read leaves out unchanged.
template <typename T>
Status Unmarshal(std::string_view data, T& out) {
  auto parsed = json::Parse(data);
  if (!parsed) return std::unexpected(parsed.error());
  T fresh{};
  if (auto st = json::ReadValue(*parsed, fresh); !st) return st;
  out = std::move(fresh);
  return Ok();
}

OJ Organization(const OrganizationResponse& r, Form form) {
  OJ o = OJ::object();
  o["kind"] = r.Kind;
  o["apiVersion"] = r.APIVersion;
  o["metadata"] = MetadataValue(r.Metadata, form);
  OJ spec = OJ::object();
  spec["name"] = r.Spec.Name;
  o["spec"] = std::move(spec);
  return o;
}

OJ Project(const ProjectResponse& r, Form form) {
  OJ o = OJ::object();
  o["kind"] = r.Kind;
  o["apiVersion"] = r.APIVersion;
  o["metadata"] = MetadataValue(r.Metadata, form);
  OJ spec = OJ::object();
  spec["name"] = r.Spec.Name;
  spec["organization"] = r.Spec.Organization;
  o["spec"] = std::move(spec);
  o["status"] = StatusValue(r.Status.Conditions, form);
  return o;
}

// The members of the request and response spec records have the same names in both forms ("admin",
// "subject", "type", "user", "email"); only the envelope's apiVersion differs.
OJ PermissionSet(const PermissionSetResponse& r, Form form) {
  OJ o = OJ::object();
  o["kind"] = r.Kind;
  o[form == Form::kJSON ? "apiVersion" : "apiversion"] = r.APIVersion;
  o["metadata"] = MetadataValue(r.Metadata, form);
  OJ user = OJ::object();
  user["email"] = r.Spec.Subject.User.Email;
  OJ subject = OJ::object();
  subject["type"] = r.Spec.Subject.Type;
  subject["user"] = std::move(user);
  OJ spec = OJ::object();
  spec["admin"] = r.Spec.Admin;
  spec["subject"] = std::move(subject);
  o["spec"] = std::move(spec);
  o["status"] = StatusValue(r.Status.Conditions, form);
  return o;
}

OJ OrganizationRoleBinding(const OrganizationRoleBindingResponse& r, Form form) {
  OJ o = OJ::object();
  o["kind"] = r.Kind;
  o[form == Form::kJSON ? "apiVersion" : "apiversion"] = r.APIVersion;
  o["metadata"] = MetadataValue(r.Metadata, form);
  OJ spec = OJ::object();
  spec["name"] = r.Spec.Name;
  spec["principal"] = r.Spec.Principal;
  spec["roles"] = Roles(r.Spec.Roles, form);
  o["spec"] = std::move(spec);
  o["status"] = StatusValue(r.Status.Conditions, form);
  return o;
}

OJ RoleBinding(const RoleBindingResponse& r, Form form) {
  const bool js = form == Form::kJSON;
  OJ o = OJ::object();
  o[js ? "principalType" : "principaltype"] = r.PrincipalType;
  o[js ? "principalID" : "principalid"] = r.PrincipalID;
  if (!js || !r.DisplayName.empty()) o[js ? "displayName" : "displayname"] = r.DisplayName;
  o["roles"] = Roles(r.Roles, form);
  o["uid"] = r.UID;
  o[js ? "resourceVersion" : "resourceversion"] = r.ResourceVersion;
  o[js ? "creationTimestamp" : "creationtimestamp"] = r.CreationTimestamp;
  return o;
}

}  // namespace

// ---- Requests ----

void ProjectSpec::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("name", Name).OmitEmpty("organization", Organization);
}

void ProjectRequest::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .Always("kind", Kind)
      .Always("apiVersion", APIVersion)
      .Always("metadata", Metadata)
      .Always("spec", Spec);
}

void PermissionSetRequestSpecUser::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("email", Email);
}

void PermissionSetRequestSpecSubject::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("type", Type).OmitEmpty("user", User);
}

void PermissionSetRequestSpec::WriteJSON(json::Writer& w) const {
  json::Object(w).OmitEmpty("admin", Admin).OmitEmpty("subject", Subject);
}

void PermissionSetRequest::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .Always("kind", Kind)
      .Always("apiVersion", APIVersion)
      .Always("metadata", Metadata)
      .Always("spec", Spec);
}

void AssignRoleRequest::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .Always("principal", Principal)
      .Always("role", Role)
      .OmitEmpty("resources", Resources);
}

void RevokeRoleRequest::WriteJSON(json::Writer& w) const {
  json::Object(w).Always("principal", Principal).Always("role", Role);
}

// ---- Responses: reading ----

Status OrganizationResponseSpec::ReadJSON(json::Members& m) {
  m.Read("name", Name);
  return m.Err();
}

Status OrganizationResponse::ReadJSON(json::Members& m) {
  m.Read("kind", Kind) && m.Read("apiVersion", APIVersion) && m.Read("metadata", Metadata) &&
      m.Read("spec", Spec);
  return m.Err();
}
Status OrganizationResponse::UnmarshalJSON(std::string_view data) { return Unmarshal(data, *this); }

Status ProjectResponseSpec::ReadJSON(json::Members& m) {
  m.Read("name", Name) && m.Read("organization", Organization);
  return m.Err();
}

talvo::Status ProjectResponseStatus::ReadJSON(json::Members& m) {
  m.Read("conditions", Conditions);
  return m.Err();
}

talvo::Status ProjectResponse::ReadJSON(json::Members& m) {
  m.Read("kind", Kind) && m.Read("apiVersion", APIVersion) && m.Read("metadata", Metadata) &&
      m.Read("spec", Spec) && m.Read("status", Status);
  return m.Err();
}
talvo::Status ProjectResponse::UnmarshalJSON(std::string_view data) {
  return Unmarshal(data, *this);
}

Status PermissionSetResponseSpecUser::ReadJSON(json::Members& m) {
  m.Read("email", Email);
  return m.Err();
}

Status PermissionSetResponseSpecSubject::ReadJSON(json::Members& m) {
  m.Read("type", Type) && m.Read("user", User);
  return m.Err();
}

Status PermissionSetResponseSpec::ReadJSON(json::Members& m) {
  m.Read("admin", Admin) && m.Read("subject", Subject);
  return m.Err();
}

talvo::Status PermissionSetResponseStatus::ReadJSON(json::Members& m) {
  m.Read("conditions", Conditions);
  return m.Err();
}

talvo::Status PermissionSetResponse::ReadJSON(json::Members& m) {
  m.Read("kind", Kind) && m.Read("apiVersion", APIVersion) && m.Read("metadata", Metadata) &&
      m.Read("spec", Spec) && m.Read("status", Status);
  return m.Err();
}
talvo::Status PermissionSetResponse::UnmarshalJSON(std::string_view data) {
  return Unmarshal(data, *this);
}

Status RoleBindingRoleEntry::ReadJSON(json::Members& m) {
  m.Read("name", Name) && m.Read("resources", Resources);
  return m.Err();
}

Status RoleBindingResponseSpec::ReadJSON(json::Members& m) {
  m.Read("name", Name) && m.Read("principal", Principal) && m.Read("roles", Roles);
  return m.Err();
}

talvo::Status RoleBindingStatus::ReadJSON(json::Members& m) {
  m.Read("conditions", Conditions);
  return m.Err();
}

talvo::Status OrganizationRoleBindingResponse::ReadJSON(json::Members& m) {
  m.Read("kind", Kind) && m.Read("apiVersion", APIVersion) && m.Read("metadata", Metadata) &&
      m.Read("spec", Spec) && m.Read("status", Status);
  return m.Err();
}
talvo::Status OrganizationRoleBindingResponse::UnmarshalJSON(std::string_view data) {
  return Unmarshal(data, *this);
}

Status RoleBindingResponse::ReadJSON(json::Members& m) {
  m.Read("principalType", PrincipalType) && m.Read("principalID", PrincipalID) &&
      m.Read("displayName", DisplayName) && m.Read("roles", Roles) && m.Read("uid", UID) &&
      m.Read("resourceVersion", ResourceVersion) && m.Read("creationTimestamp", CreationTimestamp);
  return m.Err();
}
Status RoleBindingResponse::UnmarshalJSON(std::string_view data) { return Unmarshal(data, *this); }

#define TALVO_IAM_LIST_READ(Type)                                                            \
  Status Type::ReadJSON(json::Members& m) {                                                  \
    m.Read("items", Items);                                                                  \
    return m.Err();                                                                          \
  }                                                                                          \
  Status Type::UnmarshalJSON(std::string_view data) { return Unmarshal(data, *this); }       \
  nlohmann::ordered_json Type::ToJSONValue() const { return ListValue(Items, Form::kJSON); } \
  nlohmann::ordered_json Type::ToYAMLValue() const { return ListValue(Items, Form::kYAML); }

TALVO_IAM_LIST_READ(OrganizationListResponse)
TALVO_IAM_LIST_READ(ProjectListResponse)
TALVO_IAM_LIST_READ(PermissionSetListResponse)
TALVO_IAM_LIST_READ(RoleBindingListResponse)

#undef TALVO_IAM_LIST_READ

// ---- Responses: printing ----

nlohmann::ordered_json OrganizationResponse::ToJSONValue() const {
  return Organization(*this, Form::kJSON);
}
nlohmann::ordered_json OrganizationResponse::ToYAMLValue() const {
  return Organization(*this, Form::kYAML);
}
nlohmann::ordered_json ProjectResponse::ToJSONValue() const { return Project(*this, Form::kJSON); }
nlohmann::ordered_json ProjectResponse::ToYAMLValue() const { return Project(*this, Form::kYAML); }
nlohmann::ordered_json PermissionSetResponse::ToJSONValue() const {
  return PermissionSet(*this, Form::kJSON);
}
nlohmann::ordered_json PermissionSetResponse::ToYAMLValue() const {
  return PermissionSet(*this, Form::kYAML);
}
nlohmann::ordered_json RoleBindingRoleEntry::ToJSONValue() const {
  OJ o = OJ::object();
  o["name"] = Name;
  if (!Resources.empty()) o["resources"] = Strings(Resources);
  return o;
}
nlohmann::ordered_json RoleBindingRoleEntry::ToYAMLValue() const {
  OJ o = OJ::object();
  o["name"] = Name;
  o["resources"] = Strings(Resources);
  return o;
}
nlohmann::ordered_json OrganizationRoleBindingResponse::ToJSONValue() const {
  return OrganizationRoleBinding(*this, Form::kJSON);
}
nlohmann::ordered_json OrganizationRoleBindingResponse::ToYAMLValue() const {
  return OrganizationRoleBinding(*this, Form::kYAML);
}
nlohmann::ordered_json RoleBindingResponse::ToJSONValue() const {
  return RoleBinding(*this, Form::kJSON);
}
nlohmann::ordered_json RoleBindingResponse::ToYAMLValue() const {
  return RoleBinding(*this, Form::kYAML);
}

}  // namespace talvo::sdk::api::iam::v1beta1
