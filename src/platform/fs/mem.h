// An in-memory FileSystem for unit tests: files, folders and links in maps, with failures that
// a test can arrange for any path.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/fs.h"

namespace talvo::fs {

class MemFileSystem final : public FileSystem {
 public:
  struct File {
    std::string data;
    mode_t mode = 0600;
    // Anything but a regular file (a device, a FIFO) that a write must not replace.
    bool special = false;
  };

  // The content of the file system; tests read and arrange it directly.
  std::map<std::string, File> files;
  std::set<std::string> dirs{"/"};
  std::map<std::string, std::string> links;  // path -> target (absolute)
  // Errors that operations on a path give instead of doing anything.
  std::map<std::string, Error> fail_reads;
  std::map<std::string, Error> fail_writes;
  // Paths written, in order (the write target, after links).
  std::vector<std::string> writes;

  Result<std::string> ReadFile(const Context& ctx, const std::string& path, size_t limit) override;
  Status WriteFileAtomic(const std::string& path, std::string_view data,
                         WriteOptions options = {}) override;
  Status MkdirAll(const std::string& dir, mode_t mode) override;
  Status Chmod(const std::string& path, mode_t mode) override;
  Result<mode_t> Mode(const std::string& path) override;
  Result<std::string> ResolveWriteTarget(const std::string& path) override;

 private:
  std::mutex mu_;
};

}  // namespace talvo::fs
