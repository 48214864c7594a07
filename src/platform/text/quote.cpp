/*
 * Holds two escapers for showing text in messages. Quote wraps text in double quotes and escapes
 * quotes, backslashes and C0/DEL controls. Escaped adds no quotes, also escapes two-byte C1
 * controls, and cuts long text with a count of the dropped bytes.
 */
#include "platform/text/quote.h"

namespace talvo::text {

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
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
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Other C0 bytes and DEL become two lowercase hex digits, so 0x01 becomes \x01.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string Escaped(std::string_view text, size_t max_bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t shown = text.size();
  // For example, "ab\xc3\xa9" with max 3: byte 3 continues the é, so shown drops to 2 and the note
  // reports 2 more bytes.
  if (shown > max_bytes) {
    shown = max_bytes;
    // Back up to the start of a UTF-8 sequence so that no character is cut in half.
    while (shown > 0 && (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) --shown;
  }
  std::string out;
  // Reserves extra room because escapes lengthen the output.
  out.reserve(shown + 32);
  for (size_t i = 0; i < shown; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else if (c == 0xC2 && i + 1 < shown && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F: terminals read some of them (U+009B) as the start of a control sequence.
      auto d = static_cast<unsigned char>(text[i + 1]);
      out += "\\u00";
      out += kHex[d >> 4];
      out += kHex[d & 0xf];
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (shown < text.size()) {
    out += "... (" + std::to_string(text.size() - shown) + " more bytes)";
  }
  return out;
}

}  // namespace talvo::text
