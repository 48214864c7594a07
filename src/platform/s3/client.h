// A client of the S3 protocol: static keys with an optional session token, one region, a fixed
// endpoint with path-style addressing (see endpoint.h), Signature Version 4 on every request,
// and the object operations that transfers, listings and deletions need, each with typed input
// and output records.
//
// Errors. An error answer of the service becomes an error that carries a ServiceError (find it
// with As<ServiceError>(err) or ErrorCode(err)); its message reads
// "GetObject: NoSuchKey: The specified key does not exist. (status 404, request id ...)". A
// cancelled context gives an error that wraps ErrCanceled() (or ErrDeadlineExceeded()).
//
// Retries. Each operation decides whether it is sent again after a broken connection or a
// server-side failure (5xx, SlowDown, RequestTimeout, InternalError), with exponential backoff
// and jitter: reads, listings, PutObject, UploadPart, UploadPartCopy, CopyObject, DeleteObject,
// DeleteObjects and AbortMultipartUpload are; CreateMultipartUpload is not (a second upload would
// be left behind); CompleteMultipartUpload is, and when a retry reads NoSuchUpload the object is
// checked with HeadObject, since the lost answer may have been a success.
//
// Keys. Every request is signed with the client's current keys; an answer that refuses them as
// expired or unknown gets them renewed once (ClientOptions::renew_keys) and the request sent
// again, also the abort of a failed upload.
//
// Payload hash: UNSIGNED-PAYLOAD over HTTPS; over plain HTTP the body is hashed first.
//
// Checksums (checksum.h). An upload asked for one computes it while it reads the body, so that
// no byte is read twice for it: over plain HTTP in the pass that hashes the body, sent as a
// header; over HTTPS while the body is sent, in the trailer of an aws-chunked body
// (STREAMING-UNSIGNED-PAYLOAD-TRAILER); a body in memory has it sent as a header. Reads ask for
// stored checksums with checksum_mode.
//
// Redirects are never followed, whatever the method: the other host would receive the session
// token, and its answer would be taken for the bucket's. A redirect answer is an error naming
// where it pointed.
//
// Answers read into memory are capped: XML answers at 16 MiB (a real listing page of 1,000 long
// keys is under 4 MiB), error bodies and any other body at 1 MiB; beyond that the request
// fails at once and is not sent again.
//
// A Client is cheap to copy (copies share one connection pool) and safe to use from several
// threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/http.h"
#include "platform/s3/checksum.h"
#include "platform/s3/endpoint.h"
#include "platform/s3/keys.h"
#include "platform/s3/sigv4.h"

namespace talvo::s3 {

using Timestamp = std::chrono::system_clock::time_point;

// An error answer of the S3 service.
struct ServiceError {
  // "NoSuchKey", "AccessDenied", ...; for answers without a body (HEAD) one derived from the
  // status: "NotFound", "Forbidden", "PreconditionFailed", ...
  std::string code{};
  std::string message{};
  // The HTTP status; 200 for an <Error> inside a successful answer.
  int status = 0;
  std::string request_id{};
  std::string host_id{};
};

// The S3 error code carried by err (through any wraps), or "" when err is no S3 error answer.
std::string ErrorCode(const Error& err);

// A request body, read piece by piece while it is sent (and again if it is re-sent).
class Body {
 public:
  // No body (content length zero).
  Body() = default;
  // Bytes the caller keeps alive, unchanged, until the operation returns.
  static Body FromView(std::string_view data);
  // Bytes owned by the body (shared by its copies).
  static Body FromString(std::string data);
  // length bytes at offset of an open file, read with pread; the caller keeps fd open.
  static Body FromFile(int fd, uint64_t offset, uint64_t length);

  uint64_t Size() const { return size_; }
  // Copies up to n bytes at offset into out; 0 only past the end.
  Result<size_t> ReadAt(uint64_t offset, char* out, size_t n) const;
  // The bytes, when the body lives in memory.
  std::optional<std::string_view> View() const;
  // The same body, reporting how far it has been sent: fn(end) after each piece handed to the
  // network, with end the offset just past that piece (it starts over when the request is
  // re-sent). Not called while the body is read for its hash.
  Body WithProgress(std::function<void(uint64_t end)> fn) const;
  // Calls the progress function, if any.
  void Sent(uint64_t end) const {
    if (progress_) progress_(end);
  }

