// Faults armed for the next matching S3 requests, and the control endpoints below
// /_emulator/s3/: the settings (page size, smallest part) and the faults.
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "emulator/s3_service.h"

namespace talvo::emulator::s3 {

namespace {

using json = nlohmann::json;

// The error code a fault answers with when it names only a status.
std::string DefaultFaultCode(int status) {
  // The order matters: 503 is tested before the general 5xx case. So 503 gives SlowDown, 500 gives
  // InternalError, 409 gives InvalidRequest and 302 gives InvalidRequest.
  return status == 503   ? "SlowDown"
         : status == 403 ? "AccessDenied"
         : status == 404 ? "NoSuchKey"
         : status >= 500 ? "InternalError"
                         : "InvalidRequest";
}

// Reads a fault from its JSON description; the answer that refuses it, if any.
std::optional<HttpResponse> ReadFault(const json& spec, Fault& f) {
  if (!spec.is_object()) return ApiError(400, "BadRequest", "the fault must be a JSON object");
  // Any member outside this set refuses the whole fault, so a misspelled option cannot arm a fault
  // that quietly does something else.
  static const std::set<std::string> known = {
      "operation",  "bucket",        "key",       "nth",        "count",
      "status",     "code",          "message",   "delayMs",    "cutAfterBytes",
      "errorIn200", "replaceObject", "refuseKey", "flipByteAt", "rotByteAt"};
  for (const auto& [k, v] : spec.items()) {
    if (!known.contains(k)) return ApiError(400, "BadRequest", "unknown fault member " + k);
  }
  int nth = 1;
  // value() throws a json exception when a member is present with the wrong type, for example
  // "nth": "two". The catch turns that into a 400 answer.
  try {
    f.operation = spec.value("operation", "");
    f.bucket = spec.value("bucket", "");
    f.key = spec.value("key", "");
    nth = spec.value("nth", 1);
    f.remaining = spec.value("count", 1);
    f.status = spec.value("status", 0);
    f.code = spec.value("code", "");
    f.message = spec.value("message", "");
    f.delay_ms = spec.value("delayMs", 0);
    // For cut_after, flip_at and rot_at, -1 means not set. The later checks and the test for an
    // empty fault rely on this.
    f.cut_after = spec.value("cutAfterBytes", int64_t(-1));
    f.error_in_200 = spec.value("errorIn200", false);
    f.replace = spec.value("replaceObject", false);
    f.refuse_key = spec.value("refuseKey", "");
    f.flip_at = spec.value("flipByteAt", int64_t(-1));
    f.rot_at = spec.value("rotByteAt", int64_t(-1));
  } catch (const json::exception& e) {
    return ApiError(400, "BadRequest", std::string("bad fault member: ") + e.what());
  }
  if (nth < 1) return ApiError(400, "BadRequest", "nth must be at least 1");
  // skip counts the matching requests that pass untouched. With nth 3, the first two matches go
  // through and the third is hit.
  f.skip = nth - 1;
  if (f.remaining < 1) return ApiError(400, "BadRequest", "count must be at least 1");
  // Status 0 means the fault gives no error answer. Any other status must lie from 300 to 599.
  if (f.status != 0 && (f.status < 300 || f.status > 599)) {
    return ApiError(400, "BadRequest", "status must be an HTTP error status");
  }
  if (f.delay_ms < 0 || f.delay_ms > 600000) {
    return ApiError(400, "BadRequest", "delayMs must be between 0 and 600000");
  }
  // The contains() test separates the -1 default, which means unset, from an explicit negative
  // value, which is refused.
  if (spec.contains("cutAfterBytes") && f.cut_after < 0) {
    return ApiError(400, "BadRequest", "cutAfterBytes must not be negative");
  }
  if (f.error_in_200 && f.operation != "CopyObject" && f.operation != "CompleteMultipartUpload") {
    return ApiError(400, "BadRequest",
                    "errorIn200 applies to CopyObject and CompleteMultipartUpload");
  }
  if (f.replace && f.operation != "GetObject") {
    return ApiError(400, "BadRequest", "replaceObject applies to GetObject");
  }
  // flipByteAt is allowed for GetObject, PutObject and UploadPart. rotByteAt is allowed only for
  // GetObject. A mark is checked only when the spec names it.
  const std::pair<const char*, int64_t> marks[] = {{"flipByteAt", f.flip_at},
                                                   {"rotByteAt", f.rot_at}};
  for (const auto& [name, at] : marks) {
    if (!spec.contains(name)) continue;
    if (at < 0) return ApiError(400, "BadRequest", std::string(name) + " must not be negative");
    const bool data = f.operation == "PutObject" || f.operation == "UploadPart";
    if (f.operation != "GetObject" && !(data && std::string_view(name) == "flipByteAt")) {
      return ApiError(400, "BadRequest",
                      std::string(name) + (std::string_view(name) == "flipByteAt"
                                               ? " applies to GetObject, PutObject and UploadPart"
                                               : " applies to GetObject"));
    }
  }
  if (!f.refuse_key.empty() && f.operation != "DeleteObjects") {
    return ApiError(400, "BadRequest", "refuseKey applies to DeleteObjects");
  }
  // A fault that only filters requests, with nothing to do on a hit, is refused.
  if (f.status == 0 && f.delay_ms == 0 && f.cut_after < 0 && !f.error_in_200 && !f.replace &&
      f.refuse_key.empty() && f.flip_at < 0 && f.rot_at < 0) {
    return ApiError(400, "BadRequest",
                    "a fault needs status, delayMs, cutAfterBytes, errorIn200, replaceObject, "
                    "refuseKey, flipByteAt or rotByteAt");
  }
  return std::nullopt;
}

// Reads the settings a POST changes; the answer that refuses them, if any.
std::optional<HttpResponse> CheckSettings(const json& body) {
  if (!body.is_object()) return ApiError(400, "BadRequest", "the settings must be a JSON object");
  for (const auto& [k, v] : body.items()) {
    if (k != "pageSize" && k != "minPartSize") {
      return ApiError(400, "BadRequest", "unknown setting " + k);
    }
    if (!v.is_null() && !v.is_number_integer()) {
      return ApiError(400, "BadRequest", k + " must be an integer or null");
    }
  }
  return std::nullopt;
}

}  // namespace

// Reports skip, the matches still to pass, rather than the nth that was given. remaining counts
// down as hits happen, and the message is not listed.
json Fault::Describe() const {
  return {{"id", id},
          {"operation", operation},
          {"bucket", bucket},
          {"key", key},
          {"skip", skip},
          {"remaining", remaining},
          {"status", status},
          {"code", code},
          {"delayMs", delay_ms},
          {"cutAfterBytes", cut_after},
          {"errorIn200", error_in_200},
          {"replaceObject", replace},
          {"refuseKey", refuse_key},
          {"flipByteAt", flip_at},
          {"rotByteAt", rot_at}};
}

// Faults are tried in the order they were armed. An empty operation, bucket or key matches any
// request. A matching fault that is still skipping spends one skip and lets the scan go on, so the
// same request can hit a later fault.
std::optional<Reply> Service::Impl::Faults(Call& c) {
  Fault hit;
  bool found = false;
  {
    std::lock_guard lock(mu);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!it->operation.empty() && it->operation != c.op) continue;
      if (!it->bucket.empty() && it->bucket != c.bucket) continue;
      if (!it->key.empty() && it->key != c.key) continue;
      if (it->skip > 0) {
        --it->skip;
        continue;
      }
      // The fault is copied before erase(), because erase invalidates it. The break follows at
      // once, so the iterator is never used again.
      hit = *it;
      found = true;
      if (--it->remaining <= 0) faults.erase(it);
      break;
    }
  }
  if (!found) return std::nullopt;
  // The delay runs after the lock is released, so other requests and control calls go on during
  // the sleep.
  if (hit.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit.delay_ms));
  // A fault with a status answers in place of the operation. Otherwise its effects are copied onto
  // the call, and nullopt lets the request go on with them applied.
  if (hit.status != 0) {
    Reply r = c.Error(hit.code.empty() ? DefaultFaultCode(hit.status) : hit.code, hit.message);
    r.head.status = hit.status;
    return r;
  }
  c.cut_after = hit.cut_after;
  c.error_in_200 = hit.error_in_200;
  c.replace = hit.replace;
  c.refuse_key = hit.refuse_key;
  c.flip_at = hit.flip_at;
  c.rot_at = hit.rot_at;
  return std::nullopt;
}

