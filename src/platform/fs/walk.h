// The regular files under a folder, one at a time, in the byte order of their paths relative to
// the folder: the order in which S3 lists keys, so that a folder and a bucket prefix can be
// compared side by side, each read once. Only the folder being read and the folders above it are
// held in memory, not the whole tree.
//
// Symbolic links to files are followed (the entry is the file they lead to); links to folders
// are not, so no loop is ever walked; they, broken links, sockets, FIFOs and devices are passed
// over with a note.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace talvo::fs {

struct WalkEntry {
  // Relative to the root, pieces joined by "/".
  std::string path;
  uint64_t size = 0;
  // Modification time, nanoseconds since 1970.
  int64_t mtime_ns = 0;
};

// Told about an entry passed over: its relative path and why.
using WalkNote = std::function<void(const std::string& path, std::string_view why)>;

class Walker {
 public:
  // skip: names passed over without a note (temporary files of downloads in progress).
  Walker(std::string root, WalkNote note, std::function<bool(std::string_view name)> skip = {});

  // The next file, std::nullopt after the last. A folder that cannot be read is an error (the
  // walk is then incomplete); a root that does not exist wraps ErrNotExist().
  Result<std::optional<WalkEntry>> Next();

 private:
  struct Child {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
  };
  struct Frame {
    std::string prefix;  // "" or "a/b/"
    std::vector<Child> children;
    size_t next = 0;
  };
  Status Open(std::string prefix);

  std::string root_;
  WalkNote note_;
  std::function<bool(std::string_view)> skip_;
  std::vector<Frame> stack_;
  bool started_ = false;
};

}  // namespace talvo::fs
