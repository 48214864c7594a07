// Upload and download managers over the S3 client: large objects move in parts, several at a
// time, on reused connections, and never pass through memory whole.
//
// Upload: a source no larger than one part goes in one PutObject; a larger one as a multipart
// upload whose parts are streamed from their regions of the file (pread). A source that is not
// a regular file (a pipe) is read in order into part buffers, so memory is then the part size
// times the parts in flight. On any failure or cancellation the multipart upload is aborted on
// the server, with a fresh short-lived context so the abort goes out even when the caller's
// context was cancelled.
//
// Download: the object is looked up first (HeadObject), so a caller can open or create its
// destination only once the object is known to exist; then ranged GetObject requests, each
// pinned with If-Match to the ETag that HeadObject saw (an object replaced during the download
// fails the download instead of mixing two objects in one file) and written at its offset with
// pwrite. A destination that is not a regular file (a pipe, a terminal), or one the caller
// asks to be written in order, is written in order, with out-of-order parts held in part
// buffers.
//
// Checksums (checksum.h). An upload sends a checksum of what it reads, computed as it reads:
// CRC-64/NVME unless the options name another algorithm or kNone. One PutObject carries the
// object's value; a multipart upload announces the algorithm, sends each part's value, and
// completes with the whole object's, combined from the parts' for a CRC (full-object type) or
// made of them for a digest (composite type). A download asks for the stored checksum and
// computes it over the bytes it writes: a full-object CRC over the ranges, combined in order; a
// digest of the whole in the order the bytes are written (the parts then wait for their turn
// in part buffers, as for a pipe); a composite value by reading the object part by part (GET with
// partNumber), each part checked against its own value. A mismatch fails the download with an
// error that wraps ErrChecksumMismatch() and names both values. An object without a stored
// checksum is compared with its ETag where that is an MD5 of the content (a single part), which
// only sets DownloadCheck::verified: an ETag need not be an MD5 (encrypted objects).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/s3/checksum.h"
#include "platform/s3/client.h"

