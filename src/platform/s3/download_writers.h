// Where a download's bytes go: positional writes gathered into blocks, and a second descriptor
// whose writes skip the page cache.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace talvo::s3 {

Status PwriteAll(int fd, std::string_view data, uint64_t offset);

// Writes all of data where the descriptor stands.
Status WriteAllInOrder(int fd, std::string_view data);

// Memory and file offsets of writes that skip the page cache are aligned to this, and their
// lengths are multiples of it: a page suits every common disk.
constexpr size_t kDirectAlign = 4096;

// A second descriptor of a download's destination whose writes skip the page cache (O_DIRECT):
// no copy of the data is made in memory, and the final sync has no write-back left to wait for.
// It takes whole pages at page-aligned offsets; the rest goes through the destination's own
// descriptor. Where the file system refuses direct writes, at the open or at the first write,
// every write goes through the page cache.
class DirectWrites {
 public:
  // size is the object's: the file is given its blocks at once, so that the direct writes land
  // inside the file rather than extend it (a file system serialises writes that extend a file,
  // and each waits for the disk), and a disk too full for the object fails the download before
  // its transfer.
  DirectWrites(int fd, uint64_t size) {
    // The destination may have no name (an unnamed temporary file); its /proc entry opens the
    // same file.
    direct_ = open(fmt::format("/proc/self/fd/{}", fd).c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
    if (direct_ >= 0 && size > 0 && fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
      reserve_errno_ = errno;
    }
  }
  DirectWrites(const DirectWrites&) = delete;
  DirectWrites& operator=(const DirectWrites&) = delete;
  ~DirectWrites() {
    if (direct_ >= 0) close(direct_);
  }

  // Why the file could not be given its blocks (ENOSPC); 0 when it was, or when the file system
  // cannot reserve them (the writes then extend the file as they go).
  int ReserveError() const { return reserve_errno_; }

  bool On() const { return direct_ >= 0 && !refused_.load(std::memory_order_relaxed); }

  // Writes n bytes at offset directly, all three aligned; gives how many were written (a short
  // write, as on a full disk, or a file system that refuses direct writes leaves the rest to the
  // caller's usual write, which reports what is wrong).
  size_t Write(const char* data, size_t n, uint64_t offset) {
    size_t done = 0;
    while (On() && done < n) {
      ssize_t w = pwrite(direct_, data + done, n - done, static_cast<off_t>(offset + done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EINVAL) refused_.store(true, std::memory_order_relaxed);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
      if (done % kDirectAlign != 0) break;
    }
    return done;
  }

 private:
  int direct_ = -1;
  int reserve_errno_ = 0;
  std::atomic<bool> refused_{false};
};

// The gathering blocks of a download's workers, kept from one part to the next: a fresh block
// per part would be fresh memory each time, whose pages each cost a fault and a clearing.
class Blocks {
 public:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  using Block = std::unique_ptr<char, Free>;

  explicit Blocks(size_t size) : size_(size) {}
  size_t Size() const { return size_; }

  // A free block, or a new one (null when memory is short).
  Block Take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        Block b = std::move(free_.back());
        free_.pop_back();
        return b;
      }
    }
    return Block(static_cast<char*>(std::aligned_alloc(kDirectAlign, size_)));
  }
  void Give(Block b) {
    if (!b) return;
    std::lock_guard lock(mu_);
    free_.push_back(std::move(b));
  }

 private:
  size_t size_;
  std::mutex mu_;
  std::vector<Block> free_;
};

// The sizes of the blocks a download's chunks are gathered in: through the page cache, and
// skipping it (where a larger write costs the disk less per byte).
constexpr size_t kGatheredBlock = 512 << 10;
constexpr size_t kDirectBlock = 1 << 20;

// Gathers the consecutive chunks of one part (a TLS connection hands them over 16 KiB at a
// time) into block-sized positional writes: far fewer system calls, and the download's workers
// contend less for the file. A chunk that does not follow the gathered ones (a retried part
// starting over) first writes out what was gathered. With direct writes and an aligned base,
// each full block skips the page cache, and a part's last block sends its whole pages directly
// and its tail as usual.
class GatheredWriter {
 public:
  GatheredWriter(int fd, uint64_t base, Blocks& blocks, DirectWrites* direct = nullptr)
      : fd_(fd),
        base_(base),
        blocks_(blocks),
        direct_(direct && direct->On() && base % kDirectAlign == 0 ? direct : nullptr) {}
  GatheredWriter(const GatheredWriter&) = delete;
  GatheredWriter& operator=(const GatheredWriter&) = delete;
  ~GatheredWriter() { blocks_.Give(std::move(buffer_)); }

  Status Write(uint64_t offset, std::string_view data) {
    if (used_ > 0 && offset != start_ + used_) {
      TRY(Flush());
    }
    while (!data.empty()) {
      if (!buffer_) buffer_ = blocks_.Take();
      if (!buffer_) return Fail("download: out of memory");
      if (used_ == 0) start_ = offset;
      const size_t n = std::min(data.size(), blocks_.Size() - used_);
      std::memcpy(buffer_.get() + used_, data.data(), n);
      used_ += n;
      offset += n;
      data.remove_prefix(n);
      if (used_ == blocks_.Size()) TRY(Flush());
    }
    return Ok();
  }

  Status Flush() {
    if (used_ == 0) return Ok();
    size_t n = used_;
    used_ = 0;
    const char* data = buffer_.get();
    uint64_t at = base_ + start_;
    const size_t pages = n - n % kDirectAlign;
    if (direct_ && at % kDirectAlign == 0 && pages > 0) {
      const size_t written = direct_->Write(data, pages, at);
      data += written;
      n -= written;
      at += written;
    }
    return PwriteAll(fd_, {data, n}, at);
  }

 private:
  int fd_;
  uint64_t base_;
  Blocks& blocks_;
  DirectWrites* direct_;
  uint64_t start_ = 0;
  size_t used_ = 0;
  Blocks::Block buffer_;
};

}  // namespace talvo::s3
