// What the request log keeps of a request's secrets: nothing. One rule for every host: the
// credentials of an Authorization header, the session token header, and the values of query
// parameters, form fields and JSON members that carry tokens, passwords, secret keys or
// signatures are replaced by "[REDACTED]"; every other byte stays as it arrived.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::emulator {

inline constexpr char kRedacted[] = "[REDACTED]";

// The headers as one JSON object (repeated names joined with ", "), secrets redacted; the
// Authorization scheme is kept ("Bearer [REDACTED]").
nlohmann::json RedactHeaders(const std::vector<std::pair<std::string, std::string>>& headers);

// A query or form text ("a=1&b=2"), the values of secret parameters redacted.
std::string RedactPairs(std::string_view text);

// A request body: a form (by its content type) as RedactPairs, anything else scanned as JSON,
// as far as it is JSON: the value of every member with a secret name, whatever it holds, and
// however deep, becomes "[REDACTED]" (also when the text is cut short or malformed).
std::string RedactBody(std::string_view content_type, std::string_view body);

}  // namespace talvo::emulator
