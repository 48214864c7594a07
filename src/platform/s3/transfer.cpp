#include "platform/s3/transfer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/s3/ordered_writer.h"
#include "platform/s3/parts.h"
#include "platform/text/quote.h"

namespace talvo::s3 {

std::optional<std::string> Md5OfETag(std::string_view etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
    etag = etag.substr(1, etag.size() - 2);
  }
  if (etag.size() != 32) return std::nullopt;
  std::string hex;
  for (char c : etag) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return hex;
}

namespace {

using std::chrono::milliseconds;

// Sums the bytes of parts in flight (each reported as a high-water mark, so a part that is
// sent again does not count twice) and of finished parts.
class Progress {
 public:
  Progress(ProgressFn fn, uint64_t total) : fn_(std::move(fn)), total_(total) {}

  // Part index has moved its first `end` bytes.
  void Advance(int64_t index, uint64_t end) {
    if (!fn_) return;
    std::lock_guard lock(mu_);
    uint64_t& mark = in_flight_[index];
    if (end <= mark) return;
    done_ += end - mark;
    mark = end;
    fn_(done_, total_);
  }
  // Part index is complete with length bytes.
  void Finish(int64_t index, uint64_t length) {
    if (!fn_) return;
    std::lock_guard lock(mu_);
    auto it = in_flight_.find(index);
    uint64_t mark = it == in_flight_.end() ? 0 : it->second;
    if (it != in_flight_.end()) in_flight_.erase(it);
    if (length > mark) done_ += length - mark;
    fn_(done_, total_);
  }

 private:
  ProgressFn fn_;
  uint64_t total_;
  std::mutex mu_;
  uint64_t done_ = 0;
  std::unordered_map<int64_t, uint64_t> in_flight_;
};

// Reads up to n bytes, fewer only at the end of the source. A source that is not a regular
// file is polled so that a cancelled context ends the wait for input.
Result<size_t> ReadFull(const Context& ctx, int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (auto err = ctx.Err()) return Fail(*err);
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return Fail(fmt::format("read source: {}", ErrnoText(errno)));
    if (ready <= 0) continue;
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(fmt::format("read source: {}", ErrnoText(errno)));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

Status PwriteAll(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    ssize_t w = pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("write destination: {}", ErrnoText(errno)));
    }
    data.remove_prefix(static_cast<size_t>(w));
    offset += static_cast<uint64_t>(w);
  }
  return Ok();
}

// Writes all of data where the descriptor stands.
Status WriteAllInOrder(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(fmt::format("write destination: {}", ErrnoText(errno)));
    }
    data.remove_prefix(static_cast<size_t>(w));
  }
  return Ok();
}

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

// Aborts a multipart upload on a context of its own: the caller's may be cancelled already,
// and the upload must not be left behind on the server.
std::optional<Error> Abort(const Client& client, const UploadInput& in,
                           const std::string& upload_id, milliseconds timeout) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
  auto r =
      client.AbortMultipartUpload(ctx, AbortMultipartUploadInput{in.bucket, in.key, upload_id});
  cancel();
  if (r) return std::nullopt;
  return r.error();
}

// The error of a failed multipart upload, with the outcome of its abort.
Error FailedUpload(const Client& client, const UploadInput& in, const std::string& upload_id,
                   const UploadOptions& options, const Error& err) {
  std::optional<Error> abort = Abort(client, in, upload_id, options.abort_timeout);
  if (!abort) return err;
  return Error(fmt::format("{} (and aborting multipart upload {:?} failed: {})", err.Message(),
                           upload_id, abort->Message()),
               {err, *abort});
}

// The type of checksum a multipart upload of algorithm a makes: a CRC's parts combine into the
// value of the whole, a digest's do not.
ChecksumType MultipartType(ChecksumAlgorithm a) {
  return Combinable(a) ? ChecksumType::kFullObject : ChecksumType::kComposite;
}

// The checksum of an object of size bytes from its parts' raw values, all parts but the last of
// part_size bytes.
Checksum PartsChecksum(ChecksumAlgorithm a, const std::vector<std::string>& raws,
                       uint64_t part_size, uint64_t size) {
  if (a == ChecksumAlgorithm::kNone) return {};
  if (!Combinable(a)) return {a, CompositeChecksum(a, raws), ChecksumType::kComposite};
  std::string whole = ChecksumOf(a, "");
  for (size_t i = 0; i < raws.size(); ++i) {
    const uint64_t first = static_cast<uint64_t>(i) * part_size;
    whole = CombineChecksums(a, whole, raws[i], std::min(part_size, size - first));
  }
  return {a, EncodeChecksum(whole), ChecksumType::kFullObject};
}

