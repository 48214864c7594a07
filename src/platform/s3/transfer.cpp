#include "platform/s3/transfer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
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

// Gathers the consecutive chunks of one part (a TLS connection hands them over 16 KiB at a
// time) into larger positional writes: far fewer system calls, and the download's workers
// contend less for the file. A chunk that does not follow the gathered ones (a retried part
// starting over) first writes out what was gathered.
class GatheredWriter {
 public:
  static constexpr size_t kSize = 512 << 10;

  GatheredWriter(int fd, uint64_t base) : fd_(fd), base_(base) {}

  Status Write(uint64_t offset, std::string_view data) {
    if (used_ > 0 && offset != start_ + used_) {
      TRY(Flush());
    }
    if (used_ + data.size() > kSize) {
      TRY(Flush());
    }
    if (data.size() >= kSize) return PwriteAll(fd_, data, base_ + offset);
    if (!buffer_) buffer_.reset(new char[kSize]);
    if (used_ == 0) start_ = offset;
    std::memcpy(buffer_.get() + used_, data.data(), data.size());
    used_ += data.size();
    return Ok();
  }

  Status Flush() {
    if (used_ == 0) return Ok();
    const size_t n = used_;
    used_ = 0;
    return PwriteAll(fd_, {buffer_.get(), n}, base_ + start_);
  }

 private:
  int fd_;
  uint64_t base_;
  uint64_t start_ = 0;
  size_t used_ = 0;
  std::unique_ptr<char[]> buffer_;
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

Result<UploadOutput> Complete(const Client& client, const Context& ctx, const UploadInput& in,
                              const std::string& upload_id, std::vector<CompletedPart> parts,
                              uint64_t size, const UploadOptions& options) {
  if (options.before_complete) {
    if (Status st = options.before_complete(); !st) {
      return Fail(FailedUpload(client, in, upload_id, options, st.error()));
    }
  }
  const int count = static_cast<int>(parts.size());
  auto done = client.CompleteMultipartUpload(
      ctx, CompleteMultipartUploadInput{in.bucket, in.key, upload_id, std::move(parts)});
  if (!done) return Fail(FailedUpload(client, in, upload_id, options, done.error()));
  return UploadOutput{done->etag, done->version_id, size, count, upload_id};
}

CreateMultipartUploadInput CreateInput(const UploadInput& in) {
  return CreateMultipartUploadInput{in.bucket, in.key, in.content_type, in.metadata,
                                    in.storage_class};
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
                              Body body, Progress& progress, bool content_md5) {
  const uint64_t size = body.Size();
  std::string md5;
  if (content_md5) {
    ASSIGN_OR_RETURN(md5, Md5Of(body));
  }
  ASSIGN_OR_RETURN(
      auto put,
      client.PutObject(
          ctx, PutObjectInput{in.bucket, in.key, body.WithProgress([&progress](uint64_t end) {
                                progress.Advance(0, end);
                              }),
                              in.content_type, in.metadata, in.storage_class, std::move(md5)}));
  progress.Finish(0, size);
  return UploadOutput{put.etag, put.version_id, size, 0, ""};
}

Result<UploadOutput> UploadRegular(const Client& client, const Context& ctx, const UploadInput& in,
                                   const UploadOptions& options, uint64_t size) {
  Progress progress(options.progress, size);
  if (size <= options.part_size) {
    return PutWhole(client, ctx, in, Body::FromFile(in.fd, 0, size), progress, options.content_md5);
  }
  const uint64_t part_size = UploadPartSize(size, options.part_size, options.max_parts);
  const int64_t count = static_cast<int64_t>((size + part_size - 1) / part_size);
  ASSIGN_OR_RETURN(auto created, client.CreateMultipartUpload(ctx, CreateInput(in)));
  const std::string upload_id = created.upload_id;

  std::vector<CompletedPart> parts(static_cast<size_t>(count));
  Status st = RunParts(ctx, options.concurrency, count, [&](const Context& c, int64_t i) -> Status {
    const uint64_t offset = static_cast<uint64_t>(i) * part_size;
    const uint64_t length = std::min(part_size, size - offset);
    Body body = Body::FromFile(in.fd, offset, length).WithProgress([&progress, i](uint64_t end) {
      progress.Advance(i, end);
    });
    auto r = client.UploadPart(
        c, UploadPartInput{in.bucket, in.key, upload_id, static_cast<int>(i + 1), body});
    if (!r) return Fail(Wrap(fmt::format("part {} of {}", i + 1, count), r.error()));
    parts[static_cast<size_t>(i)] = CompletedPart{static_cast<int>(i + 1), r->etag};
    progress.Finish(i, length);
    return Ok();
  });
  if (!st) return Fail(FailedUpload(client, in, upload_id, options, st.error()));
  return Complete(client, ctx, in, upload_id, std::move(parts), size, options);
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
    std::vector<CompletedPart> parts;  // in part order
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
    return Sent{std::move(parts_), size};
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
      auto r = client_.UploadPart(wctx_,
                                  UploadPartInput{in_.bucket, in_.key, upload_id_, job.part, body});
      if (!r) {
        stop(Wrap(fmt::format("part {}", job.part), r.error()));
        return;
      }
      progress_.Finish(job.part, job.length);
      std::lock_guard lock(mu_);
      parts_.push_back(CompletedPart{job.part, r->etag});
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
    return PutWhole(client, ctx, in, Body::FromView({buffers.Get(0), first}), progress,
                    options.content_md5);
  }
  ASSIGN_OR_RETURN(auto second, ReadFull(ctx, in.fd, buffers.Get(1), part_size));
  if (second == 0) {
    return PutWhole(client, ctx, in, Body::FromView({buffers.Get(0), first}), progress,
                    options.content_md5);
  }

