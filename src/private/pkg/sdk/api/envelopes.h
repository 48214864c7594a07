// The envelopes in which every resource of the API travels, their metadata records and the
// API's error body, each described once by its member table (platform/json/describe.h): the
// table writes requests, reads responses (unknown members ignored, names matched without
// regard to case) and gives the printed forms (every member under its JSON name in table order;
// maps and the objects inside generic values sorted, byte order for JSON, natural order for
// YAML).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/describe.h"
#include "platform/json/value.h"

namespace talvo::sdk::api {

// Labels sent in an update: a key without value (nullopt) is written as null, which drops it.
using LabelMap = std::map<std::string, std::optional<std::string>>;
using StringMap = std::map<std::string, std::string>;

// The `spec` of a kind that sends none: written as null.
struct NoSpec {
  void WriteJSON(json::Writer& w) const { w.Null(); }
};

// ---- Request records ----

// The members every request metadata record ends with.
template <typename R>
constexpr auto RequestLabelMembers() {
  return json::Describe(json::Always("userLabels", &R::UserLabels),
                        json::Always("systemLabels", &R::SystemLabels),
                        json::OmitEmpty("resourceVersion", &R::ResourceVersion));
}

struct RegionalMetadataRequest {
  std::string ID;
  std::string Project;
  std::string Region;
  std::optional<LabelMap> UserLabels;
  std::optional<StringMap> SystemLabels;
  std::string ResourceVersion;

  static constexpr auto Members() {
    using R = RegionalMetadataRequest;
    return json::Concat(
        json::Describe(json::Always("id", &R::ID), json::Always("project", &R::Project),
                       json::Always("region", &R::Region)),
        RequestLabelMembers<R>());
  }
};

struct GlobalProjectMetadataRequest {
  std::string ID;
  std::string Project;
  std::optional<LabelMap> UserLabels;
  std::optional<StringMap> SystemLabels;
  std::string ResourceVersion;

  static constexpr auto Members() {
    using R = GlobalProjectMetadataRequest;
    return json::Concat(
        json::Describe(json::Always("id", &R::ID), json::Always("project", &R::Project)),
        RequestLabelMembers<R>());
  }
};

struct GlobalMetadataRequest {
  std::string ID;
  std::optional<LabelMap> UserLabels;
  std::optional<StringMap> SystemLabels;
  std::string ResourceVersion;

  static constexpr auto Members() {
    using R = GlobalMetadataRequest;
    return json::Concat(json::Describe(json::Always("id", &R::ID)), RequestLabelMembers<R>());
  }
};

// The record-style create and update body: kind, apiVersion, metadata, spec (the `spec` is
// whatever the caller hands over; none is written as null).
template <typename M>
struct ResourceRequest {
  std::string Kind;
  std::string APIVersion;
  M Metadata;
  json::WriteRef Spec;

  static constexpr auto Members() {
    using R = ResourceRequest;
    return json::Describe(json::Always("kind", &R::Kind),
                          json::Always("apiVersion", &R::APIVersion),
                          json::Always("metadata", &R::Metadata), json::Always("spec", &R::Spec));
  }
};

// Regional resources (compute, networking, load balancing, storage, velmo instances).
using RegionalResourceRequest = ResourceRequest<RegionalMetadataRequest>;
// Resources of a project (IAM permission sets, velmo API keys).
using GlobalProjectResourceRequest = ResourceRequest<GlobalProjectMetadataRequest>;
// Resources in neither (IAM projects).
using GlobalResourceRequest = ResourceRequest<GlobalMetadataRequest>;

// Object style: members in alphabetical order, metadata with "id", "project", "region" and, in
// updates only, "userLabels" (null when no map is given); no systemLabels, no resourceVersion.
struct ObjectMetadata {
  std::string ID;
  std::string Project;
  std::string Region;

  static constexpr auto Members() {
    return json::Describe(json::Always("id", &ObjectMetadata::ID),
                          json::Always("project", &ObjectMetadata::Project),
                          json::Always("region", &ObjectMetadata::Region));
  }
};

struct ObjectMetadataWithLabels : ObjectMetadata {
  std::optional<LabelMap> UserLabels;

  static constexpr auto Members() {
    return json::Concat(
        ObjectMetadata::Members(),
        json::Describe(json::Always("userLabels", &ObjectMetadataWithLabels::UserLabels)));
  }
};

template <typename M>
struct ObjectRequest {
  std::string APIVersion;
  std::string Kind;
  M Metadata;
  json::WriteRef Spec;