// Completes the upload; whole, when not empty, is the object's checksum the server must agree
// with.
Result<UploadOutput> Complete(const Client& client, const Context& ctx, const UploadInput& in,
                              const std::string& upload_id, std::vector<CompletedPart> parts,
                              uint64_t size, const UploadOptions& options, const Checksum& whole) {
  if (options.before_complete) {
    if (Status st = options.before_complete(); !st) {
      return Fail(FailedUpload(client, in, upload_id, options, st.error()));
    }
  }
  const int count = static_cast<int>(parts.size());
  CompleteMultipartUploadInput complete{in.bucket, in.key, upload_id, std::move(parts)};
  complete.checksum_algorithm = whole.algorithm;
  complete.checksum = whole.value;
  complete.checksum_type = whole.type;
  auto done = client.CompleteMultipartUpload(ctx, complete);
  if (!done) return Fail(FailedUpload(client, in, upload_id, options, done.error()));
  return UploadOutput{done->etag, done->version_id, size, count, upload_id, whole};
}

CreateMultipartUploadInput CreateInput(const UploadInput& in, const UploadOptions& options) {
  CreateMultipartUploadInput create{in.bucket, in.key, in.content_type, in.metadata,
                                    in.storage_class};
  create.checksum_algorithm = options.checksum;
  create.checksum_type = MultipartType(options.checksum);
  return create;
}

// The checksum a part sends, in the form a completion lists it.
std::string ListedChecksum(const UploadOptions& options, const std::string& raw) {
  return options.checksum == ChecksumAlgorithm::kNone ? "" : EncodeChecksum(raw);
}

// The MD5 of a body, read through once.
Result<std::string> Md5Of(const Body& body) {
  TRY(crypto::Load());
  crypto::Hasher digest(crypto::Hasher::Algorithm::kMd5);
  std::string chunk(256 << 10, '\0');
  for (uint64_t at = 0; at < body.Size();) {
    ASSIGN_OR_RETURN(size_t n, body.ReadAt(at, chunk.data(), chunk.size()));
    if (n == 0) return Fail("read source: it ended early");
    digest.Update({chunk.data(), n});
    at += n;
  }
  return digest.Finish();
}

Result<UploadOutput> PutWhole(const Client& client, const Context& ctx, const UploadInput& in,
                              Body body, Progress& progress, const UploadOptions& options) {
  const uint64_t size = body.Size();
  PutObjectInput put_in{in.bucket,
                        in.key,
                        body.WithProgress([&progress](uint64_t end) { progress.Advance(0, end); }),
                        in.content_type,
                        in.metadata,
                        in.storage_class};
  put_in.checksum_algorithm = options.checksum;
  if (options.content_md5) {
    ASSIGN_OR_RETURN(put_in.content_md5, Md5Of(body));
  }
  ASSIGN_OR_RETURN(auto put, client.PutObject(ctx, put_in));
  progress.Finish(0, size);
  Checksum checksum;
  if (options.checksum != ChecksumAlgorithm::kNone) {
    checksum = {options.checksum, EncodeChecksum(put.checksum), ChecksumType::kFullObject};
  }
  return UploadOutput{put.etag, put.version_id, size, 0, "", checksum};
}

Result<UploadOutput> UploadRegular(const Client& client, const Context& ctx, const UploadInput& in,
                                   const UploadOptions& options, uint64_t size) {
  Progress progress(options.progress, size);
  if (size <= options.part_size) {
    return PutWhole(client, ctx, in, Body::FromFile(in.fd, 0, size), progress, options);
  }
  const uint64_t part_size = UploadPartSize(size, options.part_size, options.max_parts);
  const int64_t count = static_cast<int64_t>((size + part_size - 1) / part_size);
  ASSIGN_OR_RETURN(auto created, client.CreateMultipartUpload(ctx, CreateInput(in, options)));
  const std::string upload_id = created.upload_id;

  std::vector<CompletedPart> parts(static_cast<size_t>(count));
  std::vector<std::string> raws(static_cast<size_t>(count));
  Status st = RunParts(ctx, options.concurrency, count, [&](const Context& c, int64_t i) -> Status {
    const uint64_t offset = static_cast<uint64_t>(i) * part_size;
    const uint64_t length = std::min(part_size, size - offset);
    Body body = Body::FromFile(in.fd, offset, length).WithProgress([&progress, i](uint64_t end) {
      progress.Advance(i, end);
    });
    auto r = client.UploadPart(c, UploadPartInput{in.bucket, in.key, upload_id,
                                                  static_cast<int>(i + 1), body, options.checksum});
    if (!r) return Fail(Wrap(fmt::format("part {} of {}", i + 1, count), r.error()));
    parts[static_cast<size_t>(i)] =
        CompletedPart{static_cast<int>(i + 1), r->etag, ListedChecksum(options, r->checksum)};
    raws[static_cast<size_t>(i)] = r->checksum;
    progress.Finish(i, length);
    return Ok();
  });
  if (!st) return Fail(FailedUpload(client, in, upload_id, options, st.error()));
  return Complete(client, ctx, in, upload_id, std::move(parts), size, options,
                  PartsChecksum(options.checksum, raws, part_size, size));
}

