#include "emulator/api.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "emulator/selector.h"
#include "emulator/util.h"

namespace talvo::emulator {

using json = nlohmann::json;

namespace {

enum class Scope { kRegional, kProject, kGlobal };

enum class Special {
  kNone,
  kReadOnly,        // listed and read only; a default item exists in every project and region
  kPublicIP,        // updated through the collection path, with the name in the body
  kInstance,        // writes answered 202, start and stop actions
  kApiKey,          // created with 200 and a token shown once, deleted with 204, never updated
  kServiceAccount,  // carries a generated key pair, read through bucketServiceAccountSecrets
  kModels,          // read-only catalogues of the world
  kSharedModels,
  kSizes,
};

struct KindDef {
  std::string_view group;
  std::string_view version;
  std::string_view collection;
  std::string_view kind;
  Scope scope;
  Special special;
  bool selector;  // its list takes a label selector
  // The `spec` members, as dotted paths from the `spec`, that the client leaves out when absent or
  // empty (optional values, lists omitted when empty), separated by spaces. Such a member,
  // whenever it is sent, replaces the stored one: a sent [] clears a list. See MergeSpec.
  std::string_view replaced;
};

// Every collection of the API. Paths are
// /{group}/{version}/projects/{p}[/regions/{r}]/{collection}.
constexpr KindDef kKinds[] = {
    {"compute", "v1beta1", "disks", "Disk", Scope::kRegional, Special::kNone, true, "diskSize"},
    {"compute", "v1beta1", "hotswapDiskAttachments", "HotswapDiskAttachment", Scope::kRegional,
     Special::kNone, true, ""},
    {"compute", "v1beta1", "placementGroups", "PlacementGroup", Scope::kRegional, Special::kNone,
     true, ""},
    {"compute", "v1beta1", "virtualMachines", "VirtualMachine", Scope::kRegional, Special::kNone,
     true,
     "running disks osSettings.ssh.authorizedKeys "
     "networking.securityGroupSettings.securityGroupMemberRefs"},
    {"compute", "v1alpha2", "disks", "Disk", Scope::kRegional, Special::kNone, true,
     "diskImage diskSize diskStorageClass placement"},
    {"compute", "v1alpha2", "hotswapDiskAttachments", "HotswapDiskAttachment", Scope::kRegional,
     Special::kNone, true, "diskRef vmRef"},
    {"compute", "v1alpha2", "placementGroups", "PlacementGroup", Scope::kRegional, Special::kNone,
     true, "placement strategy"},
    {"compute", "v1alpha2", "virtualMachines", "VirtualMachine", Scope::kRegional, Special::kNone,
     true, "diskRefs placement placementGroup running vmVirtualResourcesRef networking osSettings"},
    {"networking", "v1beta1", "publicIPs", "PublicIP", Scope::kRegional, Special::kPublicIP, true,
     ""},
    {"networking", "v1beta1", "securityGroups", "SecurityGroup", Scope::kRegional, Special::kNone,
     true, "rules"},
    {"networking", "v1beta1", "subnets", "Subnet", Scope::kRegional, Special::kReadOnly, true, ""},
    {"networking", "v1beta1", "virtualPrivateClouds", "VirtualPrivateCloud", Scope::kRegional,
     Special::kReadOnly, true, ""},
    {"networking", "v1alpha2", "publicIPs", "PublicIP", Scope::kRegional, Special::kPublicIP, true,
     ""},
    {"networking", "v1alpha2", "securityGroups", "SecurityGroup", Scope::kRegional, Special::kNone,
     true, "rules"},
    {"networking", "v1alpha2", "subnets", "Subnet", Scope::kRegional, Special::kReadOnly, true, ""},
    {"networking", "v1alpha2", "virtualPrivateClouds", "VirtualPrivateCloud", Scope::kRegional,
     Special::kReadOnly, true, ""},
    {"loadbalancer", "v1alpha1", "backendPools", "BackendPool", Scope::kRegional, Special::kNone,
     true, "backendRefs"},
    {"loadbalancer", "v1alpha1", "backendServices", "BackendService", Scope::kRegional,
     Special::kNone, true, "proxyProtocol backendPoolRef"},
    {"loadbalancer", "v1alpha1", "l4Routes", "L4Route", Scope::kRegional, Special::kNone, true, ""},
    {"loadbalancer", "v1alpha1", "loadBalancers", "LoadBalancer", Scope::kRegional, Special::kNone,
     true, "listeners"},
    {"storage", "v1", "buckets", "Bucket", Scope::kRegional, Special::kNone, true,
     "defaultObjectLocking.durationDays defaultObjectLocking.mode objectRetentionMode"},
    {"storage", "v1", "bucketServiceAccounts", "BucketServiceAccount", Scope::kRegional,
     Special::kServiceAccount, true, "buckets"},
    {"storage", "v1", "fileStores", "FileStore", Scope::kRegional, Special::kNone, true, "nfs"},
    {"velmo", "v1beta2", "instances", "Instance", Scope::kRegional, Special::kInstance, false, ""},
    {"velmo", "v1beta2", "apiKeys", "APIKey", Scope::kProject, Special::kApiKey, false,
     "expiryTimestamp"},
    {"velmo", "v1beta2", "models", "Model", Scope::kProject, Special::kModels, false, ""},
    {"velmo", "v1beta2", "sharedModels", "SharedModel", Scope::kProject, Special::kSharedModels,
     false, ""},
    {"velmo", "v1beta2", "sizes", "Size", Scope::kProject, Special::kSizes, false, ""},
    {"iam", "v1beta1", "permissionSets", "PermissionSet", Scope::kProject, Special::kNone, true,
     "admin subject"},
};

constexpr std::string_view kKnownVersions[][2] = {
    {"compute", "v1beta1"},       {"compute", "v1alpha2"},
    {"networking", "v1beta1"},    {"networking", "v1alpha2"},
    {"loadbalancer", "v1alpha1"}, {"storage", "v1"},
    {"velmo", "v1beta2"},         {"iam", "v1beta1"}};

const KindDef* FindKind(std::string_view group, std::string_view version,
                        std::string_view collection, Scope scope) {
  for (const auto& k : kKinds) {
    if (k.group == group && k.version == version && k.collection == collection &&
        k.scope == scope) {
      return &k;
    }
  }
  return nullptr;
}

bool ValidName(const std::string& s) {
  static const Regex re(R"([A-Za-z0-9]([-A-Za-z0-9_.]{0,251}[A-Za-z0-9])?)");
  return re.Match(s);
}

HttpResponse NotFound(const std::string& what) {
  return ApiError(404, "NotFound", what + " not found");
}
HttpResponse BadRequest(const std::string& why) { return ApiError(400, "BadRequest", why); }
HttpResponse MethodNotAllowed(const HttpRequest& req) {
  return ApiError(405, "MethodNotAllowed", req.method + " is not allowed on " + req.Path());
}

// Whether path is one of the space-separated paths of replaced.
bool Replaced(std::string_view replaced, std::string_view path) {
  while (!replaced.empty()) {
    size_t space = replaced.find(' ');
    if (replaced.substr(0, space) == path) return true;
    if (space == std::string_view::npos) break;
    replaced.remove_prefix(space + 1);
  }
  return false;
}

// Applies the `spec` member of an update to the stored one, the same way for every collection:
// - a member that is absent or null leaves the stored value;
// - a member the client leaves out when absent or empty (KindDef::replaced) replaces the stored
//   one whenever it is sent, whatever it holds, so a sent [] clears a list;
// - any other member is one the client always writes, and its empty forms "", 0, [] and {} are
//   how it writes "not given" (the label command sends such a `spec`): they leave the stored
//   value; an object merges member by member, any other value replaces.
void MergeSpec(json& dst, const json& src, std::string_view replaced,
               const std::string& prefix = "") {
  if (!src.is_object()) return;
  if (!dst.is_object()) dst = json::object();
  for (const auto& [key, value] : src.items()) {
    if (value.is_null()) continue;
    const std::string path = prefix.empty() ? key : prefix + "." + key;
    if (Replaced(replaced, path)) {
      dst[key] = value;
      continue;
    }
    if (value.is_string() && value.get_ref<const std::string&>().empty()) continue;
    if (value.is_number() && value == 0) continue;
    if ((value.is_array() || value.is_object()) && value.empty()) continue;
    if (value.is_object()) {
      MergeSpec(dst[key], value, replaced, path);
      continue;
    }
    dst[key] = value;
  }
}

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
                                          Envelope& out) {
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return BadRequest("the request body is not valid JSON");
  if (!doc.is_object()) return BadRequest("the request body must be a JSON object");
  for (const auto& [k, v] : doc.items()) {
    if (k != "kind" && k != "apiVersion" && k != "metadata" && k != "spec") {
      return BadRequest("unknown field \"" + k + "\"");
    }
  }
  if (!doc.contains("kind") || doc["kind"] != kind) {
    return BadRequest("kind must be \"" + std::string(kind) + "\"");
  }
  if (!doc.contains("apiVersion") || doc["apiVersion"] != api_version) {
    return BadRequest("apiVersion must be \"" + api_version + "\"");
  }
  auto mit = doc.find("metadata");
  if (mit == doc.end() || !mit->is_object()) return BadRequest("metadata must be an object");
  const json& meta = *mit;
  for (const auto& [k, v] : meta.items()) {
    bool known = k == "id" || k == "userLabels" || k == "systemLabels" || k == "resourceVersion" ||
                 (k == "project" && scope != Scope::kGlobal) ||
                 (k == "region" && scope == Scope::kRegional);
    if (!known) return BadRequest("unknown field \"metadata." + k + "\"");
  }
  if (!meta.contains("id") || !meta["id"].is_string()) return BadRequest("metadata.id is required");
  out.id = meta["id"].get<std::string>();
  if (!ValidName(out.id)) return BadRequest("metadata.id \"" + out.id + "\" is not a valid name");
  if (scope != Scope::kGlobal && meta.value("project", json()) != project) {
    return BadRequest("metadata.project must be \"" + project + "\"");
  }
  if (scope == Scope::kRegional && meta.value("region", json()) != region) {
    return BadRequest("metadata.region must be \"" + region + "\"");
  }
  out.labels = meta.value("userLabels", json());
  if (!out.labels.is_null()) {
    if (!out.labels.is_object()) return BadRequest("metadata.userLabels must be an object");
    for (const auto& [k, v] : out.labels.items()) {
      if (k.empty()) return BadRequest("label keys must not be empty");
      if (!v.is_string() && !v.is_null()) {
        return BadRequest("label \"" + k + "\" must have a string value or null");
      }
    }
  }
  json sys = meta.value("systemLabels", json());
  if (!sys.is_null() && !sys.is_object())
    return BadRequest("metadata.systemLabels must be an object");
  json rv = meta.value("resourceVersion", json(""));
  if (!rv.is_string()) return BadRequest("metadata.resourceVersion must be a string");
  out.resource_version = rv.get<std::string>();
  out.spec = doc.value("spec", json());
  if (!out.spec.is_null() && !out.spec.is_object()) return BadRequest("spec must be an object");
  return std::nullopt;
}

// The labels that a label map leaves: exactly its entries with a value.
json LabelsFrom(const json& map) {
  json labels = json::object();
  if (map.is_object()) {
    for (const auto& [k, v] : map.items()) {
      if (v.is_string()) labels[k] = v;
    }
  }
  return labels;
}

}  // namespace

