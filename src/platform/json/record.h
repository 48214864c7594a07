// The definitions of json::Decode, json::FromValue and json::Print (declared in
// platform/json/describe.h) for records with a member table. Include it only from the .cpp file
// that holds a record's TALVO_JSON_RECORD lines: it pulls in the full JSON library.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/describe.h"
#include "platform/json/order.h"
#include "platform/json/read.h"

namespace talvo::json {

// Parses with the emptiness and depth checks, then reads into a value-initialised T. A parse error
// or the first field error is returned, and no partly read T reaches the caller.
template <typename T>
Result<T> Decode(std::string_view text) {
  ASSIGN_OR_RETURN(nlohmann::json parsed, Parse(text));
  T out{};
  TRY(ReadValue(parsed, out));
  return out;
}

template <typename T>
Result<T> FromValue(const Value& value) {
  T out{};
  // Reads an already-parsed Value, so none of Parse's text checks run here. A null value yields a
  // default T.
  TRY(ReadValue(value.Get(), out));
  return out;
}

// Builds the printed form for JSON or YAML as an insertion-ordered tree, so the order in which
// members are added here is the order they print in.
template <typename T>
nlohmann::ordered_json Print(const T& v, Form form) {
  using OJ = nlohmann::ordered_json;
  if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T>) {
    return v;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<T, Value>) {
    return form == Form::kJSON ? SortedForJSON(v.Get()) : SortedForYAML(v.Get());
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!v.has_value()) return nullptr;
    return Print(*v, form);
  } else if constexpr (detail::IsVector<T>::value) {
    OJ arr = OJ::array();
    for (const auto& e : v) arr.push_back(Print(e, form));
    return arr;
  } else if constexpr (detail::IsStringMap<T>::value) {
    std::vector<const std::string*> keys;
    keys.reserve(v.size());
    // Pointers avoid copying the keys, and they stay valid because v is not changed while
    // printing.
    for (const auto& [k, _] : v) keys.push_back(&k);
    // std::map holds its keys in byte order already, the JSON form's order.
    if (form == Form::kYAML) {
      std::stable_sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) {
        return NaturalLess(*a, *b);
      });
    }
    OJ obj = OJ::object();
    // Each key is looked up again with at, which costs one logarithmic search per member.
    for (const std::string* k : keys) obj[*k] = Print(v.at(*k), form);
    return obj;
  } else {
    static_assert(Described<T>, "no printed form for this type");
    OJ obj = OJ::object();
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                const auto& value = v.*(field.member);
                if (form == Form::kJSON) {
                  // Only the JSON form drops empty kOmitEmpty members, using the same IsEmptyValue
                  // test as the writer in members.h. The YAML form prints every member.
                  if (field.rule == Rule::kOmitEmpty && IsEmptyValue(value)) return;
                  obj[std::string(field.name)] = Print(value, form);
                } else {
                  // YAML output names each member by YamlName rather than by its JSON name.
                  obj[std::string(field.YamlName())] = Print(value, form);
                }
              }(),
              ...);
        },
        T::Members());
    // Record members come out in member-table order and are not sorted.
    return obj;
  }
}

template <typename T>
void PrintInto(const T& v, Form form, nlohmann::ordered_json& out) {
  // Gives the same result as Print, assigned into a tree the caller owns.
  out = Print(v, form);
}

}  // namespace talvo::json
