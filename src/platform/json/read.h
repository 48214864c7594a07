// Reading JSON values into fields: parsing with our own error texts, member lookup by name
// without regard to letter case (an exact match first), and ReadValue for every type that a
// record's member table (platform/json/describe.h) may hold. Include only from .cpp files: this
// header pulls in the full JSON library. Records are read through json::Decode / FromValue
// (platform/json/record.h).
//
// Unknown members are ignored; missing or null members leave the field as it was. A value of
// the wrong JSON type, or a number that does not fit an integer field, is an error.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/json/describe.h"
#include "platform/json/value.h"

namespace talvo::json {

// The deepest nesting of arrays and objects a JSON text may have. Real documents nest a few
// levels. Everything that walks a parsed document (copies, comparisons, the readers of records
// and the printers) recurses once per level, so this bound keeps all of them within a small
// stack whatever a server or a client sends.
inline constexpr size_t kMaxDepth = 512;

// Ok when no array or object in text nests deeper than max_depth; otherwise an error naming the
// limit. Only the brackets outside strings count; text is not otherwise checked.
Status CheckDepth(std::string_view text, size_t max_depth = kMaxDepth);

// Parses JSON text; an empty or malformed text, or one nesting deeper than kMaxDepth, is an
// error ("unexpected end of JSON input", or the parser's reason with its position, any text
// it quotes escaped and cut short).
Result<nlohmann::json> Parse(std::string_view text);

// The member named name in object obj: the exact name first, otherwise the first member whose
// name equals it without regard to ASCII letter case; nullptr when there is none.
const nlohmann::json* FindMember(const nlohmann::json& obj, std::string_view name);

// The string member named exactly name in obj; "" when obj is not an object or the member is
// missing or not a string.
std::string StringMember(const nlohmann::json& obj, std::string_view name);

// "cannot read <JSON type> as <what>".
Error TypeError(const nlohmann::json& v, std::string_view what);

Status ReadString(const nlohmann::json& v, std::string& out);
Status ReadBool(const nlohmann::json& v, bool& out);
// An integer in [min, max]; what names the field's kind in the error ("64-bit integer").
Status ReadInteger(const nlohmann::json& v, int64_t min, uint64_t max, std::string_view what,
                   uint64_t& bits);

// Reads one JSON value into a field of any type a member table may hold.
template <typename T>
Status ReadValue(const nlohmann::json& v, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return ReadString(v, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return ReadBool(v, out);
  } else if constexpr (std::is_integral_v<T>) {
    constexpr bool is_signed = std::is_signed_v<T>;
    constexpr int bits = std::numeric_limits<T>::digits + (is_signed ? 1 : 0);
    static const std::string what =
        std::to_string(bits) + (is_signed ? "-bit integer" : "-bit unsigned integer");
    uint64_t raw = 0;
    TRY(ReadInteger(v, static_cast<int64_t>(std::numeric_limits<T>::min()),
                    static_cast<uint64_t>(std::numeric_limits<T>::max()), what, raw));
    out = static_cast<T>(raw);
    return Ok();
  } else if constexpr (std::is_same_v<T, Value>) {
    out = Value(v);
    return Ok();
  } else if constexpr (detail::IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return Ok();
    }
    typename T::value_type value{};
    TRY(ReadValue(v, value));
    out = std::move(value);
    return Ok();
  } else if constexpr (detail::IsVector<T>::value) {
    if (v.is_null()) return Ok();
    if (!v.is_array()) return Fail(TypeError(v, "list"));
    T items;
    items.reserve(v.size());
    for (const auto& e : v) {
      typename T::value_type item{};
      if (!e.is_null()) TRY(ReadValue(e, item));
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return Ok();
  } else if constexpr (detail::IsStringMap<T>::value) {
    if (v.is_null()) return Ok();
    if (!v.is_object()) return Fail(TypeError(v, "map"));
    T m;
    for (const auto& [k, e] : v.items()) {
      typename T::mapped_type item{};
      if (!e.is_null()) TRY(ReadValue(e, item));
      m[k] = std::move(item);
    }
    out = std::move(m);
    return Ok();
  } else {
    static_assert(Described<T>, "no JSON reading rule for this type");
    if (v.is_null()) return Ok();
    if (!v.is_object()) return Fail(TypeError(v, "object"));
    Status st = Ok();
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                if (!st) return;
                const nlohmann::json* member = FindMember(v, field.name);
                if (member == nullptr) return;
                auto& target = out.*(field.member);
                // Generic values keep an explicit null; every other field is left as it was.
                if (member->is_null() &&
                    !std::is_same_v<std::remove_cvref_t<decltype(target)>, Value>) {
                  return;
                }
                if (auto r = ReadValue(*member, target); !r) {
                  st = Fail(Wrap("member \"" + std::string(field.name) + "\"", r.error()));
                }
              }(),
              ...);
        },
        T::Members());
    return st;
  }
}

}  // namespace talvo::json
