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
#include "platform/s3/progress.h"
#include "platform/text/quote.h"

namespace talvo::s3 {
namespace {

using std::chrono::milliseconds;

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

}  // namespace talvo::s3
