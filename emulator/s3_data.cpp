// Object data in and out: small bodies read whole, object bodies streamed into data files with
// the digests their checks need, contents read back for digests and streamed to clients.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "emulator/s3_checksum.h"
#include "emulator/s3_digest.h"
#include "emulator/s3_service.h"
#include "emulator/s3_sigv4.h"
#include "emulator/util.h"

namespace talvo::emulator::s3 {

namespace {

constexpr size_t kMaxXmlBody = 2 << 20;

// What the headers of an object body promise: its length, the digests the client gave, and
// whether it comes in aws-chunked framing with its checksum in a trailer.
struct Promised {
  uint64_t length = 0;      // of the object's bytes (decoded, in aws-chunked framing)
  std::string content_md5;  // raw, or empty
  bool chunked = false;
  // The algorithm of the checksum computed over the body: the one the client gives a value of
  // (in a header, or in the trailer) or names, else the one the upload announced.
  const ChecksumKind* checksum = nullptr;
  std::string checksum_raw;  // the header's value, raw; empty when none or in the trailer
  std::string trailer;       // the trailer header that will carry the value, or empty
};

bool ReadLength(const std::string& text, uint64_t& out) {
  if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), ::isdigit)) {
    return false;
  }
  out = std::stoull(text);
  return true;
}

// The x-amz-checksum-* value of the request, if any; an answer when there are several or one is
// malformed.
std::optional<Reply> ReadChecksumHeaders(const Call& c, Promised& out) {
  int given = 0;
  for (const auto& kind : ChecksumKinds()) {
    std::string h = c.Header(kind.Header());
    if (h.empty()) continue;
    ++given;
    if (!DecodeBase64(h, out.checksum_raw) || out.checksum_raw.size() != kind.size) {
      return c.Error("InvalidRequest", "Value for " + kind.Header() + " header is invalid.");
    }
    out.checksum = &kind;
  }
  if (std::string t = ToLower(c.Header("x-amz-trailer")); !t.empty()) {
    ++given;
    const ChecksumKind* kind = nullptr;
    for (const auto& k : ChecksumKinds()) {
      if (k.Header() == t) kind = &k;
    }
    if (kind == nullptr || !out.chunked) {
      return c.Error("InvalidRequest",
                     "The value specified in the x-amz-trailer header is not "
                     "supported");
    }
    out.checksum = kind;
    out.trailer = t;
  }
  if (given > 1) {
    return c.Error("InvalidRequest",
                   "Expecting a single x-amz-checksum- header. Multiple checksum Types are not "
                   "allowed.");
  }
  for (const char* named : {"x-amz-sdk-checksum-algorithm", "x-amz-checksum-algorithm"}) {
    std::string name = c.Header(named);
    if (name.empty()) continue;
    const ChecksumKind* kind = ChecksumNamed(name);
    if (kind == nullptr) {
      return c.Error("InvalidRequest",
                     "Checksum algorithm provided is unsupported. Please try again with any of "
                     "the valid types: [CRC32, CRC32C, CRC64NVME, SHA1, SHA256]");
    }
    if (out.checksum != nullptr && out.checksum != kind) {
      return c.Error("InvalidRequest", std::string("Value for ") + named +
                                           " does not match the checksum header given.");
    }
    out.checksum = kind;
  }
  return std::nullopt;
}

std::optional<Reply> ReadPromised(const Call& c, const std::string& upload_algorithm,
                                  Promised& out) {
  out.chunked = c.payload_hash.starts_with("STREAMING-") ||
                ToLower(c.Header("Content-Encoding")).find("aws-chunked") != std::string::npos;
  std::string length_text =
      c.Header(out.chunked ? "x-amz-decoded-content-length" : "Content-Length");
  if (!ReadLength(length_text, out.length)) return c.Error("MissingContentLength");
  if (out.length > kMaxObjectSize) {
    return c.Error(
        "EntityTooLarge", "",
        {{"ProposedSize", length_text}, {"MaxSizeAllowed", std::to_string(kMaxObjectSize)}});
  }
  if (std::string h = c.Header("Content-MD5"); !h.empty()) {
    if (!DecodeBase64(h, out.content_md5) || out.content_md5.size() != 16) {
      return c.Error("InvalidDigest");
    }
  }
  if (auto bad = ReadChecksumHeaders(c, out)) return bad;
  if (!upload_algorithm.empty()) {
    const ChecksumKind* announced = ChecksumNamed(upload_algorithm);
    if (out.checksum != nullptr && out.checksum != announced) {
      return c.Error(
          "InvalidRequest",
          "Checksum Type mismatch occurred, expected checksum Type: " + ToLower(upload_algorithm) +
              ", actual checksum Type: " + ToLower(out.checksum->name));
    }
    out.checksum = announced;
  }
  return std::nullopt;
}