struct Api::State {
  struct Item {
    json envelope;
    std::string access_key;  // service accounts: the generated key pair
    std::string secret_key;
    bool pending_deletion = false;  // buckets deleted while they still hold objects
  };
  using Collection = std::map<std::string, Item>;

  std::mutex mu;
  World world;
  std::string start_time = NowRfc3339();
  uint64_t version = 0;
  uint64_t next_address = 0;
  std::map<std::string, json> organizations;
  std::map<std::string, json> projects;
  std::map<std::string, Collection> collections;  // by collection path
  std::function<bool(const std::string& uid)> bucket_has_content;

  static std::string BucketsKey(const std::string& project, const std::string& region) {
    return "/storage/v1/projects/" + project + "/regions/" + region + "/buckets";
  }
  static BucketRecord BucketOf(const std::string& name, const Item& item) {
    const json& meta = item.envelope["metadata"];
    const json& spec = item.envelope["spec"];
    BucketRecord r;
    r.name = name;
    r.uid = meta.value("uid", "");
    r.created = meta.value("creationTimestamp", "");
    if (spec.is_object() && spec.contains("objectRetentionMode") &&
        spec["objectRetentionMode"].is_string()) {
      r.retention_mode = spec["objectRetentionMode"].get<std::string>();
    }
    r.pending_deletion = item.pending_deletion;
    return r;
  }

