#include "platform/yaml/emit.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace talvo::yaml {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decodes the UTF-8 sequence at s[i]; returns its code point and sets len, or returns -1 (with
// len 1) for a byte that does not start a valid, shortest-form sequence.
long DecodeUtf8(std::string_view s, size_t i, size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  size_t need;
  long cp;
  long min;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (s.size() - i <= need) return -1;
  for (size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = need + 1;
  return cp;
}

// Code points a plain or literal scalar must not carry: controls (tab and line feed aside, which
// callers judge themselves), DEL, the C1 range, the Unicode line and paragraph separators, the
// byte order mark and the non-characters U+FFFE and U+FFFF.
bool IsSpecialCodePoint(long cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

// Words that some YAML reader (1.1 or 1.2) takes for null or a boolean.
bool IsReservedWord(std::string_view s) {
  static constexpr std::array<std::string_view, 28> kWords = {
      "~",  "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE",
      "y",  "Y",    "yes",  "Yes",  "YES",  "n",    "N",    "no",    "No",    "NO",
      "on", "On",   "ON",   "off",  "Off",  "OFF",  "<<",   "="};
  for (std::string_view w : kWords) {
    if (s == w) return true;
  }
  return false;
}

// True for texts that some YAML reader may take for a number or a timestamp: a digit (after an
// optional sign or dot) followed only by characters that such forms use. Over-quoting a rare
// identifier is harmless; under-quoting changes the value.
bool LooksNumeric(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    // .inf, .nan and their spellings, or a fraction like .5
    std::string_view rest = s.substr(i + 1);
    if (rest == "inf" || rest == "Inf" || rest == "INF" || rest == "nan" || rest == "NaN" ||
        rest == "NAN") {
      return true;
    }
    ++i;
  }
  if (i >= s.size() || !IsDigit(s[i])) return false;
  static constexpr std::string_view kNumberChars = "0123456789abcdefABCDEFxXoO_.+-:tTzZ ";
  for (char c : s) {
    if (kNumberChars.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A literal block ("|" or "|-") keeps s exactly only when every line is printable, the first
// line does not start with a blank (which would change the detected indentation), no line is
// made of blanks only and the text ends with at most one line feed.
bool FitsLiteralBlock(std::string_view s) {
  if (s.find('\n') == std::string_view::npos) return false;
  std::string_view body = s;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  if (body.empty() || body.back() == '\n') return false;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    if (start == 0 && (line.empty() || line[0] == ' ' || line[0] == '\t')) return false;
    if (!line.empty() && line.find_first_not_of(" \t") == std::string_view::npos) return false;
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t') && end == body.size()) {
      return false;
    }
    for (size_t i = 0; i < line.size();) {
      size_t len;
      long cp = DecodeUtf8(line, i, len);
      if (cp < 0 || (cp != '\t' && IsSpecialCodePoint(cp))) return false;
      i += len;
    }
    start = end + 1;
  }
  return true;
}

std::string FormatFloat(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  std::array<char, 64> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
  std::string text(buf.data(), end);
  // Keep the value a float when read back: 2.0 must not turn into the integer 2, and readers
  // that want a dot in every float get one in exponent forms too (1.0e+21).
  if (text.find('.') == std::string::npos) {
    const size_t e = text.find('e');
    text.insert(e == std::string::npos ? text.size() : e, ".0");
  }
  return text;
}

class Writer {
 public:
  explicit Writer(int indent) : indent_(indent < 2 ? 2 : indent) {}

  std::string Take() { return std::move(out_); }

  // A document: the top value at column 0.
  void Document(const nlohmann::ordered_json& v) {
    if (IsNonEmptyCollection(v)) {
      Block(v, 0);
    } else {
      Inline(v, indent_);
      out_ += '\n';
    }
  }

 private:
  static bool IsNonEmptyCollection(const nlohmann::ordered_json& v) {
    return (v.is_object() || v.is_array()) && !v.empty();
  }

  void Spaces(int n) { out_.append(static_cast<size_t>(n), ' '); }

  // Writes a non-empty mapping or sequence whose first line starts at column col, the cursor
  // standing at that column already for the first entry.
  void Block(const nlohmann::ordered_json& v, int col) {
    bool first = true;
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) Spaces(col);
        first = false;
        Key(it.key());
        out_ += ':';
        Value(it.value(), col);
      }
      return;
    }
    for (const auto& item : v) {
      if (!first) Spaces(col);
      first = false;
      out_ += "- ";
      if (IsNonEmptyCollection(item)) {
        Block(item, col + 2);
      } else {
        Inline(item, col + indent_);
        out_ += '\n';
      }
    }
  }

  // The value of a mapping entry whose key stands at column col; the cursor follows the colon.
  void Value(const nlohmann::ordered_json& v, int col) {
    if (IsNonEmptyCollection(v)) {
      out_ += '\n';
      Spaces(col + indent_);
      Block(v, col + indent_);
      return;
    }
    out_ += ' ';
    Inline(v, col + indent_);
    out_ += '\n';
  }

  void Key(const std::string& k) { out_ += NeedsQuotes(k) ? DoubleQuoted(k) : k; }

  // A scalar or an empty collection; content_col is where the lines of a literal block go.
  void Inline(const nlohmann::ordered_json& v, int content_col) {
    switch (v.type()) {
      case nlohmann::ordered_json::value_t::null:
      case nlohmann::ordered_json::value_t::discarded:
      case nlohmann::ordered_json::value_t::binary:
        out_ += "null";
        return;
      case nlohmann::ordered_json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case nlohmann::ordered_json::value_t::number_integer:
        out_ += std::to_string(v.get<std::int64_t>());
        return;
      case nlohmann::ordered_json::value_t::number_unsigned:
        out_ += std::to_string(v.get<std::uint64_t>());
        return;
      case nlohmann::ordered_json::value_t::number_float:
        out_ += FormatFloat(v.get<double>());
        return;
      case nlohmann::ordered_json::value_t::object:
        out_ += "{}";
        return;
      case nlohmann::ordered_json::value_t::array:
        out_ += "[]";
        return;
      case nlohmann::ordered_json::value_t::string:
        String(v.get_ref<const std::string&>(), content_col);
        return;
    }
  }

  void String(const std::string& s, int content_col) {
    if (!NeedsQuotes(s)) {
      out_ += s;
      return;
    }
    if (!FitsLiteralBlock(s)) {
      out_ += DoubleQuoted(s);
      return;
    }
    const bool keep_newline = s.back() == '\n';
    out_ += keep_newline ? "|" : "|-";
    std::string_view body(s);
    if (keep_newline) body.remove_suffix(1);
    size_t start = 0;
    while (start <= body.size()) {
      size_t end = body.find('\n', start);
      if (end == std::string_view::npos) end = body.size();
      out_ += '\n';
      if (end > start) {
        Spaces(content_col);
        out_.append(body.substr(start, end - start));
      }
      start = end + 1;
    }
  }

  int indent_;
  std::string out_;
};

}  // namespace

