/*
 * Walks a tree depth first with a stack of Frames, one per open folder. Open lists one folder,
 * keeps its folders and regular files, notes the rest and sorts what it kept. Next takes children
 * from the top frame in turn: it opens a folder as soon as one comes up and returns each file. The
 * first Next opens the root.
 */
#include "platform/fs/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace talvo::fs {

namespace {

int64_t Nanos(const struct timespec& t) {
  // Seconds 2 and nanoseconds 5 give 2000000005.
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A folder sorts as its name and "/", so that its files come where their paths sort.
std::string SortKey(const std::string& name, bool folder) { return folder ? name + "/" : name; }

}  // namespace

Walker::Walker(std::string root, WalkNote note, std::function<bool(std::string_view)> skip)
    : root_(std::move(root)), note_(std::move(note)), skip_(std::move(skip)) {
  while (root_.size() > 1 && root_.ends_with('/')) root_.pop_back();
}

Status Walker::Open(std::string prefix) {
  const std::string dir =
      prefix.empty() ? root_ : root_ + "/" + prefix.substr(0, prefix.size() - 1);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return Fail(OsError("open folder", dir, errno));
  Frame frame{std::move(prefix), {}, 0};
  // errno is reset before every readdir, also after a continue. readdir returns null both at the
  // end and on an error, and only errno tells the two apart.
  for (errno = 0;; errno = 0) {
    dirent* e = readdir(d);
    if (e == nullptr) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (skip_ && skip_(name)) continue;
    struct stat st {};
    // Examines the link itself; the next fstatat, with flags 0, looks through it.
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the folder was read: nothing to transfer.
      if (errno == ENOENT) continue;
      // Saved before closedir, which may change errno.
      const int err = errno;
      closedir(d);
      return Fail(OsError("stat", dir + "/" + name, err));
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      if (fstatat(dirfd(d), e->d_name, &target, 0) != 0) {
        if (note_) note_(frame.prefix + name, "a broken symbolic link");
        continue;
      }
      if (S_ISDIR(target.st_mode)) {
        if (note_) note_(frame.prefix + name, "a symbolic link to a folder, not followed");
        continue;
      }
      st = target;
    }
    if (S_ISDIR(st.st_mode)) {
      frame.children.push_back({name, true, 0, 0});
    } else if (S_ISREG(st.st_mode)) {
      frame.children.push_back({name, false, static_cast<uint64_t>(st.st_size), Nanos(st.st_mtim)});
    } else if (note_) {
      note_(frame.prefix + name, "not a regular file (a socket, FIFO or device)");
    }
  }
  const int err = errno;
  closedir(d);
  if (err != 0) return Fail(OsError("read folder", dir, err));
  // With the folder key, "a-c" < "a.txt" < "a/" < "a0", since '-', '.', '/' and '0' are bytes 0x2d
  // to 0x30.
  std::sort(frame.children.begin(), frame.children.end(), [](const Child& a, const Child& b) {
    return SortKey(a.name, a.folder) < SortKey(b.name, b.folder);
  });
  stack_.push_back(std::move(frame));
  return Ok();
}

Result<std::optional<WalkEntry>> Walker::Next() {
  if (!started_) {
    started_ = true;
    TRY(Open(""));
  }
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (top.next == top.children.size()) {
      stack_.pop_back();
      continue;
    }
    // Taken, with next advanced, before Open. Open pushes onto stack_ and may move top. On
    // returning to this frame the walk resumes after the folder, even if opening it failed.
    Child child = std::move(top.children[top.next++]);
    std::string path = top.prefix + child.name;
    if (child.folder) {
      TRY(Open(path + "/"));
      continue;
    }
    return WalkEntry{std::move(path), child.size, child.mtime_ns};
  }
  return std::nullopt;
}

}  // namespace talvo::fs
