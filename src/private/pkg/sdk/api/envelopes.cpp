#include "private/pkg/sdk/api/envelopes.h"

#include <nlohmann/json.hpp>

#include "platform/json/order.h"
#include "platform/json/read.h"

namespace talvo::sdk::api {

namespace {

void WriteSpec(json::Writer& w, const SpecWriter& spec) {
  if (spec) {
    spec(w);
  } else {
    w.Null();
  }
}

// Printing forms differ only in how object members are sorted.
enum class Form { kJSON, kYAML };

nlohmann::ordered_json Generic(const json::Value& v, Form form) {
  return form == Form::kJSON ? json::SortedForJSON(v.Get()) : json::SortedForYAML(v.Get());
}

nlohmann::ordered_json Labels(const std::optional<StringMap>& m, Form form) {
  if (!m) return nullptr;
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [k, v] : *m) obj[k] = v;
  return Generic(json::Value(std::move(obj)), form);
}

nlohmann::ordered_json Metadata(const RegionalMetadataResponse& m, Form form) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = m.ID;
  o["uid"] = m.UID;
  o["userLabels"] = Labels(m.UserLabels, form);
  o["systemLabels"] = Labels(m.SystemLabels, form);
  o["creationTimestamp"] = m.CreationTimestamp;
  o["generation"] = m.Generation;
  o["project"] = m.Project;
  o["region"] = m.Region;
  o["resourceVersion"] = m.ResourceVersion;
  return o;
}

nlohmann::ordered_json Metadata(const GlobalProjectMetadataResponse& m, Form form) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = m.ID;
  o["project"] = m.Project;
  o["uid"] = m.UID;
  o["userLabels"] = Labels(m.UserLabels, form);
  o["systemLabels"] = Labels(m.SystemLabels, form);
  o["creationTimestamp"] = m.CreationTimestamp;
  o["generation"] = m.Generation;
  return o;
}

nlohmann::ordered_json Metadata(const GlobalMetadataResponse& m, Form form) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = m.ID;
  o["uid"] = m.UID;
  o["userLabels"] = Labels(m.UserLabels, form);
  o["systemLabels"] = Labels(m.SystemLabels, form);
  o["creationTimestamp"] = m.CreationTimestamp;
  o["generation"] = m.Generation;
  return o;
}

template <typename R>
nlohmann::ordered_json Envelope(const R& r, Form form) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["kind"] = r.Kind;
  o["apiVersion"] = r.APIVersion;
  o["metadata"] = Metadata(r.Metadata, form);
  o["spec"] = Generic(r.Spec, form);
  o["status"] = Generic(r.Status, form);
  return o;
}

template <typename R>
nlohmann::ordered_json List(const std::vector<R>& items, Form form) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& item : items) {
    arr.push_back(form == Form::kJSON ? item.ToJSONValue() : item.ToYAMLValue());
  }
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["items"] = std::move(arr);
  return o;
}

template <typename R>
Status ReadEnvelope(json::Members& m, R& r) {
  m.Read("kind", r.Kind) && m.Read("apiVersion", r.APIVersion) && m.Read("metadata", r.Metadata) &&
      m.Read("spec", r.Spec) && m.Read("status", r.Status);
  return m.Err();
}

template <typename T>
Status Unmarshal(std::string_view data, T& out) {
  auto parsed = json::Parse(data);
  if (!parsed) return std::unexpected(parsed.error());
  T fresh{};
  if (auto st = json::ReadValue(*parsed, fresh); !st) return st;
  out = std::move(fresh);
  return Ok();
}

}  // namespace

// ---- Requests ----

void RegionalMetadataRequest::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .Always("id", ID)
      .Always("project", Project)
      .Always("region", Region)
      .Always("userLabels", UserLabels)
      .Always("systemLabels", SystemLabels)
      .OmitEmpty("resourceVersion", ResourceVersion);
}

void GlobalProjectMetadataRequest::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .Always("id", ID)
      .Always("project", Project)
      .Always("userLabels", UserLabels)
      .Always("systemLabels", SystemLabels)
      .OmitEmpty("resourceVersion", ResourceVersion);
}

