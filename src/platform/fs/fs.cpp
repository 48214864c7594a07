#include "platform/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>

namespace talvo::fs {
namespace {

// What a temporary file is named: the target's name, this text, and six random characters.
constexpr std::string_view kTempInfix = ".tmp-";
constexpr size_t kTempRandom = 6;
// A temporary file older than this belongs to no write in progress.
constexpr std::chrono::seconds kStaleAge{60};

// Closes a descriptor when it goes out of scope.
struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) close(fd);
  }
};

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

Error TooLarge(const std::string& path, size_t limit) {
  return Error(fmt::format("read {}: larger than {} bytes", path, limit), {ErrTooLarge()});
}

// Reads a regular file: its reads never wait on anything but the disk.
Result<std::string> ReadRegular(int fd, const std::string& path, size_t limit) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("read", path, errno));
    }
    if (n == 0) return data;
    if (data.size() + static_cast<size_t>(n) > limit) return Fail(TooLarge(path, limit));
    data.append(buf, static_cast<size_t>(n));
  }
}

// Reads anything else (a pipe, a FIFO, a terminal, a device) without blocking, waiting for data
// with poll beside an event that the context's cancellation sets. A FIFO opened without a writer
// reports nothing until one comes, so the wait lasts until a writer or the cancellation.
Result<std::string> ReadWaiting(const Context& ctx, int fd, const std::string& path, size_t limit) {
  FdGuard wake{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  if (wake.fd < 0) return Fail(OsError("read", path, errno));
  const int wake_fd = wake.fd;
  DoneRegistration reg = ctx.OnDone([wake_fd] {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(wake_fd, &one, sizeof one);
  });
  std::string data;
  char buf[65536];
  for (;;) {
    // Wait first: a read of a FIFO that no writer has opened yet reports the end at once.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return Fail(OsError("read", path, errno));
    if (auto err = ctx.Err()) return Fail(Wrap(fmt::format("read {}", path), *err));
    if (fds[0].revents == 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      if (data.size() + static_cast<size_t>(n) > limit) return Fail(TooLarge(path, limit));
      data.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return data;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return Fail(OsError("read", path, errno));
  }
}

// Removes temporary files named after target that an interrupted write left behind. Only
// regular files of this user that are old enough to belong to no write in progress go.
void RemoveStaleTemporaries(const std::string& dir, const std::string& target) {
  const std::string base = target.substr(target.find_last_of('/') + 1);
  const std::string prefix = base + std::string(kTempInfix);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  const auto now = std::chrono::system_clock::now();
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kTempRandom) continue;
    struct stat st {};
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    const auto mtime = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - mtime < kStaleAge) continue;
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Links the unnamed file open at fd under a name made from temp_template (its "XXXXXX"
// replaced with random characters), and returns the name.
Result<std::string> LinkUnnamed(int fd, const std::string& temp_template) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  const std::string from = ProcFdPath(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_template;
    for (size_t i = name.size() - kTempRandom; i < name.size(); ++i) {
      name[i] = kChars[random() % (sizeof kChars - 1)];
    }
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return name;
    }
    if (errno != EEXIST) return Fail(OsError("link", name, errno));
  }
  return Fail(OsError("link", temp_template, EEXIST));
}

