/*
 * Reads an HTTP-date header value as UTC seconds, rejecting any text that does not match the whole
 * pattern.
 */
#include "emulator/s3_time.h"

#include <ctime>

namespace talvo::emulator::s3 {

std::optional<int64_t> ParseHttpDate(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return int64_t(timegm(&tm));
}

}  // namespace talvo::emulator::s3