// Reads an aws-chunked body as it arrives: chunks of "<hex size>[;extensions]\r\n<data>\r\n",
// a last chunk of size 0, then trailer lines "name:value\r\n" and an empty line. The data goes
// on to a sink. After a framing fault the rest of the body is read and dropped, so that the
// answer can name the fault and the connection carry the next request.
class ChunkedDecoder {
 public:
  explicit ChunkedDecoder(ChunkSink data) : data_(std::move(data)) {}

  bool Feed(const char* d, size_t n) {
    while (n > 0 && state_ != kBroken) {
      if (state_ == kData) {
        size_t take = size_t(std::min<uint64_t>(left_, n));
        if (!data_(d, take)) return false;
        d += take;
        n -= take;
        left_ -= take;
        if (left_ == 0) state_ = kDataEnd;
        continue;
      }
      if (state_ == kDone) return Broken("data after the end of the aws-chunked body");
      char ch = *d++;
      --n;
      if (ch != '\n') {
        if (line_.size() >= kMaxLine) return Broken("a line of the aws-chunked body is too long");
        line_ += ch;
        continue;
      }
      if (line_.empty() || line_.back() != '\r') return Broken("a line does not end in CRLF");
      line_.pop_back();
      Line();
      line_.clear();
    }
    return true;
  }

  bool Done() const { return state_ == kDone; }
  const std::vector<std::pair<std::string, std::string>>& Trailers() const { return trailers_; }
  const std::string& Error() const { return error_; }

 private:
  static constexpr size_t kMaxLine = 4096;
  static constexpr size_t kMaxTrailers = 16;

  bool Broken(std::string why) {
    error_ = std::move(why);
    state_ = kBroken;
    return true;
  }

  void Line() {
    if (state_ == kDataEnd) {
      if (!line_.empty()) {
        Broken("a chunk is longer than its size says");
      } else {
        state_ = kSize;
      }
      return;
    }
    if (state_ == kSize) {
      std::string size = line_.substr(0, line_.find(';'));
      if (size.empty() || size.size() > 15 || !std::all_of(size.begin(), size.end(), ::isxdigit)) {
        Broken("a chunk size is not hexadecimal");
        return;
      }
      left_ = std::stoull(size, nullptr, 16);
      state_ = left_ == 0 ? kTrailer : kData;
      return;
    }
    // kTrailer
    if (line_.empty()) {
      state_ = kDone;
      return;
    }
    size_t colon = line_.find(':');
    if (colon == std::string::npos || trailers_.size() >= kMaxTrailers) {
      Broken("a trailer line is malformed");
      return;
    }
    trailers_.emplace_back(ToLower(Trim(line_.substr(0, colon))), Trim(line_.substr(colon + 1)));
  }

  enum State { kSize, kData, kDataEnd, kTrailer, kDone, kBroken } state_ = kSize;
  ChunkSink data_;
  std::string line_;
  uint64_t left_ = 0;
  std::vector<std::pair<std::string, std::string>> trailers_;
  std::string error_;
};

// Writes a body to a file as it arrives, with the digests asked for. Large pieces go to the
// file as they are; small ones are gathered first.
class BodyWriter {
 public:
  BodyWriter(int fd, bool md5, bool sha, const ChecksumKind* checksum)
      : fd_(fd), buf_(new char[kIoBuffer]) {
    if (md5) md5_.emplace(EVP_md5());
    if (sha) sha_.emplace(EVP_sha256());
    if (checksum) sum_ = std::make_unique<Summer>(*checksum);
  }

