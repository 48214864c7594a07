// Text written piece by piece and read back once, such as a listing that may be printed only
// when it is complete. It waits in memory up to a limit and in an unlinked temporary file beyond
// it, so a listing of millions of entries needs a few megabytes of memory, not gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace talvo::fs {

class Spool {
 public:
  // memory_limit: the bytes held in memory before they move to the file.
  explicit Spool(size_t memory_limit) : limit_(memory_limit) {}
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Adds text after what is there. The file is created (in $TMPDIR, else /tmp) the first time
  // the memory limit is reached; a failure to create or write it names it.
  Status Append(std::string_view text);

  // Writes everything appended so far to out, in order.
  Status CopyTo(std::ostream& out);
  // Hands everything appended so far to chunk, in order, in pieces of any length; an error of
  // chunk stops the reading and is returned.
  Status Read(const std::function<Status(std::string_view)>& chunk);

  // Records of any bytes (newlines included), each read back whole: a spool holds either
  // records or text, not both.
  Status AppendRecord(std::string_view record);
  // Calls fn with every record appended so far, in order, until fn fails.
  Status ForEachRecord(const std::function<Status(std::string_view)>& fn);

  // Whether part of the text waits in the file.
  bool Spilled() const { return fd_ >= 0; }

 private:
  Status Flush();
  // Reads n bytes at offset of what was appended (memory and file together).
  Status ReadAt(uint64_t offset, char* out, size_t n);

  size_t limit_;
  std::string buf_;
  int fd_ = -1;
  // The bytes already moved to the file.
  uint64_t in_file_ = 0;
};

}  // namespace talvo::fs
