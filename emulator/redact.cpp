#include "emulator/redact.h"

#include <nlohmann/json.hpp>
#include <set>

#include "emulator/util.h"

namespace talvo::emulator {

namespace {

// Names compared without case, "_" and "-", so that refresh_token, refreshToken and
// Refresh-Token are one name.
std::string Folded(std::string_view name) {
  std::string out;
  for (char c : ToLower(name)) {
    if (c != '_' && c != '-') out += c;
  }
  return out;
}

bool IsSecret(std::string_view name) {
  static const std::set<std::string> secret = {
      "password",     "token",           "accesstoken",   "refreshtoken",
      "idtoken",      "sessiontoken",    "code",          "codeverifier",
      "clientsecret", "secretaccesskey", "xamzsignature", "xamzsecuritytoken"};
  return secret.contains(Folded(name));
}

constexpr std::string_view kBlanks = " \t\r\n";

// The end of the JSON string that starts at text[at] (after its closing quote), or the end of
// the text when it is not closed.
size_t StringEnd(std::string_view text, size_t at) {
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The end of the JSON value that starts at text[at]: a string, an object or array with all it
// holds, or a number or literal.
size_t ValueEnd(std::string_view text, size_t at) {
  if (at >= text.size()) return at;
  if (text[at] == '"') return StringEnd(text, at);
  if (text[at] == '{' || text[at] == '[') {
    size_t depth = 0;
    for (size_t i = at; i < text.size(); ++i) {
      if (text[i] == '"') {
        i = StringEnd(text, i) - 1;
      } else if (text[i] == '{' || text[i] == '[') {
        ++depth;
      } else if ((text[i] == '}' || text[i] == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return text.size();
  }
  size_t end = text.find_first_of(",}] \t\r\n", at);
  return end == std::string_view::npos ? text.size() : end;
}

size_t SkipBlanks(std::string_view text, size_t at) {
  size_t end = text.find_first_not_of(kBlanks, at);
  return end == std::string_view::npos ? text.size() : end;
}

// The JSON text with the value of every member whose name is a secret redacted. A quoted text
// followed by a colon is taken for a member name wherever it stands, so that text that is not
// quite JSON is redacted as far as it goes.
std::string RedactJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    const size_t name_end = StringEnd(text, i);
    const std::string_view quoted = text.substr(i, name_end - i);
    out += quoted;
    i = name_end;
    const size_t colon = SkipBlanks(text, i);
    if (colon >= text.size() || text[colon] != ':') continue;
    const nlohmann::json name = nlohmann::json::parse(quoted, nullptr, false);
    if (!name.is_string() || !IsSecret(name.get<std::string>())) continue;
    const size_t value = SkipBlanks(text, colon + 1);
    out += text.substr(i, value - i);
    i = ValueEnd(text, value);
    if (i > value) out += std::string("\"") + kRedacted + "\"";
  }
  return out;
}

}  // namespace

nlohmann::json RedactHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, v] : headers) {
    const std::string name = ToLower(k);
    std::string value = v;
    if (name == "authorization") {
      const size_t space = v.find(' ');
      value = space == std::string::npos ? kRedacted : v.substr(0, space) + " " + kRedacted;
    } else if (IsSecret(name)) {
      value = kRedacted;
    }
    auto& slot = out[k];
    slot = slot.is_string() ? nlohmann::json(slot.get<std::string>() + ", " + value)
                            : nlohmann::json(value);
  }
  return out;
}

std::string RedactPairs(std::string_view text) {
  std::string out;
  bool first = true;
  for (const auto& piece : Split(text, '&')) {
    if (!first) out += '&';
    first = false;
    const size_t eq = piece.find('=');
    std::string name;
    // A name that does not decode names no field as the services read it.
    const bool secret = eq != std::string::npos &&
                        UrlDecode(std::string_view(piece).substr(0, eq), name, true) &&
                        IsSecret(name);
    out += secret ? piece.substr(0, eq + 1) + kRedacted : piece;
  }
  return out;
}

std::string RedactBody(std::string_view content_type, std::string_view body) {
  if (ToLower(content_type).rfind("application/x-www-form-urlencoded", 0) == 0) {
    return RedactPairs(body);
  }
  return RedactJson(body);
}

}  // namespace talvo::emulator
