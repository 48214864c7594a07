/*
 * Serves the emulator's control endpoints and keeps two things under one mutex: the request log
 * and the list of armed faults that the request path checks. Log redacts and trims a request into
 * JSON, and Append stamps it with a sequence number, serializes it and drops the oldest entries
 * past the count and byte limits. TakeFault walks the faults in the order they were added, returns
 * the first match and counts it down. Handle routes on the path segment after the first one, and
 * AddFault checks a fault spec before it arms it.
 */
#include "emulator/control.h"

#include <nlohmann/json.hpp>
#include <set>

#include "emulator/idp.h"
#include "emulator/redact.h"
#include "emulator/util.h"

namespace talvo::emulator {

namespace {
// What the request log keeps: the newest entries, at most this many and this many bytes in all,
// with at most kMaxLoggedBody bytes of each body, so that no stream of requests (also of
// unauthenticated ones) can grow it without bound.
constexpr size_t kMaxLogEntries = 10000;
// 64u << 20 is 67,108,864 bytes (64 MiB).
constexpr size_t kMaxLogBytes = 64u << 20;
// 64u << 10 is 65,536 bytes (64 KiB).
constexpr size_t kMaxLoggedBody = 64u << 10;
}  // namespace

// Plain HTTP requests have an empty cipher and get no "tls" member.
void NoteTls(nlohmann::json& entry, const HttpRequest& req) {
  if (req.tls_cipher.empty()) return;
  entry["tls"] = {{"protocol", req.tls_protocol}, {"cipher", req.tls_cipher}};
}

void Control::Log(const HttpRequest& req) {
  // Redacted whole, then cut: a secret across the cut is not half shown.
  std::string body = RedactBody(req.Header("Content-Type"), req.body).substr(0, kMaxLoggedBody);
  nlohmann::json entry = {{"method", req.method},
                          {"host", req.host},
                          {"path", req.Path()},
                          {"rawPath", req.raw_path},
                          {"query", RedactPairs(req.query)},
                          {"headers", RedactHeaders(req.headers)},
                          {"body", body}};
  // A longer body is kept in part; its full size says so.
  if (req.body.size() > kMaxLoggedBody) entry["bodySize"] = req.body.size();
  NoteTls(entry, req);
  Append(std::move(entry));
}

void Control::Append(nlohmann::json entry) {
  std::lock_guard lock(mu_);
  entry["seq"] = next_seq_++;
  // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing, so a binary body or
  // header cannot make logging fail.
  log_.push_back(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  log_bytes_ += log_.back().size();
  // The size() > 1 guard keeps the newest entry even when it alone is over the byte cap.
  while (log_.size() > kMaxLogEntries || (log_bytes_ > kMaxLogBytes && log_.size() > 1)) {
    log_bytes_ -= log_.front().size();
    log_.pop_front();
  }
}

std::optional<FaultAction> Control::TakeFault(const HttpRequest& req) {
  // The path is built before the lock is taken, which keeps the locked section short.
  std::string path = req.Path();
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->method.empty() && it->method != req.method) continue;
    // rfind(prefix, 0) == 0 is a starts-with test.
    if (!it->path_prefix.empty() && path.rfind(it->path_prefix, 0) != 0) continue;
    if (it->path_regex && !it->path_regex->Match(path)) continue;
    FaultAction action = it->action;
    // With count 2, the first match takes remaining to 1 and the fault stays; the second takes it
    // to 0 and erases it. The return right after keeps the erased iterator from being used.
    if (--it->remaining <= 0) faults_.erase(it);
    return action;
  }
  return std::nullopt;
}

