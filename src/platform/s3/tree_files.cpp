/*
 * Carries out the local side of folder transfers. UploadTreeFile sends a file through Upload and
 * checks with fstat, before completion and after the upload, that the file kept its size, times
 * and inode; if not, it tries once more from the start. TreeDownloads::Download makes the parent
 * folders and fetches each object into a ReplacingFile staged beside its destination. Add gathers
 * staged files until a file or byte limit is reached; Flush then syncs every watched file system
 * before placing each file and reporting it through placed_. Finish flushes what remains and syncs
 * once more, so that the renames reach disk too.
 */
#include "platform/s3/tree_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crypto/crypto.h"

namespace talvo::s3 {

namespace {

// Closes fd when its scope ends, so each upload attempt, on every return and at the end of each
// loop pass, releases its descriptor.
struct FdCloser {
  int fd;
  ~FdCloser() { close(fd); }
};

// The same file, unchanged: a write in place moves mtime and ctime, a replacement the inode.
bool Unchanged(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && TimeNanos(a.st_mtim) == TimeNanos(b.st_mtim) &&
         TimeNanos(a.st_ctim) == TimeNanos(b.st_ctim) && a.st_ino == b.st_ino;
}

Error ChangedWhileSent(const std::string& path) {
  return Error(fmt::format("{} changed while it was uploaded", path));
}

// umask can only be read by setting it, so it is set to 0 and the old mask is put back at once.
mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

Status UploadTreeFile(const Client& client, const Context& ctx, const std::string& path,
                      const std::string& bucket, const std::string& key,
                      const std::string& content_type, const UploadOptions& options,
                      const std::function<void(uint64_t)>& on_bytes) {
  uint64_t sent = 0;
  // on_bytes is told only growth beyond the highest total reported. A second attempt starts again
  // from 0 and reports nothing until it passes what the first reached: e.g. if the first reached
  // 600, the second reporting 300 adds nothing, and then 800 adds 200.
  auto advance = [&](uint64_t done) {
    if (done <= sent) return;
    if (on_bytes) on_bytes(done - sent);
    sent = done;
  };
  // At most two attempts: on the second, every branch below returns.
  for (int attempt = 1;; ++attempt) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(OsError("open", path, errno));
    FdCloser closer{fd};
    struct stat before {};
    if (fstat(fd, &before) != 0) return Fail(OsError("stat", path, errno));
    UploadOptions with = options;
    // The body's MD5 is sent along, so if the file changes between hashing and sending, the server
    // answers BadDigest, which is treated below as a change.
    with.content_md5 = true;
    // Runs before a multipart upload is completed; on failure that upload is aborted, so a file
    // changed while its parts were sent leaves no object.
    with.before_complete = [&]() -> Status {
      struct stat now {};
      if (fstat(fd, &now) != 0 || !Unchanged(before, now)) return Fail(ChangedWhileSent(path));
      return Ok();
    };
    with.progress = [&](uint64_t done, uint64_t) { advance(done); };
    UploadInput in{.bucket = bucket,
                   .key = key,
                   .fd = fd,
                   .content_type = content_type,
                   .metadata = {{"mtime", FormatModTime(TimeNanos(before.st_mtim))}}};
    auto up = Upload(client, ctx, in, with);
    struct stat after {};
    // A failed fstat counts as a change, so it leads to a retry or to the changed-file error
    // rather than to the upload's own result.
    const bool same = fstat(fd, &after) == 0 && Unchanged(before, after);
    if (up && same) {
      // Brings the total reported up to the file's size, whatever progress last reported.
      advance(static_cast<uint64_t>(before.st_size));
      return Ok();
    }
    // Only a change of the file leads to a retry; any other upload failure is returned at once.
    const bool changed = !same || (!up && ErrorCode(up.error()) == "BadDigest");
    if (!changed) return Fail(up.error());
    if (attempt == 2) {
      // What the server took may mix the file's old and new content: it does not stay.
      if (up) (void)client.DeleteObject(ctx, {.bucket = bucket, .key = key});
      return Fail(ChangedWhileSent(path));
    }
  }
}

// Reads with pread from offset 0 in 256 KiB chunks, so the descriptor's own offset is neither used
// nor moved; an interrupted read is retried, and a read of 0 bytes ends the hash.
Result<std::string> FileMd5(int fd, const std::string& path) {
  TRY(crypto::Load());
  crypto::Hasher hasher(crypto::Hasher::Algorithm::kMd5);
  std::string chunk(256 << 10, '\0');
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(OsError("read", path, errno));
    if (n == 0) break;
    hasher.Update({chunk.data(), static_cast<size_t>(n)});
    at += n;
  }
  return hasher.Finish();
}