  std::string NextVersion() { return std::to_string(++version); }

  json Metadata(Scope scope, const std::string& id, const std::string& project,
                const std::string& region, json labels) {
    json meta = {{"id", id},
                 {"uid", RandomUuid()},
                 {"userLabels", labels.is_object() ? labels : json::object()},
                 {"systemLabels", json::object()},
                 {"creationTimestamp", NowRfc3339()},
                 {"generation", 1},
                 {"resourceVersion", NextVersion()}};
    if (scope != Scope::kGlobal) meta["project"] = project;
    if (scope == Scope::kRegional) meta["region"] = region;
    return meta;
  }

  json StatusFor(const KindDef& def, const json& spec, const json& old) {
    json status = old.is_object() ? old : json::object();
    if (def.special == Special::kInstance) {
      status["state"] = spec.value("stopped", json(false)) == true ? "Stopped" : "Running";
    } else if (def.kind == "VirtualMachine") {
      status["state"] = spec.value("running", json(true)) == false ? "Stopped" : "Running";
    } else if (def.special == Special::kPublicIP) {
      if (!status.contains("address")) {
        uint64_t n = next_address++;
        status["address"] = "198.51.100." + std::to_string(n % 254 + 1);
      }
      status["state"] = "Ready";
    } else if (def.special != Special::kApiKey) {
      status["state"] = "Ready";
    }
    return status;
  }

  // --- visibility -------------------------------------------------------------------------

  static std::string PrincipalOf(const Principal& who) { return "/iam/users/" + who.user_id; }
  static std::string OrgBindings(const std::string& org) {
    return "/iam/v1beta1/organizations/" + org + "/roleBindings";
  }
  static std::string ProjectBindings(const std::string& project) {
    return "/iam/v1beta1/projects/" + project + "/roleBindings";
  }

  bool HasBinding(const std::string& key, const std::string& principal) {
    auto it = collections.find(key);
    if (it == collections.end()) return false;
    for (const auto& [name, item] : it->second) {
      const json& spec = item.envelope["spec"];
      if (spec.value("principal", "") == principal && !spec.value("roles", json::array()).empty()) {
        return true;
      }
    }
    return false;
  }
  bool OrgVisible(const std::string& org, const Principal& who) {
    return HasBinding(OrgBindings(org), PrincipalOf(who));
  }
  // An organization is listed to members and to users bound to one of its projects.
  bool OrgListed(const std::string& org, const Principal& who) {
    if (OrgVisible(org, who)) return true;
    for (const auto& [id, p] : projects) {
      if (p["spec"]["organization"] == org && HasBinding(ProjectBindings(id), PrincipalOf(who))) {
        return true;
      }
    }
    return false;
  }
  bool ProjectVisible(const std::string& project, const Principal& who) {
    auto it = projects.find(project);
    if (it == projects.end()) return false;
    return OrgVisible(it->second["spec"]["organization"].get<std::string>(), who) ||
           HasBinding(ProjectBindings(project), PrincipalOf(who));
  }
  std::optional<HttpResponse> CheckProject(const std::string& project, const Principal& who) {
    if (!projects.contains(project)) return NotFound("project " + project);
    if (!ProjectVisible(project, who)) {
      return ApiError(403, "Forbidden",
                      "user " + who.username + " has no access to project " + project);
    }
    return std::nullopt;
  }

  // --- role bindings ------------------------------------------------------------------------

