/*
 * Helpers on the emulator's request and response types: header and query lookup, path rebuilding,
 * and builders for JSON answers in the REST API's error shape and OAuth's error shape.
 */
#include "emulator/http_types.h"

#include <nlohmann/json.hpp>

#include "emulator/util.h"

namespace talvo::emulator {

std::string HttpRequest::Header(std::string_view name) const {
  // Both sides are lowercased, so "content-type" finds "Content-Type"; the first match in the
  // order sent wins.
  std::string want = ToLower(name);
  for (const auto& [k, v] : headers) {
    if (ToLower(k) == want) return v;
  }
  return {};
}

bool HttpRequest::QueryParam(std::string_view name, std::string& value) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The query is parsed anew on each call; on a malformed query or a missing name, value is left
  // as it was.
  if (!ParseForm(query, pairs)) return false;
  for (auto& [k, v] : pairs) {
    if (k == name) {
      value = std::move(v);
      return true;
    }
  }
  return false;
}

std::string HttpRequest::Path() const {
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  // With no segments the root "/" is given; segments ["a", "b"] give "/a/b".
  return out.empty() ? "/" : out;
}

HttpResponse JsonResponse(int status, const nlohmann::json& body) {
  HttpResponse res;
  res.status = status;
  res.content_type = "application/json";
  // Names from request paths may hold bytes that are not UTF-8; they are echoed replaced.
  res.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return res;
}

HttpResponse ApiError(int status, std::string_view reason, std::string_view debug) {
  return JsonResponse(status, {{"reason", reason}, {"debug", debug}});
}

HttpResponse OAuthError(int status, std::string_view error, std::string_view description) {
  HttpResponse res = JsonResponse(status, {{"error", error}, {"error_description", description}});
  res.headers.emplace_back("Cache-Control", "no-store");
  return res;
}

}  // namespace talvo::emulator
