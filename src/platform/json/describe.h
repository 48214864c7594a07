// A record's JSON members described once, in one table that drives writing, reading and the
// printed forms:
//
//   struct DiskSpec {
//     std::optional<DiskSize> Size;
//     std::string DiskImageRef;
//     PlacementDisk Placement;
//
//     static constexpr auto Members() {
//       return json::Describe(json::OmitEmpty("diskSize", &DiskSpec::Size),
//                             json::OmitEmpty("diskImageRef", &DiskSpec::DiskImageRef),
//                             json::Always("placement", &DiskSpec::Placement));
//     }
//   };
//
// Writing (this header, json::Write / json::Marshal): members in table order with their rule.
// - Always: written even when empty. An empty string is "", a number 0, a boolean false; an
//   absent optional, and an empty (plain, non-optional) list or map, are written as null.
// - OmitEmpty: left out when the value is "", 0, false, an empty list or map, or an absent
//   optional. A present optional is written even when what it holds is empty ("", 0, [] ...).
//   A nested record is never empty: it is always written, as {} when all its members are left
//   out.
// Map keys come out in ascending byte order (std::map order). A type may instead write itself
// with a member `void WriteJSON(json::Writer&) const` (exactly one value).
//
// Reading (json::Decode, json::FromValue) is lenient: unknown members are ignored, names match
// without regard to ASCII case (an exact match first), missing or null members leave the field
// as it was, and a number that does not fit its field is an error.
//
// Printing (json::Print, used by the printer): every member under its JSON name in table order,
// lists as arrays even when empty, absent optionals as null, maps and generic values with their
// keys in byte order. The YAML form uses the member's YAML key (.Yaml("apiversion"); the JSON
// name otherwise), natural key order, and never leaves a member out; the JSON form leaves out an
// OmitEmpty member when it is empty.
//
// Decode, FromValue and Print need the full JSON library: they are defined in
// platform/json/record.h, which only the .cpp file of a record includes, and made there for the
// records that other code decodes or prints with one line at file scope:
//
//   TALVO_JSON_RECORD(talvo::sdk::api::RegionalResourceResponse);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/error.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace talvo::json {

// How a member is written.
enum class Rule { kAlways, kOmitEmpty };

// One member of a record's table: its JSON name, the field, the rule and the printed YAML key.
template <typename C, typename M>
struct Field {
  std::string_view name;
  M C::*member;
  json::Rule rule = json::Rule::kAlways;
  std::string_view yaml{};

  // The same member printed under another key in YAML.
  constexpr Field Yaml(std::string_view key) const {
    Field f = *this;
    f.yaml = key;
    return f;
  }
  constexpr std::string_view YamlName() const { return yaml.empty() ? name : yaml; }
};

// A member written whatever its value.
template <typename C, typename M>
constexpr Field<C, M> Always(std::string_view name, M C::*member) {
  return {name, member, Rule::kAlways};
}
// A member left out when its value is empty.
template <typename C, typename M>
constexpr Field<C, M> OmitEmpty(std::string_view name, M C::*member) {
  return {name, member, Rule::kOmitEmpty};
}
// A member with the rule given as a value.
template <typename C, typename M>
constexpr Field<C, M> Member(Rule rule, std::string_view name, M C::*member) {
  return {name, member, rule};
}

// The member table of a record, in order.
template <typename... F>
constexpr auto Describe(F... fields) {
  return std::tuple<F...>(fields...);
}
// Tables one after another (a record that carries another's members at its own level).
template <typename... T>
constexpr auto Concat(T... tables) {
  return std::tuple_cat(tables...);
}

template <typename T>
concept Described = requires {
  T::Members();
};
template <typename T>
concept SelfWriting = requires(const T& t, Writer& w) {
  t.WriteJSON(w);
};

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename V>
struct IsStringMap<std::map<std::string, V>> : std::true_type {};
}  // namespace detail

// True when a member holding v is left out under the OmitEmpty rule.
template <typename T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_integral_v<T>) {
    return v == 0;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string_view(v).empty();
  } else if constexpr (detail::IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (detail::IsVector<T>::value || detail::IsStringMap<T>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.IsNull();
  } else {
    static_assert(Described<T> || SelfWriting<T>, "no JSON rule for this type");
    return false;
  }
}