  static constexpr auto Members() {
    using R = ObjectRequest;
    return json::Describe(json::Always("apiVersion", &R::APIVersion),
                          json::Always("kind", &R::Kind), json::Always("metadata", &R::Metadata),
                          json::Always("spec", &R::Spec));
  }
};

using ObjectCreateRequest = ObjectRequest<ObjectMetadata>;
using ObjectUpdateRequest = ObjectRequest<ObjectMetadataWithLabels>;

// ---- Response records ----

// The members the response metadata records share, in their order.
template <typename R>
constexpr auto ResponseMetadataMembers() {
  return json::Describe(json::Always("uid", &R::UID), json::Always("userLabels", &R::UserLabels),
                        json::Always("systemLabels", &R::SystemLabels),
                        json::Always("creationTimestamp", &R::CreationTimestamp),
                        json::Always("generation", &R::Generation));
}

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

  static constexpr auto Members() {
    using R = RegionalMetadataResponse;
    return json::Concat(
        json::Describe(json::Always("id", &R::ID)), ResponseMetadataMembers<R>(),
        json::Describe(json::Always("project", &R::Project), json::Always("region", &R::Region),
                       json::Always("resourceVersion", &R::ResourceVersion)));
  }
};

struct GlobalProjectMetadataResponse {
  std::string ID;
  std::string Project;
  std::string UID;
  std::optional<StringMap> UserLabels;
  std::optional<StringMap> SystemLabels;
  std::string CreationTimestamp;
  int64_t Generation = 0;

  static constexpr auto Members() {
    using R = GlobalProjectMetadataResponse;
    return json::Concat(
        json::Describe(json::Always("id", &R::ID), json::Always("project", &R::Project)),
        ResponseMetadataMembers<R>());
  }
};

struct GlobalMetadataResponse {
  std::string ID;
  std::string UID;
  std::optional<StringMap> UserLabels;
  std::optional<StringMap> SystemLabels;
  std::string CreationTimestamp;
  int64_t Generation = 0;

  static constexpr auto Members() {
    using R = GlobalMetadataResponse;
    return json::Concat(json::Describe(json::Always("id", &R::ID)), ResponseMetadataMembers<R>());
  }
};

// An envelope with generic spec and status.
template <typename M>
struct ResourceResponse {
  std::string Kind;
  std::string APIVersion;
  M Metadata;
  json::Value Spec;
  json::Value Status;

  // The metadata's userLabels as decoded (absent when the body had none or null).
  const std::optional<StringMap>& GetUserLabels() const { return Metadata.UserLabels; }

  static constexpr auto Members() {
    using R = ResourceResponse;
    return json::Describe(json::Always("kind", &R::Kind),
                          json::Always("apiVersion", &R::APIVersion),
                          json::Always("metadata", &R::Metadata), json::Always("spec", &R::Spec),
                          json::Always("status", &R::Status));
  }
};

using RegionalResourceResponse = ResourceResponse<RegionalMetadataResponse>;
using GlobalProjectResourceResponse = ResourceResponse<GlobalProjectMetadataResponse>;

// A regional envelope followed, at the same level, by the generic member "data".
struct RegionalResourceResponseWithData : RegionalResourceResponse {
  json::Value Data;

  static constexpr auto Members() {
    return json::Concat(
        RegionalResourceResponse::Members(),
        json::Describe(json::Always("data", &RegionalResourceResponseWithData::Data)));
  }
};

// A list answer: the one member "items".
template <typename Item>
struct ListResponse {
  std::vector<Item> Items;

  static constexpr auto Members() {
    return json::Describe(json::Always("items", &ListResponse::Items));
  }
};

using RegionalResourceListResponse = ListResponse<RegionalResourceResponse>;
using GlobalProjectResourceListResponse = ListResponse<GlobalProjectResourceResponse>;

// The API's error body.
struct ErrorResponse {
  std::string Reason;
  std::string Debug;

  // The error's own message: the debug text.
  const std::string& Error() const { return Debug; }

  static constexpr auto Members() {
    return json::Describe(json::Always("reason", &ErrorResponse::Reason),
                          json::Always("debug", &ErrorResponse::Debug));
  }
};

}  // namespace talvo::sdk::api
