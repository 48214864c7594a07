// The generic collections of the REST API (list, get, create, update, delete, as the kind's
// hooks shape them) and the entry of every request.
#include "emulator/api.h"

#include "emulator/api_state.h"
#include "emulator/selector.h"
#include "emulator/util.h"

namespace talvo::emulator {

// Builds the same key that Handle composes for the storage group's regional "buckets" collection,
// so the bucket accessors read what REST requests write. For project p1 and region r1 it gives
// "/storage/v1/projects/p1/regions/r1/buckets".
std::string ApiState::BucketsKey(const std::string& project, const std::string& region) {
  return "/storage/v1/projects/" + project + "/regions/" + region + "/buckets";
}

// The uid and the creation time fall back to "" when metadata lacks them, and pending_deletion
// comes from the item rather than from the JSON.
BucketRecord ApiState::BucketOf(const std::string& name, const Item& item) {
  const json& meta = item.envelope["metadata"];
  const json& spec = item.envelope["spec"];
  BucketRecord r;
  r.name = name;
  r.uid = meta.value("uid", "");
  r.created = meta.value("creationTimestamp", "");
  // A retention mode is taken only when it is a string, so a number or null under that key leaves
  // it "".
  if (spec.is_object() && spec.contains("objectRetentionMode") &&
      spec["objectRetentionMode"].is_string()) {
    r.retention_mode = spec["objectRetentionMode"].get<std::string>();
  }
  r.pending_deletion = item.pending_deletion;
  return r;
}

// Each call draws a random uid and the next resource version and starts generation at 1. A global
// resource gets neither project nor region, a project one gets only the project, and a regional
// one gets both. Labels that are not an object become an empty map.
json ApiState::Metadata(Scope scope, const std::string& id, const std::string& project,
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

// A missing generation counts as 1, so it becomes 2. The new resource version makes an update that
// carries the old one fail in ApplyUpdate.
void ApiState::Touch(json& envelope) {
  envelope["metadata"]["generation"] = envelope["metadata"].value("generation", 1) + 1;
  envelope["metadata"]["resourceVersion"] = NextVersion();
}

// A key with no collection yet answers an empty list rather than 404. labelSelector is honored
// only when the caller passes selector as true. A selector that does not parse fails the request
// with 400 before anything is read.
HttpResponse ApiState::List(const HttpRequest& req, const std::string& key, bool selector) {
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

// Catalogue entries are built on each request and never stored. The uid is derived from the kind
// and the id, so it stays the same across calls. The creation time is the emulator's start time,
// and no resource version is set.
json ApiState::CatalogEnvelope(const KindDef& def, const CatalogItem& c,
                               const std::string& project) {
  json meta = {{"id", c.id},
               {"project", project},
               {"uid", StableUuid(std::string(def.kind) + ":" + c.id)},
               {"userLabels", json::object()},
               {"systemLabels", json::object()},
               {"creationTimestamp", start_time},
               {"generation", 1}};
  return {{"kind", def.kind},
          {"apiVersion", def.ApiVersion()},
          {"metadata", meta},
          {"spec", json::parse(c.spec_json, nullptr, false)},
          {"status", json::parse(c.status_json, nullptr, false)}};
}

HttpResponse ApiState::Catalog(const HttpRequest& req, const KindDef& def,
                               const std::string& project, const std::vector<std::string>& rest) {
  // The kind's hook names which World member holds its catalogue.
  const auto& items = world.*(def.hooks->catalog);
  if (req.method != "GET") return MethodNotAllowed(req);
  if (rest.empty()) {
    json list = json::array();
    for (const auto& c : items) list.push_back(CatalogEnvelope(def, c, project));
    return JsonResponse(200, {{"items", list}});
  }
  // Catalogue names may hold slashes ("vendor/model"); the client sends them unescaped.
  std::string name;
  // Rejoins the segments after the collection: rest ["vendor", "model"] gives "vendor/model",
  // which must equal a catalogue id exactly.
  for (const auto& s : rest) name += (name.empty() ? "" : "/") + s;
  for (const auto& c : items) {
    if (c.id == name) return JsonResponse(200, CatalogEnvelope(def, c, project));
  }
  return NotFound(std::string(def.kind) + " " + name);
}

// The check is on the collection's presence, so a "default" that has been deleted is not seeded
// again while its collection exists, even when it is empty.
void ApiState::EnsureDefaults(const KindDef& def, const std::string& key,
                              const std::string& project, const std::string& region) {
  if (collections.contains(key)) return;
  collections[key]["default"].envelope = {
      {"kind", def.kind},
      {"apiVersion", def.ApiVersion()},
      {"metadata", Metadata(def.scope, "default", project, region, json::object())},
      {"spec", def.hooks->default_spec(project, region)},
      {"status", {{"state", "Ready"}}}};
}

// Order matters here. Catalogue kinds bypass the store. Defaults are seeded before the collection
// is read, so the first list already shows them. An action hook may claim a deeper path before the
// one-name rules apply. collections[key] creates an empty collection for a new key.
HttpResponse ApiState::Kind(const HttpRequest& req, const KindDef& def, const std::string& project,
                            const std::string& region, const std::string& key,
                            const std::vector<std::string>& rest) {
  const Hooks& hooks = *def.hooks;
  if (hooks.catalog) return Catalog(req, def, project, rest);
  if (hooks.default_spec) EnsureDefaults(def, key, project, region);
  Collection& coll = collections[key];
  if (rest.empty()) {
    if (req.method == "GET") return List(req, key, def.selector);
    return OnCollection(req, def, project, region, coll);
  }
  // The hook returns a response to take over the request, or nothing to let normal item handling
  // go on.
  if (hooks.action) {
    if (auto done = hooks.action(*this, def, coll, rest, req)) return *done;
  }
  if (rest.size() != 1) return NotFound("path " + req.Path());
  const std::string& name = rest[0];
  auto it = coll.find(name);
  if (req.method == "GET") {
    if (it == coll.end()) return NotFound(std::string(def.kind) + " " + name);
    return JsonResponse(200, it->second.envelope);
  }
  if (def.ReadOnly()) return MethodNotAllowed(req);
  if (req.method == "DELETE") {
    if (it == coll.end()) return NotFound(std::string(def.kind) + " " + name);
    // Removal is left to the kind's hook, which gets the iterator and the kind's write status.
    return hooks.remove(*this, coll, it, hooks.write_status);
  }
  // Item PATCH is allowed only for mutable kinds that are not updated on the collection path. An
  // item pending deletion is refused with 409 before the body is parsed. An unknown name reaches
  // Update, which answers 404.
  if (req.method == "PATCH" && !hooks.immutable && !hooks.update_on_collection) {
    if (it != coll.end() && it->second.pending_deletion) {
      return ApiError(409, "Conflict", "bucket " + name + " is pending deletion");
    }
    return Update(req, def, project, region, coll, name, hooks.write_status);
  }
  return MethodNotAllowed(req);
}

// Writes on the collection path: a create, or the update of a kind updated there.
HttpResponse ApiState::OnCollection(const HttpRequest& req, const KindDef& def,
                                    const std::string& project, const std::string& region,
                                    Collection& coll) {
  // PATCH here serves only kinds flagged update_on_collection, and passes an empty path name so
  // the id comes from the body alone.
  if (req.method == "POST" && !def.ReadOnly()) return Create(req, def, project, region, coll);
  if (req.method == "PATCH" && def.hooks->update_on_collection) {
    return Update(req, def, project, region, coll, "", def.hooks->write_status);
  }
  return MethodNotAllowed(req);
}

// Every check runs before anything is stored, so a rejected request leaves the collection
// untouched. The checks are the envelope, then a duplicate id (409), then the kind's spec check.
HttpResponse ApiState::Create(const HttpRequest& req, const KindDef& def,
                              const std::string& project, const std::string& region,
                              Collection& coll) {
  const Hooks& hooks = *def.hooks;
  Envelope env;
  if (auto bad =
          ParseEnvelope(req.body, def.kind, def.ApiVersion(), def.scope, project, region, env)) {
    return *bad;
  }
  if (coll.contains(env.id)) {
    return ApiError(409, "AlreadyExists", std::string(def.kind) + " " + env.id + " already exists");
  }
  // A body without a spec stores an empty object, so hooks and later merges see an object.
  json spec = env.spec.is_null() ? json::object() : env.spec;
  if (hooks.check) {
    if (auto bad = hooks.check(spec)) return *bad;
  }
  Item item;
  item.envelope = {
      {"kind", def.kind},
      {"apiVersion", def.ApiVersion()},
      {"metadata", Metadata(def.scope, env.id, project, region, LabelsFrom(env.labels))},
      {"spec", spec}};
  item.envelope["status"] = hooks.status(*this, spec, json::object());
  // The copy is taken before the created hook runs, so the hook can make the response differ from
  // the stored item.
  json answer = item.envelope;
  if (hooks.created) hooks.created(item, answer);
  coll.emplace(env.id, std::move(item));
  return JsonResponse(hooks.create_status, answer);
}

HttpResponse ApiState::Update(const HttpRequest& req, const KindDef& def,
                              const std::string& project, const std::string& region,
                              Collection& coll, const std::string& path_name, int status) {
  Envelope env;
  if (auto bad =
          ParseEnvelope(req.body, def.kind, def.ApiVersion(), def.scope, project, region, env)) {
    return *bad;
  }
  // On the item path, the body's id must equal the path name. From the collection path, the empty
  // name accepts any id.
  if (!path_name.empty() && env.id != path_name) {
    return BadRequest("metadata.id \"" + env.id + "\" does not match the path");
  }
  auto it = coll.find(env.id);
  if (it == coll.end()) return NotFound(std::string(def.kind) + " " + env.id);
  return ApplyUpdate(it->second.envelope, env, def, status);
}

// A resource version in the body must equal the stored one, or the update gets 409; an update
// without one is always taken. Generation rises only when the merged spec differs, but the version
// rises on every accepted update. So a label-only change at generation 3 stays at 3 with a new
// version.
HttpResponse ApiState::ApplyUpdate(json& stored, const Envelope& env, const KindDef& def,
                                   int status) {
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
  // Status is recomputed from the new spec only for envelopes that already carry one.
  if (stored.contains("status")) {
    stored["status"] = def.hooks->status(*this, stored["spec"], stored["status"]);
  }
  meta["resourceVersion"] = NextVersion();
  return JsonResponse(status, stored);
}

// The secret exists exactly when a service account of that name exists in the same project and
// region. Its uid is derived from the account's uid and its version mirrors the account's, so the
// two change version together. The keys come from the Item fields.
HttpResponse ApiState::Secret(const HttpRequest& req, const std::string& project,
                              const std::string& region, const std::vector<std::string>& rest) {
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

// Seeds one envelope per organization and per project. Each member that FindUser resolves gets an
// organizationAdmin or projectAdmin binding; unresolved members get none. No lock is taken because
// the state is not yet reachable by anyone else.
Api::Api(const World& world) : state_(std::make_unique<ApiState>()) {
  ApiState& s = *state_;
  s.world = world;
  for (const auto& org : world.organizations) {
    s.organizations[org.id] = {
        {"kind", "Organization"},
        {"apiVersion", "iam/v1beta1"},
        {"metadata", s.Metadata(Scope::kGlobal, org.id, "", "", json::object())},
        {"spec", {{"name", org.name}}}};
    for (const auto& member : org.members) {
      if (const User* u = world.FindUser(member)) {
        s.AddRole(ApiState::OrgBindings(org.id), "/iam/users/" + u->Id(),
                  "/iam/roles/organizationAdmin", json::array());
      }
    }
  }
  for (const auto& p : world.projects) {
    s.projects[p.id] = s.ProjectEnvelope(p.id, p.name, p.organization, json::object());
    for (const auto& member : p.members) {
      if (const User* u = world.FindUser(member)) {
        s.AddRole(ApiState::ProjectBindings(p.id), "/iam/users/" + u->Id(),
                  "/iam/roles/projectAdmin", json::array());
      }
    }
  }
}

Api::~Api() = default;

// The public accessors take the same mutex that Handle holds for a whole request, so they never
// see a request half applied.
std::optional<BucketRecord> Api::FindBucket(const std::string& project, const std::string& region,
                                            const std::string& name) {
  ApiState& s = *state_;
  std::lock_guard lock(s.mu);
  auto c = s.collections.find(ApiState::BucketsKey(project, region));
  if (c == s.collections.end()) return std::nullopt;
  auto it = c->second.find(name);
  if (it == c->second.end()) return std::nullopt;
  return ApiState::BucketOf(name, it->second);
}

std::vector<BucketRecord> Api::Buckets(const std::string& project, const std::string& region) {
  ApiState& s = *state_;
  std::lock_guard lock(s.mu);
  std::vector<BucketRecord> out;
  auto c = s.collections.find(ApiState::BucketsKey(project, region));
  if (c == s.collections.end()) return out;
  for (const auto& [name, item] : c->second) out.push_back(ApiState::BucketOf(name, item));
  return out;
}

int Api::ProjectAccess(const std::string& project, const Principal& who) {
  ApiState& s = *state_;
  std::lock_guard lock(s.mu);
  if (!s.projects.contains(project)) return 404;
  return s.ProjectVisible(project, who) ? 0 : 403;
}

void Api::SetBucketContentCheck(std::function<bool(const std::string& uid)> check) {
  ApiState& s = *state_;
  std::lock_guard lock(s.mu);
  s.bucket_has_content = std::move(check);
}

// A bucket is removed only if it is pending deletion and the content check, when one is set,
// reports no content for its uid. Without a check, any pending bucket goes.
void Api::BucketEmptied(const std::string& project, const std::string& region,
                        const std::string& name) {
  ApiState& s = *state_;
  std::lock_guard lock(s.mu);
  auto c = s.collections.find(ApiState::BucketsKey(project, region));
  if (c == s.collections.end()) return;
  auto it = c->second.find(name);
  if (it == c->second.end() || !it->second.pending_deletion) return;
  if (s.bucket_has_content &&
      s.bucket_has_content(it->second.envelope["metadata"].value("uid", ""))) {
    return;
  }
  c->second.erase(it);
}

// Take "storage/v1/projects/p1/regions/r1/buckets/b1": the collection is seg[6] "buckets", rest is
// ["b1"], and the key is "/storage/v1/projects/p1/regions/r1/buckets". Without "regions", the
// collection is seg[4] and the scope is project.
HttpResponse Api::Handle(const HttpRequest& req, const Principal& who) {
  const auto& seg = req.segments;
  if (seg.size() < 2) return NotFound("path " + req.Path());
  if (!KnownVersion(seg[0], seg[1])) return NotFound("API " + seg[0] + "/" + seg[1]);
  for (const auto& s : seg) {
    if (s.empty()) return NotFound("path " + req.Path());
  }

  ApiState& s = *state_;
  std::lock_guard lock(s.mu);
  // The iam group gets the segments after its version, such as ["organizations", "o1"], and
  // applies its own visibility rules.
  if (seg[0] == "iam") return s.Iam(req, who, {seg.begin() + 2, seg.end()});

  if (seg.size() < 5 || seg[2] != "projects") return NotFound("path " + req.Path());
  const std::string& project = seg[3];
  // Project access is decided before the region or collection is looked at.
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
  // Secrets are handled before the kind table because they are derived from service accounts and
  // have no store of their own.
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
