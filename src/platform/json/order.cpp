#include "platform/json/order.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace talvo::json {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decodes the code point at s[i] (a lone invalid byte counts as itself) and advances i.
unsigned NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (i + len > s.size()) len = 1;
  unsigned code = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      len = 1;
      code = b0;
      break;
    }
    code = (code << 6) | (b & 0x3F);
  }
  i += len;
  return code;
}

template <typename Less>
nlohmann::ordered_json Sorted(const nlohmann::json& v, Less less) {
  if (v.is_object()) {
    std::vector<std::string> keys;
    keys.reserve(v.size());
    for (const auto& [k, _] : v.items()) keys.push_back(k);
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
    default:
      return nullptr;
  }
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && IsDigit(a[ie])) ++ie;
      while (je < b.size() && IsDigit(b[je])) ++je;
      std::string_view ra = a.substr(i, ie - i), rb = b.substr(j, je - j);
      const size_t za = std::min(ra.find_first_not_of('0'), ra.size());
      const size_t zb = std::min(rb.find_first_not_of('0'), rb.size());
      std::string_view na = ra.substr(za), nb = rb.substr(zb);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      if (ra.size() != rb.size()) return ra.size() < rb.size();
      i = ie;
      j = je;
      continue;
    }
    const unsigned ca = NextCodePoint(a, i);
    const unsigned cb = NextCodePoint(b, j);
    if (ca != cb) return ca < cb;
  }
  return (a.size() - i) < (b.size() - j);
}

nlohmann::ordered_json SortedForJSON(const nlohmann::json& v) {
  return Sorted(v, [](const std::string& x, const std::string& y) {
    return std::string_view(x) < std::string_view(y);
  });
}

nlohmann::ordered_json SortedForYAML(const nlohmann::json& v) {
  return Sorted(v, [](const std::string& x, const std::string& y) { return NaturalLess(x, y); });
}

}  // namespace talvo::json