// With neither a parsable metadata mtime nor LastModified, the file keeps the time it was written.
// Both the access and the modification time are set to the same value.
Status SetModTimeOf(int fd, const std::string& path, const DownloadSource& object) {
  std::optional<int64_t> mtime;
  if (auto it = object.metadata.find("mtime"); it != object.metadata.end()) {
    mtime = ParseModTime(it->second);
  }
  if (!mtime && object.last_modified) mtime = TimeNanos(*object.last_modified);
  if (!mtime) return Ok();
  // Floor division, so that times before 1970 keep a non-negative nanosecond part.
  time_t secs = static_cast<time_t>(*mtime / 1000000000);
  long nanos = static_cast<long>(*mtime % 1000000000);
  // E.g. mtime -1500000000: division truncates to secs -1 and nanos -500000000, so this step makes
  // secs -2 and nanos 500000000, which is -1.5 s.
  if (nanos < 0) {
    secs -= 1;
    nanos += 1000000000;
  }
  const struct timespec times[2] = {{secs, nanos}, {secs, nanos}};
  if (futimens(fd, times) != 0) return Fail(OsError("set the time of", path, errno));
  return Ok();
}

// ---- Downloads ----

TreeDownloads::TreeDownloads(std::string folder, size_t flush_files, uint64_t flush_bytes,
                             PlacedFn placed)
    : folder_(std::move(folder)),
      max_files_(std::max<size_t>(flush_files, 1)),
      max_bytes_(flush_bytes),
      placed_(std::move(placed)),
      umask_(CurrentUmask()) {}

// Closes the folder descriptors that Watch opened, one per file system.
TreeDownloads::~TreeDownloads() {
  for (auto& [dev, fs] : file_systems_) close(fs.first);
}

// Each folder made or checked is cached by its path relative to folder_, so later calls for it
// skip the file system. For rel "", the loop runs once, with at as folder_ plus "/".
Status TreeDownloads::MakeFolder(const std::string& rel) {
  {
    std::lock_guard lock(folders_mu_);
    if (folders_.contains(rel)) return Ok();
  }
  std::string at = folder_;
  size_t start = 0;
  // Using <= lets the last component, after the final slash, be handled; e.g. rel "a/b" visits
  // upto "a" and then "a/b".
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    at += "/" + rel.substr(start, end - start);
    const std::string upto = rel.substr(0, end);
    bool known;
    {
      std::lock_guard lock(folders_mu_);
      known = folders_.contains(upto);
    }
    if (!known) {
      struct stat st {};
      // lstat, not stat, so that a link to a folder is seen as a link and refused below.
      if (lstat(at.c_str(), &st) != 0) {
        if (errno != ENOENT) return Fail(OsError("stat", at, errno));
        // EEXIST is accepted because another caller may make the folder between lstat and mkdir;
        // the lstat after it checks what is actually there.
        if (mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) {
          return Fail(OsError("mkdir", at, errno));
        }
        if (lstat(at.c_str(), &st) != 0) return Fail(OsError("stat", at, errno));
      }
      if (S_ISLNK(st.st_mode)) {
        return Fail(fmt::format("{} is a symbolic link; nothing is written through it", at));
      }
      if (!S_ISDIR(st.st_mode)) return Fail(OsError("mkdir", at, ENOTDIR));
      // This runs once per folder, when it is first met: leftovers are removed and its file system
      // is registered for the syncs before renames.
      fs::RemoveOrphans(at, kTreeDownloadTag);
      TRY(Watch(at, st.st_dev));
      std::lock_guard lock(folders_mu_);
      folders_.insert(upto);
    }
    start = end + 1;
  }
  return Ok();
}