  json BindingEnvelope(const std::string& name, const std::string& principal, const json& roles) {
    return {{"kind", "RoleBinding"},
            {"apiVersion", "iam/v1beta1"},
            {"metadata", Metadata(Scope::kGlobal, name, "", "", json::object())},
            {"spec", {{"name", name}, {"principal", principal}, {"roles", roles}}},
            {"status", {{"conditions", json::array()}}}};
  }

  void AddRole(const std::string& key, const std::string& principal, const std::string& role,
               const json& resources) {
    Collection& coll = collections[key];
    for (auto& [name, item] : coll) {
      json& spec = item.envelope["spec"];
      if (spec["principal"] != principal) continue;
      json& roles = spec["roles"];
      for (auto& r : roles) {
        if (r["name"] == role) {
          if (resources.empty()) {
            r.erase("resources");
          } else {
            r["resources"] = resources;
          }
          Touch(item.envelope);
          return;
        }
      }
      json entry = {{"name", role}};
      if (!resources.empty()) entry["resources"] = resources;
      roles.push_back(entry);
      Touch(item.envelope);
      return;
    }
    std::string name = "rb-" + Hex(Sha256(principal)).substr(0, 12);
    json entry = {{"name", role}};
    if (!resources.empty()) entry["resources"] = resources;
    coll[name].envelope = BindingEnvelope(name, principal, json::array({entry}));
  }

  void Touch(json& envelope) {
    envelope["metadata"]["generation"] = envelope["metadata"].value("generation", 1) + 1;
    envelope["metadata"]["resourceVersion"] = NextVersion();
  }

  json BindingAnswer(const json& envelope) {
    const json& spec = envelope["spec"];
    std::string principal = spec.value("principal", "");
    std::vector<std::string> parts = Split(principal, '/');
    std::string type = parts.size() >= 3 ? parts[2] : "";
    if (!type.empty() && type.back() == 's') type.pop_back();
    std::string id = parts.size() >= 4 ? parts[3] : "";
    json answer = {{"principalType", type},
                   {"principalID", id},
                   {"roles", spec["roles"]},
                   {"uid", envelope["metadata"]["uid"]},
                   {"resourceVersion", envelope["metadata"]["resourceVersion"]},
                   {"creationTimestamp", envelope["metadata"]["creationTimestamp"]}};
    for (const auto& u : world.users) {
      if (u.Id() == id) answer["displayName"] = u.name;
    }
    return answer;
  }

  HttpResponse RoleBindings(const HttpRequest& req, const std::string& key,
                            const std::vector<std::string>& rest) {
    if (rest.empty()) {
      if (req.method != "GET") return MethodNotAllowed(req);
      return List(req, key, true);
    }
    if (rest.size() != 1) return NotFound("path " + req.Path());
    if (req.method == "POST" && (rest[0] == "assign" || rest[0] == "revoke")) {
      bool assign = rest[0] == "assign";
      json body = json::parse(req.body, nullptr, false);
      if (body.is_discarded()) return BadRequest("the request body is not valid JSON");
      if (!body.is_object()) return BadRequest("the request body must be a JSON object");
      for (const auto& [k, v] : body.items()) {
        if (k != "principal" && k != "role" && !(assign && k == "resources")) {
          return BadRequest("unknown field \"" + k + "\"");
        }
      }
      static const Regex principal_re(R"(/iam/(users|serviceAccounts|groups)/[^/]+)");
      static const Regex role_re(R"(/iam/roles/[^/]+)");
      if (!body.contains("principal") || !body["principal"].is_string() ||
          !principal_re.Match(body["principal"].get<std::string>())) {
        return BadRequest("principal must be of the form /iam/users/<id>");
      }
      if (!body.contains("role") || !body["role"].is_string() ||
          !role_re.Match(body["role"].get<std::string>())) {
        return BadRequest("role must be of the form /iam/roles/<role>");
      }
      json resources = body.value("resources", json::array());
      if (resources.is_null()) resources = json::array();
      if (!resources.is_array()) return BadRequest("resources must be a list of strings");
      for (const auto& r : resources) {
        if (!r.is_string() || r.get_ref<const std::string&>().empty()) {
          return BadRequest("resources must be a list of non-empty strings");
        }
      }
      std::string principal = body["principal"], role = body["role"];
      if (assign) {
        AddRole(key, principal, role, resources);
      } else {
        Collection& coll = collections[key];
        bool removed = false;
        for (auto it = coll.begin(); it != coll.end() && !removed; ++it) {
          json& spec = it->second.envelope["spec"];
          if (spec["principal"] != principal) continue;
          json& roles = spec["roles"];
          for (size_t i = 0; i < roles.size(); ++i) {
            if (roles[i]["name"] == role) {
              roles.erase(i);
              removed = true;
              break;
            }
          }
          if (removed) {
            Touch(it->second.envelope);
            json answer = BindingAnswer(it->second.envelope);
            if (roles.empty()) coll.erase(it);
            return JsonResponse(200, answer);
          }
        }
        return NotFound("role " + role + " of " + principal);
      }
      for (const auto& [name, item] : collections[key]) {
        if (item.envelope["spec"]["principal"] == principal) {
          return JsonResponse(200, BindingAnswer(item.envelope));
        }
      }
      return ApiError(500, "InternalError", "the binding vanished");
    }
    Collection& coll = collections[key];
    auto it = coll.find(rest[0]);
    if (req.method == "GET") {
      if (it == coll.end()) return NotFound("role binding " + rest[0]);
      return JsonResponse(200, it->second.envelope);
    }
    if (req.method == "DELETE") {
      if (it == coll.end()) return NotFound("role binding " + rest[0]);
      json gone = it->second.envelope;
      coll.erase(it);
      return JsonResponse(200, gone);
    }
    return MethodNotAllowed(req);
  }

