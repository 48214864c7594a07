/*
 * Writes JSON by appending text to one string in exactly the order calls arrive. Separators come
 * from a stack with one flag per open container plus a flag marking a just-written key, so callers
 * never place commas or colons. Strings pass through AppendQuoted, which escapes ASCII specials
 * and checks UTF-8 one sequence at a time. Generic walks a library value recursively and replays
 * it through the same calls. Failures are recorded rather than thrown, and only Finish reports
 * them.
 */
#include "platform/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace talvo::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes there are not one.
size_t ValidSequenceLength(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  unsigned min = 0;
  unsigned code = 0;
  // C0 and C1 are refused as leads because they can only begin overlong two-byte forms; min
  // catches overlong three- and four-byte forms. Example E2 80 A8: code starts at 2, becomes 0x80,
  // then 0x2028, and the length is 3.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, code = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, code = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3F);
  }
  // Surrogates and values past U+10FFFF fail here; ED A0 80 decodes to 0xD800 and is refused.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return len;
}

std::string FormatDouble(double d) {
  std::array<char, 64> buf;
  const double a = std::fabs(d);
  // Zero takes the fixed branch even though it is below 1e-6, so -0.0 prints as -0.
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), d,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf.data(), end);
  if (exponent) {
    // "1e-07" -> "1e-7"
    const size_t e = text.find('e');
    // The exponent comes out with at least two digits; dropping its leading zero turns 1e-07 into
    // 1e-7, while 1e+21 has no zero there and stays as it is.
    if (e != std::string::npos && e + 2 < text.size() && text[e + 2] == '0') text.erase(e + 2, 1);
  }
  return text;
}

template <typename J>
void WriteGeneric(Writer& w, const J& v) {
  // The library keeps plain json objects sorted by key and ordered_json in insertion order, so
  // output member order follows the value's type.
  switch (v.type()) {
    case J::value_t::boolean:
      w.Bool(v.template get<bool>());
      return;
    case J::value_t::number_integer:
      w.Int(v.template get<int64_t>());
      return;
    case J::value_t::number_unsigned:
      w.Uint(v.template get<uint64_t>());
      return;
    case J::value_t::number_float:
      w.Double(v.template get<double>());
      return;
    case J::value_t::string:
      w.String(v.template get_ref<const std::string&>());
      return;
    case J::value_t::array:
      w.BeginArray();
      for (const auto& item : v) WriteGeneric(w, item);
      w.EndArray();
      return;
    case J::value_t::object:
      w.BeginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.Key(it.key());
        WriteGeneric(w, it.value());
      }
      w.EndObject();
      return;
    default:
      w.Null();
      return;
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const size_t len = ValidSequenceLength(s, i);
    // Only the bad byte is consumed, so each byte of a broken sequence gets its own U+FFFD: a cut
    // E2 82 yields two.
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in some readers of JSON text; write them escaped.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      AppendUnicodeEscape(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

// Runs before every value and key. A value right after Key takes no comma; otherwise a comma goes
// in when the innermost container already has an element. Key consumes the first flag, so its
// value does not touch it again.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void Writer::BeginObject() {
  BeforeValue();
  out_ += '{';
  first_.push_back(true);
}

void Writer::EndObject() {
  out_ += '}';
  if (!first_.empty()) first_.pop_back();
}

void Writer::BeginArray() {
  BeforeValue();
  out_ += '[';
  first_.push_back(true);
}

void Writer::EndArray() {
  out_ += ']';
  if (!first_.empty()) first_.pop_back();
}

void Writer::Key(std::string_view name) {
  BeforeValue();
  AppendQuoted(out_, name);
  out_ += ':';
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}

void Writer::Int(int64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

void Writer::Uint(uint64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
}

void Writer::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Double(double v) {
  // Null runs BeforeValue itself, so returning here keeps the separator from being written twice.
  if (!std::isfinite(v)) {
    Null();
    return;
  }
  BeforeValue();
  out_ += FormatDouble(v);
}

void Writer::Generic(const nlohmann::json& v) { WriteGeneric(*this, v); }
void Writer::Generic(const nlohmann::ordered_json& v) { WriteGeneric(*this, v); }

void Writer::Fail(Error err) {
  if (!error_) error_ = std::move(err);
}

Result<std::string> Writer::Finish() const {
  // Qualified so the free function is found rather than the member Fail.
  if (error_) return talvo::Fail(*error_);
  return out_;
}

}  // namespace talvo::json
