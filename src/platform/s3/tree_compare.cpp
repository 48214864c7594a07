#include "platform/s3/tree_compare.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/s3/tree_files.h"

namespace talvo::s3 {

// ---- The rules ----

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

// ---- The comparisons that look things up ----

namespace {

// By modification time: the objects' stored "mtime" where they have one, else their
// LastModified in whole seconds against the other side's time.
Result<bool> TimesDiffer(const Client& client, const Context& ctx, const TreeRoot& src,
                         const TreeRoot& dst, const TreeEntry& s, const TreeEntry& d) {
  auto stored = [&](const TreeRoot& root, const TreeEntry& e) -> Result<std::optional<int64_t>> {
    ASSIGN_OR_RETURN(auto head,
                     client.HeadObject(ctx, {.bucket = root.bucket, .key = root.prefix + e.path}));
    auto it = head.metadata.find("mtime");
    if (it == head.metadata.end()) return std::optional<int64_t>();
    return ParseModTime(it->second);
  };
  auto seconds = [](int64_t ns) { return ns / 1000000000; };
  if (src.Local()) {
    ASSIGN_OR_RETURN(auto mtime, stored(dst, d));
    if (mtime) return ModTimeDiffers(s.time_ns, *mtime);
    // An object without the metadata is older than the file: the file changed since.
    return seconds(d.time_ns) < seconds(s.time_ns);
  }
  if (dst.Local()) {
    ASSIGN_OR_RETURN(auto mtime, stored(src, s));
    if (mtime) return ModTimeDiffers(*mtime, d.time_ns);
    return seconds(s.time_ns) > seconds(d.time_ns);
  }
  ASSIGN_OR_RETURN(auto a, stored(src, s));
  ASSIGN_OR_RETURN(auto b, stored(dst, d));
  if (a && b) return ModTimeDiffers(*a, *b);
  return seconds(d.time_ns) < seconds(s.time_ns);
}

// By content: the stored checksum where the object has one, else the MD5 of a single-part
// ETag against the local file's (or the other object's); anything else differs.
Result<bool> ContentsDiffer(const Client& client, const Context& ctx, const TreeRoot& src,
                            const TreeRoot& dst, const TreeEntry& s, const TreeEntry& d) {
  if (!src.Local() && !dst.Local()) {
    auto a = Md5OfETag(s.etag);
    return !a || a != Md5OfETag(d.etag);
  }
  const TreeRoot& local = src.Local() ? src : dst;
  const TreeRoot& remote = src.Local() ? dst : src;
  const TreeEntry& file = src.Local() ? s : d;
  const TreeEntry& object = src.Local() ? d : s;
  const std::string path = local.Show(file.path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  ASSIGN_OR_RETURN(auto agrees, StoredChecksumAgrees(client, ctx, remote.bucket,
                                                     remote.prefix + object.path, fd));
  if (agrees) return !*agrees;
  auto md5 = Md5OfETag(object.etag);
  if (!md5) return true;
  ASSIGN_OR_RETURN(std::string digest, FileMd5(fd, path));
  return digest != *md5;
}

}  // namespace

Result<bool> EntriesDiffer(const Client& client, const Context& ctx, const TreeRoot& source,
                           const TreeRoot& destination, TreeCompare compare, const TreeEntry& s,
                           const TreeEntry& d) {
  if (compare == TreeCompare::kChecksum) {
    return ContentsDiffer(client, ctx, source, destination, s, d);
  }
  return TimesDiffer(client, ctx, source, destination, s, d);
}

}  // namespace talvo::s3
