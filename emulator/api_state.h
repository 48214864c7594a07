// What the files of the REST API share: the table of collections with the hooks of each kind
// (api_kinds.cpp), the checks of request envelopes and the update rule (api_envelope.cpp), and
// the store with its handlers: generic collections (api.cpp), organizations, projects and role
// bindings (api_iam.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/api.h"
#include "emulator/http_types.h"
#include "emulator/idp.h"
#include "emulator/util.h"
#include "emulator/world.h"

namespace talvo::emulator {

using json = nlohmann::json;

enum class Scope { kRegional, kProject, kGlobal };

// One item of a collection.
struct Item {
  json envelope;
  std::string access_key;  // service accounts: the generated key pair
  std::string secret_key;
  bool pending_deletion = false;  // buckets deleted while they still hold objects
};
using Collection = std::map<std::string, Item>;

struct KindDef;

// The plain forms of the hooks below: the status holds state "Ready"; a delete removes the item
// and answers with its envelope, state "Deleting".
json ReadyStatus(ApiState& state, const json& spec, const json& old);
HttpResponse RemoveItem(ApiState& state, Collection& coll, Collection::iterator it, int status);

// What a collection does beyond keeping the envelopes it is sent. A collection of plain
// resources needs none of them: create answers 201, update (PATCH on the item) and delete 200.
struct Hooks {
  // A read-only catalogue of the world (models, sizes): GET only, the items from the world.
  const std::vector<CatalogItem> World::*catalog = nullptr;
  // A read-only collection with one item "default" in every project and region, of this spec:
  // GET only.
  json (*default_spec)(const std::string& project, const std::string& region) = nullptr;
  // The status after a create (old is {}) or an update.
  json (*status)(ApiState& state, const json& spec, const json& old) = ReadyStatus;
  // Refuses a create by its spec.
  std::optional<HttpResponse> (*check)(const json& spec) = nullptr;
  // Completes a created item, and the answer to its creation (which is the item's envelope).
  void (*created)(Item& item, json& answer) = nullptr;
  int create_status = 201;
  // The status of the answers to updates, deletes and actions.
  int write_status = 200;
  // Updated by PATCH on the collection path with the name in the body, not on the item's path.
  bool update_on_collection = false;
  // Never updated.
  bool immutable = false;
  // Answers a request below an item (.../<id>/<action>); nullopt when it is none of its actions.
  std::optional<HttpResponse> (*action)(ApiState& state, const KindDef& def, Collection& coll,
                                        const std::vector<std::string>& rest,
                                        const HttpRequest& req) = nullptr;
  // Answers a DELETE of an existing item.
  HttpResponse (*remove)(ApiState& state, Collection& coll, Collection::iterator it,
                         int status) = RemoveItem;
};

struct KindDef {
  std::string_view group;
  std::string_view version;
  std::string_view collection;
  std::string_view kind;
  Scope scope;
  const Hooks* hooks;
  bool selector;  // its list takes a label selector
  // The `spec` members, as dotted paths from the `spec`, that the client leaves out when absent or
  // empty (optional values, lists omitted when empty), separated by spaces. Such a member,
  // whenever it is sent, replaces the stored one: a sent [] clears a list. See MergeSpec.
  std::string_view replaced;

  std::string ApiVersion() const { return std::string(group) + "/" + std::string(version); }
  bool ReadOnly() const { return hooks->catalog != nullptr || hooks->default_spec != nullptr; }
};

// api_kinds.cpp
// The collection of that path word in a group, version and scope, or nullptr.
const KindDef* FindKind(std::string_view group, std::string_view version,
                        std::string_view collection, Scope scope);
bool KnownVersion(std::string_view group, std::string_view version);
// Projects, which are served apart from the table.
const KindDef& ProjectKind();

// api_envelope.cpp
HttpResponse NotFound(const std::string& what);
HttpResponse BadRequest(const std::string& why);
HttpResponse MethodNotAllowed(const HttpRequest& req);

// What an accepted create or update body says.
struct Envelope {
  std::string id;
  json labels;  // null (no change / none) or an object of string-or-null values
  json spec;    // null or object
  std::string resource_version;
};

// Checks a request envelope strictly: only the members the API knows, the right kind and API
// version, and metadata that names the resource where the path puts it.
std::optional<HttpResponse> ParseEnvelope(const std::string& body, std::string_view kind,
                                          const std::string& api_version, Scope scope,
                                          const std::string& project, const std::string& region,
                                          Envelope& out);
// Applies the `spec` member of an update to the stored one (see the definition for the rule).
void MergeSpec(json& dst, const json& src, std::string_view replaced,
               const std::string& prefix = "");
// The labels that a label map leaves: exactly its entries with a value.
json LabelsFrom(const json& map);

// The store of every collection, organization and project.
struct ApiState {
  std::mutex mu;
  World world;
  std::string start_time = NowRfc3339();
  uint64_t version = 0;
  uint64_t next_address = 0;
  std::map<std::string, json> organizations;
  std::map<std::string, json> projects;
  std::map<std::string, Collection> collections;  // by collection path
  std::function<bool(const std::string& uid)> bucket_has_content;

