// The generic resource kind: one collection of one API group and version, described by data,
// with list, get, create, update, delete and the item and collection actions written once for
// every kind.
//
// An endpoint set declares its kinds as constants:
//
//   inline constexpr api::Version kV1Beta1{"/compute/v1beta1", "compute/v1beta1"};
//   inline constexpr api::Kind<DiskSpec> kDisks{kV1Beta1.Regional("Disk", "disks")};
//
// and callers use the operations below with a Location:
//
//   auto disk = api::Get(ctx, client, v1beta1::kDisks, {.project = "p", .region = "r"}, "d1");
//
// Paths: <base>[/organizations/<o>][/projects/<p>[/regions/<r>]]/<segment>[/<name>], each value
// placed by api::PathSegments (escaped piece by piece; an empty value or an empty, "." or ".."
// piece is refused before any request). Bodies: record style (the envelope of the kind's scope,
// members in record order, userLabels null in creates and the caller's map in updates, systemLabels
// null) or object style (storage). Statuses: exactly the kind's; any other status is the API's
// error.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/describe.h"
#include "private/pkg/sdk/api/client.h"
#include "private/pkg/sdk/api/columns.h"
#include "private/pkg/sdk/api/envelopes.h"

namespace talvo::sdk::api {

// Where a kind's collection lives.
enum class Scope {
  kGlobal,        // <base>/<segment>
  kOrganization,  // <base>/organizations/<o>/<segment>
  kProject,       // <base>/projects/<p>/<segment>
  kRegional,      // <base>/projects/<p>/regions/<r>/<segment>
};

// How create and update bodies are written.
enum class BodyStyle {
  kRecord,  // the envelope of the scope, members in record order
  kObject,  // "apiVersion", "kind", "metadata" (id, project, region[, userLabels]), "spec"
};

// One collection of one API group and version.
struct KindInfo {
  std::string_view basePath;    // "/compute/v1beta1"
  std::string_view apiVersion;  // "compute/v1beta1"
  std::string_view kind;        // "Disk"
  std::string_view segment;     // "disks"
  api::Scope scope = api::Scope::kRegional;
  BodyStyle createStyle = BodyStyle::kRecord;
  BodyStyle updateStyle = BodyStyle::kRecord;
  // The one status each operation accepts.
  int listStatus = 200;
  int getStatus = 200;
  int createStatus = 201;
  int updateStatus = 200;
  int deleteStatus = 200;
  int actionStatus = 200;
  // Whether the list passes a label selector (as the query "labelSelector").
  bool listSelector = true;
  // Whether updates PATCH the collection path (the item named only by metadata.id).
  bool updateOnCollection = false;
  // Whether updates carry the caller's label map; when not, userLabels is sent as null.
  bool updateLabels = true;
  // What an item's identifier is called in errors ("invalid name \"..\": ...").
  std::string_view item = "name";
  // The columns of its tables (columns.h).
  std::span<const Column> columns{};

  // The same collection in another version of its endpoint set.
  constexpr KindInfo In(std::string_view base_path, std::string_view api_version) const {
    KindInfo k = *this;
    k.basePath = base_path;
    k.apiVersion = api_version;
    return k;
  }

  // The same kind with one field changed: kVersion.Regional(...).With(&KindInfo::createStatus,
  // 202).
  template <typename T>
  constexpr KindInfo With(T KindInfo::*field, std::type_identity_t<T> value) const {
    KindInfo k = *this;
    k.*field = value;
    return k;
  }
};

// A kind with the records of its operations: what create and update send (Spec), what get,
// create and update answer (Response) and what the list answers (List).
template <typename SpecT, typename ResponseT = RegionalResourceResponse,
          typename ListT = ListResponse<ResponseT>>
struct Kind {
  using Spec = SpecT;
  using Response = ResponseT;
  using List = ListT;
  KindInfo info;
};

// The base path and API version of one endpoint set, for declaring its kinds.
struct Version {
  std::string_view basePath;
  std::string_view apiVersion;