 private:
  std::shared_ptr<const std::string> owned_{};
  std::string_view view_{};
  bool in_memory_ = true;
  int fd_ = -1;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
  std::function<void(uint64_t)> progress_;
};

// Receives a response body: data at offset from the start of the body. When a request is sent
// again after a broken connection the body starts over at offset 0, so a sink that writes at
// positions (pwrite) simply rewrites what it had; an error stops the transfer.
using BodySink = std::function<Status(uint64_t offset, std::string_view data)>;

// Called after each attempt that is retried: the operation, the attempt that failed (1-based)
// and its error. For logs and tests.
using RetryObserver = std::function<void(std::string_view op, int attempt, const Error& err)>;

struct RetryPolicy {
  // Attempts in all, the first included; 1 turns retries off.
  int max_attempts = 4;
  std::chrono::milliseconds base_delay{200};
  std::chrono::milliseconds max_delay{5000};
};

struct ClientOptions {
  // The endpoint URL: scheme, host, optional port and base path.
  std::string endpoint{};
  std::string region{};
  Credentials credentials{};
  // Asked for new keys when an answer says the ones a request was signed with are expired or
  // unknown (see RefusedKeys); the request is then sent again with them, without counting as
  // a retry. Never called twice at once, at most once per set of keys (see KeyRing). Without
  // it such an answer is the request's error.
  RenewKeys renew_keys{};
  // Connection set-up limits (dialling, then the TLS handshake).
  std::chrono::milliseconds dial_timeout{30000};
  std::chrono::milliseconds tls_handshake_timeout{10000};
  // An attempt during which no byte moves for this long fails (and is retried where the
  // operation allows), so a server that stops sending mid-body cannot hang a transfer.
  std::chrono::milliseconds stall_timeout{60000};
  RetryPolicy retry{};
  // Sent as User-Agent when not empty.
  std::string user_agent{};
  // The transport; a libcurl transport with the time-outs above when null.
  std::shared_ptr<http::RoundTripper> transport{};
  // The clock for signatures; the system clock when empty.
  std::function<Timestamp()> now{};
  RetryObserver on_retry{};
};

// ---- Records shared by several operations ----
//
// Every member has an initialiser, so a record can be written with its leading fields only
// ({"bucket", "key"}) without warnings about the rest.

struct Object {
  std::string key{};
  std::optional<Timestamp> last_modified{};
  // As the server wrote it, quotes included ("\"9b2cf535f27731c974343645a3985328\"").
  std::string etag{};
  std::optional<int64_t> size{};
  std::string storage_class{};
  // The algorithm of the object's checksum, when the server names one ("CRC64NVME").
  std::string checksum_algorithm{};
};

struct ObjectVersion {
  std::string key{};
  std::string version_id{};
  std::optional<bool> is_latest{};
  std::optional<Timestamp> last_modified{};
  std::string etag{};
  std::optional<int64_t> size{};
  std::string storage_class{};
  std::string checksum_algorithm{};
};

struct DeleteMarker {
  std::string key{};
  std::string version_id{};
  std::optional<bool> is_latest{};
  std::optional<Timestamp> last_modified{};
};

struct ObjectIdentifier {
  std::string key{};
  std::string version_id{};  // empty: the current version
};

// ---- Operations ----

struct HeadBucketInput {
  std::string bucket{};
};
struct HeadBucketOutput {
  std::string region{};  // x-amz-bucket-region, when the server sends it
};

struct HeadObjectInput {
  std::string bucket{};
  std::string key{};
  std::string version_id{};
  std::string if_match{};
  // Ask for the stored checksum (x-amz-checksum-mode: ENABLED).
  bool checksum_mode = false;
  // Look at one part of a multipart object (1-based); 0: the object.
  int part_number = 0;
};
struct HeadObjectOutput {
  // Always given: an answer without Content-Length is an error.
  int64_t content_length = 0;
  std::string etag{};
  std::optional<Timestamp> last_modified{};
  std::string version_id{};
  std::string content_type{};
  std::string storage_class{};
  std::map<std::string, std::string> metadata{};  // x-amz-meta-* without the prefix, lower case
  // With checksum_mode: the object's checksum, or the part's; empty when the server keeps none.
  Checksum checksum{};
  // The number of parts of a multipart object, given for a part_number read.
  int parts_count = 0;
};

struct GetObjectOutput;

struct GetObjectInput {
  std::string bucket{};
  std::string key{};
  std::string version_id{};
  // First and last byte, inclusive ("bytes=first-last").
  std::optional<std::pair<uint64_t, uint64_t>> range{};
  // Refuse the answer unless the object's ETag is this one (412 PreconditionFailed).
  std::string if_match{};
  // Where the body goes; required.
  BodySink sink{};
  bool checksum_mode = false;
  // Read one part of a multipart object (1-based) instead of a range; 0: none.
  int part_number = 0;
  // Called with the answer's headers (GetObjectOutput without the body's outcome) before the
  // first byte of a body reaches the sink, again when the request is sent again; an error stops
  // the transfer. For a sink that places a part by its Content-Range.
  std::function<Status(const GetObjectOutput&)> on_head{};
};
struct GetObjectOutput {
  int status = 0;  // 200, or 206 for a range
  int64_t content_length = 0;
  std::string content_range{};           // "bytes 0-9/100"
  std::optional<uint64_t> total_size{};  // from Content-Range, or the length of a 200
  std::string etag{};
  std::optional<Timestamp> last_modified{};
  std::string version_id{};
  std::string content_type{};
  std::map<std::string, std::string> metadata{};
  // With checksum_mode: the object's checksum for a read of all of it, a part's for a read by
  // part number; empty for a range or when the server keeps none.
  Checksum checksum{};
  // The number of parts of a multipart object, given for a part_number read.
  int parts_count = 0;
};

struct PutObjectInput {
  std::string bucket{};
  std::string key{};
  Body body{};
  std::string content_type{};
  std::map<std::string, std::string> metadata{};
  std::string storage_class{};
  // The checksum to compute over the body and send with it; kNone sends none.
  ChecksumAlgorithm checksum_algorithm = ChecksumAlgorithm::kNone;
  // The body's 16-byte MD5, sent as Content-MD5 when not empty: the server refuses a body
  // that does not match it (BadDigest).
  std::string content_md5{};
};
struct PutObjectOutput {
  std::string etag{};
  std::string version_id{};
  // The raw value of the checksum sent, if one was asked for.
  std::string checksum{};
};

struct CopyObjectInput {
  std::string bucket{};  // destination
  std::string key{};
  std::string source_bucket{};
  std::string source_key{};  // taken exactly: never cleaned, percent-encoded as S3 requires
  std::string source_version_id{};
  // "COPY" or "REPLACE"; the server's default (COPY) when empty.
  std::string metadata_directive{};
  std::string content_type{};
  std::map<std::string, std::string> metadata{};
};
struct CopyObjectOutput {
  std::string etag{};
  std::optional<Timestamp> last_modified{};
  std::string version_id{};
  std::string source_version_id{};
  // The checksum of the new object, when the server names it.
  Checksum checksum{};
};

struct DeleteObjectInput {
  std::string bucket{};
  std::string key{};
  std::string version_id{};
};
struct DeleteObjectOutput {
  bool delete_marker = false;
  std::string version_id{};
};

// At most kMaxDeleteObjects keys, never none, each one (and its version) a text XML 1.0 can
// carry (text::XmlCarries); a key that is not goes with DeleteObject.
inline constexpr size_t kMaxDeleteObjects = 1000;
struct DeleteObjectsInput {
  std::string bucket{};
  std::vector<ObjectIdentifier> objects{};
  // Ask the server to list only the keys it could not delete.
  bool quiet = false;
};
struct DeletedObject {
  std::string key{};
  std::string version_id{};
  bool delete_marker = false;
  std::string delete_marker_version_id{};
};
struct DeleteError {
  std::string key{};
  std::string version_id{};
  std::string code{};
  std::string message{};
};
struct DeleteObjectsOutput {
  std::vector<DeletedObject> deleted{};
  // Keys the server did not delete; the request itself succeeded.
  std::vector<DeleteError> errors{};
};

// Listings always ask the server to URL-encode keys, prefixes and markers (encoding-type=url),
// since XML cannot carry every byte a key may hold; an answer is decoded when it says it was
// encoded and read as plain text otherwise.
struct ListObjectsV2Input {
  std::string bucket{};
  std::string prefix{};
  std::string delimiter{};
  std::string continuation_token{};
  std::string start_after{};
  std::optional<int> max_keys{};
};
struct ListObjectsV2Output {
  std::string name{};
  std::string prefix{};
  std::string delimiter{};
  std::vector<Object> contents{};
  std::vector<std::string> common_prefixes{};
  bool is_truncated = false;
  std::string continuation_token{};
  std::string next_continuation_token{};
  std::optional<int> key_count{};
  std::optional<int> max_keys{};
};

struct ListObjectVersionsInput {
  std::string bucket{};
  std::string prefix{};
  std::string delimiter{};
  std::string key_marker{};
  std::string version_id_marker{};
  std::optional<int> max_keys{};
};
struct ListObjectVersionsOutput {
  std::string name{};
  std::string prefix{};
  std::vector<ObjectVersion> versions{};
  std::vector<DeleteMarker> delete_markers{};
  std::vector<std::string> common_prefixes{};
  bool is_truncated = false;
  std::string key_marker{};
  std::string version_id_marker{};
  std::string next_key_marker{};
  std::string next_version_id_marker{};
};

struct ListMultipartUploadsInput {
  std::string bucket{};
  std::string prefix{};
  std::string delimiter{};
  std::string key_marker{};
  std::string upload_id_marker{};
  std::optional<int> max_uploads{};
};
struct MultipartUpload {
  std::string key{};
  std::string upload_id{};
  std::optional<Timestamp> initiated{};
  std::string storage_class{};
};
struct ListMultipartUploadsOutput {
  std::string bucket{};
  std::vector<MultipartUpload> uploads{};
  std::vector<std::string> common_prefixes{};
  bool is_truncated = false;
  std::string next_key_marker{};
  std::string next_upload_id_marker{};
};

struct CreateMultipartUploadInput {
  std::string bucket{};
  std::string key{};
  std::string content_type{};
  std::map<std::string, std::string> metadata{};
  std::string storage_class{};
  // The checksum every part will carry, and whether the object's is of its bytes or of its
  // parts' checksums; announced when not kNone.
  ChecksumAlgorithm checksum_algorithm = ChecksumAlgorithm::kNone;
  ChecksumType checksum_type = ChecksumType::kFullObject;
};
struct CreateMultipartUploadOutput {
  std::string bucket{};
  std::string key{};
  std::string upload_id{};
};

struct UploadPartInput {
  std::string bucket{};
  std::string key{};
  std::string upload_id{};
  int part_number = 0;  // 1 to 10,000
  Body body{};
  // The upload's checksum algorithm, computed over the body and sent with it.
  ChecksumAlgorithm checksum_algorithm = ChecksumAlgorithm::kNone;
};
struct UploadPartOutput {
  std::string etag{};
  // The raw value of the checksum sent, if one was asked for.
  std::string checksum{};
};

// One part of a multipart upload copied on the server from bytes of another object.
struct UploadPartCopyInput {
  std::string bucket{};
  std::string key{};
  std::string upload_id{};
  int part_number = 0;  // 1 to 10,000
  std::string source_bucket{};
  std::string source_key{};
  std::string source_version_id{};
  // First and last byte of the source, inclusive.
  uint64_t first = 0;
  uint64_t last = 0;
  // Refuse the copy unless the source's ETag is this one (412 PreconditionFailed).
  std::string source_if_match{};
};
struct UploadPartCopyOutput {
  std::string etag{};
};

struct CompletedPart {
  int part_number = 0;
  std::string etag{};
  // Base64 of the part's checksum, of the upload's algorithm; empty without one.
  std::string checksum{};
};
struct CompleteMultipartUploadInput {
  std::string bucket{};
  std::string key{};
  std::string upload_id{};
  // In ascending part order.
  std::vector<CompletedPart> parts{};
  // The upload's checksum algorithm (the parts' values are listed in its element) and the
  // whole object's value the client expects (base64, "-N" after a composite one), sent when
  // not empty so that the server refuses an object that is not it.
  ChecksumAlgorithm checksum_algorithm = ChecksumAlgorithm::kNone;
  std::string checksum{};
  ChecksumType checksum_type = ChecksumType::kFullObject;
};
struct CompleteMultipartUploadOutput {
  std::string location{};
  std::string bucket{};
  std::string key{};
  std::string etag{};
  std::string version_id{};
  Checksum checksum{};
};

struct AbortMultipartUploadInput {
  std::string bucket{};
  std::string key{};
  std::string upload_id{};
};
struct AbortMultipartUploadOutput {};

class Client {
 public:
  // Never fails: an endpoint that cannot be read makes every operation fail with its error.
  explicit Client(ClientOptions options);

