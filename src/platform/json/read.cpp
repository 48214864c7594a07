/*
 * Implements the JSON reading helpers. Parse screens text for emptiness and nesting depth before
 * the library parses it, then turns library exceptions into its own escaped messages. FindMember
 * and StringMember look members up by name. ReadString, ReadBool and ReadInteger check a value's
 * JSON kind and range and report failures through TypeError, whose text names the kind found.
 * ReadValue in the header is built on these.
 */
#include "platform/json/read.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "platform/text/quote.h"

namespace talvo::json {

namespace {

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded, so any other byte must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string TypeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // A number's text goes into the error, e.g. "cannot read number 1.5 as 64-bit integer".
      return "number " + v.dump();
    default:
      return "value";
  }
}

}  // namespace

Status CheckDepth(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped byte, so an escaped quote inside a string does not end it.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) {
        return Fail(fmt::format("JSON nests deeper than {} levels (at byte {})", max_depth, i));
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return Ok();
}

Result<nlohmann::json> Parse(std::string_view text) {
  // An input of only white space is as empty as no input at all.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Fail("unexpected end of JSON input");
  }
  // The depth scan runs first, so a text nested too deep fails with the limit's message and the
  // library parser never sees it.
  if (auto deep = CheckDepth(text); !deep) return Fail("invalid JSON: " + deep.error().Message());
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The library's message starts with its own tag ("[json.exception.parse_error.101] ").
    std::string msg = e.what();
    if (auto pos = msg.find("] "); msg.starts_with("[json.exception") && pos != std::string::npos) {
      msg = msg.substr(pos + 2);
    }
    // The message quotes what was last read, which may be most of a large, hostile answer.
    return Fail("invalid JSON: " + text::Escaped(msg));
  } catch (const std::exception& e) {
    return Fail("invalid JSON: " + text::Escaped(e.what()));
  }
}

const nlohmann::json* FindMember(const nlohmann::json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  // A linear scan is the fallback. The library keeps object members in byte order of their names,
  // so among several case-folded matches the first in byte order wins.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFoldASCII(it.key(), name)) return &*it;
  }
  return nullptr;
}

std::string StringMember(const nlohmann::json& obj, std::string_view name) {
  if (!obj.is_object()) return "";
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

Error TypeError(const nlohmann::json& v, std::string_view what) {
  return Error("cannot read " + TypeName(v) + " as " + std::string(what));
}

Status ReadString(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return Fail(TypeError(v, "string"));
  out = v.get_ref<const std::string&>();
  return Ok();
}

Status ReadBool(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return Fail(TypeError(v, "bool"));
  out = v.get<bool>();
  return Ok();
}

Status ReadInteger(const nlohmann::json& v, int64_t min, uint64_t max, std::string_view what,
                   uint64_t& bits) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u <= max) {
      bits = u;
      return Ok();
    }
  } else if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    // Negative values need only the min check, and a non-negative int64 is compared with max as
    // unsigned. For a uint32 field, -1 fails here on i >= min (min is 0), and 4294967296, parsed
    // as unsigned, fails u <= max above.
    if (i >= min && (i < 0 || static_cast<uint64_t>(i) <= max)) {
      // Negative values keep their two's-complement bits, and ReadValue casts them back to the
      // field's type.
      bits = static_cast<uint64_t>(i);
      return Ok();
    }
  }
  // Floats such as 1.5 or 1e3 match neither branch and fail here, as do strings, bools, arrays,
  // objects and null.
  return Fail(TypeError(v, what));
}

}  // namespace talvo::json
