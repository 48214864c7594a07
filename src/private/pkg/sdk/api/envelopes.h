// The envelopes in which every resource of the API travels, their metadata records and the
// API's error body.
//
// Requests are written with json::Writer in record order with the member rules of
// platform/json/members.h. Responses are read leniently (unknown members ignored, names matched
// without regard to case) and offer ToJSONValue / ToYAMLValue for printing: every member under
// its JSON name in record order, maps and the objects inside generic values sorted (byte order
// for JSON, natural order for YAML).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "platform/json/members.h"
#include "platform/json/value.h"

namespace talvo::json {
class Members;
}

namespace talvo::sdk::api {

// Labels sent in an update: a key without value (nullopt) is written as null, which drops it.
using LabelMap = std::map<std::string, std::optional<std::string>>;
using StringMap = std::map<std::string, std::string>;

// Writes one spec value (exactly one JSON value) into a request body.
using SpecWriter = std::function<void(json::Writer&)>;

// A SpecWriter for a record with its own WriteJSON (the record is copied in).
template <json::WritableRecord S>
SpecWriter SpecOf(S spec) {
  return [spec = std::move(spec)](json::Writer& w) { spec.WriteJSON(w); };
}

// ---- Request records ----

struct RegionalMetadataRequest {
  std::string ID;
  std::string Project;
  std::string Region;
  std::optional<LabelMap> UserLabels;
  std::optional<StringMap> SystemLabels;
  std::string ResourceVersion;

  void WriteJSON(json::Writer& w) const;
};

struct GlobalProjectMetadataRequest {
  std::string ID;
  std::string Project;
  std::optional<LabelMap> UserLabels;
  std::optional<StringMap> SystemLabels;
  std::string ResourceVersion;

  void WriteJSON(json::Writer& w) const;
};

struct GlobalMetadataRequest {
  std::string ID;
  std::optional<LabelMap> UserLabels;
  std::optional<StringMap> SystemLabels;
  std::string ResourceVersion;

  void WriteJSON(json::Writer& w) const;
};

// The create and update body of regional resources; an empty Spec is written as null.
struct RegionalResourceRequest {
  std::string Kind;
  std::string APIVersion;
  RegionalMetadataRequest Metadata;
  SpecWriter Spec;

  void WriteJSON(json::Writer& w) const;
};

// The create and update body of project-scoped resources; an empty Spec is written as null.
struct GlobalProjectResourceRequest {
  std::string Kind;
  std::string APIVersion;
  GlobalProjectMetadataRequest Metadata;
  SpecWriter Spec;

  void WriteJSON(json::Writer& w) const;
};

// The object-style body: "apiVersion", "kind", "metadata" (with "id", "project", "region" and,
// in updates only, "userLabels"), "spec". No systemLabels, no resourceVersion.
struct ObjectStyleRequest {
  std::string APIVersion;
  std::string Kind;
  std::string ID;
  std::string Project;
  std::string Region;
  // Whether metadata carries "userLabels" at all (updates); then UserLabels, null when absent.
  bool WithUserLabels = false;
  std::optional<LabelMap> UserLabels;
  SpecWriter Spec;

  void WriteJSON(json::Writer& w) const;
};

// The usual regional body: metadata id = name, project and region; userLabels null in creates
// (labels absent) and the caller's map in updates; systemLabels null; no resourceVersion.
RegionalResourceRequest NewRegionalRequest(std::string kind, std::string api_version,
                                           std::string project, std::string region,
                                           std::string name, std::optional<LabelMap> labels,
                                           SpecWriter spec);
// The usual project-scoped body, like NewRegionalRequest without a region.
GlobalProjectResourceRequest NewGlobalProjectRequest(std::string kind, std::string api_version,
                                                     std::string project, std::string name,
                                                     std::optional<LabelMap> labels,
                                                     SpecWriter spec);

// The JSON text of a request body; a failure reads "marshal: <cause>".
template <json::WritableRecord T>
Result<std::string> MarshalBody(const T& body) {
  auto out = json::Marshal(body);
  if (!out) return Fail(Wrap("marshal", out.error()));
  return out;
}

// ---- Response records ----

struct RegionalMetadataResponse {
  std::string ID;
  std::string UID;
  std::optional<StringMap> UserLabels;
  std::optional<StringMap> SystemLabels;
  std::string CreationTimestamp;
  int64_t Generation = 0;
  std::string Project;
  std::string Region;
  std::string ResourceVersion;

  Status ReadJSON(json::Members& m);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

struct GlobalProjectMetadataResponse {
  std::string ID;
  std::string Project;
  std::string UID;
  std::optional<StringMap> UserLabels;
  std::optional<StringMap> SystemLabels;
  std::string CreationTimestamp;
  int64_t Generation = 0;

  Status ReadJSON(json::Members& m);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

struct GlobalMetadataResponse {
  std::string ID;
  std::string UID;
  std::optional<StringMap> UserLabels;
  std::optional<StringMap> SystemLabels;
  std::string CreationTimestamp;
  int64_t Generation = 0;

  Status ReadJSON(json::Members& m);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

struct RegionalResourceResponse {
  std::string Kind;
  std::string APIVersion;
  RegionalMetadataResponse Metadata;
  json::Value Spec;
  json::Value Status;

  // The metadata's userLabels as decoded (absent when the body had none or null).
  const std::optional<StringMap>& GetUserLabels() const { return Metadata.UserLabels; }

  talvo::Status ReadJSON(json::Members& m);
  talvo::Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

// A regional envelope followed, at the same level, by the generic member "data".
struct RegionalResourceResponseWithData : RegionalResourceResponse {
  json::Value Data;

  talvo::Status ReadJSON(json::Members& m);
  talvo::Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

struct RegionalResourceListResponse {
  std::vector<RegionalResourceResponse> Items;

  talvo::Status ReadJSON(json::Members& m);
  talvo::Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

struct GlobalProjectResourceResponse {
  std::string Kind;
  std::string APIVersion;
  GlobalProjectMetadataResponse Metadata;
  json::Value Spec;
  json::Value Status;

  const std::optional<StringMap>& GetUserLabels() const { return Metadata.UserLabels; }

  talvo::Status ReadJSON(json::Members& m);
  talvo::Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

struct GlobalProjectResourceListResponse {
  std::vector<GlobalProjectResourceResponse> Items;

  talvo::Status ReadJSON(json::Members& m);
  talvo::Status UnmarshalJSON(std::string_view data);
  nlohmann::ordered_json ToJSONValue() const;
  nlohmann::ordered_json ToYAMLValue() const;
};

// The API's error body.
struct ErrorResponse {
  std::string Reason;
  std::string Debug;

  // The error's own message: the debug text.
  const std::string& Error() const { return Debug; }

  talvo::Status ReadJSON(json::Members& m);
  talvo::Status UnmarshalJSON(std::string_view data);
};

// The result of operations that decode nothing.
struct Empty {
  // Only checks that data is JSON.
  talvo::Status UnmarshalJSON(std::string_view data);
};

}  // namespace talvo::sdk::api