  ASSIGN_OR_RETURN(auto created, client.CreateMultipartUpload(ctx, CreateInput(in)));
  const std::string upload_id = created.upload_id;
  StreamedParts parts(client, ctx, in, options, upload_id, buffers, progress);
  auto sent = parts.Run({{1, 0, first}, {2, 1, second}});
  if (!sent) return Fail(FailedUpload(client, in, upload_id, options, sent.error()));
  return Complete(client, ctx, in, upload_id, std::move(sent->parts), sent->size, options);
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

// One ranged part of a download: bytes [first, first + length) of the object.
Status GetPart(const Client& client, const Context& ctx, const DownloadSource& in, int64_t index,
               uint64_t first, uint64_t length,
               const std::function<Status(uint64_t, std::string_view)>& write, Progress& progress,
               GetObjectOutput* answer = nullptr) {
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
    end = offset + data.size();
    progress.Advance(index, end);
    return Ok();
  };
  auto r = client.GetObject(ctx, get);
  if (!r) {
    if (ErrorCode(r.error()) == "PreconditionFailed") {
      return Fail(Wrap("the object changed while it was being downloaded", r.error()));
    }
    return Fail(r.error());
  }
  if (r->total_size && *r->total_size != size) {
    return Fail(
        fmt::format("the object changed while it was being downloaded: its size went from {} to {}",
                    size, *r->total_size));
  }
  const std::string asked = fmt::format("bytes {}-{}/{}", first, first + length - 1, size);
  if (r->status == 200) {
    // A whole object in answer to a range: taken only when the range was the whole object.
    if (!(first == 0 && length == size) || static_cast<uint64_t>(r->content_length) != size) {
      return Fail("the server ignored the requested range");
    }
  } else if (r->content_range.empty()) {
    return Fail(fmt::format("the server sent no Content-Range where {} were asked for", asked));
  } else if (!SameRange(r->content_range, first, first + length - 1, size)) {
    return Fail(fmt::format("the server sent {} where {} were asked for",
                            text::Escaped(r->content_range, 100), asked));
  }
  if (end != length) {
    return Fail(fmt::format("the server sent {} bytes where {} were asked for", end, length));
  }
  progress.Finish(index, length);
  if (answer != nullptr) *answer = std::move(*r);
  return Ok();
}

}  // namespace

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

