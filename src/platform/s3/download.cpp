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
#include "platform/s3/download_writers.h"
#include "platform/s3/ordered_writer.h"
#include "platform/s3/parts.h"
#include "platform/s3/progress.h"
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

namespace {

// One download of a looked-up object into a descriptor: the parts fetched in the way the
// destination and the object's checksum allow, then the bytes checked.
class Fetcher {
 public:
  Fetcher(const Client& client, const DownloadSource& object, int fd,
          const DownloadOptions& options, bool positional)
      : client_(client),
        object_(object),
        fd_(fd),
        options_(options),
        positional_(positional),
        plan_(PlanFor(object, options)),
        a_(object.checksum.algorithm),
        size_(object.size),
        part_size_(options.part_size),
        count_(static_cast<int64_t>((size_ + part_size_ - 1) / part_size_)),
        progress_(options.progress, size_) {
    if (plan_ == Plan::kOrdered) {
      whole_.emplace(object.checksum.Empty() ? Checksummer::Md5() : Checksummer(a_));
    }
  }

  Result<DownloadOutput> Run(const Context& ctx) {
    if (plan_ == Plan::kComposite) {
      TRY(ByParts(ctx));
    } else if (positional_ && plan_ != Plan::kOrdered) {
      TRY(ByRangesInPlace(ctx));
    } else {
      TRY(ByRangesInOrder(ctx));
    }
    if (positional_) TRY(CutToSize());
    DownloadCheck check = Check();
    if (plan_ != Plan::kNone && !check.verified && !object_.checksum.Empty()) {
      return Fail(Mismatch(check));
    }
    DownloadOutput out{size_, object_.etag, object_.found_version_id, static_cast<int>(count_)};
    out.check = std::move(check);
    return out;
  }

 private:
  std::pair<uint64_t, uint64_t> RangeOf(int64_t i) const {
    const uint64_t first = static_cast<uint64_t>(i) * part_size_;
    return {first, std::min(part_size_, size_ - first)};
  }

  // The object as its parts: each placed where its Content-Range says, or (in order) written
  // as it comes, one part at a time, bytes a retry sends again skipped.
  Status ByParts(const Context& ctx) {
    if (object_.checksum.Parts() < 1 || object_.checksum.Parts() > kMaxUploadParts) {
      return Fail(fmt::format(
          "the server's {} checksum {} is composite but does not name from 1 to {} parts, so "
          "the object cannot be checked part by part",
          ChecksumName(a_), "\"" + text::Escaped(object_.checksum.value, 100) + "\"",
          kMaxUploadParts));
    }
    count_ = object_.checksum.Parts();
    raws_.resize(static_cast<size_t>(count_));
    std::vector<std::pair<uint64_t, uint64_t>> ranges(static_cast<size_t>(count_));
    uint64_t written = 0;
    const int threads = positional_ ? options_.concurrency : 1;
    Blocks blocks(kGatheredBlock);
    TRY(RunParts(ctx, threads, count_, [&](const Context& c, int64_t i) -> Status {
      std::optional<GatheredWriter> out;
      const uint64_t start = written;  // in order, where this part must begin
      uint64_t part_written = 0;
      auto write = [&](uint64_t offset, std::string_view data) -> Status {
        if (positional_) {
          if (!out) out.emplace(fd_, 0, blocks);
          return out->Write(offset, data);
        }
        const uint64_t done = start + part_written;
        if (offset < start || offset > done) {
          return Fail("the server's parts do not follow one another");
        }
        if (offset + data.size() <= done) return Ok();  // sent again: already written
        data.remove_prefix(static_cast<size_t>(done - offset));
        TRY(WriteAllInOrder(fd_, data));
        part_written += data.size();
        return Ok();
      };
      auto got = GetNumberedPart(client_, c, object_, static_cast<int>(i + 1),
                                 static_cast<int>(count_), write, progress_);
      Status s = got ? Ok() : Status(Fail(got.error()));
      if (s && out) s = out->Flush();
      if (!s) return Fail(Wrap(fmt::format("part {} of {}", i + 1, count_), s.error()));
      raws_[static_cast<size_t>(i)] = got->raw;
      ranges[static_cast<size_t>(i)] = {got->first, got->length};
      if (!positional_) written += got->length;
      return Ok();
    }));
    uint64_t at = 0;
    bool once = true;
    for (const auto& [first, length] : ranges) {
      once = once && first == at;
      at += length;
    }
    if (!once || at != size_) {
      return Fail("the object's parts as the server sent them do not cover it once");
    }
    return Ok();
  }

  // Ranges fetched at once, each written where it belongs.
  Status ByRangesInPlace(const Context& ctx) {
    if (plan_ == Plan::kCombined) raws_.resize(static_cast<size_t>(count_));
    // Direct writes need parts that begin on a page.
    std::optional<DirectWrites> direct;
    if (options_.direct && part_size_ % kDirectAlign == 0) {
      direct.emplace(fd_, size_);
      if (int e = direct->ReserveError()) {
        return Fail(fmt::format("download: the destination has no room for {} bytes: {}", size_,
                                ErrnoText(e)));
      }
    }
    Blocks blocks(direct && direct->On() ? kDirectBlock : kGatheredBlock);
    return RunParts(ctx, options_.concurrency, count_, [&](const Context& c, int64_t i) -> Status {
      auto [first, length] = RangeOf(i);
      GatheredWriter out(fd_, first, blocks, direct ? &*direct : nullptr);
      auto write = [&](uint64_t offset, std::string_view data) { return out.Write(offset, data); };
      std::optional<Checksummer> sum;
      if (plan_ == Plan::kCombined) sum.emplace(a_);
      Status s =
          GetPart(client_, c, object_, i, first, length, write, progress_, sum ? &*sum : nullptr);
      if (s) s = out.Flush();
      if (!s) return Fail(Wrap(fmt::format("part {} of {}", i + 1, count_), s.error()));
      if (sum) raws_[static_cast<size_t>(i)] = sum->Finish();
      if (options_.start_writeback) {
        // Only starts the writes; a failure shows in the caller's sync, which waits for them.
        (void)sync_file_range(fd_, static_cast<off_t>(first), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE);
      }
      return Ok();
    });
  }

