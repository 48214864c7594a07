/*
 * Keeps header fields in an ordered list that is matched by name without regard to case. It passes
 * a client's request to its transport after tightening the request's time limit. It also builds
 * the error and display texts that the transport reports. Set drops every field of that name
 * before appending, so the new value comes last, while Add keeps duplicates in the order they
 * arrived.
 */
#include "platform/http/http.h"

#include <fmt/format.h>
#include <strings.h>

#include <cctype>
#include <mutex>

namespace talvo::http {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  // The lengths are compared first, so strncasecmp over a.size() bytes decides exact equality and
  // never matches a mere prefix such as "Content" against "Content-Type".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void Headers::Set(std::string_view name, std::string value) {
  Del(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (SameName(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : fields_) {
    if (SameName(n, name)) out.push_back(v);
  }
  return out;
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return SameName(field.first, name); });
}

Result<Response> Client::Do(Request req) const {
  // Zero means no limit, and the smaller limit wins. With a client limit of 30s, a request with 0
  // gets 30s, one with 10s keeps 10s, and one with 60s drops to 30s.
  if (timeout.count() > 0 && (req.timeout.count() == 0 || timeout < req.timeout)) {
    req.timeout = timeout;
  }
  if (!transport) return Fail("http: client has no transport");
  return transport->RoundTrip(req);
}

std::shared_ptr<Client> DefaultClient() {
  // Created once and never destroyed, so no request can outlive it at process exit.
  static auto* client = new std::shared_ptr<Client>(std::make_shared<Client>());
  return *client;
}

const Error& ErrBodyTooLarge() {
  static const Error* err = new Error("answer too large");
  return *err;
}

Error BodyTooLarge(size_t limit) {
  // A limit of 8388608 divides evenly by 1<<20 and reads as "8 MiB". A limit of 1000000 does not,
  // so it is given in bytes.
  std::string message =
      limit % (1u << 20) == 0
          ? fmt::format("the answer's body is larger than {} MiB; not read further", limit >> 20)
          : fmt::format("the answer's body is larger than {} bytes; not read further", limit);
  return Error(std::move(message), {ErrBodyTooLarge()});
}

std::string RedactURL(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  size_t auth_start = scheme + 3;
  size_t auth_end = url.find_first_of("/?#", auth_start);
  if (auth_end == std::string_view::npos) auth_end = url.size();
  std::string_view authority = url.substr(auth_start, auth_end - auth_start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, auth_start));
  out.append(userinfo.substr(0, colon)).append(":xxxxx");
  out.append(url.substr(auth_start + at));
  return out;
}

std::string MethodName(std::string_view method) {
  std::string out(method);
  // The loop starts at index 1, so the first character keeps its case: "GET" becomes "Get".
  for (size_t i = 1; i < out.size(); ++i) {
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  }
  return out;
}
}  // namespace talvo::http