Status WriteAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("write", name, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

class OSFileSystem final : public FileSystem {
 public:
  Result<std::string> ReadFile(const Context& ctx, const std::string& path, size_t limit) override {
    // Non-blocking, so that opening a FIFO that has no writer does not wait here, out of the
    // context's reach.
    FdGuard fd{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (fd.fd < 0) return Fail(OsError("open", path, errno));
    struct stat st {};
    if (fstat(fd.fd, &st) != 0) return Fail(OsError("stat", path, errno));
    if (S_ISREG(st.st_mode)) return ReadRegular(fd.fd, path, limit);
    return ReadWaiting(ctx, fd.fd, path, limit);
  }

  Status WriteFileAtomic(const std::string& path, std::string_view data,
                         WriteOptions options) override {
    ASSIGN_OR_RETURN(const std::string target, ResolveWriteTarget(path));
    struct stat old {};
    bool exists = false;
    if (lstat(target.c_str(), &old) == 0) {
      if (!S_ISREG(old.st_mode)) {
        return Fail(fmt::format("{} is {}, not a regular file; name a regular file instead", target,
                                KindOf(old.st_mode)));
      }
      exists = true;
    } else if (errno != ENOENT) {
      return Fail(OsError("stat", target, errno));
    }

    const mode_t mode = options.mode ? *options.mode : (exists ? (old.st_mode & 07777) : 0600);
    const std::string temp = target + std::string(kTempInfix) + std::string(kTempRandom, 'X');
    ASSIGN_OR_RETURN(ReplacingFile file,
                     ReplacingFile::Create(target, temp, exists ? &old : nullptr, mode));
    TRY(WriteAll(file.fd(), data, target));
    TRY(file.Commit());
    RemoveStaleTemporaries(DirName(target), target);
    return Ok();
  }

  Status MkdirAll(const std::string& dir, mode_t mode) override {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return Ok();
      return Fail(OsError("mkdir", dir, ENOTDIR));
    }
    const std::string parent = DirName(dir);
    if (parent != dir) {
      TRY(MkdirAll(parent, mode));
    }
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
      return Fail(OsError("mkdir", dir, errno));
    }
    return Ok();
  }

  Status Chmod(const std::string& path, mode_t mode) override {
    if (chmod(path.c_str(), mode) != 0) return Fail(OsError("chmod", path, errno));
    return Ok();
  }

  Result<mode_t> Mode(const std::string& path) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Fail(OsError("stat", path, errno));
    return st.st_mode & 07777;
  }

  Result<std::string> ResolveWriteTarget(const std::string& path) override {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
      struct stat st {};
      if (lstat(current.c_str(), &st) != 0) {
        // Missing, or under something that is not a folder: the write reports it.
        if (errno == ENOENT || errno == ENOTDIR) return current;
        return Fail(OsError("lstat", current, errno));
      }
      if (!S_ISLNK(st.st_mode)) return current;
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
      ssize_t n = readlink(current.c_str(), target.data(), target.size());
      if (n < 0) return Fail(OsError("readlink", current, errno));
      if (static_cast<size_t>(n) >= target.size()) {
        return Fail(OsError("readlink", current, ENAMETOOLONG));
      }
      target.resize(static_cast<size_t>(n));
      if (target.empty() || target[0] != '/') target = DirName(current) + "/" + target;
      current = std::move(target);
    }
    return Fail(OsError("open", path, ELOOP));
  }
};

}  // namespace

const Error& ErrTooLarge() {
  static const Error* err = new Error("file too large");
  return *err;
}

