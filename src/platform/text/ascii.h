// Letter case of protocol words (header names, command names), which must not depend on the
// user's locale.
#pragma once

#include <string>
#include <string_view>

namespace talvo::text {

// s with the ASCII letters A to Z in lower case; every other byte, UTF-8 included, unchanged.
std::string AsciiLower(std::string_view s);

}  // namespace talvo::text