// Part buffers, each allocated on first use: new char[] leaves the memory untouched, so a
// buffer never used costs no resident memory.
class PartBuffers {
 public:
  PartBuffers(size_t count, size_t part_size) : buffers_(count), part_size_(part_size) {}
  size_t Count() const { return buffers_.size(); }
  char* Get(size_t i) {
    if (!buffers_[i]) buffers_[i].reset(new char[part_size_]);
    return buffers_[i].get();
  }

 private:
  std::vector<std::unique_ptr<char[]>> buffers_;
  size_t part_size_;
};

// The parts of a multipart upload from a source read in order. The reader fills free buffers
// and queues them; worker threads upload the queued parts and hand their buffers back. The
// first failure stops both sides.
class StreamedParts {
 public:
  // A part read into a buffer and waiting to be uploaded.
  struct Job {
    int part;
    size_t buffer;
    size_t length;
  };
  struct Sent {
    std::vector<CompletedPart> parts;    // in part order
    std::vector<std::string> checksums;  // raw, in part order
    uint64_t size = 0;
  };

  StreamedParts(const Client& client, const Context& ctx, const UploadInput& in,
                const UploadOptions& options, const std::string& upload_id, PartBuffers& buffers,
                Progress& progress)
      : client_(client),
        ctx_(ctx),
        in_(in),
        options_(options),
        upload_id_(upload_id),
        buffers_(buffers),
        progress_(progress) {
    std::tie(wctx_, cancel_) = WithCancel(ctx);
  }

  // Uploads the parts already read, reads and uploads the rest of the input, and gives the
  // parts uploaded with the input's size, or the first failure.
  Result<Sent> Run(const std::vector<Job>& read) {
    uint64_t size = 0;
    for (const Job& job : read) {
      jobs_.push_back(job);
      size += job.length;
    }
    for (size_t i = read.size(); i < buffers_.Count(); ++i) free_.push_back(i);
    std::vector<std::thread> pool;
    const int workers = std::max(options_.concurrency, 1);
    for (int t = 0; t < workers; ++t) pool.emplace_back([this] { work(); });
    size += readRest(static_cast<int>(read.size()) + 1);
    {
      std::lock_guard lock(mu_);
      reading_done_ = true;
      cv_.notify_all();
    }
    for (std::thread& t : pool) t.join();
    cancel_();
    if (auto err = ctx_.Err()) {
      if (!failure_ || !Is(*failure_, *err)) failure_ = Wrap("transfer interrupted", *err);
    }
    if (failure_) return Fail(*failure_);
    std::sort(parts_.begin(), parts_.end(), [](const CompletedPart& a, const CompletedPart& b) {
      return a.part_number < b.part_number;
    });
    std::vector<std::string> checksums;
    for (const CompletedPart& p : parts_) checksums.push_back(std::move(raws_[p.part_number]));
    return Sent{std::move(parts_), std::move(checksums), size};
  }

 private:
  // One worker: uploads queued parts until the reading is done and the queue empty, or
  // something failed.
  void work() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return failure_ || !jobs_.empty() || reading_done_; });
        if (failure_ || jobs_.empty()) return;
        job = jobs_.front();
        jobs_.pop_front();
      }
      Body body =
          Body::FromView({buffers_.Get(job.buffer), job.length})
              .WithProgress([this, &job](uint64_t end) { progress_.Advance(job.part, end); });
      auto r = client_.UploadPart(wctx_, UploadPartInput{in_.bucket, in_.key, upload_id_, job.part,
                                                         body, options_.checksum});
      if (!r) {
        stop(Wrap(fmt::format("part {}", job.part), r.error()));
        return;
      }
      progress_.Finish(job.part, job.length);
      std::lock_guard lock(mu_);
      parts_.push_back(CompletedPart{job.part, r->etag, ListedChecksum(options_, r->checksum)});
      raws_[job.part] = std::move(r->checksum);
      free_.push_back(job.buffer);
      cv_.notify_all();
    }
  }

  // Reads the rest of the input, from part number `part` on, into buffers as they come free,
  // and queues each part read; the bytes read.
  uint64_t readRest(int part) {
    const size_t part_size = static_cast<size_t>(options_.part_size);
    uint64_t size = 0;
    for (;; ++part) {
      size_t index;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return failure_ || !free_.empty(); });
        if (failure_) break;
        index = free_.back();
        free_.pop_back();
      }
      auto got = ReadFull(wctx_, in_.fd, buffers_.Get(index), part_size);
      if (!got) {
        stop(got.error());
        break;
      }
      if (*got == 0) break;
      if (part > options_.max_parts) {
        stop(Error(fmt::format("the input is larger than {} parts of {} bytes allow",
                               options_.max_parts, part_size)));
        break;
      }
      size += *got;
      std::lock_guard lock(mu_);
      jobs_.push_back(Job{part, index, *got});
      cv_.notify_all();
    }
    return size;
  }

  // Keeps the first failure and stops the reader and the workers.
  void stop(Error err) {
    std::lock_guard lock(mu_);
    if (!failure_) failure_ = std::move(err);
    cancel_();
    cv_.notify_all();
  }

  const Client& client_;
  const Context& ctx_;
  const UploadInput& in_;
  const UploadOptions& options_;
  const std::string& upload_id_;
  PartBuffers& buffers_;
  Progress& progress_;
  // The context of the part uploads and reads, cancelled by the first failure.
  Context wctx_ = Context::Background();
  CancelFunc cancel_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::vector<size_t> free_;
  std::vector<CompletedPart> parts_;
  std::map<int, std::string> raws_;  // each part's raw checksum
  bool reading_done_ = false;
  std::optional<Error> failure_;
};

