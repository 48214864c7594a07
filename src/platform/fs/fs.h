// The file system as the program's files (configuration, credentials) use it: whole-file reads
// with a size limit, atomic replacement, folders and permissions. Callers receive a FileSystem,
// so tests can run against the in-memory one (mem.h) and production against the OS (OS()).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"

namespace talvo::fs {

// Wrapped by ReadFile's error when the content is larger than the limit.
const Error& ErrTooLarge();

// How WriteFileAtomic treats the file it replaces.
struct WriteOptions {
  // Permission bits of the result. Unset: those of the file replaced, or 0600 for a new file.
  std::optional<mode_t> mode;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The whole content of the file at path. Pipes and FIFOs are read to their end; while such a
  // read waits for a writer or for data, ctx's cancellation ends it (the error wraps the
  // context's error). More than limit bytes fail with an error that wraps ErrTooLarge(), before
  // the rest is read. Failures are OS errors ("open <path>: ...", wrapping ErrNotExist() for a
  // missing file).
  virtual Result<std::string> ReadFile(const Context& ctx, const std::string& path,
                                       size_t limit) = 0;

  // Replaces the file at path with data in one step, so that a crash or a full disk leaves
  // either the old file or the new one, whole: a temporary file of mode 0600 in the same folder
  // is written, synced and renamed over the target, and the folder synced. When path is a
  // symbolic link (or a chain of them) the file it points to is replaced and the link kept. The
  // result keeps the owner and group of the file it replaces where the process may set them.
  // A target that exists and is neither a regular file nor a link to one (a device, a FIFO, a
  // folder) is refused. A failure names the file, or the folder when the folder is what cannot
  // be written. After a successful write, temporary files of this naming that an interrupted
  // write left in the folder more than a minute ago are removed.
  virtual Status WriteFileAtomic(const std::string& path, std::string_view data,
                                 WriteOptions options = {}) = 0;

  // Creates dir and its missing parents with mode (before the umask); an existing folder is
  // fine, anything else in the way is an error ("mkdir <path>: not a directory").
  virtual Status MkdirAll(const std::string& dir, mode_t mode) = 0;

  // Sets the permission bits of the file at path (following links).
  virtual Status Chmod(const std::string& path, mode_t mode) = 0;

  // The permission bits of the file at path (following links).
  virtual Result<mode_t> Mode(const std::string& path) = 0;

  // The file a write to path lands in: path itself, or the end of its chain of symbolic links.
  virtual Result<std::string> ResolveWriteTarget(const std::string& path) = 0;
};

// The operating system's file system.
std::shared_ptr<FileSystem> OS();

// A new version of a file, written to a temporary file beside it and put in its place in one
// step, so that nothing half-written ever stands under the file's name. Until Commit the file
// named is untouched; one dropped before Commit takes its temporary file with it.
//
// Where the file system allows it the temporary file has no name at all (O_TMPFILE) until it
// is whole and synced: a process killed outright (SIGKILL, a crash) then leaves nothing behind.
// It gets a name from the template only for the moment between that and the rename. Elsewhere
// it is named from the start. Either way it is locked (flock) while this object holds it.
class ReplacingFile {
 public:
  // Creates the temporary file (mode 0600 from its first byte) in target's folder; its name,
  // when it needs one, comes from temp_template, a path in that folder that ends in "XXXXXX".
  // target is the file itself, not a link to it; old is its status when it exists (nullptr
  // for a new file), mode the permission bits of the result. allow_unnamed false makes the
  // file named from the start, as on file systems without unnamed files.
  static Result<ReplacingFile> Create(std::string target, std::string temp_template,
                                      const struct stat* old, mode_t mode,
                                      bool allow_unnamed = true);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ~ReplacingFile();

  // Where the new content is written.
  int fd() const { return fd_; }

  // Gives the new file the old one's owner and group where the process may set them, and the
  // mode asked for; syncs and closes it, renames it over the target and syncs the folder, so a
  // crash leaves either the old file or the new one, whole. Failures name the target.
  Status Commit();

  // Commit in two steps, for a caller that replaces many files and flushes them together
  // instead of one after another: Stage gives the new file its owner and mode and, unsynced,
  // the name of its temporary file, and closes it; Place, once the caller has flushed the file
  // system (SyncFileSystem), renames it over the target. The folder is not synced: the caller
  // flushes the file system again after the last Place. A file staged and never placed is
  // removed with this object.
  Status Stage();
  Status Place();

 private:
  ReplacingFile() = default;
  Status Finish(bool sync);

  int fd_ = -1;
  // The temporary file's name, once it has one.
  std::string temp_;
  // Where an unnamed temporary file gets its name from.
  std::string temp_template_;
  std::string target_;
  bool keep_owner_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  mode_t mode_ = 0600;
};

// Flushes everything written to the file system that holds fd (syncfs) to the disk; name is
// what a failure names.
Status SyncFileSystem(int fd, const std::string& name);

// The folder part of a slash-separated path ("." when it has none).
std::string DirName(const std::string& path);

// A temporary-file template for target that names the process making it:
// "." + target's name (cut to 200 bytes) + "." + tag + "-" + pid + "-XXXXXX", in target's folder.
std::string ProcessTempTemplate(const std::string& target, std::string_view tag);

// Removes from dir the temporary files of tag (ProcessTempTemplate) that processes which no
// longer run left behind: regular files of this user whose process is gone and which nobody
// holds locked (a ReplacingFile locks its own, so a process of another PID namespace that
// shares the folder keeps its file).
void RemoveOrphans(const std::string& dir, std::string_view tag);

}  // namespace talvo::fs
