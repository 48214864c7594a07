// Double-quoted text with backslash escapes, as error messages show values.
#pragma once

#include <string>
#include <string_view>

namespace talvo::text {

// text in double quotes; quotes, backslashes and control characters escaped (\n, \t, \x01 ...).
// Other bytes, UTF-8 included, are kept as they are.
std::string Quote(std::string_view text);

// The most bytes of outside text (a server's answer, a file's content) an error message quotes.
inline constexpr size_t kMaxQuoted = 1024;

// text as it may be shown on a terminal: control characters (C0, DEL, and the C1 range written
// in UTF-8) escaped as \n, \t, \x1b, \u009b ..., so that outside text can neither move the
// cursor nor retitle the terminal; when text is longer than max_bytes, its first max_bytes
// (cut at a character boundary) and "... (N more bytes)". Unlike Quote, no quotes are added
// and quotes and backslashes are kept.
std::string Escaped(std::string_view text, size_t max_bytes = kMaxQuoted);

}  // namespace talvo::text
