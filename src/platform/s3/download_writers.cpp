/*
 * Loops that keep writing until every byte of a buffer reaches the descriptor, retrying
 * interrupted calls: one writes at given offsets, the other where the descriptor stands.
 */
#include "platform/s3/download_writers.h"

#include <unistd.h>

#include <cerrno>

namespace talvo::s3 {

Status PwriteAll(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    ssize_t w = pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("write destination: {}", ErrnoText(errno)));
    }
    // A short write moves both the data and the offset forward, so the next pwrite carries on
    // exactly where this one stopped.
    data.remove_prefix(static_cast<size_t>(w));
    offset += static_cast<uint64_t>(w);
  }
  return Ok();
}

Status WriteAllInOrder(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(fmt::format("write destination: {}", ErrnoText(errno)));
    }
    data.remove_prefix(static_cast<size_t>(w));
  }
  return Ok();
}

}  // namespace talvo::s3