  // Takes one piece; false when writing failed.
  bool Take(const char* d, size_t n) {
    if (md5_) md5_->Update(d, n);
    if (sha_) sha_->Update(d, n);
    if (sum_) sum_->Update(d, n);
    total_ += n;
    if (used_ == 0 && n >= kIoBuffer / 2) return WriteAll(d, n);
    while (n > 0) {
      size_t take = std::min(n, kIoBuffer - used_);
      std::memcpy(buf_.get() + used_, d, take);
      used_ += take;
      d += take;
      n -= take;
      if (used_ == kIoBuffer && !Flush()) return false;
    }
    return true;
  }
  bool Flush() {
    bool ok = WriteAll(buf_.get(), used_);
    used_ = 0;
    return ok;
  }

  uint64_t Total() const { return total_; }
  bool Failed() const { return failed_; }
  std::optional<Digest>& Md5() { return md5_; }
  std::optional<Digest>& Sha() { return sha_; }
  Summer* Sum() { return sum_.get(); }

 private:
  bool WriteAll(const char* d, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, d, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        failed_ = true;
        return false;
      }
      d += w;
      n -= size_t(w);
    }
    return true;
  }

  int fd_;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  uint64_t total_ = 0;
  bool failed_ = false;
  std::optional<Digest> md5_, sha_;
  std::unique_ptr<Summer> sum_;
};

// The checksum value the trailer of an aws-chunked body carries, raw; an answer when it is
// missing or malformed.
std::optional<Reply> TrailerValue(const Call& c, const Promised& want, const ChunkedDecoder& body,
                                  std::string& raw) {
  for (const auto& [name, value] : body.Trailers()) {
    if (name != want.trailer) continue;
    if (!DecodeBase64(value, raw) || raw.size() != want.checksum->size) {
      return c.Error("InvalidRequest",
                     "Value for " + want.trailer + " trailing header is invalid.");
    }
    return std::nullopt;
  }
  return c.Error("InvalidRequest", "The trailer " + want.trailer +
                                       " the request announced was not "
                                       "sent.");
}

// Checks a body that came whole against what its headers promised; sets md5 to its digest and,
// when one was computed, checksum to its checksum.
std::optional<Reply> CheckReceived(const Call& c, const Promised& want, BodyWriter& w,
                                   const ChunkedDecoder* chunked, std::string& md5,
                                   std::string& checksum) {
  if (w.Failed()) return c.Error("InternalError", "writing the data file failed");
  if (chunked && !chunked->Done()) {
    return c.Error("IncompleteBody",
                   chunked->Error().empty()
                       ? "The aws-chunked body ended before its last chunk."
                       : "The aws-chunked body is malformed: " + chunked->Error());
  }
  if (w.Total() != want.length) return c.Error("IncompleteBody");
  if (w.Sha()) {
    std::string got = w.Sha()->Final();
    if (Hex(got) != c.payload_hash) {
      return c.Error(
          "XAmzContentSHA256Mismatch", "",
          {{"ClientComputedContentSHA256", c.payload_hash}, {"S3ComputedContentSHA256", Hex(got)}});
    }
  }
  md5 = w.Md5() ? w.Md5()->Final() : RandomBytes(16);
  if (!want.content_md5.empty() && md5 != want.content_md5) return c.Error("BadDigest");
  if (!want.checksum) return std::nullopt;
  std::string claimed = want.checksum_raw;
  if (chunked && !want.trailer.empty()) {
    if (auto bad = TrailerValue(c, want, *chunked, claimed)) return bad;
  }
  if (!w.Sum()) {
    checksum = claimed;
    return std::nullopt;
  }
  checksum = w.Sum()->Final();
  if (!claimed.empty() && claimed != checksum) {
    return c.Error("BadDigest", std::string("The ") + want.checksum->name +
                                    " you specified did not match the calculated checksum.");
  }
  return std::nullopt;
}

// Reads a content's bytes in order (for digests of copied ranges and replaced objects).
bool ReadContent(const Content& content, const std::function<bool(const char*, size_t)>& sink) {
  std::unique_ptr<char[]> buf(new char[kIoBuffer]);
  for (const auto& seg : content) {
    int fd = ::open(seg.file->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint64_t done = 0;
    while (done < seg.length) {
      size_t want = size_t(std::min<uint64_t>(kIoBuffer, seg.length - done));
      ssize_t n = ::pread(fd, buf.get(), want, off_t(seg.offset + done));
      if (n <= 0 || !sink(buf.get(), size_t(n))) {
        ::close(fd);
        return false;
      }
      done += uint64_t(n);
    }
    ::close(fd);
  }
  return true;
}

}  // namespace

