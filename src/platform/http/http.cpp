#include "platform/http/http.h"

#include <strings.h>

#include <mutex>

namespace talvo::http {
namespace {

bool SameName(std::string_view a, std::string_view b) {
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

}  // namespace talvo::http
