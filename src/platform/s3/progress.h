// The progress of a transfer made of parts that run at once and may be sent again.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/s3/transfer.h"

namespace talvo::s3 {

// Sums the bytes of parts in flight (each reported as a high-water mark, so a part that is
// sent again does not count twice) and of finished parts.
class Progress {
 public:
  Progress(ProgressFn fn, uint64_t total) : fn_(std::move(fn)), total_(total) {}

  // Part index has moved its first `end` bytes.
  void Advance(int64_t index, uint64_t end) {
    if (!fn_) return;
    std::lock_guard lock(mu_);
    uint64_t& mark = in_flight_[index];
    if (end <= mark) return;
    done_ += end - mark;
    mark = end;
    fn_(done_, total_);
  }
  // Part index is complete with length bytes.
  void Finish(int64_t index, uint64_t length) {
    if (!fn_) return;
    std::lock_guard lock(mu_);
    auto it = in_flight_.find(index);
    uint64_t mark = it == in_flight_.end() ? 0 : it->second;
    if (it != in_flight_.end()) in_flight_.erase(it);
    if (length > mark) done_ += length - mark;
    fn_(done_, total_);
  }

 private:
  ProgressFn fn_;
  uint64_t total_;
  std::mutex mu_;
  uint64_t done_ = 0;
  std::unordered_map<int64_t, uint64_t> in_flight_;
};

}  // namespace talvo::s3
