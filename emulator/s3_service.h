// What the files of the object-storage side share: one request as it is served (Call), the
// service's state (Service::Impl) and its steps, each defined in the file of its concern:
//   s3.cpp            a request's way: parameters, operation, dispatch, the log
//   s3_exchange.cpp   the token exchange and the temporary keys it hands out
//   s3_auth.cpp       the signature checks of every request
//   s3_data.cpp       object data in and out: bodies received, contents streamed
//   s3_listings.cpp   buckets, objects, versions, uploads and parts listed
//   s3_objects.cpp    objects read, written, copied and deleted
//   s3_multipart.cpp  multipart uploads
//   s3_faults.cpp     armed faults and the control endpoints
// and the helpers s3_answers (error codes and answers), s3_xml, s3_digest and s3_time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/api.h"
#include "emulator/idp.h"
#include "emulator/s3.h"
#include "emulator/s3_answers.h"
#include "emulator/s3_store.h"

namespace talvo::emulator::s3 {

inline constexpr int64_t kMaxSkewSeconds = 15 * 60;
inline constexpr uint64_t kMaxObjectSize = 5ull << 30;  // one PUT, one part, one copy
inline constexpr size_t kIoBuffer = 256 << 10;

// One request on its way through the service.
struct Call {
  Call(const HttpRequest& r, BodySource& b, std::string reg)
      : req(r), body(b), region(std::move(reg)) {}
  const HttpRequest& req;
  BodySource& body;
  std::string region;
  std::vector<std::pair<std::string, std::string>> params;
  std::string bucket;
  std::string key;
  std::string op;
  std::string request_id;
  std::string resource;
  // From the signature.
  std::string akid;
  std::string project;
  Principal who;
  std::string payload_hash;
  // The bucket as the storage API has it.
  BucketRecord rec;
  Versioning mode = Versioning::kOff;
  // Armed faults that apply.
  int64_t cut_after = -1;
  bool error_in_200 = false;
  bool replace = false;
  std::string refuse_key;
  int64_t flip_at = -1;
  int64_t rot_at = -1;
  bool body_taken = false;

  const std::string* Param(std::string_view name) const;
  bool Has(std::string_view name) const { return Param(name) != nullptr; }
  std::string Get(std::string_view name) const;
  std::string Header(std::string_view name) const { return req.Header(name); }
  bool HasHeader(std::string_view name) const;
  // The error answer of a code, with its status and (unless given) its usual message.
  Reply Error(std::string_view code, std::string message = "", const Fields& extra = {}) const;
};

// A temporary key from the token exchange.
struct TempKey {
  std::string project;
  Principal who;
  std::string token_hash;  // SHA-256 of the session token
  int64_t expiry = 0;
  // Signing keys derived for each day and region the key can sign for: the secret itself is
  // not kept.
  std::map<std::string, std::string> signing;  // "yyyymmdd/region"
};

// A fault armed through the control endpoint, for the next matching requests.
struct Fault {
  uint64_t id = 0;
  std::string operation;  // empty: any
  std::string bucket;
  std::string key;
  int skip = 0;  // matching requests to let pass first
  int remaining = 1;
  int status = 0;
  std::string code;
  std::string message;
  int delay_ms = 0;
  int64_t cut_after = -1;
  bool error_in_200 = false;
  bool replace = false;
  std::string refuse_key;
  // GetObject: the answer's byte at this offset goes out flipped; PutObject, UploadPart: the
  // body's byte at this offset arrives flipped
  int64_t flip_at = -1;
  int64_t rot_at = -1;  // GetObject: the stored object's byte at this offset rots first
  nlohmann::json Describe() const;
};

// A body streamed into a new data file.
struct Received {
  std::shared_ptr<DataFile> file;
  uint64_t size = 0;
  std::string md5;  // raw digest, or 16 random bytes when ETags are opaque
  StoredChecksum checksum;
};

struct Service::Impl {
  Settings settings;
  Store& store;
  Api& api;
  IdentityProvider& idp;
  Control& control;

