/*
 * Builds the emulator's starting world, either from fixed defaults or from a seed file. LoadSeed
 * reads the whole file and parses it with yaml-cpp, so JSON seeds work too. ToJson then turns the
 * tree into nlohmann JSON, capping both nesting depth and the total count of values so that
 * aliases cannot expand without bound. FromJson checks the top-level keys and reads each section
 * with the Str, StrList and Catalog helpers. It refuses duplicate ids and projects that name
 * undeclared organizations, and every failure becomes a Result error that names the seed path.
 */
#include "emulator/world.h"

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "emulator/util.h"

namespace talvo::emulator {

// The id depends only on the name, so a user keeps the same id across restarts and across seeds.
std::string User::Id() const { return StableUuid("user:" + name); }

// Linear scan that returns the first user with exactly this name, or null; FromJson relies on it
// to refuse a name given twice.
const User* World::FindUser(const std::string& name) const {
  for (const auto& u : users) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

World DefaultWorld(const std::string& user, const std::string& password) {
  World w;
  w.regions = {"se-sto"};
  // The email is the name itself only when the name holds an '@', otherwise it is empty; the user
  // always gets the single group "users".
  w.users.push_back({user, password, user.find('@') != std::string::npos ? user : "", {"users"}});
  // org-hidden has no members, so it and its project hidden-main are the part of the default world
  // the user is not bound to.
  w.organizations = {
      {"org-alpha", "Alpha", {user}}, {"org-beta", "Beta", {user}}, {"org-hidden", "Hidden", {}}};
  w.projects = {{"alpha-dev", "Alpha development", "org-alpha", {}},
                {"alpha-prod", "Alpha production", "org-alpha", {}},
                {"beta-main", "Beta main", "org-beta", {}},
                {"hidden-main", "Hidden main", "org-hidden", {}}};
  w.models = {
      {"talvo/tiny-chat-1b", R"({"displayName":"Tiny chat 1B","task":"chat"})", "{}"},
      {"talvo/speech-small", R"({"displayName":"Speech small","task":"transcription"})", "{}"}};
  w.shared_models = {{"talvo-chat-large", R"({"displayName":"Chat large","task":"chat"})", "{}"}};
  w.sizes = {{"1-gpu-8c-32g", R"({"gpus":1,"cpus":8,"memory":"32Gi"})", "{}"},
             {"2-gpu-16c-64g", R"({"gpus":2,"cpus":16,"memory":"64Gi"})", "{}"}};
  return w;
}

namespace {

// The deepest nesting and the most values (aliases counted at every use) a seed may expand to.
// An alias may name a node that holds it (an endless document) or be used many times over at
// each of several levels (a few lines that expand to billions of values); both stop here.
constexpr int kMaxSeedDepth = 64;
constexpr size_t kMaxSeedValues = 1000000;

// YAML to JSON: scalars stay strings unless they read as a number or a boolean, so seed files
// may write spec values naturally.
nlohmann::json ToJson(const YAML::Node& node, int depth, size_t& values) {
  // Depth starts at 0 for the root and grows by one per map or sequence level, so this trips at
  // level 65; "a: &a [*a]" recurses through its own alias until it lands here.
  if (depth > kMaxSeedDepth) {
    throw std::runtime_error("line " + std::to_string(node.Mark().line + 1) +
                             ": the seed nests deeper than " + std::to_string(kMaxSeedDepth) +
                             " levels (an alias inside the node it names?)");
  }
  // Every visited node counts, including each repeat of an aliased node, so nested aliases that
  // would total billions stop at the millionth value rather than being built.
  if (++values > kMaxSeedValues) {
    throw std::runtime_error("the seed expands to more than " + std::to_string(kMaxSeedValues) +
                             " values (aliases used over and over?)");
  }
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      nlohmann::json obj = nlohmann::json::object();
      for (const auto& kv : node) {
        // Each key goes through as<std::string>(), so a key that cannot be read as a string
        // throws, and LoadSeed turns that into an error.
        obj[kv.first.as<std::string>()] = ToJson(kv.second, depth + 1, values);
      }
      return obj;
    }
    case YAML::NodeType::Sequence: {
      nlohmann::json arr = nlohmann::json::array();
      for (const auto& item : node) arr.push_back(ToJson(item, depth + 1, values));
      return arr;
    }
    case YAML::NodeType::Scalar: {
      const std::string& s = node.Scalar();
      // yaml-cpp tags quoted scalars "!", so "7" in quotes stays the text "7" while an unquoted 7
      // becomes a number below.
      if (node.Tag() == "!") return s;  // quoted
      // Only the exact words true and false become booleans; True or yes stay strings.
      if (s == "true" || s == "false") return s == "true";
      if (!s.empty()) {
        // With exceptions off, text that is not JSON yields a discarded value instead of throwing;
        // only numbers are kept, so "null" or "abc" fall through and remain strings.
        nlohmann::json n = nlohmann::json::parse(s, nullptr, false);
        if (n.is_number()) return n;
      }
      return s;
    }
    default:
      // Null nodes, such as a key written with no value, become JSON null, which the readers below
      // treat exactly like an absent key.
      return nullptr;
  }
}

// Absent or null gives an error only when required, otherwise an empty string; where prefixes the
// message, e.g. user cy: "password" must be a string.
Result<std::string> Str(const nlohmann::json& obj, const char* key, bool required,
                        const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    if (required) return Fail(where + ": \"" + key + "\" is required");
    return std::string();
  }
  if (!it->is_string()) return Fail(where + ": \"" + key + "\" must be a string");
  return it->get<std::string>();
}

