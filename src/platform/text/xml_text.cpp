/*
 * Walks text one UTF-8 sequence at a time, decoding each one to a code point. It rejects any
 * sequence that is malformed, overlong or beyond U+10FFFF, and any character outside what XML
 * allows.
 */
#include "platform/text/xml_text.h"

#include <cstdint>

namespace talvo::text {

bool XmlCarries(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') return false;
      ++i;
      continue;
    }
    // The sequence's length, and the least code point it may hold (shorter forms are invalid).
    size_t length = 0;
    uint32_t least = 0;
    // C0 and C1 could only start overlong forms, and F5 and above would exceed U+10FFFF, so they
    // fall through to false.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, least = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    // Keeps the lead byte's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for four.
    uint32_t cp = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
        cp == 0xFFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace talvo::text