// A source read in order (a pipe): parts are read into buffers, at most max(concurrency, 2) of
// them, and uploaded by worker threads while the next part is read.
Result<UploadOutput> UploadStream(const Client& client, const Context& ctx, const UploadInput& in,
                                  const UploadOptions& options) {
  const size_t part_size = static_cast<size_t>(options.part_size);
  PartBuffers buffers(static_cast<size_t>(std::max(options.concurrency, 2)), part_size);
  Progress progress(options.progress, 0);

  // The first two parts decide between one PutObject and a multipart upload.
  ASSIGN_OR_RETURN(auto first, ReadFull(ctx, in.fd, buffers.Get(0), part_size));
  if (first < part_size) {
    return PutWhole(client, ctx, in, Body::FromView({buffers.Get(0), first}), progress, options);
  }
  ASSIGN_OR_RETURN(auto second, ReadFull(ctx, in.fd, buffers.Get(1), part_size));
  if (second == 0) {
    return PutWhole(client, ctx, in, Body::FromView({buffers.Get(0), first}), progress, options);
  }

  ASSIGN_OR_RETURN(auto created, client.CreateMultipartUpload(ctx, CreateInput(in, options)));
  const std::string upload_id = created.upload_id;
  StreamedParts parts(client, ctx, in, options, upload_id, buffers, progress);
  auto sent = parts.Run({{1, 0, first}, {2, 1, second}});
  if (!sent) return Fail(FailedUpload(client, in, upload_id, options, sent.error()));
  const Checksum whole = PartsChecksum(options.checksum, sent->checksums, part_size, sent->size);
  return Complete(client, ctx, in, upload_id, std::move(sent->parts), sent->size, options, whole);
}

// Whether a Content-Range value ("bytes 0-9/100") names exactly bytes first to last of total.
bool SameRange(std::string_view range, uint64_t first, uint64_t last, uint64_t total) {
  if (!range.starts_with("bytes ")) return false;
  range.remove_prefix(6);
  uint64_t values[3] = {};
  const char separators[3] = {'-', '/', '\0'};
  for (int i = 0; i < 3; ++i) {
    auto [end, ec] = std::from_chars(range.data(), range.data() + range.size(), values[i]);
    if (ec != std::errc() || end == range.data()) return false;
    range.remove_prefix(static_cast<size_t>(end - range.data()));
    if (separators[i] != '\0') {
      if (range.empty() || range.front() != separators[i]) return false;
      range.remove_prefix(1);
    }
  }
  return range.empty() && values[0] == first && values[1] == last && values[2] == total;
}

// A GET pinned with If-Match to the ETag the download began with: a failed precondition means
// the object was replaced.
Result<GetObjectOutput> PinnedGet(const Client& client, const Context& ctx,
                                  const GetObjectInput& get) {
  auto r = client.GetObject(ctx, get);
  if (!r && ErrorCode(r.error()) == "PreconditionFailed") {
    return Fail(Wrap("the object changed while it was being downloaded", r.error()));
  }
  return r;
}

// Adds the piece of a body at offset to the checksum of the body; a piece at 0 is a new attempt
// (a request sent again), and what came before is dropped.
void Take(Checksummer& sum, uint64_t offset, std::string_view data) {
  if (offset == 0) (void)sum.Finish();
  sum.Update(data);
}