  // --- generic collections ------------------------------------------------------------------

  HttpResponse List(const HttpRequest& req, const std::string& key, bool selector) {
    std::optional<LabelSelector> sel;
    std::string text;
    if (selector && req.QueryParam("labelSelector", text)) {
      auto parsed = LabelSelector::Parse(text);
      if (!parsed) return BadRequest("invalid label selector: " + parsed.error().Message());
      sel = std::move(*parsed);
    }
    json items = json::array();
    auto it = collections.find(key);
    if (it != collections.end()) {
      for (const auto& [name, item] : it->second) {
        if (!sel || sel->Matches(item.envelope["metadata"]["userLabels"])) {
          items.push_back(item.envelope);
        }
      }
    }
    return JsonResponse(200, {{"items", items}});
  }

  json CatalogEnvelope(const KindDef& def, const CatalogItem& c, const std::string& project) {
    json meta = {{"id", c.id},
                 {"project", project},
                 {"uid", StableUuid(std::string(def.kind) + ":" + c.id)},
                 {"userLabels", json::object()},
                 {"systemLabels", json::object()},
                 {"creationTimestamp", start_time},
                 {"generation", 1}};
    return {{"kind", def.kind},
            {"apiVersion", std::string(def.group) + "/" + std::string(def.version)},
            {"metadata", meta},
            {"spec", json::parse(c.spec_json, nullptr, false)},
            {"status", json::parse(c.status_json, nullptr, false)}};
  }

  void EnsureDefaults(const KindDef& def, const std::string& key, const std::string& project,
                      const std::string& region) {
    if (collections.contains(key)) return;
    Collection& coll = collections[key];
    std::string api_version = std::string(def.group) + "/" + std::string(def.version);
    json spec = def.kind == "Subnet"
                    ? json{{"cidrBlock", "10.0.0.0/24"},
                           {"vpcRef", "/networking/projects/" + project + "/regions/" + region +
                                          "/virtualPrivateClouds/default"}}
                    : json{{"cidrBlock", "10.0.0.0/16"}};
    coll["default"].envelope = {
        {"kind", def.kind},
        {"apiVersion", api_version},
        {"metadata", Metadata(def.scope, "default", project, region, json::object())},
        {"spec", spec},
        {"status", {{"state", "Ready"}}}};
  }

  HttpResponse Kind(const HttpRequest& req, const KindDef& def, const std::string& project,
                    const std::string& region, const std::string& key,
                    const std::vector<std::string>& rest) {
    const std::string api_version = std::string(def.group) + "/" + std::string(def.version);
    const bool catalog = def.special == Special::kModels || def.special == Special::kSharedModels ||
                         def.special == Special::kSizes;
    const bool read_only = catalog || def.special == Special::kReadOnly;
    if (def.special == Special::kReadOnly) EnsureDefaults(def, key, project, region);

    if (catalog) {
      const auto& items = def.special == Special::kModels         ? world.models
                          : def.special == Special::kSharedModels ? world.shared_models
                                                                  : world.sizes;
      if (req.method != "GET") return MethodNotAllowed(req);
      if (rest.empty()) {
        json list = json::array();
        for (const auto& c : items) list.push_back(CatalogEnvelope(def, c, project));
        return JsonResponse(200, {{"items", list}});
      }
      // Catalogue names may hold slashes ("vendor/model"); the client sends them unescaped.
      std::string name;
      for (const auto& s : rest) name += (name.empty() ? "" : "/") + s;
      for (const auto& c : items) {
        if (c.id == name) return JsonResponse(200, CatalogEnvelope(def, c, project));
      }
      return NotFound(std::string(def.kind) + " " + name);
    }

    Collection& coll = collections[key];
    const int write_status = def.special == Special::kInstance ? 202 : 200;

    if (rest.empty()) {
      if (req.method == "GET") return List(req, key, def.selector);
      if (req.method == "POST" && !read_only)
        return Create(req, def, api_version, project, region, coll);
      if (req.method == "PATCH" && def.special == Special::kPublicIP) {
        return Update(req, def, api_version, project, region, coll, "", write_status);
      }
      return MethodNotAllowed(req);
    }
    if (rest.size() == 2 && def.special == Special::kInstance &&
        (rest[1] == "start" || rest[1] == "stop")) {
      if (req.method != "POST") return MethodNotAllowed(req);
      if (!req.body.empty()) return BadRequest("start and stop take no body");
      auto it = coll.find(rest[0]);
      if (it == coll.end()) return NotFound("Instance " + rest[0]);
      json& env = it->second.envelope;
      env["spec"]["stopped"] = rest[1] == "stop";
      env["status"] = StatusFor(def, env["spec"], env["status"]);
      Touch(env);
      return JsonResponse(202, env);
    }
    if (rest.size() != 1) return NotFound("path " + req.Path());
    const std::string& name = rest[0];
    auto it = coll.find(name);
    if (req.method == "GET") {
      if (it == coll.end()) return NotFound(std::string(def.kind) + " " + name);
      return JsonResponse(200, it->second.envelope);
    }
    if (read_only || def.special == Special::kApiKey) {
      if (req.method == "DELETE" && def.special == Special::kApiKey) {
        if (it == coll.end()) return NotFound("APIKey " + name);
        coll.erase(it);
        HttpResponse res;
        res.status = 204;
        return res;
      }
      return MethodNotAllowed(req);
    }
    if (it != coll.end() && it->second.pending_deletion && req.method == "PATCH") {
      return ApiError(409, "Conflict", "bucket " + name + " is pending deletion");
    }
    if (req.method == "PATCH" && def.special != Special::kPublicIP) {
      return Update(req, def, api_version, project, region, coll, name, write_status);
    }
    if (req.method == "DELETE") {
      if (it == coll.end()) return NotFound(std::string(def.kind) + " " + name);
      // A bucket that still holds objects stays until the object side has emptied it.
      if (def.kind == "Bucket" && bucket_has_content &&
          bucket_has_content(it->second.envelope["metadata"].value("uid", ""))) {
        it->second.pending_deletion = true;
        it->second.envelope["status"]["state"] = "Deleting";
        Touch(it->second.envelope);
        return JsonResponse(write_status, it->second.envelope);
      }
      json gone = it->second.envelope;
      coll.erase(it);
      gone["status"]["state"] = "Deleting";
      return JsonResponse(write_status, gone);
    }
    return MethodNotAllowed(req);
  }

