/*
 * Collects parts that finish in any order into a ring of N buffers and writes them to fd strictly
 * in part order. Acquire hands part i buffer i mod N, waiting until part i - N has been written;
 * Complete records a part's length and then, under the same mutex, writes every consecutive
 * complete part from next_ on before waking waiters. A part must be acquired before it is
 * completed, since Complete writes from that part's buffer.
 */
#include "platform/s3/ordered_writer.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace talvo::s3 {

namespace {

// Writes all of data, going on after a signal or a short write.
Status WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0) {
      // Retried at once, so an fd that keeps reporting EAGAIN keeps this loop spinning until it
      // takes the bytes.
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(fmt::format("write destination: {}", ErrnoText(errno)));
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return Ok();
}

}  // namespace

OrderedWriter::OrderedWriter(int fd, size_t buffers, uint64_t part_size,
                             std::function<void(std::string_view)> observe)
    : fd_(fd),
      part_size_(part_size),
      observe_(std::move(observe)),
      buffers_(std::max<size_t>(buffers, 1)),
      complete_(std::max<size_t>(buffers, 1)) {}

Result<char*> OrderedWriter::Acquire(const Context& ctx, int64_t part) {
  const auto n = static_cast<int64_t>(buffers_.size());
  std::unique_lock lock(mu_);
  // With N = 2 and next_ = 2, part 4 waits until part 2 is written and next_ reaches 3; the 100 ms
  // wake-ups let an ended ctx be noticed without a notify.
  while (part >= next_ + n) {
    if (ctx.Done()) return Fail(*ctx.Err());
    cv_.wait_for(lock, std::chrono::milliseconds(100));
  }
  auto& buffer = buffers_[static_cast<size_t>(part % n)];
  if (!buffer) buffer.reset(new char[part_size_]);
  return buffer.get();
}

Status OrderedWriter::Complete(int64_t part, size_t length) {
  const auto n = static_cast<int64_t>(buffers_.size());
  std::lock_guard lock(mu_);
  complete_[static_cast<size_t>(part % n)] = length;
  Status st;
  // A write failure stops the loop; parts still complete behind it stay queued until the next
  // Complete.
  while (st) {
    const auto slot = static_cast<size_t>(next_ % n);
    if (!complete_[slot]) break;
    if (observe_) observe_({buffers_[slot].get(), *complete_[slot]});
    st = WriteAll(fd_, buffers_[slot].get(), *complete_[slot]);
    complete_[slot].reset();
    ++next_;
  }
  // All waiters are woken, since each waits for a different next_.
  cv_.notify_all();
  return st;
}

}  // namespace talvo::s3
