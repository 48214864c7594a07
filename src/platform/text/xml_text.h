// Which texts an XML 1.0 document can hold at all, however it escapes them.
#pragma once

#include <string_view>

namespace talvo::text {

// Whether an XML 1.0 document can carry text: valid UTF-8 whose every character the XML Char
// production allows (tab, line feed and carriage return but no other C0 control, no surrogate,
// neither U+FFFE nor U+FFFF). Anything else cannot be written even as a character reference.
bool XmlCarries(std::string_view text);

}  // namespace talvo::text