  HttpResponse Create(const HttpRequest& req, const KindDef& def, const std::string& api_version,
                      const std::string& project, const std::string& region, Collection& coll) {
    Envelope env;
    if (auto bad =
            ParseEnvelope(req.body, def.kind, api_version, def.scope, project, region, env)) {
      return *bad;
    }
    if (coll.contains(env.id)) {
      return ApiError(409, "AlreadyExists",
                      std::string(def.kind) + " " + env.id + " already exists");
    }
    json spec = env.spec.is_null() ? json::object() : env.spec;
    if (def.special == Special::kApiKey && spec.contains("expiryTimestamp")) {
      const json& t = spec["expiryTimestamp"];
      if (!t.is_string() || !IsRfc3339(t.get<std::string>())) {
        return BadRequest("spec.expiryTimestamp must be an RFC 3339 time");
      }
    }
    Item item;
    item.envelope = {
        {"kind", def.kind},
        {"apiVersion", api_version},
        {"metadata", Metadata(def.scope, env.id, project, region, LabelsFrom(env.labels))},
        {"spec", spec}};
    item.envelope["status"] = StatusFor(def, spec, json::object());
    if (def.kind == "PermissionSet") item.envelope["status"] = {{"conditions", json::array()}};
    int status = 201;
    json answer = item.envelope;
    if (def.special == Special::kServiceAccount) {
      item.access_key = "TVAK" + RandomUpperHex(8);
      item.secret_key = Base64(RandomBytes(30));
    } else if (def.special == Special::kApiKey) {
      status = 200;
      // The token is shown in this answer only; the store keeps no copy of it.
      answer["status"]["token"] = "tvk_" + RandomToken(32);
      item.envelope["status"]["state"] = "Active";
      answer["status"]["state"] = "Active";
    } else if (def.special == Special::kInstance) {
      status = 202;
    }
    coll.emplace(env.id, std::move(item));
    return JsonResponse(status, answer);
  }

  HttpResponse Update(const HttpRequest& req, const KindDef& def, const std::string& api_version,
                      const std::string& project, const std::string& region, Collection& coll,
                      const std::string& path_name, int status) {
    Envelope env;
    if (auto bad =
            ParseEnvelope(req.body, def.kind, api_version, def.scope, project, region, env)) {
      return *bad;
    }
    if (!path_name.empty() && env.id != path_name) {
      return BadRequest("metadata.id \"" + env.id + "\" does not match the path");
    }
    auto it = coll.find(env.id);
    if (it == coll.end()) return NotFound(std::string(def.kind) + " " + env.id);
    return ApplyUpdate(it->second.envelope, env, def, status);
  }

  HttpResponse ApplyUpdate(json& stored, const Envelope& env, const KindDef& def, int status) {
    json& meta = stored["metadata"];
    if (!env.resource_version.empty() && env.resource_version != meta["resourceVersion"]) {
      return ApiError(409, "Conflict",
                      "the resource was changed since version " + env.resource_version);
    }
    // A label map replaces the labels (null entries drop out); an absent or empty map leaves
    // them alone, which is how updates that are not about labels are sent.
    if (env.labels.is_object() && !env.labels.empty()) meta["userLabels"] = LabelsFrom(env.labels);
    json spec = stored["spec"];
    MergeSpec(spec, env.spec, def.replaced);
    if (spec != stored["spec"]) {
      meta["generation"] = meta.value("generation", 1) + 1;
      stored["spec"] = spec;
    }
    // IAM records keep their conditions-only status.
    if (stored.contains("status") && def.group != "iam") {
      stored["status"] = StatusFor(def, stored["spec"], stored["status"]);
    }
    meta["resourceVersion"] = NextVersion();
    return JsonResponse(status, stored);
  }