// One ranged part of a download: bytes [first, first + length) of the object.
// sum, when given, is the checksum of the part's bytes as written (a request sent again starts
// it over).
Status GetPart(const Client& client, const Context& ctx, const DownloadSource& in, int64_t index,
               uint64_t first, uint64_t length,
               const std::function<Status(uint64_t, std::string_view)>& write, Progress& progress,
               Checksummer* sum = nullptr) {
  const uint64_t size = in.size;
  uint64_t end = 0;
  GetObjectInput get;
  get.bucket = in.bucket;
  get.key = in.key;
  get.version_id = in.version_id;
  get.range = std::make_pair(first, first + length - 1);
  get.if_match = in.etag;
  get.sink = [&](uint64_t offset, std::string_view data) -> Status {
    if (offset + data.size() > length) {
      return Fail(fmt::format("the server sent more than the {} bytes asked for", length));
    }
    TRY(write(offset, data));
    if (sum) Take(*sum, offset, data);
    end = offset + data.size();
    progress.Advance(index, end);
    return Ok();
  };
  ASSIGN_OR_RETURN(GetObjectOutput r, PinnedGet(client, ctx, get));
  if (r.total_size && *r.total_size != size) {
    return Fail(
        fmt::format("the object changed while it was being downloaded: its size went from {} to {}",
                    size, *r.total_size));
  }
  const std::string asked = fmt::format("bytes {}-{}/{}", first, first + length - 1, size);
  if (r.status == 200) {
    // A whole object in answer to a range: taken only when the range was the whole object.
    if (!(first == 0 && length == size) || static_cast<uint64_t>(r.content_length) != size) {
      return Fail("the server ignored the requested range");
    }
  } else if (r.content_range.empty()) {
    return Fail(fmt::format("the server sent no Content-Range where {} were asked for", asked));
  } else if (!SameRange(r.content_range, first, first + length - 1, size)) {
    return Fail(fmt::format("the server sent {} where {} were asked for",
                            text::Escaped(r.content_range, 100), asked));
  }
  if (end != length) {
    return Fail(fmt::format("the server sent {} bytes where {} were asked for", end, length));
  }
  progress.Finish(index, length);
  return Ok();
}

// Reads part `number` of a multipart object (GET with partNumber) and places it where its
// Content-Range says: write(offset in the object, data). The part's bytes are checked against
// the part's own checksum; the part's range and raw checksum are handed back.
struct NumberedPart {
  uint64_t first = 0, length = 0;
  std::string raw;
};
Result<NumberedPart> GetNumberedPart(const Client& client, const Context& ctx,
                                     const DownloadSource& in, int number, int count,
                                     const std::function<Status(uint64_t, std::string_view)>& write,
                                     Progress& progress) {
  const ChecksumAlgorithm a = in.checksum.algorithm;
  NumberedPart part;
  Checksummer sum(a);
  bool placed = false;
  GetObjectInput get;
  get.bucket = in.bucket;
  get.key = in.key;
  get.version_id = in.version_id;
  get.if_match = in.etag;
  get.checksum_mode = true;
  get.part_number = number;
  get.on_head = [&](const GetObjectOutput& head) -> Status {
    uint64_t first = 0, last = 0, total = 0;
    if (head.status == 200) {
      total = static_cast<uint64_t>(head.content_length);
      last = total == 0 ? 0 : total - 1;
    } else if (std::sscanf(head.content_range.c_str(), "bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64,
                           &first, &last, &total) != 3 ||
               last < first) {
      return Fail(fmt::format("the server sent Content-Range {} for part {}",
                              text::Escaped(head.content_range, 100), number));
    }
    if (total != in.size || last >= total) {
      return Fail(fmt::format(
          "the object changed while it was being downloaded: part {} ends at {} of {} bytes",
          number, last + 1, total));
    }
    if (head.parts_count != 0 && head.parts_count != count) {
      return Fail(fmt::format("the server says the object has {} parts where its checksum says {}",
                              head.parts_count, count));
    }
    part.first = first;
    part.length = last - first + 1;
    placed = true;
    return Ok();
  };
  uint64_t end = 0;
  get.sink = [&](uint64_t offset, std::string_view data) -> Status {
    if (!placed || offset + data.size() > part.length) {
      return Fail(fmt::format("the server sent more than part {} holds", number));
    }
    TRY(write(part.first + offset, data));
    Take(sum, offset, data);
    end = offset + data.size();
    progress.Advance(number, end);
    return Ok();
  };
  ASSIGN_OR_RETURN(GetObjectOutput r, PinnedGet(client, ctx, get));
  if (!placed || end != part.length) {
    return Fail(fmt::format("the server sent {} bytes of part {} where it holds {}", end, number,
                            part.length));
  }
  part.raw = sum.Finish();
  if (r.checksum.algorithm != a) {
    return Fail(
        fmt::format("the server gave no {} checksum for part {}, so the object's cannot "
                    "be checked",
                    ChecksumName(a), number));
  }
  if (EncodeChecksum(part.raw) != r.checksum.value) {
    return Fail(Error(fmt::format("part {}: the bytes received are not the part: their {} is {} "
                                  "where the part's is {}",
                                  number, ChecksumName(a), EncodeChecksum(part.raw),
                                  text::Escaped(r.checksum.value, 100)),
                      {ErrChecksumMismatch()}));
  }
  progress.Finish(number, part.length);
  return part;
}

