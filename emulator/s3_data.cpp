// Object data in and out: small bodies read whole, object bodies streamed into data files with
// the digests their checks need, contents read back for digests and streamed to clients.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "emulator/s3_digest.h"
#include "emulator/s3_service.h"
#include "emulator/s3_sigv4.h"
#include "emulator/util.h"

namespace talvo::emulator::s3 {

namespace {

constexpr size_t kMaxXmlBody = 2 << 20;

// What the headers of an object body promise: its length and the digests the client gave.
struct Promised {
  uint64_t length = 0;
  std::string content_md5;      // raw, or empty
  std::string checksum_sha256;  // raw, or empty
};

std::optional<Reply> ReadPromised(const Call& c, Promised& out) {
  std::string length_text = c.Header("Content-Length");
  if (length_text.empty() || !std::all_of(length_text.begin(), length_text.end(), ::isdigit) ||
      length_text.size() > 19) {
    return c.Error("MissingContentLength");
  }
  out.length = std::stoull(length_text);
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
  if (std::string h = c.Header("x-amz-checksum-sha256"); !h.empty()) {
    if (!DecodeBase64(h, out.checksum_sha256) || out.checksum_sha256.size() != 32) {
      return c.Error("InvalidDigest");
    }
  }
  return std::nullopt;
}

// Writes a body to a file as it arrives, with the digests asked for. Large pieces go to the
// file as they are; small ones are gathered first.
class BodyWriter {
 public:
  BodyWriter(int fd, bool md5, bool sha) : fd_(fd), buf_(new char[kIoBuffer]) {
    if (md5) md5_.emplace(EVP_md5());
    if (sha) sha_.emplace(EVP_sha256());
  }

  // Takes one piece; false when writing failed.
  bool Take(const char* d, size_t n) {
    if (md5_) md5_->Update(d, n);
    if (sha_) sha_->Update(d, n);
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
};

// Checks a body that came whole against what its headers promised; sets md5 to its digest.
std::optional<Reply> CheckReceived(const Call& c, const Promised& want, BodyWriter& w,
                                   std::string& md5) {
  if (w.Failed()) return c.Error("InternalError", "writing the data file failed");
  if (w.Total() != want.length) return c.Error("IncompleteBody");
  if (w.Sha()) {
    std::string got = w.Sha()->Final();
    if (c.payload_hash != sigv4::kUnsignedPayload && Hex(got) != c.payload_hash) {
      return c.Error(
          "XAmzContentSHA256Mismatch", "",
          {{"ClientComputedContentSHA256", c.payload_hash}, {"S3ComputedContentSHA256", Hex(got)}});
    }
    if (!want.checksum_sha256.empty() && got != want.checksum_sha256) {
      return c.Error("BadDigest",
                     "The SHA256 you specified did not match the calculated checksum.");
    }
  }
  md5 = w.Md5() ? w.Md5()->Final() : RandomBytes(16);
  if (!want.content_md5.empty() && md5 != want.content_md5) return c.Error("BadDigest");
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

std::optional<Reply> Service::Impl::Receive(Call& c, Received& out) {
  Promised want;
  if (auto bad = ReadPromised(c, want)) return bad;
  std::string tmp = store.TempPath();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return c.Error("InternalError", "cannot create a data file: " + std::string(strerror(errno)));
  }
  BodyWriter w(fd, settings.md5_etags || !want.content_md5.empty(),
               c.payload_hash != sigv4::kUnsignedPayload || !want.checksum_sha256.empty());
  bool cut = false;
  c.body_taken = true;
  bool ok = c.body.Read([&](const char* d, size_t n) {
    if (c.cut_after >= 0 && w.Total() + n >= uint64_t(c.cut_after)) {
      cut = true;
      return false;
    }
    return w.Take(d, n);
  });
  if (ok && !w.Failed()) w.Flush();
  ::close(fd);
  if ((cut || !ok) && !w.Failed()) {
    ::unlink(tmp.c_str());
    Reply r;
    r.head.drop = true;  // the rest of the body is unread: the connection cannot go on
    return r;
  }
  if (auto bad = CheckReceived(c, want, w, out.md5)) {
    ::unlink(tmp.c_str());
    return bad;
  }
  if (!settings.md5_etags) out.md5 = RandomBytes(16);
  auto file = store.Commit(tmp, w.Total());
  if (!file) return c.Error("InternalError", file.error().Message());
  out.file = *file;
  out.size = w.Total();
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

std::function<bool(uint64_t, uint64_t, const ChunkSink&)> MakeProvider(Content content,
                                                                       int64_t cut_after) {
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
  return [reader, cut_after](uint64_t offset, uint64_t length, const ChunkSink& out) {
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
      return out(reader->buf.get(), size_t(n));
    }
    return false;
  };
}

}  // namespace talvo::emulator::s3
