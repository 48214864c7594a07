// Reading JSON text into records: parsing with our own error texts, and member lookup by name
// without regard to letter case (an exact match first). Include only from .cpp files: this
// header pulls in the full JSON library.
//
//   Result<ErrorResponse> r = json::ReadRecord<ErrorResponse>(body);  // T::ReadJSON(Members&)
//
//   Status ErrorResponse::ReadJSON(json::Members& m) {
//     return m.Read("reason", Reason) && m.Read("debug", Debug) ? Ok() : m.Err();
//   }
//
// Unknown members are ignored; missing or null members leave the field as it was. A value of
// the wrong JSON type, or a number that does not fit an integer field, is an error.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/json/value.h"

namespace talvo::json {

// Parses JSON text; an empty or malformed text is an error ("unexpected end of JSON input", or
// the parser's reason with its position).
Result<nlohmann::json> Parse(std::string_view text);

// The member named name in object obj: the exact name first, otherwise the first member whose
// name equals it without regard to ASCII letter case; nullptr when there is none.
const nlohmann::json* FindMember(const nlohmann::json& obj, std::string_view name);

class Members;

template <typename T>
concept ReadableRecord = requires(T& t, Members& m) {
  { t.ReadJSON(m) } -> std::same_as<Status>;
};

// Reads one JSON value into a field.
Status ReadValue(const nlohmann::json& v, std::string& out);
Status ReadValue(const nlohmann::json& v, int64_t& out);
Status ReadValue(const nlohmann::json& v, uint32_t& out);
Status ReadValue(const nlohmann::json& v, bool& out);
Status ReadValue(const nlohmann::json& v, Value& out);
template <typename T>
Status ReadValue(const nlohmann::json& v, std::optional<T>& out);
template <typename T>
Status ReadValue(const nlohmann::json& v, std::vector<T>& out);
template <typename V>
Status ReadValue(const nlohmann::json& v, std::map<std::string, V>& out);
template <ReadableRecord T>
Status ReadValue(const nlohmann::json& v, T& out);

// The members of one JSON object being read into a record; remembers the first error.
class Members {
 public:
  explicit Members(const nlohmann::json& obj) : obj_(obj) {}

  // Reads member name into out when present and not null; false after an error.
  template <typename T>
  bool Read(std::string_view name, T& out) {
    if (err_) return false;
    const nlohmann::json* v = FindMember(obj_, name);
    if (v == nullptr) return true;
    // Generic values keep an explicit null; every other field is left as it was.
    if (v->is_null() && !std::is_same_v<T, Value>) return true;
    if (auto st = ReadValue(*v, out); !st) {
      err_ = Wrap(std::string("member \"") + std::string(name) + "\"", st.error());
      return false;
    }
    return true;
  }
  // The first error met, as a failed Status.
  Status Err() const { return err_ ? Status(std::unexpected(*err_)) : Ok(); }
  const nlohmann::json& Object() const { return obj_; }

 private:
  const nlohmann::json& obj_;
  std::optional<Error> err_;
};

// "cannot read <JSON type> as <what>".
Error TypeError(const nlohmann::json& v, std::string_view what);

template <typename T>
Status ReadValue(const nlohmann::json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return Ok();
  }
  T value{};
  if (auto st = ReadValue(v, value); !st) return st;
  out = std::move(value);
  return Ok();
}

template <typename T>
Status ReadValue(const nlohmann::json& v, std::vector<T>& out) {
  if (v.is_null()) return Ok();
  if (!v.is_array()) return std::unexpected(TypeError(v, "list"));
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    if (!e.is_null()) {
      if (auto st = ReadValue(e, item); !st) return st;
    }
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return Ok();
}

template <typename V>
Status ReadValue(const nlohmann::json& v, std::map<std::string, V>& out) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return std::unexpected(TypeError(v, "map"));
  std::map<std::string, V> m;
  for (const auto& [k, e] : v.items()) {
    V item{};
    if (!e.is_null()) {
      if (auto st = ReadValue(e, item); !st) return st;
    }
    m[k] = std::move(item);
  }
  out = std::move(m);
  return Ok();
}

template <ReadableRecord T>
Status ReadValue(const nlohmann::json& v, T& out) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return std::unexpected(TypeError(v, "object"));
  Members m(v);
  return out.ReadJSON(m);
}

// Parses text and reads it into a new T (a JSON null gives an empty T).
template <typename T>
Result<T> ReadRecord(std::string_view text) {
  auto parsed = Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  T out{};
  if (auto st = ReadValue(*parsed, out); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace talvo::json