  // The endpoint in use, or the error reading it.
  const Result<Endpoint>& GetEndpoint() const;

  Result<HeadBucketOutput> HeadBucket(const Context& ctx, const HeadBucketInput& in) const;
  Result<HeadObjectOutput> HeadObject(const Context& ctx, const HeadObjectInput& in) const;
  Result<GetObjectOutput> GetObject(const Context& ctx, const GetObjectInput& in) const;
  Result<PutObjectOutput> PutObject(const Context& ctx, const PutObjectInput& in) const;
  Result<CopyObjectOutput> CopyObject(const Context& ctx, const CopyObjectInput& in) const;
  Result<DeleteObjectOutput> DeleteObject(const Context& ctx, const DeleteObjectInput& in) const;
  Result<DeleteObjectsOutput> DeleteObjects(const Context& ctx, const DeleteObjectsInput& in) const;
  Result<ListObjectsV2Output> ListObjectsV2(const Context& ctx, const ListObjectsV2Input& in) const;
  Result<ListObjectVersionsOutput> ListObjectVersions(const Context& ctx,
                                                      const ListObjectVersionsInput& in) const;
  Result<ListMultipartUploadsOutput> ListMultipartUploads(
      const Context& ctx, const ListMultipartUploadsInput& in) const;
  Result<CreateMultipartUploadOutput> CreateMultipartUpload(
      const Context& ctx, const CreateMultipartUploadInput& in) const;
  Result<UploadPartOutput> UploadPart(const Context& ctx, const UploadPartInput& in) const;
  Result<UploadPartCopyOutput> UploadPartCopy(const Context& ctx,
                                              const UploadPartCopyInput& in) const;
  Result<CompleteMultipartUploadOutput> CompleteMultipartUpload(
      const Context& ctx, const CompleteMultipartUploadInput& in) const;
  Result<AbortMultipartUploadOutput> AbortMultipartUpload(
      const Context& ctx, const AbortMultipartUploadInput& in) const;

  // Listings to the end: fn is called once per page, in order, until the server says the
  // listing is complete or fn fails. A server whose pages would never end is an error rather
  // than an endless loop, found before the page that shows it is handed to fn: a page marked
  // truncated with no way on (no token or marker), with nothing in it, or leading to a token or
  // marker seen before; a page of keys listed before; a key marker that goes back.
  Status ForEachObjectsPage(const Context& ctx, ListObjectsV2Input in,
                            const std::function<Status(const ListObjectsV2Output&)>& fn) const;
  Status ForEachVersionsPage(
      const Context& ctx, ListObjectVersionsInput in,
      const std::function<Status(const ListObjectVersionsOutput&)>& fn) const;
  Status ForEachUploadsPage(
      const Context& ctx, ListMultipartUploadsInput in,
      const std::function<Status(const ListMultipartUploadsOutput&)>& fn) const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_{};
};

// Whether a failed attempt may be sent again: broken connections and server-side failures,
// never a cancellation, a local read or write error, or a client error (4xx).
bool IsRetryable(const Error& err);

}  // namespace talvo::s3