// How a download checks its bytes.
enum class Plan {
  kNone,       // nothing to compare
  kCombined,   // a full-object CRC from the ranges' values
  kOrdered,    // a digest of the whole (or an ETag's MD5), in the order the bytes are written
  kComposite,  // part by part
};

Plan PlanFor(const DownloadSource& object, const DownloadOptions& options) {
  if (!options.verify) return Plan::kNone;
  const Checksum& c = object.checksum;
  if (c.Empty()) return Md5OfETag(object.etag) ? Plan::kOrdered : Plan::kNone;
  if (c.type == ChecksumType::kComposite) return Plan::kComposite;
  return Combinable(c.algorithm) ? Plan::kCombined : Plan::kOrdered;
}

Error Mismatch(const DownloadCheck& check) {
  return Error(fmt::format("the bytes received are not the object: their {} is {} where the "
                           "object's is {}",
                           check.algorithm, check.actual, text::Escaped(check.expected, 100)),
               {ErrChecksumMismatch()});
}

}  // namespace

const Error& ErrChecksumMismatch() {
  static const Error err("checksum mismatch");
  return err;
}

uint64_t UploadPartSize(uint64_t size, uint64_t part_size, int max_parts) {
  if (max_parts > 0 && size / part_size >= static_cast<uint64_t>(max_parts)) {
    return size / static_cast<uint64_t>(max_parts) + 1;
  }
  return part_size;
}

Result<UploadOutput> Upload(const Client& client, const Context& ctx, const UploadInput& in,
                            const UploadOptions& options) {
  if (options.part_size == 0) return Fail("upload: the part size must not be zero");
  struct stat st {};
  if (fstat(in.fd, &st) != 0) return Fail(fmt::format("upload: {}", ErrnoText(errno)));
  if (S_ISREG(st.st_mode)) {
    return UploadRegular(client, ctx, in, options, static_cast<uint64_t>(st.st_size));
  }
  return UploadStream(client, ctx, in, options);
}

Result<DownloadSource> LookUp(const Client& client, const Context& ctx, const DownloadInput& in,
                              bool checksum) {
  HeadObjectInput head_in{in.bucket, in.key, in.version_id, ""};
  head_in.checksum_mode = checksum;
  ASSIGN_OR_RETURN(auto head, client.HeadObject(ctx, head_in));
  if (head.etag.empty()) {
    return Fail(
        "the server gave no ETag for the object, so a download could not tell it from one that "
        "replaces it midway");
  }
  DownloadSource found{
      in.bucket, in.key,          in.version_id, static_cast<uint64_t>(head.content_length),
      head.etag, head.version_id, head.checksum};
  found.metadata = std::move(head.metadata);
  found.last_modified = head.last_modified;
  return found;
}

