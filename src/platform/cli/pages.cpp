/*
 * Writes generated page text to a file, truncating it, and reports open, write or close failures
 * as errors that name the path.
 */
#include "platform/cli/pages.h"

#include <cerrno>
#include <cstdio>

namespace talvo::cli::detail {

Status WritePage(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return Fail(OsError("open", path, errno));
  size_t written = std::fwrite(text.data(), 1, text.size(), f);
  // Saved so that a short write reports fwrite's errno rather than the one fclose leaves.
  int write_errno = errno;
  if (std::fclose(f) != 0 || written != text.size()) {
    return Fail(OsError("write", path, written != text.size() ? write_errno : errno));
  }
  return Ok();
}

}  // namespace talvo::cli::detail
