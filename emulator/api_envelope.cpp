// The checks of request envelopes, and the one rule by which an update changes a stored spec.
#include "emulator/api_state.h"
#include "emulator/util.h"

namespace talvo::emulator {

namespace {

bool ValidName(const std::string& s) {
  static const Regex re(R"([A-Za-z0-9]([-A-Za-z0-9_.]{0,251}[A-Za-z0-9])?)");
  return re.Match(s);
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

}  // namespace

HttpResponse NotFound(const std::string& what) {
  return ApiError(404, "NotFound", what + " not found");
}
HttpResponse BadRequest(const std::string& why) { return ApiError(400, "BadRequest", why); }
HttpResponse MethodNotAllowed(const HttpRequest& req) {
  return ApiError(405, "MethodNotAllowed", req.method + " is not allowed on " + req.Path());
}

// Applies the `spec` member of an update to the stored one, the same way for every collection:
// - a member that is absent or null leaves the stored value;
// - a member the client leaves out when absent or empty (KindDef::replaced) replaces the stored
//   one whenever it is sent, whatever it holds, so a sent [] clears a list;
// - any other member is one the client always writes, and its empty forms "", 0, [] and {} are
//   how it writes "not given" (the label command sends such a `spec`): they leave the stored
//   value; an object merges member by member, any other value replaces.
void MergeSpec(json& dst, const json& src, std::string_view replaced, const std::string& prefix) {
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

json LabelsFrom(const json& map) {
  json labels = json::object();
  if (map.is_object()) {
    for (const auto& [k, v] : map.items()) {
      if (v.is_string()) labels[k] = v;
    }
  }
  return labels;
}

}  // namespace talvo::emulator