namespace talvo::s3 {

inline constexpr uint64_t kMiB = 1024 * 1024;
inline constexpr uint64_t kDefaultUploadPartSize = 50 * kMiB;
inline constexpr uint64_t kDefaultDownloadPartSize = 5 * kMiB;
inline constexpr int kMaxUploadParts = 10000;

// Bytes moved so far and the total (0 while unknown, as for a pipe). Called from transfer
// threads, one call at a time; it must be quick.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

struct UploadOptions {
  uint64_t part_size = kDefaultUploadPartSize;
  int concurrency = 5;
  int max_parts = kMaxUploadParts;
  ProgressFn progress{};
  // The time given to the abort of a failed multipart upload.
  std::chrono::milliseconds abort_timeout{30000};
  // The checksum computed over the source and sent with it.
  ChecksumAlgorithm checksum = ChecksumAlgorithm::kCrc64Nvme;
  // A single PutObject carries the MD5 of the source, read first: a source that changes
  // between that read and the one that sends it is refused by the server (BadDigest), so
  // nothing half old, half new is stored.
  bool content_md5 = false;
  // Called once every part of a multipart upload is sent, before the upload is completed; an
  // error aborts the upload instead (a source that changed while its parts were sent).
  std::function<Status()> before_complete{};
};

struct UploadInput {
  std::string bucket{};
  std::string key{};
  // The source, open for reading; the manager reads a regular file from offset 0 to its size
  // and anything else from its current position to its end. It is not closed.
  int fd = -1;
  std::string content_type{};
  std::map<std::string, std::string> metadata{};
  std::string storage_class{};
};

struct UploadOutput {
  std::string etag{};
  std::string version_id{};
  uint64_t size = 0;
  // 0 for a single PutObject.
  int parts = 0;
  std::string upload_id{};
  // The object's checksum as the upload computed and sent it; empty with kNone.
  Checksum checksum{};
};

// Uploads the source to bucket/key.
Result<UploadOutput> Upload(const Client& client, const Context& ctx, const UploadInput& in,
                            const UploadOptions& options = {});

// The part size for size bytes: part_size, or size / max_parts + 1 when part_size would make
// max_parts parts or more.
uint64_t UploadPartSize(uint64_t size, uint64_t part_size, int max_parts);

struct DownloadOptions {
  uint64_t part_size = kDefaultDownloadPartSize;
  int concurrency = 5;
  ProgressFn progress{};
  // For a caller that syncs a regular destination once the download is complete: each part
  // is handed to the disk as soon as it is written, so that the disk writes while the rest
  // arrives and the final sync has only the last parts left to wait for.
  bool start_writeback = false;
  // For a regular destination that nothing else reads while the download runs (a new file the
  // caller syncs at the end): write whole pages past the page cache where the file system
  // allows, so that the data is copied once less and the final sync has nothing left to write.
  bool direct = false;
  // Write in order from the descriptor's own position even when it is a regular file, and
  // leave what lies beyond alone: for a descriptor the process was handed (standard output
  // redirected to a file, perhaps for appending), whose other content is not the download's.
  bool in_order = false;
  // Check the bytes written against the object's checksum (or its ETag); false: as before
  // checksums, ranges only.
  bool verify = true;
};

struct DownloadInput {
  std::string bucket{};
  std::string key{};
  std::string version_id{};
  // The destination, open for writing; a regular file is written at offsets from 0 (and cut
  // to the object's size at the end), anything else (and a regular file under
  // DownloadOptions::in_order) in order. It is not closed or synced.
  int fd = -1;
};

// What a download's bytes were checked against.
struct DownloadCheck {
  // "CRC64NVME", ..., "MD5" for an ETag that is one, or "" when there was nothing to compare.
  std::string algorithm{};
  // The object's value and that of the bytes written, as the protocol writes them (base64, "-N"
  // after a composite value; an MD5 in hexadecimal, as an ETag).
  std::string expected{};
  std::string actual{};
  bool verified = false;
};

struct DownloadOutput {
  uint64_t size = 0;
  std::string etag{};
  std::string version_id{};
  int parts = 0;
  DownloadCheck check{};
};

// Wrapped by the error of a download whose bytes are not the object's: its checksum differs.
const Error& ErrChecksumMismatch();

// An object as a download found it.
struct DownloadSource {
  std::string bucket{};
  std::string key{};
  // The version asked for ("" for the current one).
  std::string version_id{};
  uint64_t size = 0;
  std::string etag{};
  // The version HeadObject named, if any.
  std::string found_version_id{};
  // The stored checksum, when LookUp asked for it and the server keeps one.
  Checksum checksum{};
  // The object's metadata (x-amz-meta-*) and LastModified, as HeadObject gave them.
  std::map<std::string, std::string> metadata{};
  std::optional<std::chrono::system_clock::time_point> last_modified{};
};

// Looks bucket/key up with HeadObject, whose answer must give the object's size
// (Content-Length) and its ETag, and (with checksum) its stored checksum; in.fd is not used.
Result<DownloadSource> LookUp(const Client& client, const Context& ctx, const DownloadInput& in,
                              bool checksum = true);

// ---- Checksums of what is on either side, for comparing a file with an object ----

// The MD5 an ETag stands for, in lower-case hexadecimal: an ETag of 32 hexadecimal digits
// (quoted or not); nothing for a multipart ETag ("...-3") or any other form. An ETag need not
// be an MD5 even then (encrypted objects): a stored checksum, where there is one, comes first.
std::optional<std::string> Md5OfETag(std::string_view etag);

// The checksum of an open regular file's bytes (from offset 0), read once, in the form an
// upload with these options gives the object: a full-object value, or for a digest over more
// than one part the composite value of parts of UploadPartSize.
Result<Checksum> FileChecksum(const Context& ctx, int fd, const UploadOptions& options = {});
// The checksum the server keeps for bucket/key (HeadObject with checksum mode); empty when it
// keeps none.
Result<Checksum> StoredChecksum(const Client& client, const Context& ctx, const std::string& bucket,
                                const std::string& key, const std::string& version_id = "");

// Downloads an object that LookUp found into fd (see DownloadInput::fd).
Result<DownloadOutput> Fetch(const Client& client, const Context& ctx, const DownloadSource& object,
                             int fd, const DownloadOptions& options = {});

// LookUp, then Fetch into in.fd.
Result<DownloadOutput> Download(const Client& client, const Context& ctx, const DownloadInput& in,
                                const DownloadOptions& options = {});

}  // namespace talvo::s3