BodyRead ReadWhole(Call& c, size_t max, std::string& out) {
  c.body_taken = true;
  bool too_big = false;
  bool ok = c.body.Read([&](const char* d, size_t n) {
    if (out.size() + n > max) {
      too_big = true;
      return false;
    }
    out.append(d, n);
    return true;
  });
  return too_big ? BodyRead::kTooLarge : ok ? BodyRead::kWhole : BodyRead::kBroken;
}

std::optional<Reply> Service::Impl::ReadSmall(Call& c, std::string& out) {
  BodyRead read = ReadWhole(c, kMaxXmlBody, out);
  if (read == BodyRead::kTooLarge) {
    Reply r = c.Error("EntityTooLarge", "The request body is too large for this operation.");
    r.head.drop = true;
    return r;
  }
  if (read == BodyRead::kBroken) {
    Reply r;
    r.head.drop = true;
    return r;
  }
  if (c.payload_hash != sigv4::kUnsignedPayload && Hex(Sha256(out)) != c.payload_hash) {
    return c.Error("XAmzContentSHA256Mismatch", "",
                   {{"ClientComputedContentSHA256", c.payload_hash},
                    {"S3ComputedContentSHA256", Hex(Sha256(out))}});
  }
  std::string md5 = c.Header("Content-MD5");
  if (!md5.empty()) {
    std::string raw;
    if (!DecodeBase64(md5, raw) || raw.size() != 16) return c.Error("InvalidDigest");
    if (raw != DigestOf(EVP_md5(), out)) return c.Error("BadDigest");
  }
  return std::nullopt;
}

std::optional<Reply> Service::Impl::Receive(Call& c, Received& out,
                                            const std::string& upload_algorithm) {
  Promised want;
  if (auto bad = ReadPromised(c, upload_algorithm, want)) return bad;
  std::string tmp = store.TempPath();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return c.Error("InternalError", "cannot create a data file: " + std::string(strerror(errno)));
  }
  const bool signed_payload = sigv4::IsLowerHex(c.payload_hash, 64);
  // With checksums trusted (for benchmarks) a value the client gives is kept unchecked; one it
  // only names is still computed.
  const bool compute = want.checksum && (settings.check_checksums ||
                                         (want.checksum_raw.empty() && want.trailer.empty()));
  BodyWriter w(fd, settings.md5_etags || !want.content_md5.empty(), signed_payload,
               compute ? want.checksum : nullptr);
  bool cut = false;
  c.body_taken = true;
  uint64_t received = 0;
  // A byte flipped by a fault, as a link that damages data would: the checksum the client gave
  // no longer matches.
  std::string flipped;
  auto take = [&](const char* d, size_t n) {
    const uint64_t at = w.Total();
    if (c.flip_at >= 0 && uint64_t(c.flip_at) >= at && uint64_t(c.flip_at) < at + n) {
      flipped.assign(d, n);
      flipped[size_t(uint64_t(c.flip_at) - at)] ^= 0x01;
      d = flipped.data();
    }
    return w.Take(d, n);
  };
  std::optional<ChunkedDecoder> chunked;
  if (want.chunked) chunked.emplace(take);
  bool ok = c.body.Read([&](const char* d, size_t n) {
    if (c.cut_after >= 0 && received + n >= uint64_t(c.cut_after)) {
      cut = true;
      return false;
    }
    received += n;
    return chunked ? chunked->Feed(d, n) : take(d, n);
  });
  if (ok && !w.Failed()) w.Flush();
  ::close(fd);
  if ((cut || !ok) && !w.Failed()) {
    ::unlink(tmp.c_str());
    Reply r;
    r.head.drop = true;  // the rest of the body is unread: the connection cannot go on
    return r;
  }
  std::string checksum;
  if (auto bad = CheckReceived(c, want, w, chunked ? &*chunked : nullptr, out.md5, checksum)) {
    ::unlink(tmp.c_str());
    return bad;
  }
  if (!settings.md5_etags) out.md5 = RandomBytes(16);
  auto file = store.Commit(tmp, w.Total());
  if (!file) return c.Error("InternalError", file.error().Message());
  out.file = *file;
  out.size = w.Total();
  if (want.checksum) out.checksum = {want.checksum->name, checksum, false};
  return std::nullopt;
}