Result<DownloadOutput> Fetch(const Client& client, const Context& ctx, const DownloadSource& object,
                             int fd, const DownloadOptions& options) {
  if (options.part_size == 0) return Fail("download: the part size must not be zero");
  struct stat st {};
  if (fstat(fd, &st) != 0) return Fail(fmt::format("download: {}", ErrnoText(errno)));
  const bool positional = S_ISREG(st.st_mode) && !options.in_order;
  const Plan plan = PlanFor(object, options);
  const ChecksumAlgorithm a = object.checksum.algorithm;

  const uint64_t size = object.size;
  const uint64_t part_size = options.part_size;
  int64_t count = static_cast<int64_t>((size + part_size - 1) / part_size);
  Progress progress(options.progress, size);
  auto part_range = [&](int64_t i) {
    const uint64_t first = static_cast<uint64_t>(i) * part_size;
    return std::make_pair(first, std::min(part_size, size - first));
  };

  DownloadCheck check;
  // Per range (kCombined) or per part (kComposite): the raw value of its bytes.
  std::vector<std::string> raws;
  std::optional<Checksummer> whole;  // kOrdered
  if (plan == Plan::kOrdered) {
    whole.emplace(object.checksum.Empty() ? Checksummer::Md5() : Checksummer(a));
  }

  if (plan == Plan::kComposite &&
      (object.checksum.Parts() < 1 || object.checksum.Parts() > kMaxUploadParts)) {
    return Fail(fmt::format(
        "the server's {} checksum {} is composite but does not name from 1 to {} parts, so the "
        "object cannot be checked part by part",
        ChecksumName(a), "\"" + text::Escaped(object.checksum.value, 100) + "\"", kMaxUploadParts));
  }
  Status result;
  if (plan == Plan::kComposite) {
    // The object as its parts: each placed where its Content-Range says, or (in order) written
    // as it comes, one part at a time, bytes a retry sends again skipped.
    count = object.checksum.Parts();
    raws.resize(static_cast<size_t>(count));
    std::vector<std::pair<uint64_t, uint64_t>> ranges(static_cast<size_t>(count));
    uint64_t written = 0;
    const int threads = positional ? options.concurrency : 1;
    Blocks blocks(kGatheredBlock);
    result = RunParts(ctx, threads, count, [&](const Context& c, int64_t i) -> Status {
      std::optional<GatheredWriter> out;
      const uint64_t start = written;  // in order, where this part must begin
      uint64_t part_written = 0;
      auto write = [&](uint64_t offset, std::string_view data) -> Status {
        if (positional) {
          if (!out) out.emplace(fd, 0, blocks);
          return out->Write(offset, data);
        }
        const uint64_t done = start + part_written;
        if (offset < start || offset > done) {
          return Fail("the server's parts do not follow one another");
        }
        if (offset + data.size() <= done) return Ok();  // sent again: already written
        data.remove_prefix(static_cast<size_t>(done - offset));
        TRY(WriteAllInOrder(fd, data));
        part_written += data.size();
        return Ok();
      };
      auto got = GetNumberedPart(client, c, object, static_cast<int>(i + 1),
                                 static_cast<int>(count), write, progress);
      Status s = got ? Ok() : Status(Fail(got.error()));
      if (s && out) s = out->Flush();
      if (!s) return Fail(Wrap(fmt::format("part {} of {}", i + 1, count), s.error()));
      raws[static_cast<size_t>(i)] = got->raw;
      ranges[static_cast<size_t>(i)] = {got->first, got->length};
      if (!positional) written += got->length;
      return Ok();
    });
    if (result) {
      uint64_t at = 0;
      for (const auto& [first, length] : ranges) {
        if (first != at) {
          result = Fail("the object's parts as the server sent them do not cover it once");
          break;
        }
        at += length;
      }
      if (result && at != size) {
        result = Fail("the object's parts as the server sent them do not cover it once");
      }
    }
  } else if (positional && plan != Plan::kOrdered) {
    if (plan == Plan::kCombined) raws.resize(static_cast<size_t>(count));
    // Direct writes need parts that begin on a page.
    std::optional<DirectWrites> direct;
    if (options.direct && part_size % kDirectAlign == 0) {
      direct.emplace(fd, size);
      if (int e = direct->ReserveError()) {
        return Fail(fmt::format("download: the destination has no room for {} bytes: {}", size,
                                ErrnoText(e)));
      }
    }
    Blocks blocks(direct && direct->On() ? kDirectBlock : kGatheredBlock);
    result = RunParts(ctx, options.concurrency, count, [&](const Context& c, int64_t i) -> Status {
      auto [first, length] = part_range(i);
      GatheredWriter out(fd, first, blocks, direct ? &*direct : nullptr);
      auto write = [&](uint64_t offset, std::string_view data) { return out.Write(offset, data); };
      std::optional<Checksummer> sum;
      if (plan == Plan::kCombined) sum.emplace(a);
      Status s =
          GetPart(client, c, object, i, first, length, write, progress, sum ? &*sum : nullptr);
      if (s) s = out.Flush();
      if (!s) return Fail(Wrap(fmt::format("part {} of {}", i + 1, count), s.error()));
      if (sum) raws[static_cast<size_t>(i)] = sum->Finish();
      if (options.start_writeback) {
        // Only starts the writes; a failure shows in the caller's sync, which waits for them.
        (void)sync_file_range(fd, static_cast<off_t>(first), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE);
      }
      return Ok();
    });
  } else {
    // In order: each part is collected in a buffer and written once all before it are; a digest
    // of the whole sees the bytes as they are written.
    if (positional && lseek(fd, 0, SEEK_SET) < 0) {
      return Fail(fmt::format("download: {}", ErrnoText(errno)));
    }
    if (plan == Plan::kCombined) raws.resize(static_cast<size_t>(count));
    std::function<void(std::string_view)> observe;
    if (whole) observe = [&whole](std::string_view data) { whole->Update(data); };
    OrderedWriter out(fd, static_cast<size_t>(std::max(options.concurrency, 1)), part_size,
                      std::move(observe));
    result = RunParts(ctx, options.concurrency, count, [&](const Context& c, int64_t i) -> Status {
      ASSIGN_OR_RETURN(char* buf, out.Acquire(c, i));
      auto [first, length] = part_range(i);
      auto write = [buf](uint64_t offset, std::string_view data) {
        std::copy(data.begin(), data.end(), buf + offset);
        return Ok();
      };
      std::optional<Checksummer> sum;
      if (plan == Plan::kCombined) sum.emplace(a);
      Status s =
          GetPart(client, c, object, i, first, length, write, progress, sum ? &*sum : nullptr);
      if (!s) return Fail(Wrap(fmt::format("part {} of {}", i + 1, count), s.error()));
      if (sum) raws[static_cast<size_t>(i)] = sum->Finish();
      return out.Complete(i, static_cast<size_t>(length));
    });
  }
  TRY(result);
  if (positional) {
    // Only now is a destination that held more than the object cut to the object's size, so
    // that a download that fails leaves everything past what it wrote as it was.
    struct stat after {};
    if (fstat(fd, &after) != 0) return Fail(fmt::format("download: {}", ErrnoText(errno)));
    if (static_cast<uint64_t>(after.st_size) > size) {
      if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        return Fail(fmt::format("truncate destination: {}", ErrnoText(errno)));
      }
    } else if (static_cast<uint64_t>(after.st_size) < size) {
      // Every part said it was whole; a file that is shorter still is not the object.
      return Fail(fmt::format("the destination holds {} bytes where the object has {}",
                              after.st_size, size));
    }
  }
  switch (plan) {
    case Plan::kNone:
      break;
    case Plan::kCombined:
      check.algorithm = ChecksumName(a);
      check.expected = object.checksum.value;
      check.actual = PartsChecksum(a, raws, part_size, size).value;
      break;
    case Plan::kComposite:
      check.algorithm = ChecksumName(a);
      check.expected = object.checksum.value;
      check.actual = CompositeChecksum(a, raws);
      break;
    case Plan::kOrdered:
      if (object.checksum.Empty()) {
        check.algorithm = "MD5";
        check.expected = *Md5OfETag(object.etag);
        check.actual = crypto::HexEncode(whole->Finish());
      } else {
        check.algorithm = ChecksumName(a);
        check.expected = object.checksum.value;
        check.actual = EncodeChecksum(whole->Finish());
      }
      break;
  }
  check.verified = plan != Plan::kNone && check.actual == check.expected;
  if (plan != Plan::kNone && !check.verified && !object.checksum.Empty()) {
    return Fail(Mismatch(check));
  }
  DownloadOutput out{size, object.etag, object.found_version_id, static_cast<int>(count)};
  out.check = std::move(check);
  return out;
}

