#include "platform/json/read.h"

#include <cmath>
#include <limits>

namespace talvo::json {

namespace {

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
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
      return "number " + v.dump();
    default:
      return "value";
  }
}

}  // namespace

Result<nlohmann::json> Parse(std::string_view text) {
  // An input of only white space is as empty as no input at all.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Fail("unexpected end of JSON input");
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The library's message starts with its own tag ("[json.exception.parse_error.101] ").
    std::string msg = e.what();
    if (auto pos = msg.find("] "); msg.starts_with("[json.exception") && pos != std::string::npos) {
      msg = msg.substr(pos + 2);
    }
    return Fail("invalid JSON: " + msg);
  } catch (const std::exception& e) {
    return Fail(std::string("invalid JSON: ") + e.what());
  }
}

const nlohmann::json* FindMember(const nlohmann::json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFoldASCII(it.key(), name)) return &*it;
  }
  return nullptr;
}

Error TypeError(const nlohmann::json& v, std::string_view what) {
  return Error("cannot read " + TypeName(v) + " as " + std::string(what));
}

Status ReadValue(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(TypeError(v, "string"));
  out = v.get_ref<const std::string&>();
  return Ok();
}

Status ReadValue(const nlohmann::json& v, int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return Ok();
  }
  if (v.is_number_unsigned() &&
      v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v.get<uint64_t>());
    return Ok();
  }
  return std::unexpected(TypeError(v, "64-bit integer"));
}

Status ReadValue(const nlohmann::json& v, uint32_t& out) {
  if (v.is_number_unsigned() && v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
    out = static_cast<uint32_t>(v.get<uint64_t>());
    return Ok();
  }
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() >= 0 &&
      v.get<int64_t>() <= std::numeric_limits<uint32_t>::max()) {
    out = static_cast<uint32_t>(v.get<int64_t>());
    return Ok();
  }
  return std::unexpected(TypeError(v, "32-bit unsigned integer"));
}

Status ReadValue(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(TypeError(v, "bool"));
  out = v.get<bool>();
  return Ok();
}

Status ReadValue(const nlohmann::json& v, Value& out) {
  out = Value(v);
  return Ok();
}

}  // namespace talvo::json