  HttpResponse Secret(const HttpRequest& req, const std::string& project, const std::string& region,
                      const std::vector<std::string>& rest) {
    if (rest.size() != 1) return MethodNotAllowed(req);
    if (req.method != "GET") return MethodNotAllowed(req);
    std::string key =
        "/storage/v1/projects/" + project + "/regions/" + region + "/bucketServiceAccounts";
    auto cit = collections.find(key);
    if (cit == collections.end() || !cit->second.contains(rest[0])) {
      return NotFound("BucketServiceAccount " + rest[0]);
    }
    const Item& sa = cit->second.at(rest[0]);
    const json& sam = sa.envelope["metadata"];
    json meta = {{"id", rest[0]},
                 {"uid", StableUuid("secret:" + sam["uid"].get<std::string>())},
                 {"userLabels", json::object()},
                 {"systemLabels", json::object()},
                 {"creationTimestamp", sam["creationTimestamp"]},
                 {"generation", 1},
                 {"project", project},
                 {"region", region},
                 {"resourceVersion", sam["resourceVersion"]}};
    json body = {{"kind", "BucketServiceAccountSecret"},
                 {"apiVersion", "storage/v1"},
                 {"metadata", meta},
                 {"spec", {{"bucketServiceAccountRef", rest[0]}}},
                 {"status", {{"state", "Ready"}}},
                 {"data", {{"accessKeyId", sa.access_key}, {"secretAccessKey", sa.secret_key}}}};
    return JsonResponse(200, body);
  }

  // --- IAM organizations and projects -------------------------------------------------------

  HttpResponse Iam(const HttpRequest& req, const Principal& who,
                   const std::vector<std::string>& s) {
    // s: the segments after /iam/v1beta1
    if (s.empty()) return NotFound("path " + req.Path());
    if (s[0] == "organizations") {
      if (s.size() == 1) {
        if (req.method != "GET") return MethodNotAllowed(req);
        json items = json::array();
        for (const auto& [id, env] : organizations) {
          if (OrgListed(id, who)) items.push_back(env);
        }
        return JsonResponse(200, {{"items", items}});
      }
      const std::string& org = s[1];
      if (!organizations.contains(org)) return NotFound("organization " + org);
      if (!OrgListed(org, who)) {
        return ApiError(403, "Forbidden",
                        "user " + who.username + " has no access to organization " + org);
      }
      if (s.size() == 2) {
        if (req.method != "GET") return MethodNotAllowed(req);
        return JsonResponse(200, organizations[org]);
      }
      if (!OrgVisible(org, who)) {
        return ApiError(403, "Forbidden",
                        "user " + who.username + " is not a member of organization " + org);
      }
      if (s[2] == "roleBindings") {
        return RoleBindings(req, OrgBindings(org), {s.begin() + 3, s.end()});
      }
      return NotFound("path " + req.Path());
    }
    if (s[0] != "projects") return NotFound("path " + req.Path());
    if (s.size() == 1) {
      if (req.method == "GET") {
        json items = json::array();
        for (const auto& [id, env] : projects) {
          if (ProjectVisible(id, who)) items.push_back(env);
        }
        return JsonResponse(200, {{"items", items}});
      }
      if (req.method == "POST") return CreateProject(req, who);
      return MethodNotAllowed(req);
    }
    const std::string& project = s[1];
    if (auto denied = CheckProject(project, who)) return *denied;
    if (s.size() == 2) {
      json& stored = projects[project];
      if (req.method == "GET") return JsonResponse(200, stored);
      if (req.method == "DELETE") {
        json gone = stored;
        DeleteProject(project);
        return JsonResponse(200, gone);
      }
      if (req.method == "PATCH") {
        Envelope env;
        if (auto bad = ParseProject(req.body, env)) return *bad;
        if (env.id != project)
          return BadRequest("metadata.id \"" + env.id + "\" does not match the path");
        std::string org = env.spec.value("organization", "");
        if (!org.empty() && org != stored["spec"]["organization"]) {
          return BadRequest("spec.organization cannot be changed");
        }
        static const KindDef project_def{"iam",          "v1beta1",      "projects", "Project",
                                         Scope::kGlobal, Special::kNone, false,      ""};
        return ApplyUpdate(stored, env, project_def, 200);
      }
      return MethodNotAllowed(req);
    }
    std::vector<std::string> rest(s.begin() + 3, s.end());
    if (s[2] == "roleBindings") return RoleBindings(req, ProjectBindings(project), rest);
    const KindDef* def = FindKind("iam", "v1beta1", s[2], Scope::kProject);
    if (!def) return NotFound("path " + req.Path());
    return Kind(req, *def, project, "", "/iam/v1beta1/projects/" + project + "/" + s[2], rest);
  }

  std::optional<HttpResponse> ParseProject(const std::string& body, Envelope& env) {
    if (auto bad = ParseEnvelope(body, "Project", "iam/v1beta1", Scope::kGlobal, "", "", env)) {
      return bad;
    }
    if (env.spec.is_null()) env.spec = json::object();
    for (const auto& [k, v] : env.spec.items()) {
      if (k != "name" && k != "organization") return BadRequest("unknown field \"spec." + k + "\"");
      if (!v.is_string() && !v.is_null()) return BadRequest("spec." + k + " must be a string");
    }
    // A null member says as much as an absent one.
    for (const char* k : {"name", "organization"}) {
      if (env.spec.contains(k) && env.spec[k].is_null()) env.spec.erase(k);
    }
    return std::nullopt;
  }

  HttpResponse CreateProject(const HttpRequest& req, const Principal& who) {
    Envelope env;
    if (auto bad = ParseProject(req.body, env)) return *bad;
    std::string org = env.spec.value("organization", "");
    if (org.empty()) return BadRequest("spec.organization is required");
    if (!organizations.contains(org)) return NotFound("organization " + org);
    if (!OrgVisible(org, who)) {
      return ApiError(403, "Forbidden",
                      "user " + who.username + " cannot create projects in organization " + org);
    }
    if (projects.contains(env.id)) {
      return ApiError(409, "AlreadyExists", "Project " + env.id + " already exists");
    }
    std::string name = env.spec.value("name", "");
    projects[env.id] =
        ProjectEnvelope(env.id, name.empty() ? env.id : name, org, LabelsFrom(env.labels));
    return JsonResponse(201, projects[env.id]);
  }

