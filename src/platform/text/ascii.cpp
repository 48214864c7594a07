#include "platform/text/ascii.h"

namespace talvo::text {

// Checks only the range 'A'..'Z', so no locale and no byte above 0x7F changes anything.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace talvo::text