  // api.cpp
  static std::string BucketsKey(const std::string& project, const std::string& region);
  static BucketRecord BucketOf(const std::string& name, const Item& item);
  std::string NextVersion() { return std::to_string(++version); }
  json Metadata(Scope scope, const std::string& id, const std::string& project,
                const std::string& region, json labels);
  // Raises the generation and the resource version of a changed envelope.
  void Touch(json& envelope);
  HttpResponse List(const HttpRequest& req, const std::string& key, bool selector);
  // Answers a request for a collection of the table, or below it.
  HttpResponse Kind(const HttpRequest& req, const KindDef& def, const std::string& project,
                    const std::string& region, const std::string& key,
                    const std::vector<std::string>& rest);
  HttpResponse ApplyUpdate(json& stored, const Envelope& env, const KindDef& def, int status);
  // The keys of a bucket service account.
  HttpResponse Secret(const HttpRequest& req, const std::string& project, const std::string& region,
                      const std::vector<std::string>& rest);

  // api_iam.cpp
  bool OrgVisible(const std::string& org, const Principal& who);
  bool ProjectVisible(const std::string& project, const Principal& who);
  std::optional<HttpResponse> CheckProject(const std::string& project, const Principal& who);
  static std::string OrgBindings(const std::string& org);
  static std::string ProjectBindings(const std::string& project);
  void AddRole(const std::string& key, const std::string& principal, const std::string& role,
               const json& resources);
  json ProjectEnvelope(const std::string& id, const std::string& name, const std::string& org,
                       json labels);
  // Answers a request below /iam/v1beta1 (s: the segments after it).
  HttpResponse Iam(const HttpRequest& req, const Principal& who, const std::vector<std::string>& s);

 private:
  // api.cpp
  HttpResponse Catalog(const HttpRequest& req, const KindDef& def, const std::string& project,
                       const std::vector<std::string>& rest);
  json CatalogEnvelope(const KindDef& def, const CatalogItem& c, const std::string& project);
  void EnsureDefaults(const KindDef& def, const std::string& key, const std::string& project,
                      const std::string& region);
  HttpResponse OnCollection(const HttpRequest& req, const KindDef& def, const std::string& project,
                            const std::string& region, Collection& coll);
  HttpResponse Create(const HttpRequest& req, const KindDef& def, const std::string& project,
                      const std::string& region, Collection& coll);
  HttpResponse Update(const HttpRequest& req, const KindDef& def, const std::string& project,
                      const std::string& region, Collection& coll, const std::string& path_name,
                      int status);

  // api_iam.cpp
  bool HasBinding(const std::string& key, const std::string& principal);
  bool OrgListed(const std::string& org, const Principal& who);
  json BindingEnvelope(const std::string& name, const std::string& principal, const json& roles);
  json BindingAnswer(const json& envelope);
  HttpResponse RoleBindings(const HttpRequest& req, const std::string& key,
                            const std::vector<std::string>& rest);
  HttpResponse AssignOrRevoke(const HttpRequest& req, const std::string& key, bool assign);
  HttpResponse Organizations(const HttpRequest& req, const Principal& who,
                             const std::vector<std::string>& s);
  HttpResponse Projects(const HttpRequest& req, const Principal& who,
                        const std::vector<std::string>& s);
  std::optional<HttpResponse> ParseProject(const std::string& body, Envelope& env);
  HttpResponse CreateProject(const HttpRequest& req, const Principal& who);
  void DeleteProject(const std::string& project);
};

}  // namespace talvo::emulator