Result<DownloadOutput> Download(const Client& client, const Context& ctx, const DownloadInput& in,
                                const DownloadOptions& options) {
  if (options.part_size == 0) return Fail("download: the part size must not be zero");
  ASSIGN_OR_RETURN(DownloadSource object, LookUp(client, ctx, in, options.verify));
  return Fetch(client, ctx, object, in.fd, options);
}

Result<Checksum> FileChecksum(const Context& ctx, int fd, const UploadOptions& options) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Fail(fmt::format("checksum: {}", ErrnoText(errno)));
  if (!S_ISREG(st.st_mode)) return Fail("checksum: not a regular file");
  const auto size = static_cast<uint64_t>(st.st_size);
  const ChecksumAlgorithm a = options.checksum;
  if (a == ChecksumAlgorithm::kNone) return Checksum{};
  if (options.part_size == 0) return Fail("checksum: the part size must not be zero");
  // The parts an upload would make; one part is the whole.
  const uint64_t part_size = size <= options.part_size
                                 ? std::max<uint64_t>(size, 1)
                                 : UploadPartSize(size, options.part_size, options.max_parts);
  std::vector<std::string> raws;
  Checksummer part(a);
  std::string buf(256 << 10, '\0');
  uint64_t at = 0, in_part = 0;
  while (at < size) {
    if (auto err = ctx.Err()) return Fail(*err);
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>({buf.size(), size - at, part_size - in_part}));
    ASSIGN_OR_RETURN(size_t got, Body::FromFile(fd, 0, size).ReadAt(at, buf.data(), want));
    part.Update({buf.data(), got});
    at += got;
    in_part += got;
    if (in_part == part_size) {
      raws.push_back(part.Finish());
      in_part = 0;
    }
  }
  if (in_part > 0 || raws.empty()) raws.push_back(part.Finish());
  if (raws.size() == 1) return Checksum{a, EncodeChecksum(raws[0]), ChecksumType::kFullObject};
  return PartsChecksum(a, raws, part_size, size);
}

Result<Checksum> StoredChecksum(const Client& client, const Context& ctx, const std::string& bucket,
                                const std::string& key, const std::string& version_id) {
  HeadObjectInput in{bucket, key, version_id, ""};
  in.checksum_mode = true;
  ASSIGN_OR_RETURN(auto head, client.HeadObject(ctx, in));
  return head.checksum;
}

}  // namespace talvo::s3
