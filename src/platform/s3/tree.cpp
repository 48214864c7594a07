#include "platform/s3/tree.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <semaphore>
#include <thread>
#include <unordered_set>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"
#include "platform/fs/spool.h"
#include "platform/s3/batch_delete.h"

namespace talvo::s3 {

// ---- Comparisons and names ----

std::string TreeRoot::Show(std::string_view path) const {
  if (!Local()) return "bucket://" + bucket + "/" + prefix + std::string(path);
  if (folder == ".") return std::string(path);
  return (folder.ends_with('/') ? folder : folder + "/") + std::string(path);
}

std::string_view ActionWord(TreeAction action) {
  switch (action) {
    case TreeAction::kUpload:
      return "upload";
    case TreeAction::kDownload:
      return "download";
    case TreeAction::kCopy:
      return "copy";
    case TreeAction::kDelete:
      return "delete";
  }
  return "";
}

bool Included(const std::vector<TreeFilter>& filters, std::string_view path) {
  bool in = true;
  for (const TreeFilter& f : filters) {
    if (f.pattern.Match(path)) in = f.include;
  }
  return in;
}

std::string FormatModTime(int64_t nanos) {
  const bool negative = nanos < 0;
  const uint64_t magnitude =
      negative ? static_cast<uint64_t>(-(nanos + 1)) + 1 : static_cast<uint64_t>(nanos);
  std::string out = (negative ? "-" : "") + std::to_string(magnitude / 1000000000);
  if (uint64_t fraction = magnitude % 1000000000; fraction != 0) {
    std::string digits = fmt::format("{:09d}", fraction);
    while (digits.ends_with('0')) digits.pop_back();
    out += "." + digits;
  }
  return out;
}

std::optional<int64_t> ParseModTime(std::string_view text) {
  bool negative = false;
  if (text.starts_with('-')) {
    negative = true;
    text.remove_prefix(1);
  }
  const size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (whole.empty() || whole.size() > 11 || fraction.size() > 9) return std::nullopt;
  if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
  int64_t seconds = 0;
  auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  if (ec != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
  int64_t nanos = 0;
  for (size_t i = 0; i < 9; ++i) {
    char c = i < fraction.size() ? fraction[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    nanos = nanos * 10 + (c - '0');
  }
  const int64_t total = seconds * 1000000000 + nanos;
  return negative ? -total : total;
}

bool ModTimeDiffers(int64_t a_nanos, int64_t b_nanos) {
  const int64_t d = a_nanos > b_nanos ? a_nanos - b_nanos : b_nanos - a_nanos;
  return d > 1000000;
}

std::optional<std::string> UnsafePath(std::string_view path) {
  if (path.empty()) return "the key names the folder itself";
  if (path.find('\0') != std::string_view::npos) return "the key holds a NUL byte";
  if (path.starts_with('/')) return "the key is an absolute path";
  if (path.size() >= PATH_MAX) return "the key is longer than a path may be";
  size_t start = 0;
  while (true) {
    const size_t end = path.find('/', start);
    std::string_view piece = path.substr(start, end - start);
    if (piece.empty()) return "the key has an empty piece (\"//\" or a trailing \"/\")";
    if (piece == "." || piece == "..") return "the key has a \".\" or \"..\" piece";
    if (piece.size() > NAME_MAX) return "a piece of the key is longer than a file name may be";
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

std::optional<std::string> Md5OfETag(std::string_view etag) {
  if (etag.size() == 34 && etag.front() == '"' && etag.back() == '"') {
    etag = etag.substr(1, 32);
  }
  if (etag.size() != 32) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < 32; i += 2) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(etag.data() + i, etag.data() + i + 2, v, 16);
    if (ec != std::errc() || end != etag.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<char>(v));
  }
  return out;
}

Result<std::optional<bool>> StoredChecksumAgrees(const Client&, const Context&, const std::string&,
                                                 const std::string&, int) {
  return std::optional<bool>();
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kDownloadTag = "talvo-download";

int64_t Nanos(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
int64_t Nanos(Timestamp t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// One file or object of a listing.
struct Entry {
  std::string path;  // relative to its root
  uint64_t size = 0;
  // The file's modification time, or the object's LastModified.
  int64_t time_ns = 0;
  std::string etag;  // objects only
};

// A queue of bounded length between threads; Close ends it for both sides.
template <typename T>
class Queue {
 public:
  explicit Queue(size_t capacity) : capacity_(capacity) {}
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

// A listing read one entry at a time, in ascending order of paths.
class Listing {
 public:
  virtual ~Listing() = default;
  virtual Result<std::optional<Entry>> Next() = 0;
};

class LocalListing final : public Listing {
 public:
  LocalListing(const std::string& folder, fs::WalkNote note, bool missing_is_empty)
      : walker_(folder, std::move(note),
                [](std::string_view name) {
                  // Downloads in progress (or killed) leave their temporary files here.
                  return name.starts_with('.') &&
                         name.find("." + std::string(kDownloadTag) + "-") != name.npos;
                }),
        missing_is_empty_(missing_is_empty) {}

  Result<std::optional<Entry>> Next() override {
    auto next = walker_.Next();
    if (!next) {
      if (missing_is_empty_ && Is(next.error(), ErrNotExist())) return std::nullopt;
      return Fail(next.error());
    }
    missing_is_empty_ = false;
    if (!*next) return std::nullopt;
    return Entry{std::move((*next)->path), (*next)->size, (*next)->mtime_ns, ""};
  }

 private:
  fs::Walker walker_;
  bool missing_is_empty_;
};

// The objects under a prefix, listed page by page on a thread of its own while the entries
// already listed are compared and transferred; at most a few pages wait in memory.
class RemoteListing final : public Listing {
 public:
  RemoteListing(const Client& client, const Context& ctx, const TreeRoot& root)
      : pages_(2), prefix_(root.prefix) {
    thread_ = std::thread([this, &client, ctx, bucket = root.bucket] {
      Status st = client.ForEachObjectsPage(
          ctx, {.bucket = bucket, .prefix = prefix_},
          [&](const ListObjectsV2Output& page) -> Status {
            std::vector<Entry> entries;
            entries.reserve(page.contents.size());
            for (const Object& o : page.contents) {
              if (!o.key.starts_with(prefix_)) {
                return Fail(
                    fmt::format("the listing of prefix {:?} gave the key {:?}", prefix_, o.key));
              }
              entries.push_back({o.key.substr(prefix_.size()),
                                 static_cast<uint64_t>(o.size.value_or(0)),
                                 o.last_modified ? Nanos(*o.last_modified) : 0, o.etag});
            }
            if (!pages_.Push(Page{std::move(entries), std::nullopt})) return Fail("stopped");
            return Ok();
          });
      pages_.Push(Page{{}, st ? std::optional<Error>() : std::optional<Error>(st.error())});
      pages_.Close();
    });
  }
  ~RemoteListing() override {
    pages_.Close();
    thread_.join();
  }

  Result<std::optional<Entry>> Next() override {
    while (at_ == page_.entries.size()) {
      if (done_) return std::nullopt;
      auto page = pages_.Pop();
      if (!page) {
        done_ = true;
        return std::nullopt;
      }
      if (page->error) {
        done_ = true;
        return Fail(*page->error);
      }
      page_ = std::move(*page);
      at_ = 0;
    }
    Entry& e = page_.entries[at_++];
    // Side-by-side comparison needs keys in order; a server that lists otherwise would make
    // objects look missing.
    if (have_last_ && e.path <= last_) {
      done_ = true;
      return Fail(fmt::format("the server listed the key {:?} after {:?}, out of order",
                              prefix_ + e.path, prefix_ + last_));
    }
    last_ = e.path;
    have_last_ = true;
    return std::move(e);
  }

 private:
  struct Page {
    std::vector<Entry> entries;
    std::optional<Error> error;
  };
  Queue<Page> pages_;
  std::string prefix_;
  std::thread thread_;
  Page page_;
  size_t at_ = 0;
  bool done_ = false;
  std::string last_;
  bool have_last_ = false;
};

// What a worker is given: a source entry, and the destination's entry of the same path when
// there is one that needs a closer look than the listings give.
struct Job {
  Entry source;
  std::optional<Entry> destination;
  bool large = false;
};

// Downloaded files staged for their renames, flushed to disk in batches.
class Committer {
 public:
  Committer(size_t files, uint64_t bytes) : max_files_(files), max_bytes_(bytes) {}

  struct Staged {
    fs::ReplacingFile file;
    std::string where;
    uint64_t size;
  };

  // The file system holding dir is flushed before the renames.
  Status Watch(const std::string& dir, dev_t dev) {
    std::lock_guard lock(mu_);
    if (folders_.contains(dev)) return Ok();
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(OsError("open folder", dir, errno));
    folders_[dev] = {fd, dir};
    return Ok();
  }

  // Adds a staged file; a full batch is flushed on the caller's thread. done(where, size, err)
  // is told the outcome of every file flushed.
  void Add(Staged staged,
           const std::function<void(const std::string&, uint64_t, const Error*)>& done) {
    std::vector<Staged> batch;
    {
      std::lock_guard lock(mu_);
      bytes_ += staged.size;
      staged_.push_back(std::move(staged));
      if (staged_.size() < max_files_ && bytes_ < max_bytes_) return;
      batch.swap(staged_);
      bytes_ = 0;
    }
    Flush(std::move(batch), done);
  }

  // Flushes what waits, then the file systems once more so that the renames are on disk too.
  void Finish(const std::function<void(const std::string&, uint64_t, const Error*)>& done) {
    std::vector<Staged> batch;
    {
      std::lock_guard lock(mu_);
      batch.swap(staged_);
      bytes_ = 0;
    }
    Flush(std::move(batch), done);
    if (Status st = SyncAll(); !st) failed_sync_ = st.error();
  }

  // A failure of the last flush: every file was renamed, but not all may be on disk.
  const std::optional<Error>& FinalSync() const { return failed_sync_; }

  ~Committer() {
    for (auto& [dev, folder] : folders_) close(folder.first);
  }

 private:
  Status SyncAll() {
    std::lock_guard lock(sync_mu_);
    std::vector<std::pair<int, std::string>> folders;
    {
      std::lock_guard l(mu_);
      for (auto& [dev, folder] : folders_) folders.push_back(folder);
    }
    for (auto& [fd, name] : folders) TRY(fs::SyncFileSystem(fd, name));
    return Ok();
  }

  void Flush(std::vector<Staged> batch,
             const std::function<void(const std::string&, uint64_t, const Error*)>& done) {
    if (batch.empty()) return;
    Status synced = SyncAll();
    for (Staged& s : batch) {
      Status placed = synced ? s.file.Place() : synced;
      done(s.where, s.size, placed ? nullptr : &placed.error());
    }
  }

  const size_t max_files_;
  const uint64_t max_bytes_;
  std::mutex mu_, sync_mu_;
  std::vector<Staged> staged_;
  uint64_t bytes_ = 0;
  std::map<dev_t, std::pair<int, std::string>> folders_;
  std::optional<Error> failed_sync_;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && Nanos(a.st_mtim) == Nanos(b.st_mtim) &&
         Nanos(a.st_ctim) == Nanos(b.st_ctim) && a.st_ino == b.st_ino;
}

Error Changed(const std::string& where) {
  return Error(fmt::format("{} changed while it was uploaded", where));
}

mode_t Umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

class Transfer {
 public:
  Transfer(const Client& client, const Context& ctx, const TreeRoot& src, const TreeRoot& dst,
           const TreeOptions& options)
      : client_(client),
        ctx_(ctx),
        src_(src),
        dst_(dst),
        options_(options),
        jobs_(static_cast<size_t>(std::max(options.files_in_flight, 1)) * 2),
        large_(std::max(options.large_in_flight, 1)),
        committer_(std::max<size_t>(options.flush_files, 1), options.flush_bytes),
        deletions_(1 << 20),
        umask_(Umask()) {}

  Result<TreeReport> Run() {
    std::unique_ptr<Listing> source, destination;
    if (src_.Local()) {
      source = std::make_unique<LocalListing>(src_.folder, options_.on_note, false);
    } else {
      source = std::make_unique<RemoteListing>(client_, ctx_, src_);
    }
    if (dst_.Local()) {
      destination = std::make_unique<LocalListing>(dst_.folder, fs::WalkNote(), true);
    } else {
      destination = std::make_unique<RemoteListing>(client_, ctx_, dst_);
    }

    std::vector<std::thread> workers;
    for (int i = 0; i < std::max(options_.files_in_flight, 1); ++i) {
      workers.emplace_back([this] { Work(); });
    }
    std::optional<Error> listing = Plan(*source, *destination);
    jobs_.Close();
    for (std::thread& t : workers) t.join();
    source.reset();
    destination.reset();
    if (dst_.Local() && !options_.dry_run && !ctx_.Done()) {
      committer_.Finish([this](const std::string& where, uint64_t size, const Error* err) {
        Placed(where, size, err);
      });
    }
    if (auto err = ctx_.Err()) return Fail(Wrap("transfer interrupted", *err));
    if (auto err = committer_.FinalSync()) report_.error = *err;

    if (listing) {
      if (options_.delete_extra && extra_ > 0) {
        report_.error = Wrap("nothing was deleted, since a listing did not complete", *listing);
      } else {
        report_.error = *listing;
      }
    } else if (options_.delete_extra && extra_ > 0) {
      if (Status st = DeleteExtra(); !st) report_.error = st.error();
      if (auto err = ctx_.Err()) return Fail(Wrap("transfer interrupted", *err));
    }
    if (!report_.error && first_setup_error_) report_.error = *first_setup_error_;
    return report_;
  }

 private:
  // ---- Planning: the two listings side by side ----

  // Feeds the workers until both listings end; the error of a listing that did not complete.
  std::optional<Error> Plan(Listing& source, Listing& destination) {
    std::optional<Entry> s, d;
    bool s_done = false, d_done = false;
    auto advance = [&](Listing& l, std::optional<Entry>& e, bool& done) -> Status {
      while (true) {
        ASSIGN_OR_RETURN(e, l.Next());
        if (!e) {
          done = true;
          return Ok();
        }
        if (e->path.empty()) continue;  // the marker of the root prefix itself
        if (Included(options_.filters, e->path)) return Ok();
      }
    };
    std::optional<Error> failed;
    auto step = [&](Listing& l, std::optional<Entry>& e, bool& done) {
      if (Status st = advance(l, e, done); !st) {
        failed = st.error();
        e.reset();
        done = true;
      }
    };
    step(source, s, s_done);
    if (!failed) step(destination, d, d_done);
    while (!failed && !ctx_.Done() && (s || d)) {
      if (s && (!d || s->path < d->path)) {
        Source(std::move(*s), std::nullopt);
        step(source, s, s_done);
      } else if (d && (!s || d->path < s->path)) {
        Extra(std::move(*d));
        step(destination, d, d_done);
      } else {
        Source(std::move(*s), std::move(d));
        step(source, s, s_done);
        if (!failed) step(destination, d, d_done);
      }
    }
    FlushHeld();
    {
      std::lock_guard lock(mu_);
      progress_.planned = !failed;
    }
    Progress();
    return failed;
  }

  // A source entry: held while a later key may show it is also a folder (local destinations),
  // then judged.
  void Source(Entry s, std::optional<Entry> d) {
    if (!dst_.Local()) return Judge(std::move(s), std::move(d));
    // held_ holds entries each a prefix of the next; a key under "P/" shows P is a folder too.
    while (!held_.empty()) {
      const std::string& p = held_.back().first.path;
      if (s.path.size() > p.size() && s.path.starts_with(p)) {
        const char next = s.path[p.size()];
        if (next == '/') {
          auto [e, other] = std::move(held_.back());
          held_.pop_back();
          Failed(src_.Show(e.path), Error("the key is both an object and a folder of others"));
          continue;
        }
        if (next < '/') break;  // keys under "P/" may still come
      }
      auto [e, other] = std::move(held_.back());
      held_.pop_back();
      Judge(std::move(e), std::move(other));
    }
    held_.emplace_back(std::move(s), std::move(d));
  }

  void FlushHeld() {
    while (!held_.empty()) {
      auto [e, other] = std::move(held_.back());
      held_.pop_back();
      Judge(std::move(e), std::move(other));
    }
  }

  void Judge(Entry s, std::optional<Entry> d) {
    if (dst_.Local()) {
      if (s.path.ends_with('/') && s.size == 0 &&
          !UnsafePath(s.path.substr(0, s.path.size() - 1))) {
        // A folder marker only makes its folder.
        if (!options_.dry_run) {
          if (Status st = Folder(s.path.substr(0, s.path.size() - 1)); !st) {
            Failed(src_.Show(s.path), st.error());
          }
        }
        return;
      }
      if (auto why = UnsafePath(s.path)) {
        Failed(src_.Show(s.path), Error(*why + "; it is not written anywhere"));
        return;
      }
    } else if (dst_.prefix.size() + s.path.size() > 1024) {
      Failed(src_.Show(s.path), Error("the key would be longer than 1,024 bytes"));
      return;
    }
    if (d && options_.compare != TreeCompare::kAll) {
      if (s.size != d->size) {
        d.reset();
      } else if (options_.compare == TreeCompare::kSizeOnly) {
        Skipped(s.size);
        return;
      }
    } else {
      d.reset();
    }
    const bool large =
        s.size > (src_.Local() ? options_.upload.part_size : options_.download.part_size);
    {
      std::lock_guard lock(mu_);
      progress_.files_planned++;
      progress_.bytes_planned += s.size;
    }
    jobs_.Push(Job{std::move(s), std::move(d), large});
  }

  void Extra(Entry d) {
    if (!options_.delete_extra) return;
    ++extra_;
    if (Status st = deletions_.AppendRecord(d.path); !st && !first_setup_error_) {
      first_setup_error_ = st.error();
    }
  }

  // ---- Work ----

  void Work() {
    while (auto job = jobs_.Pop()) {
      if (ctx_.Done()) continue;
      const std::string from = src_.Show(job->source.path);
      Status st = Do(*job, from);
      if (!st && !ctx_.Done()) {
        Failed(from, st.error());
        Done();
      }
    }
  }

  Status Do(Job& job, const std::string& from) {
    if (job.destination) {
      ASSIGN_OR_RETURN(bool differs, Differs(job.source, *job.destination));
      if (!differs) {
        Skipped(job.source.size);
        Done();
        return Ok();
      }
    }
    const std::string to = dst_.Show(job.source.path);
    const TreeAction action = src_.Local()   ? TreeAction::kUpload
                              : dst_.Local() ? TreeAction::kDownload
                                             : TreeAction::kCopy;
    if (options_.dry_run) {
      Acted(action, from, to);
      Count(action, job.source.size);
      Moved(job.source.size);
      Done();
      return Ok();
    }
    if (job.large) large_.acquire();
    struct Release {
      std::counting_semaphore<>* s;
      ~Release() {
        if (s) s->release();
      }
    } release{job.large ? &large_ : nullptr};
    switch (action) {
      case TreeAction::kUpload:
        TRY(Upload(job.source, from));
        break;
      case TreeAction::kDownload:
        // Counted once the file is renamed into place (Placed).
        TRY(Download(job.source, from, to));
        Acted(action, from, to);
        Done();
        return Ok();
      case TreeAction::kCopy:
        TRY(Copy(job.source));
        break;
      case TreeAction::kDelete:
        break;
    }
    Acted(action, from, to);
    Count(action, job.source.size);
    Done();
    return Ok();
  }

  // Whether the source differs from the destination entry of the same size.
  Result<bool> Differs(const Entry& s, const Entry& d) {
    if (options_.compare == TreeCompare::kChecksum) return ContentDiffers(s, d);
    auto stored = [&](const TreeRoot& root, const Entry& e) -> Result<std::optional<int64_t>> {
      ASSIGN_OR_RETURN(auto head, client_.HeadObject(
                                      ctx_, {.bucket = root.bucket, .key = root.prefix + e.path}));
      auto it = head.metadata.find("mtime");
      if (it == head.metadata.end()) return std::optional<int64_t>();
      return ParseModTime(it->second);
    };
    auto seconds = [](int64_t ns) { return ns / 1000000000; };
    if (src_.Local()) {
      ASSIGN_OR_RETURN(auto mtime, stored(dst_, d));
      if (mtime) return ModTimeDiffers(s.time_ns, *mtime);
      // An object without the metadata is older than the file: the file changed since.
      return seconds(d.time_ns) < seconds(s.time_ns);
    }
    if (dst_.Local()) {
      ASSIGN_OR_RETURN(auto mtime, stored(src_, s));
      if (mtime) return ModTimeDiffers(*mtime, d.time_ns);
      return seconds(s.time_ns) > seconds(d.time_ns);
    }
    ASSIGN_OR_RETURN(auto a, stored(src_, s));
    ASSIGN_OR_RETURN(auto b, stored(dst_, d));
    if (a && b) return ModTimeDiffers(*a, *b);
    return seconds(d.time_ns) < seconds(s.time_ns);
  }

  // By content: the stored checksum where the object has one, else the MD5 of a single-part
  // ETag against the local file's; anything else differs.
  Result<bool> ContentDiffers(const Entry& s, const Entry& d) {
    if (!src_.Local() && !dst_.Local()) {
      auto a = Md5OfETag(s.etag);
      return !a || a != Md5OfETag(d.etag);
    }
    const TreeRoot& local = src_.Local() ? src_ : dst_;
    const TreeRoot& remote = src_.Local() ? dst_ : src_;
    const Entry& file = src_.Local() ? s : d;
    const Entry& object = src_.Local() ? d : s;
    const std::string path = local.Show(file.path);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(OsError("open", path, errno));
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } closer{fd};
    ASSIGN_OR_RETURN(auto agrees, StoredChecksumAgrees(client_, ctx_, remote.bucket,
                                                       remote.prefix + object.path, fd));
    if (agrees) return !*agrees;
    auto md5 = Md5OfETag(object.etag);
    if (!md5) return true;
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
    return hasher.Finish() != *md5;
  }

  // Progress of one transfer added to the whole.
  ProgressFn Bytes() {
    auto last = std::make_shared<uint64_t>(0);
    return [this, last](uint64_t done, uint64_t) {
      if (done > *last) {
        Moved(done - *last);
        *last = done;
      }
    };
  }

  Status Upload(const Entry& e, const std::string& from) {
    const std::string key = dst_.prefix + e.path;
    // Bytes sent again by a second attempt count once.
    uint64_t moved = 0;
    for (int attempt = 1;; ++attempt) {
      const int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return Fail(OsError("open", from, errno));
      struct Closer {
        int fd;
        ~Closer() { close(fd); }
      } closer{fd};
      struct stat before {};
      if (fstat(fd, &before) != 0) return Fail(OsError("stat", from, errno));
      UploadOptions options = options_.upload;
      options.content_md5 = true;
      options.before_complete = [&]() -> Status {
        struct stat now {};
        if (fstat(fd, &now) != 0 || !SameFile(before, now)) return Fail(Changed(from));
        return Ok();
      };
      options.progress = [this, &moved](uint64_t done, uint64_t) {
        if (done > moved) {
          Moved(done - moved);
          moved = done;
        }
      };
      UploadInput in{.bucket = dst_.bucket,
                     .key = key,
                     .fd = fd,
                     .content_type = options_.content_type ? options_.content_type(e.path) : "",
                     .metadata = {{"mtime", FormatModTime(Nanos(before.st_mtim))}}};
      auto up = s3::Upload(client_, ctx_, in, options);
      struct stat after {};
      const bool same = fstat(fd, &after) == 0 && SameFile(before, after);
      if (up && same) {
        const auto size = static_cast<uint64_t>(before.st_size);
        if (moved < size) Moved(size - moved);
        return Ok();
      }
      const bool changed = !same || ErrorCode(up ? Error("") : up.error()) == "BadDigest";
      if (!changed) return Fail(up.error());
      if (attempt == 2) {
        // What the server took may mix the file's old and new content: it does not stay.
        if (up) (void)client_.DeleteObject(ctx_, {.bucket = dst_.bucket, .key = key});
        return Fail(Changed(from));
      }
    }
  }

  // Makes the folder at path (relative, safe) and those above it, refusing a link on the way:
  // what a key names must land under the destination folder.
  Status Folder(const std::string& path) {
    {
      std::lock_guard lock(folders_mu_);
      if (folders_.contains(path)) return Ok();
    }
    std::string at = dst_.folder;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      at += "/" + path.substr(start, end - start);
      const std::string rel = path.substr(0, end);
      bool known;
      {
        std::lock_guard lock(folders_mu_);
        known = folders_.contains(rel);
      }
      if (!known) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0) {
          if (errno != ENOENT) return Fail(OsError("stat", at, errno));
          if (mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) {
            return Fail(OsError("mkdir", at, errno));
          }
          if (lstat(at.c_str(), &st) != 0) return Fail(OsError("stat", at, errno));
        }
        if (S_ISLNK(st.st_mode)) {
          return Fail(fmt::format("{} is a symbolic link; nothing is written through it", at));
        }
        if (!S_ISDIR(st.st_mode)) return Fail(OsError("mkdir", at, ENOTDIR));
        // Temporary files that killed downloads left in this folder go.
        fs::RemoveOrphans(at, kDownloadTag);
        TRY(committer_.Watch(at, st.st_dev));
        std::lock_guard lock(folders_mu_);
        folders_.insert(rel);
      }
      start = end + 1;
    }
    return Ok();
  }

  Status Download(const Entry& e, const std::string& from, const std::string& to) {
    const size_t slash = e.path.rfind('/');
    if (slash != std::string::npos) {
      TRY(Folder(e.path.substr(0, slash)));
    } else {
      TRY(Folder(""));
    }
    struct stat old {};
    const bool exists = lstat(to.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return Fail(OsError("replace", to, EISDIR));
    // A link at the destination is replaced by the file, never written through.
    const bool regular = exists && S_ISREG(old.st_mode);
    const mode_t mode = regular ? (old.st_mode & 07777) : (0666 & ~umask_);
    ASSIGN_OR_RETURN(fs::ReplacingFile file,
                     fs::ReplacingFile::Create(to, fs::ProcessTempTemplate(to, kDownloadTag),
                                               regular ? &old : nullptr, mode));
    DownloadSource object{
        .bucket = src_.bucket, .key = src_.prefix + e.path, .size = e.size, .etag = e.etag};
    if (e.size == 0) {
      // No part is fetched of an empty object, so its metadata comes from a look-up.
      ASSIGN_OR_RETURN(object, LookUp(client_, ctx_, {.bucket = src_.bucket, .key = object.key}));
    }
    DownloadOptions options = options_.download;
    options.start_writeback = true;
    options.progress = Bytes();
    ASSIGN_OR_RETURN(DownloadOutput got, Fetch(client_, ctx_, object, file.fd(), options));
    auto& metadata = e.size == 0 ? object.metadata : got.metadata;
    auto last_modified = e.size == 0 ? object.last_modified : got.last_modified;
    std::optional<int64_t> mtime;
    if (auto it = metadata.find("mtime"); it != metadata.end()) mtime = ParseModTime(it->second);
    if (!mtime && last_modified) mtime = Nanos(*last_modified);
    if (mtime) {
      struct timespec times[2];
      times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(*mtime / 1000000000);
      times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(*mtime % 1000000000);
      if (*mtime < 0 && times[0].tv_nsec != 0) {
        times[0].tv_sec = times[1].tv_sec -= 1;
        times[0].tv_nsec = times[1].tv_nsec += 1000000000;
      }
      if (futimens(file.fd(), times) != 0) return Fail(OsError("set the time of", to, errno));
    }
    TRY(file.Stage());
    committer_.Add({std::move(file), from, e.size},
                   [this](const std::string& where, uint64_t size, const Error* err) {
                     Placed(where, size, err);
                   });
    return Ok();
  }

  void Placed(const std::string& where, uint64_t size, const Error* err) {
    if (err != nullptr) {
      Failed(where, *err);
      return;
    }
    Count(TreeAction::kDownload, size);
  }

  Status Copy(const Entry& e) {
    ServerCopyInput in{.source_bucket = src_.bucket,
                       .source_key = src_.prefix + e.path,
                       .size = e.size,
                       .etag = e.etag,
                       .bucket = dst_.bucket,
                       .key = dst_.prefix + e.path};
    TRY(CopyOnServer(client_, ctx_, in, options_.copy));
    Moved(e.size);
    return Ok();
  }

  // ---- Deletion, once both listings are complete ----

  Status DeleteExtra() {
    if (options_.dry_run) {
      return deletions_.ForEachRecord([&](std::string_view path) -> Status {
        Acted(TreeAction::kDelete, dst_.Show(path), "");
        std::lock_guard lock(mu_);
        report_.deleted.files++;
        return Ok();
      });
    }
    if (options_.confirm_delete) TRY(options_.confirm_delete(extra_));
    if (!dst_.Local()) {
      BatchDeleter deleter(ctx_, client_, dst_.bucket);
      Status st = deletions_.ForEachRecord([&](std::string_view path) -> Status {
        if (options_.on_action) Acted(TreeAction::kDelete, dst_.Show(path), "");
        return deleter.Add({dst_.prefix + std::string(path), ""});
      });
      if (st) st = deleter.Flush();
      report_.deleted.files = deleter.Deleted();
      if (!st) return st;
      if (Status refused = deleter.Refusals(); !refused) {
        report_.failed.files += extra_ - deleter.Deleted();
        return refused;
      }
      return Ok();
    }
    return deletions_.ForEachRecord([&](std::string_view path) -> Status {
      if (ctx_.Done()) return Fail(*ctx_.Err());
      const std::string where = dst_.Show(path);
      if (unlink(where.c_str()) != 0 && errno != ENOENT) {
        Failed(where, OsError("remove", where, errno));
      } else {
        Acted(TreeAction::kDelete, where, "");
        std::lock_guard lock(mu_);
        report_.deleted.files++;
      }
      return Ok();
    });
  }

  // ---- Counting and telling ----

  void Acted(TreeAction action, const std::string& from, const std::string& to) {
    if (!options_.on_action) return;
    std::lock_guard lock(tell_mu_);
    options_.on_action(action, from, to);
  }

  void Failed(const std::string& where, const Error& err) {
    {
      std::lock_guard lock(mu_);
      report_.failed.files++;
    }
    if (!options_.on_failure) return;
    std::lock_guard lock(tell_mu_);
    options_.on_failure(where, err);
  }

  void Count(TreeAction action, uint64_t size) {
    std::lock_guard lock(mu_);
    TreeCount& c = action == TreeAction::kUpload     ? report_.uploaded
                   : action == TreeAction::kDownload ? report_.downloaded
                                                     : report_.copied;
    c.files++;
    c.bytes += size;
  }

  void Skipped(uint64_t size) {
    std::lock_guard lock(mu_);
    report_.skipped.files++;
    report_.skipped.bytes += size;
    progress_.bytes_done += size;
  }

  void Moved(uint64_t bytes) {
    {
      std::lock_guard lock(mu_);
      progress_.bytes_done += bytes;
    }
    Progress();
  }

  void Done() {
    {
      std::lock_guard lock(mu_);
      progress_.files_done++;
    }
    Progress();
  }

  void Progress() {
    if (!options_.on_progress) return;
    TreeProgress now;
    {
      std::lock_guard lock(mu_);
      now = progress_;
    }
    std::lock_guard lock(tell_mu_);
    options_.on_progress(now);
  }

  const Client& client_;
  const Context& ctx_;
  const TreeRoot& src_;
  const TreeRoot& dst_;
  const TreeOptions& options_;
  Queue<Job> jobs_;
  std::counting_semaphore<> large_;
  Committer committer_;
  fs::Spool deletions_;
  const mode_t umask_;

  std::vector<std::pair<Entry, std::optional<Entry>>> held_;
  uint64_t extra_ = 0;
  std::optional<Error> first_setup_error_;

  std::mutex folders_mu_;
  std::unordered_set<std::string> folders_;

  std::mutex mu_;  // report_ and progress_
  TreeReport report_;
  TreeProgress progress_;
  std::mutex tell_mu_;  // the callbacks
};

}  // namespace

Result<TreeReport> TransferTree(const Client& client, const Context& ctx, const TreeRoot& source,
                                const TreeRoot& destination, const TreeOptions& options) {
  if (source.Local() && destination.Local()) {
    return Fail("copying between two local folders is not supported");
  }
  if (source.Local()) {
    struct stat st {};
    if (stat(source.folder.c_str(), &st) != 0) return Fail(OsError("stat", source.folder, errno));
    if (!S_ISDIR(st.st_mode)) return Fail(fmt::format("{} is not a folder", source.folder));
  }
  if (destination.Local()) {
    struct stat st {};
    if (stat(destination.folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      return Fail(fmt::format("{} is not a folder", destination.folder));
    }
    if (!options.dry_run) {
      if (Status st = fs::OS()->MkdirAll(destination.folder, 0777); !st) return Fail(st.error());
    }
  }
  Transfer transfer(client, ctx, source, destination, options);
  return transfer.Run();
}

}  // namespace talvo::s3