  mutable std::mutex mu;
  std::map<std::string, TempKey> keys;  // by access key id
  std::deque<Fault> faults;
  uint64_t next_fault = 1;
  size_t page_size = 1000;
  uint64_t min_part_size;

  Impl(Settings s, Store& st, Api& a, IdentityProvider& i, Control& c)
      : settings(std::move(s)),
        store(st),
        api(a),
        idp(i),
        control(c),
        min_part_size(settings.min_part_size) {}

  // s3.cpp
  Reply Run(Call& c);
  std::optional<Reply> LoadBucket(Call& c);
  // An answer when the bucket takes no new objects.
  std::optional<Reply> Writable(const Call& c) const;
  // Lets a bucket pending deletion go once its last object has.
  void AfterRemoval(const Call& c);
  // The page size a listing asks for in param, within the service's; sets err when malformed.
  size_t PageLimit(const Call& c, const char* param, std::optional<Reply>& err) const;
  void Log(const Call& c, int status, const std::string& body);

  // s3_exchange.cpp
  HttpResponse Exchange(Call& c);

  // s3_auth.cpp: checks the signature and the keys; fills the call's principal and project.
  std::optional<Reply> Authenticate(Call& c);

  // s3_data.cpp
  // Reads a small body whole, checking the payload hash and Content-MD5.
  std::optional<Reply> ReadSmall(Call& c, std::string& out);
  // Streams an object body (plain or aws-chunked) into a new data file, with the checksum the
  // client gives or names (a part: the one its upload announced). Nothing becomes visible unless
  // every byte came and every digest the client gave matches.
  std::optional<Reply> Receive(Call& c, Received& out, const std::string& upload_algorithm = "");
  std::string EtagOf(const std::string& md5) const;
  // The MD5 of a content (random bytes when ETags are opaque).
  std::string Md5Of(const Content& content) const;
  // The fault that replaces an object between two reads: a new version whose every byte differs.
  void ReplaceObject(const Call& c, const Version& v);
  // The fault of a disk that rots: the stored byte at offset of v's data changes in place.
  void Rot(const Version& v, uint64_t offset);

  // s3_faults.cpp
  // Applies the first armed fault that matches; may answer in its place.
  std::optional<Reply> Faults(Call& c);
  HttpResponse ControlSettings(const HttpRequest& req);
  HttpResponse ControlFaults(const HttpRequest& req);

  // s3_listings.cpp
  Reply ListBuckets(Call& c);
  Reply ListObjects(Call& c);
  Reply ListVersions(Call& c);
  Reply ListUploads(Call& c);
  Reply ListParts(Call& c);

  // s3_objects.cpp
  Reply GetObject(Call& c);
  Reply PutObject(Call& c);
  Reply CopyObject(Call& c);
  Reply DeleteObject(Call& c);
  Reply DeleteObjects(Call& c);
  // Resolves x-amz-copy-source to the version it names.
  std::optional<Reply> CopySource(Call& c, Version& out, std::string& source_bucket);

  // s3_multipart.cpp
  Reply CreateUpload(Call& c);
  Reply UploadPart(Call& c);
  Reply CompleteUpload(Call& c);
  Reply AbortUpload(Call& c);
};

// How reading a body whole went.
enum class BodyRead { kWhole, kTooLarge, kBroken };
// Reads the call's body into out, stopping once it would pass max bytes.
BodyRead ReadWhole(Call& c, size_t max, std::string& out);

// The x-amz-meta-* headers of a request.
Metadata MetaFrom(const Call& c);

// Streams a content: each call reads up to kIoBuffer bytes at the offset and writes them out;
// nothing past cut_after (when not negative) is sent, and the byte at flip_at (when not negative)
// goes out with its bits inverted.
std::function<bool(uint64_t, uint64_t, const ChunkSink&)> MakeProvider(Content content,
                                                                       int64_t cut_after,
                                                                       int64_t flip_at = -1);

// An ETag as a client sends it, without the weak mark and the quotes.
std::string Unquote(std::string s);

// Real S3 sometimes answers a long-running copy or completion with 200 and an error body.
Reply ErrorIn200(const Call& c);

}  // namespace talvo::emulator::s3