Status TreeDownloads::Download(const Client& client, const Context& ctx, const TreeRoot& source,
                               const TreeEntry& e, const std::string& from,
                               const DownloadOptions& options) {
  const size_t slash = e.path.rfind('/');
  // A path without a slash belongs in the destination folder itself.
  TRY(MakeFolder(slash == std::string::npos ? "" : e.path.substr(0, slash)));
  const std::string to = folder_ + "/" + e.path;
  struct stat old {};
  const bool exists = lstat(to.c_str(), &old) == 0;
  // An existing folder at the path is never replaced by a file.
  if (exists && S_ISDIR(old.st_mode)) return Fail(OsError("replace", to, EISDIR));
  // A link at the destination is replaced by the file, never written through.
  const bool regular = exists && S_ISREG(old.st_mode);
  // A regular file keeps its permission bits; anything else gets 0666 less the umask read at
  // construction.
  const mode_t mode = regular ? (old.st_mode & 07777) : (0666 & ~umask_);
  ASSIGN_OR_RETURN(fs::ReplacingFile file,
                   fs::ReplacingFile::Create(to, fs::ProcessTempTemplate(to, kTreeDownloadTag),
                                             regular ? &old : nullptr, mode));
  // The single download's way: the look-up gives the stored checksum the bytes are checked
  // against, the metadata and LastModified the file's time comes from, and the ETag each part
  // is pinned to.
  ASSIGN_OR_RETURN(DownloadSource object,
                   LookUp(client, ctx, {.bucket = source.bucket, .key = source.prefix + e.path},
                          options.verify));
  DownloadOptions with = options;
  with.start_writeback = true;
  TRY(Fetch(client, ctx, object, file.fd(), with));
  // The time is set on the staged file, so the file already carries it when it appears.
  TRY(SetModTimeOf(file.fd(), to, object));
  TRY(file.Stage());
  Add({std::move(file), from, object.size});
  return Ok();
}

// Takes every staged file under the lock, places them, then syncs again so the renames reach disk.
// A failure of that last sync is kept for FinalSync, not returned.
void TreeDownloads::Finish() {
  std::vector<Staged> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(staged_);
    bytes_ = 0;
  }
  Flush(std::move(batch));
  if (Status st = SyncAll(); !st) failed_sync_ = st.error();
}

// One descriptor per device number: the first folder met on a file system stands for it in every
// later sync.
Status TreeDownloads::Watch(const std::string& dir, dev_t dev) {
  std::lock_guard lock(mu_);
  if (file_systems_.contains(dev)) return Ok();
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open folder", dir, errno));
  file_systems_[dev] = {fd, dir};
  return Ok();
}

// A full batch is flushed on the caller's thread.
void TreeDownloads::Add(Staged staged) {
  std::vector<Staged> batch;
  {
    std::lock_guard lock(mu_);
    bytes_ += staged.size;
    staged_.push_back(std::move(staged));
    // Either limit flushes: e.g. with max_files_ 100 and max_bytes_ 1 MiB, a single 2 MiB file is
    // flushed alone.
    if (staged_.size() < max_files_ && bytes_ < max_bytes_) return;
    batch.swap(staged_);
    bytes_ = 0;
  }
  // Flushes outside mu_, so other threads can stage files meanwhile.
  Flush(std::move(batch));
}

Status TreeDownloads::SyncAll() {
  // sync_mu_ keeps syncs from overlapping; the list is copied under mu_, so Watch can add file
  // systems while a sync runs.
  std::lock_guard lock(sync_mu_);
  std::vector<std::pair<int, std::string>> folders;
  {
    std::lock_guard l(mu_);
    for (auto& [dev, fs] : file_systems_) folders.push_back(fs);
  }
  for (auto& [fd, name] : folders) TRY(fs::SyncFileSystem(fd, name));
  return Ok();
}

void TreeDownloads::Flush(std::vector<Staged> batch) {
  if (batch.empty()) return;
  Status synced = SyncAll();
  for (Staged& s : batch) {
    // If the sync failed, no file of the batch is placed and each is reported with the sync's
    // error; otherwise each gets its own Place result.
    Status placed = synced ? s.file.Place() : synced;
    placed_(s.where, s.size, placed ? nullptr : &placed.error());
  }
}

}  // namespace talvo::s3