std::string DirName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<ReplacingFile> ReplacingFile::Create(std::string target, std::string temp_template,
                                            const struct stat* old, mode_t mode,
                                            bool allow_unnamed) {
  ReplacingFile f;
  if (allow_unnamed) {
    f.fd_ = open(DirName(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // The name is given through /proc/self/fd (linkat with AT_EMPTY_PATH would need a
    // capability); without /proc an unnamed file could never get one.
    if (f.fd_ >= 0 && access(ProcFdPath(f.fd_).c_str(), F_OK) != 0) {
      close(std::exchange(f.fd_, -1));
    }
  }
  if (f.fd_ >= 0) {
    f.temp_template_ = std::move(temp_template);
  } else {
    // mkostemp creates the file with O_EXCL and mode 0600 from the start, so its content is
    // never readable by others, not even when a killed write leaves it behind.
    f.fd_ = mkostemp(temp_template.data(), O_CLOEXEC);
    if (f.fd_ < 0) {
      return Fail(OsError("cannot create a temporary file in folder", DirName(target), errno));
    }
    f.temp_ = std::move(temp_template);
  }
  // Tells RemoveOrphans that the file is in use. A file system without locks only loses that.
  (void)flock(f.fd_, LOCK_EX | LOCK_NB);
  f.target_ = std::move(target);
  // Keep a replaced file with its owner, so that a write by another user (root through sudo)
  // does not lock the owner out.
  f.keep_owner_ = old != nullptr && (old->st_uid != geteuid() || old->st_gid != getegid());
  if (old != nullptr) {
    f.uid_ = old->st_uid;
    f.gid_ = old->st_gid;
  }
  f.mode_ = mode;
  return f;
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temp_(std::move(other.temp_)),
      temp_template_(std::move(other.temp_template_)),
      target_(std::move(other.target_)),
      keep_owner_(other.keep_owner_),
      uid_(other.uid_),
      gid_(other.gid_),
      mode_(other.mode_) {
  other.temp_.clear();
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) unlink(temp_.c_str());
}

Status ReplacingFile::Finish(bool sync) {
  // Where the owner cannot be given back, the group still may be.
  if (keep_owner_ && fchown(fd_, uid_, gid_) != 0) {
    [[maybe_unused]] int ignored = fchown(fd_, static_cast<uid_t>(-1), gid_);
  }
  if (fchmod(fd_, mode_) != 0) return Fail(OsError("chmod", target_, errno));
  if (sync && fsync(fd_) != 0) return Fail(OsError("sync", target_, errno));
  if (temp_.empty()) {
    // Whole (and synced, unless the caller flushes later): only now does the file get a name,
    // for the rename.
    ASSIGN_OR_RETURN(temp_, LinkUnnamed(fd_, temp_template_));
  }
  const int rc = close(std::exchange(fd_, -1));
  if (rc != 0) return Fail(OsError("close", target_, errno));
  return Ok();
}

Status ReplacingFile::Commit() {
  TRY(Finish(true));
  TRY(Place());
  if (int dfd = open(DirName(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    // The new content is in place; a failed folder sync only weakens crash durability.
    fsync(dfd);
    close(dfd);
  }
  return Ok();
}

Status ReplacingFile::Stage() { return Finish(false); }

Status ReplacingFile::Place() {
  if (fd_ >= 0 || temp_.empty()) return Fail(OsError("rename", target_, EBADF));
  if (rename(temp_.c_str(), target_.c_str()) != 0) return Fail(OsError("rename", target_, errno));
  temp_.clear();
  return Ok();
}

Status SyncFileSystem(int fd, const std::string& name) {
  if (syncfs(fd) != 0) return Fail(OsError("sync the file system of", name, errno));
  return Ok();
}

std::string ProcessTempTemplate(const std::string& target, std::string_view tag) {
  const std::string dir = DirName(target);
  std::string base = target.substr(target.find_last_of('/') + 1);
  if (base.size() > 200) base.resize(200);
  return (dir == "." && !target.starts_with("./") ? std::string() : dir + "/") + "." + base + "." +
         std::string(tag) + "-" + std::to_string(getpid()) + "-" + std::string(kTempRandom, 'X');
}

void RemoveOrphans(const std::string& dir, std::string_view tag) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string infix = "." + std::string(tag) + "-";
  while (dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    // ".NAME.TAG-PID-XXXXXX"
    const size_t at = name.rfind(infix);
    if (!name.starts_with(".") || at == std::string_view::npos || at == 0) continue;
    std::string_view rest = name.substr(at + infix.size());
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos || rest.size() != dash + 1 + kTempRandom) continue;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (ec != std::errc() || end != rest.data() + dash || pid <= 0) continue;
    // Still running (or another user's process of that number): not an orphan.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    FdGuard file{openat(dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0 || flock(file.fd, LOCK_EX | LOCK_NB) != 0) continue;
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

std::shared_ptr<FileSystem> OS() {
  static auto* fs = new std::shared_ptr<FileSystem>(std::make_shared<OSFileSystem>());
  return *fs;
}

}  // namespace talvo::fs