  // In order: each part is collected in a buffer and written once all before it are; a digest
  // of the whole sees the bytes as they are written.
  Status ByRangesInOrder(const Context& ctx) {
    if (positional_ && lseek(fd_, 0, SEEK_SET) < 0) {
      return Fail(fmt::format("download: {}", ErrnoText(errno)));
    }
    if (plan_ == Plan::kCombined) raws_.resize(static_cast<size_t>(count_));
    std::function<void(std::string_view)> observe;
    if (whole_) observe = [this](std::string_view data) { whole_->Update(data); };
    OrderedWriter out(fd_, static_cast<size_t>(std::max(options_.concurrency, 1)), part_size_,
                      std::move(observe));
    return RunParts(ctx, options_.concurrency, count_, [&](const Context& c, int64_t i) -> Status {
      ASSIGN_OR_RETURN(char* buf, out.Acquire(c, i));
      auto [first, length] = RangeOf(i);
      auto write = [buf](uint64_t offset, std::string_view data) {
        std::copy(data.begin(), data.end(), buf + offset);
        return Ok();
      };
      std::optional<Checksummer> sum;
      if (plan_ == Plan::kCombined) sum.emplace(a_);
      Status s =
          GetPart(client_, c, object_, i, first, length, write, progress_, sum ? &*sum : nullptr);
      if (!s) return Fail(Wrap(fmt::format("part {} of {}", i + 1, count_), s.error()));
      if (sum) raws_[static_cast<size_t>(i)] = sum->Finish();
      return out.Complete(i, static_cast<size_t>(length));
    });
  }

  // Only now is a destination that held more than the object cut to the object's size, so
  // that a download that fails leaves everything past what it wrote as it was.
  Status CutToSize() const {
    struct stat after {};
    if (fstat(fd_, &after) != 0) return Fail(fmt::format("download: {}", ErrnoText(errno)));
    if (static_cast<uint64_t>(after.st_size) > size_) {
      if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
        return Fail(fmt::format("truncate destination: {}", ErrnoText(errno)));
      }
    } else if (static_cast<uint64_t>(after.st_size) < size_) {
      // Every part said it was whole; a file that is shorter still is not the object.
      return Fail(fmt::format("the destination holds {} bytes where the object has {}",
                              after.st_size, size_));
    }
    return Ok();
  }

  DownloadCheck Check() {
    DownloadCheck check;
    switch (plan_) {
      case Plan::kNone:
        break;
      case Plan::kCombined:
        check.algorithm = ChecksumName(a_);
        check.expected = object_.checksum.value;
        check.actual = PartsChecksum(a_, raws_, part_size_, size_).value;
        break;
      case Plan::kComposite:
        check.algorithm = ChecksumName(a_);
        check.expected = object_.checksum.value;
        check.actual = CompositeChecksum(a_, raws_);
        break;
      case Plan::kOrdered:
        if (object_.checksum.Empty()) {
          check.algorithm = "MD5";
          check.expected = *Md5OfETag(object_.etag);
          check.actual = crypto::HexEncode(whole_->Finish());
        } else {
          check.algorithm = ChecksumName(a_);
          check.expected = object_.checksum.value;
          check.actual = EncodeChecksum(whole_->Finish());
        }
        break;
    }
    check.verified = plan_ != Plan::kNone && check.actual == check.expected;
    return check;
  }

  const Client& client_;
  const DownloadSource& object_;
  const int fd_;
  const DownloadOptions& options_;
  const bool positional_;
  const Plan plan_;
  const ChecksumAlgorithm a_;
  const uint64_t size_;
  const uint64_t part_size_;
  int64_t count_;
  Progress progress_;
  // Per range (kCombined) or per part (kComposite): the raw value of its bytes.
  std::vector<std::string> raws_;
  std::optional<Checksummer> whole_;  // kOrdered
};

}  // namespace

Result<DownloadOutput> Fetch(const Client& client, const Context& ctx, const DownloadSource& object,
                             int fd, const DownloadOptions& options) {
  if (options.part_size == 0) return Fail("download: the part size must not be zero");
  struct stat st {};
  if (fstat(fd, &st) != 0) return Fail(fmt::format("download: {}", ErrnoText(errno)));
  const bool positional = S_ISREG(st.st_mode) && !options.in_order;
  return Fetcher(client, object, fd, options, positional).Run(ctx);
}

Result<DownloadOutput> Download(const Client& client, const Context& ctx, const DownloadInput& in,
                                const DownloadOptions& options) {
  if (options.part_size == 0) return Fail("download: the part size must not be zero");
  ASSIGN_OR_RETURN(DownloadSource object, LookUp(client, ctx, in, options.verify));
  return Fetch(client, ctx, object, in.fd, options);
}

Result<Checksum> StoredChecksum(const Client& client, const Context& ctx, const std::string& bucket,
                                const std::string& key, const std::string& version_id) {
  HeadObjectInput in{bucket, key, version_id, ""};
  in.checksum_mode = true;
  ASSIGN_OR_RETURN(auto head, client.HeadObject(ctx, in));
  return head.checksum;
}

}  // namespace talvo::s3