void GlobalMetadataRequest::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .Always("id", ID)
      .Always("userLabels", UserLabels)
      .Always("systemLabels", SystemLabels)
      .OmitEmpty("resourceVersion", ResourceVersion);
}

void RegionalResourceRequest::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .Always("kind", Kind)
      .Always("apiVersion", APIVersion)
      .Always("metadata", Metadata)
      .Custom("spec", [this](json::Writer& sw) { WriteSpec(sw, Spec); });
}

void GlobalProjectResourceRequest::WriteJSON(json::Writer& w) const {
  json::Object(w)
      .Always("kind", Kind)
      .Always("apiVersion", APIVersion)
      .Always("metadata", Metadata)
      .Custom("spec", [this](json::Writer& sw) { WriteSpec(sw, Spec); });
}

void ObjectStyleRequest::WriteJSON(json::Writer& w) const {
  json::Object o(w);
  o.Always("apiVersion", APIVersion).Always("kind", Kind);
  o.Custom("metadata", [this](json::Writer& mw) {
    json::Object m(mw);
    m.Always("id", ID).Always("project", Project).Always("region", Region);
    if (WithUserLabels) m.Always("userLabels", UserLabels);
  });
  o.Custom("spec", [this](json::Writer& sw) { WriteSpec(sw, Spec); });
}

RegionalResourceRequest NewRegionalRequest(std::string kind, std::string api_version,
                                           std::string project, std::string region,
                                           std::string name, std::optional<LabelMap> labels,
                                           SpecWriter spec) {
  RegionalResourceRequest r;
  r.Kind = std::move(kind);
  r.APIVersion = std::move(api_version);
  r.Metadata.ID = std::move(name);
  r.Metadata.Project = std::move(project);
  r.Metadata.Region = std::move(region);
  r.Metadata.UserLabels = std::move(labels);
  r.Spec = std::move(spec);
  return r;
}

GlobalProjectResourceRequest NewGlobalProjectRequest(std::string kind, std::string api_version,
                                                     std::string project, std::string name,
                                                     std::optional<LabelMap> labels,
                                                     SpecWriter spec) {
  GlobalProjectResourceRequest r;
  r.Kind = std::move(kind);
  r.APIVersion = std::move(api_version);
  r.Metadata.ID = std::move(name);
  r.Metadata.Project = std::move(project);
  r.Metadata.UserLabels = std::move(labels);
  r.Spec = std::move(spec);
  return r;
}

// ---- Responses: reading ----

Status RegionalMetadataResponse::ReadJSON(json::Members& m) {
  m.Read("id", ID) && m.Read("uid", UID) && m.Read("userLabels", UserLabels) &&
      m.Read("systemLabels", SystemLabels) && m.Read("creationTimestamp", CreationTimestamp) &&
      m.Read("generation", Generation) && m.Read("project", Project) && m.Read("region", Region) &&
      m.Read("resourceVersion", ResourceVersion);
  return m.Err();
}

Status GlobalProjectMetadataResponse::ReadJSON(json::Members& m) {
  m.Read("id", ID) && m.Read("project", Project) && m.Read("uid", UID) &&
      m.Read("userLabels", UserLabels) && m.Read("systemLabels", SystemLabels) &&
      m.Read("creationTimestamp", CreationTimestamp) && m.Read("generation", Generation);
  return m.Err();
}

Status GlobalMetadataResponse::ReadJSON(json::Members& m) {
  m.Read("id", ID) && m.Read("uid", UID) && m.Read("userLabels", UserLabels) &&
      m.Read("systemLabels", SystemLabels) && m.Read("creationTimestamp", CreationTimestamp) &&
      m.Read("generation", Generation);
  return m.Err();
}

Status RegionalResourceResponse::ReadJSON(json::Members& m) { return ReadEnvelope(m, *this); }
Status RegionalResourceResponse::UnmarshalJSON(std::string_view data) {
  return Unmarshal(data, *this);
}