  constexpr KindInfo Of(Scope scope, std::string_view kind, std::string_view segment) const {
    return KindInfo{.basePath = basePath,
                    .apiVersion = apiVersion,
                    .kind = kind,
                    .segment = segment,
                    .scope = scope};
  }
  constexpr KindInfo Regional(std::string_view kind, std::string_view segment) const {
    return Of(Scope::kRegional, kind, segment);
  }
  constexpr KindInfo Project(std::string_view kind, std::string_view segment) const {
    return Of(Scope::kProject, kind, segment);
  }
  constexpr KindInfo Organization(std::string_view kind, std::string_view segment) const {
    return Of(Scope::kOrganization, kind, segment);
  }
  constexpr KindInfo Global(std::string_view kind, std::string_view segment) const {
    return Of(Scope::kGlobal, kind, segment);
  }
  // A kind of another version of the same endpoint set, in this version.
  constexpr KindInfo Same(const KindInfo& other) const { return other.In(basePath, apiVersion); }
};

// The values a kind's scope places into its paths (the others are not used).
struct Location {
  std::string organization;
  std::string project;
  std::string region;
};

// ---- The operations, for any kind ----
// Failures: the path's values ("invalid project \"\": it is empty"), "marshal: %w",
// "http request: %w", "unmarshal: %w", and the API's "status: %d..." errors (see GenericRequest).

// The path of the kind's collection, or of one item when name is given.
Result<std::string> CollectionPath(const KindInfo& kind, const Location& at);
Result<std::string> ItemPath(const KindInfo& kind, const Location& at, std::string_view name);

// The bodies of the answers, their status checked; the typed operations below decode them.
Result<std::string> ListBody(const Context& ctx, Client& client, const KindInfo& kind,
                             const Location& at, std::string_view label_selector);
Result<std::string> GetBody(const Context& ctx, Client& client, const KindInfo& kind,
                            const Location& at, std::string_view name);
Result<std::string> CreateBody(const Context& ctx, Client& client, const KindInfo& kind,
                               const Location& at, std::string_view name, json::WriteRef spec);
Result<std::string> UpdateBody(const Context& ctx, Client& client, const KindInfo& kind,
                               const Location& at, std::string_view name,
                               const std::optional<LabelMap>& labels, json::WriteRef spec);
Result<std::string> ActionBody(const Context& ctx, Client& client, const KindInfo& kind,
                               const Location& at, std::string_view name, std::string_view verb);
// POST <collection>/<verb> with body written bare (no envelope), answered with status.
Result<std::string> CollectionActionBody(const Context& ctx, Client& client, const KindInfo& kind,
                                         const Location& at, std::string_view verb,
                                         json::WriteRef body, int status);

// body decoded as T, or "unmarshal: %w".
template <typename T>
Result<T> DecodeAnswer(Result<std::string> body) {
  TRY(body);
  auto decoded = json::Decode<T>(*body);
  if (!decoded) return Fail(Wrap("unmarshal", decoded.error()));
  return decoded;
}

// GET the collection, with the label selector as query when the kind's list takes one and it
// is not empty.
template <typename K>
Result<typename K::List> List(const Context& ctx, Client& client, const K& kind, const Location& at,
                              std::string_view label_selector = "") {
  return DecodeAnswer<typename K::List>(ListBody(ctx, client, kind.info, at, label_selector));
}

// GET one item.
template <typename K>
Result<typename K::Response> Get(const Context& ctx, Client& client, const K& kind,
                                 const Location& at, std::string_view name) {
  return DecodeAnswer<typename K::Response>(GetBody(ctx, client, kind.info, at, name));
}

// POST the collection with the kind's body for name and spec, without labels.
template <typename K>
Result<typename K::Response> Create(const Context& ctx, Client& client, const K& kind,
                                    const Location& at, std::string_view name,
                                    const typename K::Spec& spec) {
  return DecodeAnswer<typename K::Response>(CreateBody(ctx, client, kind.info, at, name, spec));
}

// PATCH the item (or the collection, for kinds that say so) with the kind's body for name,
// labels (nullopt: null) and spec.
template <typename K>
Result<typename K::Response> Update(const Context& ctx, Client& client, const K& kind,
                                    const Location& at, std::string_view name,
                                    const std::optional<LabelMap>& labels,
                                    const typename K::Spec& spec) {
  return DecodeAnswer<typename K::Response>(
      UpdateBody(ctx, client, kind.info, at, name, labels, spec));
}

// DELETE the item; the body of the answer is not read.
Status Delete(const Context& ctx, Client& client, const KindInfo& kind, const Location& at,
              std::string_view name);
template <typename K>
Status Delete(const Context& ctx, Client& client, const K& kind, const Location& at,
              std::string_view name) {
  return Delete(ctx, client, kind.info, at, name);
}

// POST <item>/<verb> without a body; the answer must decode as the kind's response, which is
// then dropped (velmo start and stop).
template <typename K>
Status Action(const Context& ctx, Client& client, const K& kind, const Location& at,
              std::string_view name, std::string_view verb) {
  TRY(DecodeAnswer<typename K::Response>(ActionBody(ctx, client, kind.info, at, name, verb)));
  return Ok();
}

// POST <collection>/<verb> with a bare body, the answer decoded as R (IAM assign and revoke).
template <typename R, typename K, typename B>
Result<R> CollectionAction(const Context& ctx, Client& client, const K& kind, const Location& at,
                           std::string_view verb, const B& body, int status) {
  return DecodeAnswer<R>(CollectionActionBody(ctx, client, kind.info, at, verb, body, status));
}

}  // namespace talvo::sdk::api
