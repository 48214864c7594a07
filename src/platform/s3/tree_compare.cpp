/*
 * Holds the rules that decide what is transferred and how times are stored, and the look-ups
 * behind the slower comparisons. Included applies the filters, FormatModTime and ParseModTime turn
 * nanoseconds into the "mtime" metadata text and back, ModTimeDiffers allows a millisecond, and
 * UnsafePath screens keys for a local destination. EntriesDiffer is what workers call for an
 * equal-sized pair: kChecksum goes to ContentsDiffer, every other mode to TimesDiffer, and both
 * fetch object metadata from the server as needed.
 */
#include "platform/s3/tree_compare.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/crypto/crypto.h"
#include "platform/s3/transfer.h"
#include "platform/s3/tree_files.h"

namespace talvo::s3 {

// ---- The rules ----

bool Included(const std::vector<TreeFilter>& filters, std::string_view path) {
  // The last matching filter wins: with [exclude A, include B], a path matching both is included,
  // one matching only A is excluded, one matching neither is included.
  bool in = true;
  for (const TreeFilter& f : filters) {
    if (f.pattern.Match(path)) in = f.include;
  }
  return in;
}

std::string FormatModTime(int64_t nanos) {
  const bool negative = nanos < 0;
  // -(nanos + 1) + 1 avoids negating the most negative int64 directly, which would overflow.
  const uint64_t magnitude =
      negative ? static_cast<uint64_t>(-(nanos + 1)) + 1 : static_cast<uint64_t>(nanos);
  // Example: -1500000000 gives magnitude 1500000000, whole part "-1", fraction 500000000, so
  // "-1.5"; zero gives "0".
  std::string out = (negative ? "-" : "") + std::to_string(magnitude / 1000000000);
  if (uint64_t fraction = magnitude % 1000000000; fraction != 0) {
    // Padding to nine digits keeps leading zeros, so 5 ns becomes ".000000005"; only trailing
    // zeros are dropped.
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
  // Accepts an optional "-", 1 to 11 digits, then optionally "." with 1 to 9 digits.
  const size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (whole.empty() || whole.size() > 11 || fraction.size() > 9) return std::nullopt;
  // A dot with nothing after it, as in "12.", is rejected.
  if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
  int64_t seconds = 0;
  auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  // The whole part must parse to its end, so "12a" is rejected.
  if (ec != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
  int64_t nanos = 0;
  // The fraction is padded on the right to nine digits: "25" gives 250000000 ns, so
  // "1700000000.25" yields 1700000000250000000.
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
  // Exactly 1,000,000 ns apart is still the same time; 1,000,001 differs.
  return d > 1000000;
}

// Pieces are split on '/': "a/b" passes, "a/" fails on its empty last piece, "a/./b" on its "."
// piece.
std::optional<std::string> UnsafePath(std::string_view path) {
  if (path.empty()) return "the key names the folder itself";
  if (path.find('\0') != std::string_view::npos) return "the key holds a NUL byte";
  if (path.starts_with('/')) return "the key is an absolute path";
  if (path.size() >= PATH_MAX) return "the key is longer than a path may be";
  size_t start = 0;
  while (true) {
    const size_t end = path.find('/', start);
    // For the last piece end is npos, and substr takes the rest of the path.
    std::string_view piece = path.substr(start, end - start);
    if (piece.empty()) return "the key has an empty piece (\"//\" or a trailing \"/\")";
    if (piece == "." || piece == "..") return "the key has a \".\" or \"..\" piece";
    if (piece.size() > NAME_MAX) return "a piece of the key is longer than a file name may be";
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

// ---- The comparisons that look things up ----

namespace {

// By modification time: the objects' stored "mtime" where they have one, else their
// LastModified in whole seconds against the other side's time.
Result<bool> TimesDiffer(const Client& client, const Context& ctx, const TreeRoot& src,
                         const TreeRoot& dst, const TreeEntry& s, const TreeEntry& d) {
  // One HeadObject per call; an object whose "mtime" is missing or does not parse gives no stored
  // time.
  auto stored = [&](const TreeRoot& root, const TreeEntry& e) -> Result<std::optional<int64_t>> {
    ASSIGN_OR_RETURN(auto head,
                     client.HeadObject(ctx, {.bucket = root.bucket, .key = root.prefix + e.path}));
    auto it = head.metadata.find("mtime");
    if (it == head.metadata.end()) return std::optional<int64_t>();
    return ParseModTime(it->second);
  };
  // The fallbacks compare whole seconds only: a file at 100.7 s and an object last modified at 100
  // s count as the same.
  auto seconds = [](int64_t ns) { return ns / 1000000000; };
  if (src.Local()) {
    ASSIGN_OR_RETURN(auto mtime, stored(dst, d));
    // Upload: the destination object's stored time against the file's.
    if (mtime) return ModTimeDiffers(s.time_ns, *mtime);
    // An object without the metadata is older than the file: the file changed since.
    return seconds(d.time_ns) < seconds(s.time_ns);
  }
  if (dst.Local()) {
    ASSIGN_OR_RETURN(auto mtime, stored(src, s));
    if (mtime) return ModTimeDiffers(*mtime, d.time_ns);
    // Download without a stored time: differs only when the source object is newer by a whole
    // second.
    return seconds(s.time_ns) > seconds(d.time_ns);
  }
  ASSIGN_OR_RETURN(auto a, stored(src, s));
  ASSIGN_OR_RETURN(auto b, stored(dst, d));
  // Between two prefixes, stored times decide only when both objects have one; otherwise the
  // destination differs when older by a whole second.
  if (a && b) return ModTimeDiffers(*a, *b);
  return seconds(d.time_ns) < seconds(s.time_ns);
}

// The local file open at fd against the object's stored checksum: whether they agree, or
// nothing when the object stores none (or one of a kind a file's content cannot give, such as a
// composite value of other part sizes than an upload's).
Result<std::optional<bool>> StoredChecksumAgrees(const Client& client, const Context& ctx,
                                                 const std::string& bucket, const std::string& key,
                                                 int fd, const UploadOptions& upload) {
  ASSIGN_OR_RETURN(Checksum stored, StoredChecksum(client, ctx, bucket, key));
  // No stored checksum leaves nothing to compare.
  if (stored.Empty()) return std::optional<bool>();
  // The file is hashed with the stored algorithm but the upload's other settings, so a composite
  // value matches only when the part sizes agree; a type mismatch gives no answer.
  UploadOptions as = upload;
  as.checksum = stored.algorithm;
  ASSIGN_OR_RETURN(Checksum file, FileChecksum(ctx, fd, as));
  if (file.type != stored.type) return std::optional<bool>();
  return std::optional<bool>(file.value == stored.value);
}

// By content: the stored checksum where the object has one, else the MD5 of a single-part
// ETag against the local file's (or the other object's); anything else differs.
Result<bool> ContentsDiffer(const Client& client, const Context& ctx, const TreeRoot& src,
                            const TreeRoot& dst, const TreeEntry& s, const TreeEntry& d,
                            const UploadOptions& upload) {
  if (!src.Local() && !dst.Local()) {
    // Two MD5s settle it without a look-up; else both objects' stored checksums.
    auto a = Md5OfETag(s.etag), b = Md5OfETag(d.etag);
    // Two MD5 ETags decide without any request.
    if (a && b) return *a != *b;
    ASSIGN_OR_RETURN(Checksum x, StoredChecksum(client, ctx, src.bucket, src.prefix + s.path));
    ASSIGN_OR_RETURN(Checksum y, StoredChecksum(client, ctx, dst.bucket, dst.prefix + d.path));
    // A missing checksum, or one of another algorithm or type, counts as differing.
    if (x.Empty() || x.algorithm != y.algorithm || x.type != y.type) return true;
    return x.value != y.value;
  }
  // Picking the local and remote side lets one path serve both uploads and downloads.
  const TreeRoot& local = src.Local() ? src : dst;
  const TreeRoot& remote = src.Local() ? dst : src;
  const TreeEntry& file = src.Local() ? s : d;
  const TreeEntry& object = src.Local() ? d : s;
  const std::string path = local.Show(file.path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", path, errno));
  // Closes fd on every return, early error returns included.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  ASSIGN_OR_RETURN(auto agrees, StoredChecksumAgrees(client, ctx, remote.bucket,
                                                     remote.prefix + object.path, fd, upload));
  // A comparable stored checksum decides; otherwise an MD5 ETag is needed, and without one the
  // pair differs.
  if (agrees) return !*agrees;
  auto md5 = Md5OfETag(object.etag);
  if (!md5) return true;
  // The whole file's MD5, hex-encoded, against the ETag's.
  ASSIGN_OR_RETURN(std::string digest, FileMd5(fd, path));
  return crypto::HexEncode(digest) != *md5;
}

}  // namespace

Result<bool> EntriesDiffer(const Client& client, const Context& ctx, const TreeRoot& source,
                           const TreeRoot& destination, TreeCompare compare, const TreeEntry& s,
                           const TreeEntry& d, const UploadOptions& upload) {
  // From Transfer only kChecksum and kSizeAndTime reach here, since Judge settles kSizeOnly and
  // kAll without a look-up.
  if (compare == TreeCompare::kChecksum) {
    return ContentsDiffer(client, ctx, source, destination, s, d, upload);
  }
  return TimesDiffer(client, ctx, source, destination, s, d);
}

}  // namespace talvo::s3