template <typename T>
void WriteElements(Writer& w, const T& v);

// Writes v as one JSON value by the rules above.
template <typename T>
void Write(Writer& w, const T& v) {
  if constexpr (SelfWriting<T>) {
    v.WriteJSON(w);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    w.Generic(v.Get());
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!v.has_value()) {
      w.Null();
    } else if constexpr (detail::IsVector<typename T::value_type>::value ||
                         detail::IsStringMap<typename T::value_type>::value) {
      // A present list or map is written even when empty.
      WriteElements(w, *v);
    } else {
      Write(w, *v);
    }
  } else if constexpr (detail::IsVector<T>::value || detail::IsStringMap<T>::value) {
    if (v.empty()) {
      w.Null();
    } else {
      WriteElements(w, v);
    }
  } else {
    static_assert(Described<T>, "no JSON writing rule for this type");
    w.BeginObject();
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                const auto& value = v.*(field.member);
                if (field.rule == Rule::kOmitEmpty && IsEmptyValue(value)) return;
                w.Key(field.name);
                Write(w, value);
              }(),
              ...);
        },
        T::Members());
    w.EndObject();
  }
}

// The elements of a list (as an array) or a map (as an object), also when there are none.
template <typename T>
void WriteElements(Writer& w, const T& v) {
  if constexpr (detail::IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) Write(w, e);
    w.EndArray();
  } else {
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      Write(w, e);
    }
    w.EndObject();
  }
}

// The JSON text of v, or the error its writing recorded (Writer::Fail).
template <typename T>
Result<std::string> Marshal(const T& v) {
  Writer w;
  Write(w, v);
  return w.Finish();
}

// A non-owning reference to any value json::Write can write, for members whose type is chosen
// by the caller (the `spec` inside a request envelope). An empty reference writes null. The value
// must outlive the reference.
class WriteRef {
 public:
  WriteRef() = default;
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, WriteRef>)
      WriteRef(const T& value)  // NOLINT: implicit, so any record can be handed over
      : value_(&value),
        write_([](Writer& w, const void* p) { Write(w, *static_cast<const T*>(p)); }) {}

  void WriteJSON(Writer& w) const {
    if (write_ == nullptr) {
      w.Null();
    } else {
      write_(w, value_);
    }
  }

 private:
  const void* value_ = nullptr;
  void (*write_)(Writer&, const void*) = nullptr;
};

// The two printed forms.
enum class Form { kJSON, kYAML };

// Parses text and reads it into a new T (a JSON null gives an empty T). Defined in record.h.
template <typename T>
Result<T> Decode(std::string_view text);
// A generic value read into a new T by member names (null gives an empty T); a value of the
// wrong shape is an error. Defined in record.h.
template <typename T>
Result<T> FromValue(const Value& value);
// The printed form of v. Defined in record.h.
template <typename T>
nlohmann::ordered_json Print(const T& v, Form form);
// Sets out to Print(v, form); callable where the JSON value is only declared.
template <typename T>
void PrintInto(const T& v, Form form, nlohmann::ordered_json& out);

}  // namespace talvo::json

// Makes Decode, FromValue and Print of one record in the .cpp file that includes
// platform/json/record.h; write it at file scope, outside any namespace.
#define TALVO_JSON_RECORD(...)                                                               \
  template ::talvo::Result<__VA_ARGS__> talvo::json::Decode<__VA_ARGS__>(std::string_view);  \
  template ::talvo::Result<__VA_ARGS__> talvo::json::FromValue<__VA_ARGS__>(                 \
      const ::talvo::json::Value&);                                                          \
  template nlohmann::ordered_json talvo::json::Print<__VA_ARGS__>(const __VA_ARGS__&,        \
                                                                  ::talvo::json::Form);      \
  template void talvo::json::PrintInto<__VA_ARGS__>(const __VA_ARGS__&, ::talvo::json::Form, \
                                                    nlohmann::ordered_json&)