HttpResponse Service::Impl::ControlSettings(const HttpRequest& req) {
  if (req.method == "POST") {
    // Parsing without exceptions turns invalid JSON into a discarded value, which is not an
    // object, so CheckSettings refuses it.
    json body = json::parse(req.body, nullptr, false);
    if (auto refused = CheckSettings(body)) return *refused;
    std::lock_guard lock(mu);
    if (body.contains("pageSize")) {
      const json& v = body["pageSize"];
      // A null pageSize resets it to 1000. A null minPartSize resets it to settings.min_part_size.
      int64_t n = v.is_null() ? 1000 : v.get<int64_t>();
      if (n < 1 || n > 1000) return ApiError(400, "BadRequest", "pageSize must be from 1 to 1000");
      page_size = size_t(n);
    }
    if (body.contains("minPartSize")) {
      const json& v = body["minPartSize"];
      int64_t n = v.is_null() ? int64_t(settings.min_part_size) : v.get<int64_t>();
      if (n < 0) return ApiError(400, "BadRequest", "minPartSize must not be negative");
      min_part_size = uint64_t(n);
    }
  }
  // Every method gets the current settings back, including a POST after it has applied its
  // changes.
  std::lock_guard lock(mu);
  return JsonResponse(200, {{"pageSize", page_size}, {"minPartSize", min_part_size}});
}

// GET lists the armed faults and DELETE clears them all. Any other method arms the fault described
// by the body.
HttpResponse Service::Impl::ControlFaults(const HttpRequest& req) {
  if (req.method == "GET") {
    std::lock_guard lock(mu);
    json items = json::array();
    for (const auto& f : faults) items.push_back(f.Describe());
    return JsonResponse(200, {{"faults", items}});
  }
  if (req.method == "DELETE") {
    std::lock_guard lock(mu);
    faults.clear();
    return JsonResponse(200, json::object());
  }
  Fault f;
  // Invalid JSON parses to a discarded value, which ReadFault refuses as not being an object.
  if (auto refused = ReadFault(json::parse(req.body, nullptr, false), f)) return *refused;
  std::lock_guard lock(mu);
  f.id = next_fault++;
  // The id is copied out before f is moved into the list.
  uint64_t id = f.id;
  faults.push_back(std::move(f));
  return JsonResponse(201, {{"id", id}});
}

}  // namespace talvo::emulator::s3
