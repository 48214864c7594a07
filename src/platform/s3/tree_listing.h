// The two sides of a folder transfer as listings read one entry at a time, in the byte order of
// paths relative to their roots: the files under a local folder (fs::Walker) and the objects under
// a bucket prefix (listed page by page on a thread of their own, at most a few pages waiting).
// The engine compares them side by side; neither is ever held whole.
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/fs/walk.h"
#include "platform/s3/client.h"
#include "platform/s3/tree.h"

namespace talvo::s3 {

// Downloads of folder transfers write to temporary files named with this tag; listings of the
// folder pass over them, and a later transfer removes those a killed one left.
inline constexpr std::string_view kTreeDownloadTag = "talvo-download";

inline int64_t TimeNanos(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
inline int64_t TimeNanos(Timestamp t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// One file or object of a listing.
struct TreeEntry {
  std::string path;  // relative to its root
  uint64_t size = 0;
  // The file's modification time, or the object's LastModified.
  int64_t time_ns = 0;
  std::string etag;  // objects only
};

// A queue of bounded length between threads; Close ends it for both sides.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
  // False once closed.
  bool Push(T item) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }
  // Nothing once closed and empty.
  std::optional<T> Pop() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }

 private:
  size_t capacity_;
  std::mutex mu_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> items_;
  bool closed_ = false;
};

// A listing read one entry at a time, in ascending order of paths; an error ends it.
class TreeListing {
 public:
  virtual ~TreeListing() = default;
  virtual Result<std::optional<TreeEntry>> Next() = 0;
};

// The files under folder. missing_is_empty: a folder that does not exist lists nothing (a
// destination not made yet) rather than failing.
std::unique_ptr<TreeListing> ListFolder(const std::string& folder, fs::WalkNote note,
                                        bool missing_is_empty);

// The objects under root's prefix. A server that lists a key outside the prefix or out of order
// ends the listing with an error: side-by-side comparison would make objects look missing.
std::unique_ptr<TreeListing> ListPrefix(const Client& client, const Context& ctx,
                                        const TreeRoot& root);

}  // namespace talvo::s3