// Absent or null gives an empty list; a value that is not an array, or any element that is not a
// string, fails the whole field.
Result<std::vector<std::string>> StrList(const nlohmann::json& obj, const char* key,
                                         const std::string& where) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return out;
  if (!it->is_array()) return Fail(where + ": \"" + key + "\" must be a list");
  for (const auto& v : *it) {
    if (!v.is_string()) return Fail(where + ": \"" + key + "\" must hold strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Each entry needs a string id; spec and status are kept as serialized text, "{}" when missing.
// nlohmann objects sort their keys, so {task: chat, params: 7} is stored as
// {"params":7,"task":"chat"}.
Result<std::vector<CatalogItem>> Catalog(const nlohmann::json& doc, const char* key) {
  std::vector<CatalogItem> out;
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return out;
  if (!it->is_array()) return Fail(std::string("\"") + key + "\" must be a list");
  for (const auto& entry : *it) {
    std::string where = std::string(key) + " entry";
    if (!entry.is_object()) return Fail(where + " must be a mapping");
    ASSIGN_OR_RETURN(auto id, Str(entry, "id", true, where));
    CatalogItem item{id, entry.value("spec", nlohmann::json::object()).dump(),
                     entry.value("status", nlohmann::json::object()).dump()};
    out.push_back(std::move(item));
  }
  return out;
}

Result<World> FromJson(const nlohmann::json& doc) {
  // Any unknown top-level key refuses the whole seed, so a misspelled section fails loudly instead
  // of being ignored.
  if (!doc.is_object()) return Fail("the seed must be a mapping");
  static const std::set<std::string> known = {
      "regions", "users", "organizations", "projects", "models", "sharedModels", "sizes"};
  for (const auto& [k, v] : doc.items()) {
    if (!known.contains(k)) return Fail("unknown seed key \"" + k + "\"");
  }
  World w;
  ASSIGN_OR_RETURN(auto regions, StrList(doc, "regions", "seed"));
  // An absent, null or empty regions list falls back to the single region se-sto.
  w.regions = regions.empty() ? std::vector<std::string>{"se-sto"} : regions;

  // Returns the section as an array, or an empty one when it is absent or null; every element is
  // checked to be a mapping first, so the loops below can read fields directly.
  auto list = [&](const char* key) -> Result<nlohmann::json> {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return nlohmann::json::array();
    if (!it->is_array()) return Fail(std::string("\"") + key + "\" must be a list");
    for (const auto& e : *it) {
      if (!e.is_object()) return Fail(std::string("each of \"") + key + "\" must be a mapping");
    }
    return *it;
  };
  ASSIGN_OR_RETURN(auto users, list("users"));
  for (const auto& u : users) {
    ASSIGN_OR_RETURN(auto name, Str(u, "name", true, "user"));
    ASSIGN_OR_RETURN(auto password, Str(u, "password", false, "user " + name));
    ASSIGN_OR_RETURN(auto email, Str(u, "email", false, "user " + name));
    ASSIGN_OR_RETURN(auto groups, StrList(u, "groups", "user " + name));
    if (w.FindUser(name)) return Fail("user \"" + name + "\" appears twice");
    w.users.push_back({name, password, email, groups});
  }
  ASSIGN_OR_RETURN(auto orgs, list("organizations"));
  std::set<std::string> org_ids;
  for (const auto& o : orgs) {
    ASSIGN_OR_RETURN(auto id, Str(o, "id", true, "organization"));
    ASSIGN_OR_RETURN(auto name, Str(o, "name", false, "organization " + id));
    ASSIGN_OR_RETURN(auto members, StrList(o, "members", "organization " + id));
    // insert reports false in .second when the id was already present, which is how duplicates are
    // caught.
    if (!org_ids.insert(id).second) return Fail("organization \"" + id + "\" appears twice");
    // A missing name falls back to the id, so an organization written as just id: acme is named
    // acme.
    w.organizations.push_back({id, name.empty() ? id : name, members});
  }
  ASSIGN_OR_RETURN(auto projects, list("projects"));
  std::set<std::string> project_ids;
  for (const auto& p : projects) {
    ASSIGN_OR_RETURN(auto id, Str(p, "id", true, "project"));
    ASSIGN_OR_RETURN(auto name, Str(p, "name", false, "project " + id));
    ASSIGN_OR_RETURN(auto org, Str(p, "organization", true, "project " + id));
    ASSIGN_OR_RETURN(auto members, StrList(p, "members", "project " + id));
    // Organizations are read before projects, so org_ids is complete here, and a project may name
    // only one declared above.
    if (!org_ids.contains(org)) {
      return Fail("project \"" + id + "\" names the unknown organization \"" + org + "\"");
    }
    if (!project_ids.insert(id).second) return Fail("project \"" + id + "\" appears twice");
    w.projects.push_back({id, name.empty() ? id : name, org, members});
  }
  // The ternary chooses the target field by key name; any key other than models or sharedModels
  // fills sizes.
  for (const auto* key : {"models", "sharedModels", "sizes"}) {
    ASSIGN_OR_RETURN(auto items, Catalog(doc, key));
    (std::string(key) == "models"         ? w.models
     : std::string(key) == "sharedModels" ? w.shared_models
                                          : w.sizes) = std::move(items);
  }
  return w;
}

}  // namespace

Result<World> LoadSeed(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The open failure carries errno and the path; the file is then read into memory whole before
  // parsing.
  if (!in) return Fail(Wrap("reading seed", OsError("open", path, errno)));
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json doc;
  // This catch covers yaml-cpp's parse and conversion errors as well as ToJson's depth and value
  // limits, since all of them derive from std::exception.
  try {
    size_t values = 0;
    doc = ToJson(YAML::Load(text.str()), 0, values);
  } catch (const std::exception& e) {
    return Fail("reading seed " + path + ": " + e.what());
  }
  auto world = FromJson(doc);
  // Semantic errors from FromJson are wrapped so the message names the seed path as well.
  if (!world) return Fail(Wrap("reading seed " + path, world.error()));
  return world;
}

}  // namespace talvo::emulator