HttpResponse Control::Handle(const HttpRequest& req) {
  // This drops the first path segment, so segments must not be empty.
  std::vector<std::string> rest(req.segments.begin() + 1, req.segments.end());
  // Changes need a JSON content type: a web page cannot send one to another origin without the
  // browser asking first (and this server never allows it), so no page can inject faults or
  // revoke tokens behind the user's back.
  if (req.method == "POST" &&
      ToLower(req.Header("Content-Type")).rfind("application/json", 0) != 0) {
    return ApiError(415, "UnsupportedMediaType", "control requests take application/json");
  }
  std::string what = rest.empty() ? "" : rest[0];
  // S3 control requests get every remaining segment and skip the single-segment checks below, but
  // the POST content-type check above still applies to them.
  if (what == "s3" && s3_handler_) return s3_handler_(req, {rest.begin() + 1, rest.end()});
  if (rest.size() == 1 && what == "health" && req.method == "GET") {
    return JsonResponse(200, {{"status", "ok"}});
  }
  if (rest.size() == 1 && what == "requests") {
    if (req.method == "GET") {
      std::lock_guard lock(mu_);
      // Entries are already serialized JSON, so they are joined into the array without being
      // parsed again.
      std::string body = "{\"requests\":[";
      bool first = true;
      for (const auto& e : log_) {
        if (!first) body += ',';
        body += e;
        first = false;
      }
      body += "]}";
      HttpResponse res;
      res.content_type = "application/json";
      res.body = std::move(body);
      return res;
    }
    if (req.method == "DELETE") {
      std::lock_guard lock(mu_);
      // The count is taken before clearing. next_seq_ is not reset, so sequence numbers keep
      // rising.
      size_t n = log_.size();
      log_.clear();
      log_bytes_ = 0;
      return JsonResponse(200, {{"cleared", n}});
    }
  }
  if (rest.size() == 1 && what == "revoke-refresh-tokens" && req.method == "POST") {
    std::string user;
    if (!req.body.empty()) {
      // Parsing without exceptions turns invalid JSON into a discarded value, which fails
      // is_object and gets a 400.
      nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
      if (!body.is_object() || (body.contains("user") && !body["user"].is_string())) {
        return ApiError(400, "BadRequest", "expected {\"user\": NAME} or no body");
      }
      // A missing body or a missing "user" passes an empty name.
      user = body.value("user", "");
    }
    return JsonResponse(200, {{"revoked", idp_.RevokeRefreshTokens(user)}});
  }
  if (rest.size() == 1 && what == "faults") {
    if (req.method == "POST") return AddFault(req);
    if (req.method == "GET") {
      std::lock_guard lock(mu_);
      nlohmann::json items = nlohmann::json::array();
      for (const auto& f : faults_) {
        items.push_back({{"id", f.id},
                         {"method", f.method},
                         {"pathPrefix", f.path_prefix},
                         {"pathRegex", f.regex_text},
                         {"remaining", f.remaining}});
      }
      return JsonResponse(200, {{"faults", items}});
    }
    if (req.method == "DELETE") {
      std::lock_guard lock(mu_);
      faults_.clear();
      return JsonResponse(200, nlohmann::json::object());
    }
  }
  // Known endpoints called with the wrong method also end up here.
  return ApiError(404, "NotFound", "no such control endpoint: " + req.method + " " + req.Path());
}

HttpResponse Control::AddFault(const HttpRequest& req) {
  nlohmann::json spec = nlohmann::json::parse(req.body, nullptr, false);
  if (!spec.is_object()) return ApiError(400, "BadRequest", "the fault must be a JSON object");
  // Unknown members are rejected, so a misspelled key cannot be silently ignored.
  static const std::set<std::string> known = {"method",      "pathPrefix", "pathRegex",
                                              "count",       "status",     "body",
                                              "contentType", "delayMs",    "drop"};
  for (const auto& [k, v] : spec.items()) {
    if (!known.contains(k)) return ApiError(400, "BadRequest", "unknown fault member " + k);
  }
  Fault f;
  // value() throws type_error when a member has the wrong type, for example "count": "2".
  try {
    f.method = spec.value("method", "");
    f.path_prefix = spec.value("pathPrefix", "");
    f.regex_text = spec.value("pathRegex", "");
    f.remaining = spec.value("count", 1);
    f.action.status = spec.value("status", 0);
    f.action.body = spec.value("body", "");
    f.action.content_type = spec.value("contentType", "application/json");
    f.action.delay_ms = spec.value("delayMs", 0);
    f.action.drop = spec.value("drop", false);
  } catch (const nlohmann::json::exception& e) {
    return ApiError(400, "BadRequest", std::string("bad fault member: ") + e.what());
  }
  // TakeFault counts down before it tests, so a count below 1 would still fire once.
  if (f.remaining < 1) return ApiError(400, "BadRequest", "count must be at least 1");
  if (f.action.status != 0 && (f.action.status < 100 || f.action.status > 599)) {
    return ApiError(400, "BadRequest", "status must be an HTTP status code");
  }
  if (f.action.delay_ms < 0 || f.action.delay_ms > 600000) {
    return ApiError(400, "BadRequest", "delayMs must be between 0 and 600000");
  }
  // A fault with no status, no delay and no drop would match requests and change nothing.
  if (f.action.status == 0 && !f.action.drop && f.action.delay_ms == 0) {
    return ApiError(400, "BadRequest", "a fault needs a status, a delay or drop");
  }
  if (!f.regex_text.empty()) {
    // The regex is compiled before the lock is taken.
    auto re = std::make_shared<const Regex>(f.regex_text, /*whole=*/false);
    if (!re->Ok()) return ApiError(400, "BadRequest", "bad pathRegex: " + re->Error());
    f.path_regex = std::move(re);
  }
  std::lock_guard lock(mu_);
  // The id is assigned under the lock, so ids stay unique across threads. It is copied out because
  // f is moved away on the next line.
  f.id = next_fault_++;
  uint64_t id = f.id;
  faults_.push_back(std::move(f));
  return JsonResponse(201, {{"id", id}});
}

}  // namespace talvo::emulator
