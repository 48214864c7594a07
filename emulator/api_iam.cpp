// Organizations, projects and role bindings: who sees what follows the bindings of a user in an
// organization or in a project.
#include <algorithm>

#include "emulator/api_state.h"
#include "emulator/util.h"

namespace talvo::emulator {

namespace {

// This is the principal string that bindings store for the calling user.
std::string PrincipalOf(const Principal& who) { return "/iam/users/" + who.user_id; }

HttpResponse NoAccess(const Principal& who, const std::string& what) {
  return ApiError(403, "Forbidden", "user " + who.username + " " + what);
}

}  // namespace

// --- visibility ---------------------------------------------------------------------------

std::string ApiState::OrgBindings(const std::string& org) {
  return "/iam/v1beta1/organizations/" + org + "/roleBindings";
}

std::string ApiState::ProjectBindings(const std::string& project) {
  return "/iam/v1beta1/projects/" + project + "/roleBindings";
}

// A binding counts only when it names the principal and still holds at least one role.
bool ApiState::HasBinding(const std::string& key, const std::string& principal) {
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

// Only a binding in the organization's own collection makes a user a member; bindings in its
// projects do not.
bool ApiState::OrgVisible(const std::string& org, const Principal& who) {
  return HasBinding(OrgBindings(org), PrincipalOf(who));
}

// An organization is listed to members and to users bound to one of its projects.
bool ApiState::OrgListed(const std::string& org, const Principal& who) {
  // Listing and reading an organization is also open to users bound only to one of its projects.
  if (OrgVisible(org, who)) return true;
  for (const auto& [id, p] : projects) {
    if (p["spec"]["organization"] == org && HasBinding(ProjectBindings(id), PrincipalOf(who))) {
      return true;
    }
  }
  return false;
}

// A binding on the organization covers every project in it; otherwise the project needs its own
// binding. Unknown projects are never visible.
bool ApiState::ProjectVisible(const std::string& project, const Principal& who) {
  auto it = projects.find(project);
  if (it == projects.end()) return false;
  return OrgVisible(it->second["spec"]["organization"].get<std::string>(), who) ||
         HasBinding(ProjectBindings(project), PrincipalOf(who));
}

std::optional<HttpResponse> ApiState::CheckProject(const std::string& project,
                                                   const Principal& who) {
  // Existence is tested first, so an unknown project gives 404 and a hidden one gives 403.
  if (!projects.contains(project)) return NotFound("project " + project);
  if (!ProjectVisible(project, who)) return NoAccess(who, "has no access to project " + project);
  return std::nullopt;
}

// --- role bindings ------------------------------------------------------------------------

json ApiState::BindingEnvelope(const std::string& name, const std::string& principal,
                               const json& roles) {
  return {{"kind", "RoleBinding"},
          {"apiVersion", "iam/v1beta1"},
          {"metadata", Metadata(Scope::kGlobal, name, "", "", json::object())},
          {"spec", {{"name", name}, {"principal", principal}, {"roles", roles}}},
          {"status", {{"conditions", json::array()}}}};
}

// Roles go into the first binding that names the principal, and a new binding is made only when
// none does. A role not yet held is appended. A held role with empty resources loses its resources
// member, and otherwise its resources are replaced. Touch then bumps generation and version.
void ApiState::AddRole(const std::string& key, const std::string& principal,
                       const std::string& role, const json& resources) {
  Collection& coll = collections[key];
  json entry = {{"name", role}};
  if (!resources.empty()) entry["resources"] = resources;
  for (auto& [name, item] : coll) {
    json& spec = item.envelope["spec"];
    if (spec["principal"] != principal) continue;
    json& roles = spec["roles"];
    auto held =
        std::find_if(roles.begin(), roles.end(), [&](const json& r) { return r["name"] == role; });
    if (held == roles.end()) {
      roles.push_back(entry);
    } else if (resources.empty()) {
      held->erase("resources");
    } else {
      (*held)["resources"] = resources;
    }
    Touch(item.envelope);
    return;
  }
  // The name is derived from the principal, so the same principal gets the same binding name in
  // every collection.
  std::string name = "rb-" + Hex(Sha256(principal)).substr(0, 12);
  coll[name].envelope = BindingEnvelope(name, principal, json::array({entry}));
}

// Principal "/iam/users/u1" splits into ["", "iam", "users", "u1"], giving type "user" and id
// "u1"; "serviceAccounts" becomes "serviceAccount". A shorter principal leaves both fields empty.
// displayName is added when a world user has that id.
json ApiState::BindingAnswer(const json& envelope) {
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

// POST .../roleBindings/assign or /revoke: {"principal", "role"} (and "resources" to assign).
HttpResponse ApiState::AssignOrRevoke(const HttpRequest& req, const std::string& key, bool assign) {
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
  // Absent or null resources become an empty list, so assigning a held role without resources
  // removes its restriction in AddRole.
  json resources = body.value("resources", json::array());
  if (resources.is_null()) resources = json::array();
  if (!resources.is_array()) return BadRequest("resources must be a list of strings");
  for (const auto& r : resources) {
    if (!r.is_string() || r.get_ref<const std::string&>().empty()) {
      return BadRequest("resources must be a list of non-empty strings");
    }
  }
  std::string principal = body["principal"], role = body["role"];
  Collection& coll = collections[key];
  // AddRole returns nothing, so the binding is found again by principal to build the answer.
  if (assign) {
    AddRole(key, principal, role, resources);
    for (const auto& [name, item] : coll) {
      if (item.envelope["spec"]["principal"] == principal) {
        return JsonResponse(200, BindingAnswer(item.envelope));
      }
    }
    return ApiError(500, "InternalError", "the binding vanished");
  }
  // Only the first matching role is removed. The answer is built before a binding left with no
  // roles is erased, because erasing invalidates the iterator.
  for (auto it = coll.begin(); it != coll.end(); ++it) {
    json& spec = it->second.envelope["spec"];
    if (spec["principal"] != principal) continue;
    json& roles = spec["roles"];
    for (size_t i = 0; i < roles.size(); ++i) {
      if (roles[i]["name"] != role) continue;
      roles.erase(i);
      Touch(it->second.envelope);
      json answer = BindingAnswer(it->second.envelope);
      if (roles.empty()) coll.erase(it);
      return JsonResponse(200, answer);
    }
  }
  return NotFound("role " + role + " of " + principal);
}

HttpResponse ApiState::RoleBindings(const HttpRequest& req, const std::string& key,
                                    const std::vector<std::string>& rest) {
  if (rest.empty()) {
    if (req.method != "GET") return MethodNotAllowed(req);
    return List(req, key, true);
  }
  if (rest.size() != 1) return NotFound("path " + req.Path());
  // "assign" and "revoke" are actions only under POST; under GET or DELETE they are looked up as
  // binding names.
  if (req.method == "POST" && (rest[0] == "assign" || rest[0] == "revoke")) {
    return AssignOrRevoke(req, key, rest[0] == "assign");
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

// --- organizations and projects -----------------------------------------------------------

HttpResponse ApiState::Iam(const HttpRequest& req, const Principal& who,
                           const std::vector<std::string>& s) {
  if (s.empty()) return NotFound("path " + req.Path());
  if (s[0] == "organizations") return Organizations(req, who, s);
  if (s[0] == "projects") return Projects(req, who, s);
  return NotFound("path " + req.Path());
}

// Reading an organization needs only OrgListed. Its role bindings need membership (OrgVisible).
HttpResponse ApiState::Organizations(const HttpRequest& req, const Principal& who,
                                     const std::vector<std::string>& s) {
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
  if (!OrgListed(org, who)) return NoAccess(who, "has no access to organization " + org);
  if (s.size() == 2) {
    if (req.method != "GET") return MethodNotAllowed(req);
    return JsonResponse(200, organizations[org]);
  }
  if (!OrgVisible(org, who)) return NoAccess(who, "is not a member of organization " + org);
  if (s[2] == "roleBindings") return RoleBindings(req, OrgBindings(org), {s.begin() + 3, s.end()});
  return NotFound("path " + req.Path());
}

HttpResponse ApiState::Projects(const HttpRequest& req, const Principal& who,
                                const std::vector<std::string>& s) {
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
  // Every path below a project requires CheckProject to pass.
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
      if (env.id != project) {
        return BadRequest("metadata.id \"" + env.id + "\" does not match the path");
      }
      // An organization that is empty or absent leaves the stored one alone; any other value must
      // equal it.
      std::string org = env.spec.value("organization", "");
      if (!org.empty() && org != stored["spec"]["organization"]) {
        return BadRequest("spec.organization cannot be changed");
      }
      return ApplyUpdate(stored, env, ProjectKind(), 200);
    }
    return MethodNotAllowed(req);
  }
  std::vector<std::string> rest(s.begin() + 3, s.end());
  if (s[2] == "roleBindings") return RoleBindings(req, ProjectBindings(project), rest);
  // Other sub-collections are project-scoped iam kinds, keyed under "/iam/v1beta1/projects/<id>/"
  // so that DeleteProject's key match finds them.
  const KindDef* def = FindKind("iam", "v1beta1", s[2], Scope::kProject);
  if (!def) return NotFound("path " + req.Path());
  return Kind(req, *def, project, "", "/iam/v1beta1/projects/" + project + "/" + s[2], rest);
}

std::optional<HttpResponse> ApiState::ParseProject(const std::string& body, Envelope& env) {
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
    // With nulls erased, the value() lookups in Projects and CreateProject fall back to their
    // defaults.
    if (env.spec.contains(k) && env.spec[k].is_null()) env.spec.erase(k);
  }
  return std::nullopt;
}

// Checks run in this order: organization given, then it exists, then the caller is a member, then
// the id is free. No binding is added for the creator; the organization binding that OrgVisible
// required already makes the new project visible. The name defaults to the id.
HttpResponse ApiState::CreateProject(const HttpRequest& req, const Principal& who) {
  Envelope env;
  if (auto bad = ParseProject(req.body, env)) return *bad;
  std::string org = env.spec.value("organization", "");
  if (org.empty()) return BadRequest("spec.organization is required");
  if (!organizations.contains(org)) return NotFound("organization " + org);
  if (!OrgVisible(org, who)) {
    return NoAccess(who, "cannot create projects in organization " + org);
  }
  if (projects.contains(env.id)) {
    return ApiError(409, "AlreadyExists", "Project " + env.id + " already exists");
  }
  std::string name = env.spec.value("name", "");
  projects[env.id] =
      ProjectEnvelope(env.id, name.empty() ? env.id : name, org, LabelsFrom(env.labels));
  return JsonResponse(201, projects[env.id]);
}

json ApiState::ProjectEnvelope(const std::string& id, const std::string& name,
                               const std::string& org, json labels) {
  return {{"kind", "Project"},
          {"apiVersion", "iam/v1beta1"},
          {"metadata", Metadata(Scope::kGlobal, id, "", "", std::move(labels))},
          {"spec", {{"name", name}, {"organization", org}}},
          {"status", {{"conditions", json::array()}}}};
}

// A key such as "/iam/v1beta1/projects/p1/roleBindings" splits into ["", "iam", "v1beta1",
// "projects", "p1", ...], so parts[4] is p1. Every group's collections under that project go,
// while organization bindings stay.
void ApiState::DeleteProject(const std::string& project) {
  projects.erase(project);
  std::erase_if(collections, [&](const auto& kv) {
    std::vector<std::string> parts = Split(kv.first, '/');
    return parts.size() > 4 && parts[3] == "projects" && parts[4] == project;
  });
}

}  // namespace talvo::emulator
