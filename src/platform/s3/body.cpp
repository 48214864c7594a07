/*
 * Serves request bodies from memory or from a file range, at any offset the transport asks for.
 * Each factory sets only the fields its kind uses, and ReadAt branches on in_memory_.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/s3/client.h"

namespace talvo::s3 {

// Request bodies: bytes in memory or a range of a file, read where the transport asks.

Body Body::FromView(std::string_view data) {
  Body b;
  b.view_ = data;
  b.size_ = data.size();
  return b;
}

Body Body::FromString(std::string data) {
  Body b;
  // Shared ownership lets copies of the Body keep the string alive, and with it view_, which
  // points into it.
  b.owned_ = std::make_shared<const std::string>(std::move(data));
  b.view_ = *b.owned_;
  b.size_ = b.view_.size();
  return b;
}

Body Body::FromFile(int fd, uint64_t offset, uint64_t length) {
  Body b;
  b.in_memory_ = false;
  b.fd_ = fd;
  b.offset_ = offset;
  b.size_ = length;
  return b;
}

std::optional<std::string_view> Body::View() const {
  if (!in_memory_) return std::nullopt;
  return view_;
}

Body Body::WithProgress(std::function<void(uint64_t end)> fn) const {
  Body b = *this;
  b.progress_ = std::move(fn);
  return b;
}

Result<size_t> Body::ReadAt(uint64_t offset, char* out, size_t n) const {
  if (offset >= size_) return size_t{0};
  // The read is clamped to what is left: with size 10, offset 8 and n 5, two bytes are read.
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  if (in_memory_) {
    std::memcpy(out, view_.data() + offset, n);
    return n;
  }
  ssize_t got;
  do {
    // pread leaves the descriptor's position alone, so reads at any offset do not disturb other
    // users of fd; a call interrupted by a signal is retried.
    got = pread(fd_, out, n, static_cast<off_t>(offset_ + offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(fmt::format("read: {}", ErrnoText(errno)));
  // Zero bytes before size_ means the file is shorter than the range it was given.
  if (got == 0) {
    return Fail(
        fmt::format("read: the file ended {} bytes before the expected size", size_ - offset));
  }
  return static_cast<size_t>(got);
}

}  // namespace talvo::s3
