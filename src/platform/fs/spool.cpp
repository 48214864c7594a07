#include "platform/fs/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace talvo::fs {

namespace {
constexpr std::string_view kName = "spool file";
}  // namespace

Spool::~Spool() {
  if (fd_ >= 0) close(fd_);
}

Status Spool::Append(std::string_view text) {
  buf_ += text;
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
  if (fd_ < 0) return chunk(buf_);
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
  for (size_t done = 0; done < buf_.size();) {
    ssize_t n = write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(OsError("write", kName, errno));
    done += static_cast<size_t>(n);
  }
  buf_.clear();
  return Ok();
}

}  // namespace talvo::fs
