// Double-quoted text with backslash escapes, as error messages show values.
#pragma once

#include <string>
#include <string_view>

namespace talvo::cli {

// text in double quotes; quotes, backslashes and control characters escaped (\n, \t, \x01 ...).
// Other bytes, UTF-8 included, are kept as they are.
std::string Quote(std::string_view text);

}  // namespace talvo::cli
