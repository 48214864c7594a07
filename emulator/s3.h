// The object-storage side of the emulator, served on s3.<region>.<domain>: the credential
// exchange (POST <S3 URL>/_exchangeToken), temporary keys, and an S3 endpoint with path-style
// addressing that checks AWS Signature Version 4 on every request. Buckets are the storage API's
// buckets; object data streams to and from files of the Store. Its control endpoints (faults,
// page size) live below /_emulator/s3/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/http_types.h"

namespace talvo::emulator {

class Api;
class Control;
class IdentityProvider;

namespace s3 {

class Store;

// Takes one piece of a body; returns false to stop.
using ChunkSink = std::function<bool(const char* data, size_t size)>;

// The body of a request, pulled by the handler that needs it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Feeds the body to sink in pieces. False when the connection failed or the sink stopped.
  // Called at most once.
  virtual bool Read(const ChunkSink& sink) = 0;
};

// An answer, with a body held in head.body or streamed by provide.
struct Reply {
  HttpResponse head;
  bool streamed = false;
  uint64_t length = 0;  // the streamed body's length (also announced for HEAD)
  // Writes body bytes from offset (at most length of them) to out; false ends the connection.
  std::function<bool(uint64_t offset, uint64_t length, const ChunkSink& out)> provide;
};

struct Settings {
  std::vector<std::string> regions;
  std::string base_path;             // "" or "/base": the S3 URL's own path
  std::vector<std::string> issuers;  // issuers whose access tokens the exchange takes
  int64_t key_ttl = 3600;            // lifetime of temporary keys (and the most one may ask for)
  bool md5_etags = true;             // false: opaque ETags that cost no digest
  bool check_checksums = true;       // false: checksum values clients give are kept unchecked
  uint64_t min_part_size = 5 << 20;
};

class Service {
 public:
  Service(Settings settings, Store& store, Api& api, IdentityProvider& idp, Control& control);
  ~Service();

  // Answers one request that reached the S3 host of region.
  Reply Handle(const HttpRequest& req, const std::string& region, BodySource& body);
  // Answers a control request below /_emulator/s3/ (rest: the segments after "s3").
  HttpResponse HandleControl(const HttpRequest& req, const std::vector<std::string>& rest);
  // True while the bucket (by uid) holds versions, delete markers or unfinished uploads.
  bool BucketHasContent(const std::string& uid) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace s3
}  // namespace talvo::emulator