Result<DownloadSource> LookUp(const Client& client, const Context& ctx, const DownloadInput& in) {
  ASSIGN_OR_RETURN(auto head,
                   client.HeadObject(ctx, HeadObjectInput{in.bucket, in.key, in.version_id, ""}));
  if (head.etag.empty()) {
    return Fail(
        "the server gave no ETag for the object, so a download could not tell it from one that "
        "replaces it midway");
  }
  return DownloadSource{in.bucket,
                        in.key,
                        in.version_id,
                        static_cast<uint64_t>(head.content_length),
                        head.etag,
                        head.version_id,
                        std::move(head.metadata),
                        head.last_modified};
}

Result<DownloadOutput> Fetch(const Client& client, const Context& ctx, const DownloadSource& object,
                             int fd, const DownloadOptions& options) {
  if (options.part_size == 0) return Fail("download: the part size must not be zero");
  struct stat st {};
  if (fstat(fd, &st) != 0) return Fail(fmt::format("download: {}", ErrnoText(errno)));
  const bool positional = S_ISREG(st.st_mode) && !options.in_order;

  const uint64_t size = object.size;
  const uint64_t part_size = options.part_size;
  const int64_t count = static_cast<int64_t>((size + part_size - 1) / part_size);
  Progress progress(options.progress, size);
  auto part_range = [&](int64_t i) {
    const uint64_t first = static_cast<uint64_t>(i) * part_size;
    return std::make_pair(first, std::min(part_size, size - first));
  };

  // What the first part's answer says of the object (its metadata), for the caller.
  GetObjectOutput first_answer;
  Status result;
  if (positional) {
    result = RunParts(ctx, options.concurrency, count, [&](const Context& c, int64_t i) -> Status {
      auto [first, length] = part_range(i);
      GatheredWriter out(fd, first);
      auto write = [&](uint64_t offset, std::string_view data) { return out.Write(offset, data); };
      Status s = GetPart(client, c, object, i, first, length, write, progress,
                         i == 0 ? &first_answer : nullptr);
      if (s) s = out.Flush();
      if (!s) return Fail(Wrap(fmt::format("part {} of {}", i + 1, count), s.error()));
      if (options.start_writeback) {
        // Only starts the writes; a failure shows in the caller's sync, which waits for them.
        (void)sync_file_range(fd, static_cast<off_t>(first), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE);
      }
      return Ok();
    });
  } else {
    // In order: each part is collected in a buffer and written once all before it are.
    OrderedWriter out(fd, static_cast<size_t>(std::max(options.concurrency, 1)), part_size);
    result = RunParts(ctx, options.concurrency, count, [&](const Context& c, int64_t i) -> Status {
      ASSIGN_OR_RETURN(char* buf, out.Acquire(c, i));
      auto [first, length] = part_range(i);
      auto write = [buf](uint64_t offset, std::string_view data) {
        std::copy(data.begin(), data.end(), buf + offset);
        return Ok();
      };
      Status s = GetPart(client, c, object, i, first, length, write, progress,
                         i == 0 ? &first_answer : nullptr);
      if (!s) return Fail(Wrap(fmt::format("part {} of {}", i + 1, count), s.error()));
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
  return DownloadOutput{size,
                        object.etag,
                        object.found_version_id,
                        static_cast<int>(count),
                        std::move(first_answer.metadata),
                        first_answer.last_modified};
}

Result<DownloadOutput> Download(const Client& client, const Context& ctx, const DownloadInput& in,
                                const DownloadOptions& options) {
  if (options.part_size == 0) return Fail("download: the part size must not be zero");
  ASSIGN_OR_RETURN(DownloadSource object, LookUp(client, ctx, in));
  return Fetch(client, ctx, object, in.fd, options);
}

}  // namespace talvo::s3
