/*
 * Holds a file system in maps guarded by mu_. Reads, writes and Mode follow links first, while
 * Chmod and MkdirAll take the path as given. Failures a test puts in fail_reads or fail_writes
 * come before any other check. Each successful write logs its resolved target in writes.
 */
#include "platform/fs/mem.h"

#include <fmt/format.h>

#include <cerrno>

namespace talvo::fs {

Result<std::string> MemFileSystem::ReadFile(const Context& ctx, const std::string& path,
                                            size_t limit) {
  if (auto err = ctx.Err()) return Fail(Wrap(fmt::format("read {}", path), *err));
  std::lock_guard lock(mu_);
  if (auto it = fail_reads.find(path); it != fail_reads.end()) return Fail(it->second);
  std::string p = path;
  // Follows at most 40 hops; past that, the last path reached is read, with no error.
  for (int hops = 0; links.contains(p) && hops < 40; ++hops) p = links.at(p);
  auto it = files.find(p);
  if (it == files.end()) {
    if (dirs.contains(p)) return Fail(OsError("read", path, EISDIR));
    return Fail(OsError("open", path, ENOENT));
  }
  // Only larger sizes fail: a file of exactly limit bytes is returned.
  if (it->second.data.size() > limit) {
    return Fail(Error(fmt::format("read {}: larger than {} bytes", path, limit), {ErrTooLarge()}));
  }
  return it->second.data;
}

Status MemFileSystem::WriteFileAtomic(const std::string& path, std::string_view data,
                                      WriteOptions options) {
  // Resolved before locking, because ResolveWriteTarget locks mu_ itself, and a thread that
  // already holds this std::mutex must not lock it again.
  ASSIGN_OR_RETURN(auto target, ResolveWriteTarget(path));
  std::lock_guard lock(mu_);
  if (auto it = fail_writes.find(target); it != fail_writes.end()) return Fail(it->second);
  if (dirs.contains(target)) {
    return Fail(
        fmt::format("{} is a directory, not a regular file; name a regular file instead", target));
  }
  // The parent folder must already be in dirs; nothing is created for it.
  if (!dirs.contains(DirName(target))) {
    return Fail(OsError("cannot create a temporary file in folder", DirName(target), ENOENT));
  }
  auto it = files.find(target);
  if (it != files.end() && it->second.special) {
    return Fail(fmt::format("{} is not a regular file; name a regular file instead", target));
  }
  File f;
  f.data = std::string(data);
  // An explicit mode wins. Otherwise an existing file keeps its own (a 0644 file stays 0644), and
  // a new one gets 0600.
  f.mode = options.mode ? *options.mode : (it != files.end() ? it->second.mode : 0600);
  files[target] = std::move(f);
  writes.push_back(target);
  return Ok();
}

Status MemFileSystem::MkdirAll(const std::string& dir, mode_t) {
  std::lock_guard lock(mu_);
  // Adds each missing level up to the first one already known. Levels added before a file blocks
  // the way stay added. The mode argument is unused.
  for (std::string d = dir; !dirs.contains(d); d = DirName(d)) {
    if (files.contains(d)) return Fail(OsError("mkdir", d, ENOTDIR));
    dirs.insert(d);
  }
  return Ok();
}

Status MemFileSystem::Chmod(const std::string& path, mode_t mode) {
  std::lock_guard lock(mu_);
  auto it = files.find(path);
  // Links are not followed and folders are not in files, so a link or folder path gives ENOENT.
  if (it == files.end()) return Fail(OsError("chmod", path, ENOENT));
  it->second.mode = mode;
  return Ok();
}

Result<mode_t> MemFileSystem::Mode(const std::string& path) {
  ASSIGN_OR_RETURN(const std::string target, ResolveWriteTarget(path));
  std::lock_guard lock(mu_);
  auto it = files.find(target);
  if (it == files.end()) return Fail(OsError("stat", path, ENOENT));
  return it->second.mode;
}

Result<std::string> MemFileSystem::ResolveWriteTarget(const std::string& path) {
  std::lock_guard lock(mu_);
  std::string p = path;
  for (int hops = 0; links.contains(p); ++hops) {
    // A cycle of links ends here with ELOOP.
    if (hops >= 40) return Fail(OsError("open", path, ELOOP));
    p = links.at(p);
  }
  return p;
}

}  // namespace talvo::fs
