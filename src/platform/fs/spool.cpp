/*
 * Collects appended bytes in buf_ and, once buf_ reaches limit_, Flush moves them to an unlinked
 * temporary file, so the content is the file's in_file_ bytes followed by buf_. Read flushes and
 * streams the file from its start. ForEachRecord reads across both parts through ReadAt without
 * flushing. A record is a 4-byte little-endian length followed by its bytes.
 */
#include "platform/fs/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace talvo::fs {

namespace {
constexpr std::string_view kName = "spool file";
}  // namespace

Spool::~Spool() {
  if (fd_ >= 0) close(fd_);
}

Status Spool::Append(std::string_view text) {
  buf_ += text;
  // Checked after the append, so with limit 7, appending "entry 0" spills at once.
  if (buf_.size() >= limit_) return Flush();
  return Ok();
}

Status Spool::CopyTo(std::ostream& out) {
  return Read([&out](std::string_view text) -> Status {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return Ok();
  });
}

Status Spool::Read(const std::function<Status(std::string_view)>& chunk) {
  // Never spilled: everything goes to chunk in one piece, even when empty.
  if (fd_ < 0) return chunk(buf_);
  // Moves the memory part to the file so one sequential read covers everything. pread leaves the
  // file offset at the end for later writes.
  TRY(Flush());
  std::string piece(1 << 16, '\0');
  for (off_t at = 0;;) {
    ssize_t n = pread(fd_, piece.data(), piece.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(OsError("read", kName, errno));
    if (n == 0) return Ok();
    TRY(chunk(std::string_view(piece.data(), static_cast<size_t>(n))));
    at += n;
  }
}

Status Spool::AppendRecord(std::string_view record) {
  const auto n = static_cast<uint32_t>(record.size());
  // Low byte first: 70000 is written as 0x70, 0x11, 0x01, 0x00.
  const char length[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                          static_cast<char>((n >> 16) & 0xff), static_cast<char>(n >> 24)};
  buf_.append(length, 4);
  // Goes through Append, so the limit is checked only after the whole record, and a record may lie
  // partly in the file and partly in buf_.
  return Append(record);
}

Status Spool::ReadAt(uint64_t offset, char* out, size_t n) {
  while (n > 0 && offset < in_file_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, in_file_ - offset));
    ssize_t got = pread(fd_, out, want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Reading zero bytes inside the file's length means the file holds fewer bytes than in_file_
    // says.
    if (got <= 0) return Fail(OsError("read", kName, got < 0 ? errno : EIO));
    out += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  if (n == 0) return Ok();
  // The rest comes from buf_, whose first byte sits at offset in_file_.
  const uint64_t at = offset - in_file_;
  if (at + n > buf_.size()) return Fail(OsError("read", kName, EIO));
  std::memcpy(out, buf_.data() + at, n);
  return Ok();
}

Status Spool::ForEachRecord(const std::function<Status(std::string_view)>& fn) {
  // Fixed at the start, so records that fn appends meanwhile are not visited.
  const uint64_t end = in_file_ + buf_.size();
  std::string record;
  for (uint64_t at = 0; at < end;) {
    unsigned char length[4];
    TRY(ReadAt(at, reinterpret_cast<char*>(length), 4));
    const uint32_t n =
        length[0] | (length[1] << 8) | (length[2] << 16) | (static_cast<uint32_t>(length[3]) << 24);
    record.resize(n);
    TRY(ReadAt(at + 4, record.data(), n));
    TRY(fn(record));
    at += 4 + uint64_t{n};
  }
  return Ok();
}

Status Spool::Flush() {
  if (fd_ < 0) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/talvo-spool-XXXXXX";
    // Unlinked at once: the content is readable by no one else and goes with the process.
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return Fail(OsError("create", name, errno));
    unlink(name.c_str());
  }
  // write may take fewer bytes than asked; the loop resumes where it stopped.
  for (size_t done = 0; done < buf_.size();) {
    ssize_t n = write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(OsError("write", kName, errno));
    done += static_cast<size_t>(n);
  }
  in_file_ += buf_.size();
  buf_.clear();
  return Ok();
}

}  // namespace talvo::fs