Status RegionalResourceResponseWithData::ReadJSON(json::Members& m) {
  if (auto st = ReadEnvelope(m, *this); !st) return st;
  m.Read("data", Data);
  return m.Err();
}
Status RegionalResourceResponseWithData::UnmarshalJSON(std::string_view data) {
  return Unmarshal(data, *this);
}

Status RegionalResourceListResponse::ReadJSON(json::Members& m) {
  m.Read("items", Items);
  return m.Err();
}
Status RegionalResourceListResponse::UnmarshalJSON(std::string_view data) {
  return Unmarshal(data, *this);
}

Status GlobalProjectResourceResponse::ReadJSON(json::Members& m) { return ReadEnvelope(m, *this); }
Status GlobalProjectResourceResponse::UnmarshalJSON(std::string_view data) {
  return Unmarshal(data, *this);
}

Status GlobalProjectResourceListResponse::ReadJSON(json::Members& m) {
  m.Read("items", Items);
  return m.Err();
}
Status GlobalProjectResourceListResponse::UnmarshalJSON(std::string_view data) {
  return Unmarshal(data, *this);
}

Status ErrorResponse::ReadJSON(json::Members& m) {
  m.Read("reason", Reason) && m.Read("debug", Debug);
  return m.Err();
}
Status ErrorResponse::UnmarshalJSON(std::string_view data) { return Unmarshal(data, *this); }

Status Empty::UnmarshalJSON(std::string_view data) {
  auto parsed = json::Parse(data);
  if (!parsed) return std::unexpected(parsed.error());
  return Ok();
}

// ---- Responses: printing ----

nlohmann::ordered_json RegionalMetadataResponse::ToJSONValue() const {
  return Metadata(*this, Form::kJSON);
}
nlohmann::ordered_json RegionalMetadataResponse::ToYAMLValue() const {
  return Metadata(*this, Form::kYAML);
}
nlohmann::ordered_json GlobalProjectMetadataResponse::ToJSONValue() const {
  return Metadata(*this, Form::kJSON);
}
nlohmann::ordered_json GlobalProjectMetadataResponse::ToYAMLValue() const {
  return Metadata(*this, Form::kYAML);
}
nlohmann::ordered_json GlobalMetadataResponse::ToJSONValue() const {
  return Metadata(*this, Form::kJSON);
}
nlohmann::ordered_json GlobalMetadataResponse::ToYAMLValue() const {
  return Metadata(*this, Form::kYAML);
}

nlohmann::ordered_json RegionalResourceResponse::ToJSONValue() const {
  return Envelope(*this, Form::kJSON);
}
nlohmann::ordered_json RegionalResourceResponse::ToYAMLValue() const {
  return Envelope(*this, Form::kYAML);
}

nlohmann::ordered_json RegionalResourceResponseWithData::ToJSONValue() const {
  auto o = Envelope(*this, Form::kJSON);
  o["data"] = Generic(Data, Form::kJSON);
  return o;
}
nlohmann::ordered_json RegionalResourceResponseWithData::ToYAMLValue() const {
  auto o = Envelope(*this, Form::kYAML);
  o["data"] = Generic(Data, Form::kYAML);
  return o;
}

nlohmann::ordered_json RegionalResourceListResponse::ToJSONValue() const {
  return List(Items, Form::kJSON);
}
nlohmann::ordered_json RegionalResourceListResponse::ToYAMLValue() const {
  return List(Items, Form::kYAML);
}
nlohmann::ordered_json GlobalProjectResourceResponse::ToJSONValue() const {
  return Envelope(*this, Form::kJSON);
}
nlohmann::ordered_json GlobalProjectResourceResponse::ToYAMLValue() const {
  return Envelope(*this, Form::kYAML);
}
nlohmann::ordered_json GlobalProjectResourceListResponse::ToJSONValue() const {
  return List(Items, Form::kJSON);
}
nlohmann::ordered_json GlobalProjectResourceListResponse::ToYAMLValue() const {
  return List(Items, Form::kYAML);
}

}  // namespace talvo::sdk::api
