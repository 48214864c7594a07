// The writer behind downloads to destinations that take bytes only in order (a pipe, a
// terminal): the ranged parts arrive in any order, each is collected in a buffer, and a part is
// written once every part before it is.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace talvo::s3 {

class OrderedWriter {
 public:
  // Writes to fd with `buffers` buffers of part_size bytes, allocated when first needed.
  // observe, when given, sees every part's bytes in order just before they are written (a
  // digest of the whole that cannot be made from the parts').
  OrderedWriter(int fd, size_t buffers, uint64_t part_size,
                std::function<void(std::string_view)> observe = {});

  // The buffer that part `part` is collected in. Part i takes buffer i mod N, and only once
  // part i - N is written: the N buffers always belong to the N oldest parts not yet written,
  // so the oldest can never wait behind newer ones for a buffer. Waits for that, until ctx ends.
  Result<char*> Acquire(const Context& ctx, int64_t part);

  // Part `part` holds `length` bytes in its buffer: writes it, and every complete part after
  // it, as soon as all parts before it are written.
  Status Complete(int64_t part, size_t length);

 private:
  int fd_;
  uint64_t part_size_;
  std::function<void(std::string_view)> observe_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<char[]>> buffers_;
  std::vector<std::optional<size_t>> complete_;  // per buffer: the length of its complete part
  int64_t next_ = 0;                             // the first part not yet written
};

}  // namespace talvo::s3