// Random ETags take the multipart form so that they never pass for an MD5: clients that check an
// object or a part against their own digest would take the difference for damaged data.
std::string Service::Impl::EtagOf(const std::string& md5) const {
  return settings.md5_etags ? Hex(md5) : Hex(md5) + "-1";
}

std::string Service::Impl::Md5Of(const Content& content) const {
  if (!settings.md5_etags) return RandomBytes(16);
  Digest d(EVP_md5());
  ReadContent(content, [&](const char* p, size_t n) {
    d.Update(p, n);
    return true;
  });
  return d.Final();
}

void Service::Impl::ReplaceObject(const Call& c, const Version& v) {
  std::string tmp = store.TempPath();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Digest md5(EVP_md5());
  bool ok = ReadContent(v.content, [&](const char* p, size_t n) {
    std::string flipped(p, n);
    for (char& ch : flipped) ch = char(~static_cast<unsigned char>(ch));
    md5.Update(flipped.data(), n);
    return ::write(fd, flipped.data(), n) == ssize_t(n);
  });
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return;
  }
  auto file = store.Commit(tmp, v.size);
  if (!file) return;
  Version nv = v;
  nv.mtime = NowUnix();
  nv.content = {{*file, 0, v.size}};
  std::string digest = md5.Final();
  nv.etag = EtagOf(settings.md5_etags ? digest : RandomBytes(16));
  store.Put(c.rec.uid, std::move(nv), c.mode);
}

void Service::Impl::Rot(const Version& v, uint64_t offset) {
  uint64_t pos = 0;
  for (const Segment& seg : v.content) {
    if (offset >= pos + seg.length) {
      pos += seg.length;
      continue;
    }
    int fd = ::open(seg.file->path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    const off_t at = off_t(seg.offset + (offset - pos));
    char byte = 0;
    if (::pread(fd, &byte, 1, at) == 1) {
      byte = char(byte ^ 0x01);
      (void)!::pwrite(fd, &byte, 1, at);
    }
    ::close(fd);
    return;
  }
}

std::function<bool(uint64_t, uint64_t, const ChunkSink&)> MakeProvider(Content content,
                                                                       int64_t cut_after,
                                                                       int64_t flip_at) {
  struct Reader {
    Content content;
    int fd = -1;
    size_t open_seg = SIZE_MAX;
    std::unique_ptr<char[]> buf{new char[kIoBuffer]};
    ~Reader() {
      if (fd >= 0) ::close(fd);
    }
  };
  auto reader = std::make_shared<Reader>();
  reader->content = std::move(content);
  return [reader, cut_after, flip_at](uint64_t offset, uint64_t length, const ChunkSink& out) {
    if (cut_after >= 0) {
      if (offset >= uint64_t(cut_after)) return false;
      length = std::min<uint64_t>(length, uint64_t(cut_after) - offset);
    }
    uint64_t pos = 0;
    for (size_t i = 0; i < reader->content.size(); ++i) {
      const Segment& seg = reader->content[i];
      if (offset >= pos + seg.length) {
        pos += seg.length;
        continue;
      }
      if (reader->open_seg != i) {
        if (reader->fd >= 0) ::close(reader->fd);
        reader->fd = ::open(seg.file->path.c_str(), O_RDONLY | O_CLOEXEC);
        reader->open_seg = i;
        if (reader->fd < 0) return false;
      }
      uint64_t within = offset - pos;
      size_t want = size_t(std::min<uint64_t>({kIoBuffer, seg.length - within, length}));
      ssize_t n = ::pread(reader->fd, reader->buf.get(), want, off_t(seg.offset + within));
      if (n <= 0) return false;
      if (flip_at >= 0 && uint64_t(flip_at) >= offset && uint64_t(flip_at) < offset + uint64_t(n)) {
        reader->buf[size_t(uint64_t(flip_at) - offset)] ^= 0x01;
      }
      return out(reader->buf.get(), size_t(n));
    }
    return false;
  };
}

}  // namespace talvo::emulator::s3
