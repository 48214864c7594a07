// Per-member helpers for writing records with json::Writer, so a record's writer reads as its
// member table: one line per member, in order, with the member's rule.
//
//   void DiskSpec::WriteJSON(json::Writer& w) const {
//     json::Object o(w);
//     o.OmitEmpty("diskSize", Size);  // std::optional: left out only when absent
//     o.OmitEmpty("diskImageRef", DiskImageRef);
//     o.Always("placement", Placement);
//   }
//
// Rules:
// - Always: written even when empty. An empty string is "", a number 0, a boolean false; an
//   absent optional, and an empty (plain, non-optional) list or map, are written as null.
// - OmitEmpty: left out when the value is "", 0, false, an empty list or map, or an absent
//   optional. A present optional is written even when what it holds is empty ("", 0, [] ...).
//   A nested record is never empty: it is always written, as {} when all its members are left
//   out.
// Records take part through a member `void WriteJSON(json::Writer&) const`. Map keys come out in
// ascending byte order (std::map order).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/json/writer.h"

namespace talvo::json {

template <typename T>
concept WritableRecord = requires(const T& t, Writer& w) {
  t.WriteJSON(w);
};

template <typename T>
void WriteValue(Writer& w, const T& v);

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

// True when a member holding v is left out under the "omitted when empty" rule.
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
  } else {
    static_assert(WritableRecord<T>, "no JSON writing rule for this type");
    return false;
  }
}

// Writes v as a JSON value (see the rules above for how absent and empty values read).
template <typename T>
void WriteValue(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(v);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!v.has_value()) {
      w.Null();
    } else if constexpr (detail::IsVector<typename T::value_type>::value) {
      // A present list is written even when empty.
      w.BeginArray();
      for (const auto& e : *v) WriteValue(w, e);
      w.EndArray();
    } else if constexpr (detail::IsStringMap<typename T::value_type>::value) {
      w.BeginObject();
      for (const auto& [k, e] : *v) {
        w.Key(k);
        WriteValue(w, e);
      }
      w.EndObject();
    } else {
      WriteValue(w, *v);
    }
  } else if constexpr (detail::IsVector<T>::value) {
    if (v.empty()) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const auto& e : v) WriteValue(w, e);
    w.EndArray();
  } else if constexpr (detail::IsStringMap<T>::value) {
    if (v.empty()) {
      w.Null();
      return;
    }
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      WriteValue(w, e);
    }
    w.EndObject();
  } else {
    static_assert(WritableRecord<T>, "no JSON writing rule for this type");
    v.WriteJSON(w);
  }
}

// Writes one JSON object: opened on construction, closed on destruction (or by End).
class Object {
 public:
  explicit Object(Writer& w) : w_(w) { w_.BeginObject(); }
  ~Object() { End(); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // A member written whatever its value.
  template <typename T>
  Object& Always(std::string_view name, const T& v) {
    w_.Key(name);
    WriteValue(w_, v);
    return *this;
  }
  // A member left out when its value is empty.
  template <typename T>
  Object& OmitEmpty(std::string_view name, const T& v) {
    if (!IsEmptyValue(v)) Always(name, v);
    return *this;
  }
  // A member whose value the callback writes (exactly one value).
  template <typename F>
  Object& Custom(std::string_view name, F&& write) {
    w_.Key(name);
    write(w_);
    return *this;
  }
  // Closes the object now; later calls do nothing.
  void End() {
    if (open_) w_.EndObject();
    open_ = false;
  }

 private:
  Writer& w_;
  bool open_ = true;
};

// The JSON text of a record, or the error its writer recorded.
template <typename T>
Result<std::string> Marshal(const T& v) {
  Writer w;
  WriteValue(w, v);
  return w.Finish();
}

}  // namespace talvo::json
