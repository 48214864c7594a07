/*
 * Copies a parsed JSON value into an insertion-ordered one, re-sorting the members of every object
 * at every depth by a given name order so printers emit keys in the JSON or YAML order. Sorted
 * does the recursive copy, and the two public functions only choose the comparison. Arrays keep
 * their element order.
 */
#include "platform/json/order.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace talvo::json {

namespace {

template <typename Less>
nlohmann::ordered_json Sorted(const nlohmann::json& v, Less less) {
  if (v.is_object()) {
    std::vector<std::string> keys;
    keys.reserve(v.size());
    for (const auto& [k, _] : v.items()) keys.push_back(k);
    // Names within one object are unique, so this sort alone fixes each member's position, and out
    // keeps that insertion order.
    std::stable_sort(keys.begin(), keys.end(), less);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& k : keys) out[k] = Sorted(v.at(k), less);
    return out;
  }
  if (v.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : v) out.push_back(Sorted(e, less));
    return out;
  }
  // Scalars keep their exact kind (integers stay integers of full precision).
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return v.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned:
      return v.get<uint64_t>();
    case nlohmann::json::value_t::number_float:
      return v.get<double>();
    // Any other kind, null included, comes out as null.
    default:
      return nullptr;
  }
}

}  // namespace

nlohmann::ordered_json SortedForJSON(const nlohmann::json& v) {
  // Comparing as string_view gives plain byte order, so "K" sorts before "k1" and "k10" before
  // "k9".
  return Sorted(v, [](const std::string& x, const std::string& y) {
    return std::string_view(x) < std::string_view(y);
  });
}

nlohmann::ordered_json SortedForYAML(const nlohmann::json& v) {
  return Sorted(v, [](const std::string& x, const std::string& y) { return NaturalLess(x, y); });
}

}  // namespace talvo::json
