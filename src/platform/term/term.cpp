/*
 * Finds a terminal's width: first the kernel's window size, then a COLUMNS value that parses whole
 * as a positive decimal.
 */
#include "platform/term/term.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace talvo::term {

std::optional<size_t> Width(int fd) {
  if (isatty(fd) != 1) return std::nullopt;
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  if (columns == nullptr) return std::nullopt;
  size_t n = 0;
  const char* end = columns + std::strlen(columns);
  auto [at, ec] = std::from_chars(columns, end, n);
  // Rejects trailing text ("80x"), signs ("-3"), empty values and zero.
  if (ec != std::errc() || at != end || n == 0) return std::nullopt;
  return n;
}

}  // namespace talvo::term