  json ProjectEnvelope(const std::string& id, const std::string& name, const std::string& org,
                       json labels) {
    return {{"kind", "Project"},
            {"apiVersion", "iam/v1beta1"},
            {"metadata", Metadata(Scope::kGlobal, id, "", "", std::move(labels))},
            {"spec", {{"name", name}, {"organization", org}}},
            {"status", {{"conditions", json::array()}}}};
  }

  void DeleteProject(const std::string& project) {
    projects.erase(project);
    std::erase_if(collections, [&](const auto& kv) {
      std::vector<std::string> parts = Split(kv.first, '/');
      return parts.size() > 4 && parts[3] == "projects" && parts[4] == project;
    });
  }
};

Api::Api(const World& world) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.world = world;
  for (const auto& org : world.organizations) {
    s.organizations[org.id] = {
        {"kind", "Organization"},
        {"apiVersion", "iam/v1beta1"},
        {"metadata", s.Metadata(Scope::kGlobal, org.id, "", "", json::object())},
        {"spec", {{"name", org.name}}}};
    for (const auto& member : org.members) {
      if (const User* u = world.FindUser(member)) {
        s.AddRole(State::OrgBindings(org.id), "/iam/users/" + u->Id(),
                  "/iam/roles/organizationAdmin", json::array());
      }
    }
  }
  for (const auto& p : world.projects) {
    s.projects[p.id] = s.ProjectEnvelope(p.id, p.name, p.organization, json::object());
    for (const auto& member : p.members) {
      if (const User* u = world.FindUser(member)) {
        s.AddRole(State::ProjectBindings(p.id), "/iam/users/" + u->Id(), "/iam/roles/projectAdmin",
                  json::array());
      }
    }
  }
}

Api::~Api() = default;

std::optional<BucketRecord> Api::FindBucket(const std::string& project, const std::string& region,
                                            const std::string& name) {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  auto c = s.collections.find(State::BucketsKey(project, region));
  if (c == s.collections.end()) return std::nullopt;
  auto it = c->second.find(name);
  if (it == c->second.end()) return std::nullopt;
  return State::BucketOf(name, it->second);
}

std::vector<BucketRecord> Api::Buckets(const std::string& project, const std::string& region) {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  std::vector<BucketRecord> out;
  auto c = s.collections.find(State::BucketsKey(project, region));
  if (c == s.collections.end()) return out;
  for (const auto& [name, item] : c->second) out.push_back(State::BucketOf(name, item));
  return out;
}

int Api::ProjectAccess(const std::string& project, const Principal& who) {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  if (!s.projects.contains(project)) return 404;
  return s.ProjectVisible(project, who) ? 0 : 403;
}

void Api::SetBucketContentCheck(std::function<bool(const std::string& uid)> check) {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  s.bucket_has_content = std::move(check);
}

void Api::BucketEmptied(const std::string& project, const std::string& region,
                        const std::string& name) {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  auto c = s.collections.find(State::BucketsKey(project, region));
  if (c == s.collections.end()) return;
  auto it = c->second.find(name);
  if (it == c->second.end() || !it->second.pending_deletion) return;
  if (s.bucket_has_content &&
      s.bucket_has_content(it->second.envelope["metadata"].value("uid", ""))) {
    return;
  }
  c->second.erase(it);
}

HttpResponse Api::Handle(const HttpRequest& req, const Principal& who) {
  const auto& seg = req.segments;
  if (seg.size() < 2) return NotFound("path " + req.Path());
  bool known = false;
  for (const auto& gv : kKnownVersions) known = known || (gv[0] == seg[0] && gv[1] == seg[1]);
  if (!known) return NotFound("API " + seg[0] + "/" + seg[1]);
  for (const auto& s : seg) {
    if (s.empty()) return NotFound("path " + req.Path());
  }

  State& s = *state_;
  std::lock_guard lock(s.mu);
  if (seg[0] == "iam") return s.Iam(req, who, {seg.begin() + 2, seg.end()});

  if (seg.size() < 5 || seg[2] != "projects") return NotFound("path " + req.Path());
  const std::string& project = seg[3];
  if (auto denied = s.CheckProject(project, who)) return *denied;

  std::string region;
  size_t coll_at = 4;
  Scope scope = Scope::kProject;
  if (seg[4] == "regions") {
    if (seg.size() < 7) return NotFound("path " + req.Path());
    region = seg[5];
    bool known_region = false;
    for (const auto& r : s.world.regions) known_region = known_region || r == region;
    if (!known_region) return NotFound("region " + region);
    coll_at = 6;
    scope = Scope::kRegional;
  }
  const std::string& collection = seg[coll_at];
  std::vector<std::string> rest(seg.begin() + long(coll_at) + 1, seg.end());
  if (seg[0] == "storage" && scope == Scope::kRegional &&
      collection == "bucketServiceAccountSecrets") {
    return s.Secret(req, project, region, rest);
  }
  const KindDef* def = FindKind(seg[0], seg[1], collection, scope);
  if (!def) return NotFound("path " + req.Path());
  std::string key = "/" + seg[0] + "/" + seg[1] + "/projects/" + project +
                    (scope == Scope::kRegional ? "/regions/" + region : "") + "/" + collection;
  return s.Kind(req, *def, project, region, key, rest);
}

}  // namespace talvo::emulator