bool NeedsQuotes(std::string_view s) {
  if (s.empty()) return true;
  if (IsReservedWord(s) || LooksNumeric(s)) return true;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@` \t";
  if (kIndicators.find(s.front()) != std::string_view::npos) return true;
  if (s.back() == ' ' || s.back() == ':') return true;
  if (s.starts_with("...") || s.starts_with("---")) return true;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) {
    return true;
  }
  for (size_t i = 0; i < s.size();) {
    size_t len;
    long cp = DecodeUtf8(s, i, len);
    if (cp < 0 || IsSpecialCodePoint(cp)) return true;
    i += len;
  }
  return false;
}

std::string DoubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len;
    long cp = DecodeUtf8(s, i, len);
    i += len;
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (cp < 0) {
      // A byte that is not UTF-8 cannot be carried by YAML text; write the replacement
      // character in its place rather than an invalid document.
      out += "\\uFFFD";
    } else if (cp < 0x80 && IsSpecialCodePoint(cp)) {
      out += fmt::format("\\x{:02X}", cp);
    } else if (IsSpecialCodePoint(cp)) {
      out += fmt::format("\\u{:04X}", cp);
    } else {
      out.append(s.substr(i - len, len));
    }
  }
  out += '"';
  return out;
}

std::string Emit(const nlohmann::ordered_json& value, int indent) {
  Writer w(indent);
  w.Document(value);
  return w.Take();
}

}  // namespace talvo::yaml
