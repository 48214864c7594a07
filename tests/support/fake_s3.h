// A small S3-like server for tests of the client and the transfer managers: cpp-httplib on a
// loopback port, path-style addressing under an optional base path, Signature Version 4 checked
// on every request (with the signer's canonical form), payload hashes checked, objects with
// versions and delete markers, multipart uploads, ranges, If-Match, paged listings and
// DeleteObjects. Object data lives in files, streamed in and out, so tests of large transfers
// do not measure the server's memory. A fault hook lets a test fail, cut or delay any request.
//
// Test code only: it links cpp-httplib, which the talvo executable never does.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/s3/sigv4.h"
#include "platform/s3/xml.h"

namespace talvo::s3::testing {

// One request as the server understood it.
struct Seen {
  std::string op{};  // "GetObject", "UploadPart", ...
  std::string method{};
  std::string bucket{};
  std::string key{};
  int part_number = 0;
  std::string upload_id{};
  std::string range{};
  std::string if_match{};
  std::string copy_source{};
  std::string payload_hash{};
  std::string content_md5{};
  std::string raw_target{};  // the request target as sent
  int status = 0;            // the answer's status (0 for a cut connection)
};

// What the fault hook asks of the server for one request.
struct Fault {
  // Answer with this status and S3 error code instead of handling the request.
  int status = 0;
  std::string code{};
  // Handle the request, then cut the answer's body halfway (the connection drops).
  bool cut_answer = false;
  // Answer 200 with an <Error> document (InternalError) instead of handling the request.
  bool error_in_200 = false;
};

class FakeS3 {
 public:
  struct Options {
    std::string region = "test-region";
    Credentials credentials{"AKIDFAKE", "fake/secret+key", "fake-session-token"};
    std::string base_path{};  // "/base" or empty
    // Longest listing page.
    int page_size = 1000;
  };

  // Makes a fresh directory under the system temp path for each instance; the process id plus the
  // static counter keep two servers apart. It then binds, starts the listening thread and waits
  // until the server runs, so Endpoint works as soon as the constructor returns.
  explicit FakeS3(Options options) : options_(std::move(options)) {
    dir_ = std::filesystem::temp_directory_path() /
           fmt::format("talvo-fake-s3-{}-{}", getpid(), counter_++);
    std::filesystem::create_directories(dir_);
    // Enough threads for parallel parts plus idle keep-alive connections.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Up to 1000 requests per connection, and an idle connection closes after one second.
    server_.set_keep_alive_max_count(1000);
    server_.set_keep_alive_timeout(1);
    // GET and DELETE get a null reader, so Handle hashes an empty body for them.
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res, nullptr);
    };
    // PUT and POST use the content-reader form, so Handle pulls the body in pieces instead of
    // getting it already buffered.
    auto handle_stream = [this](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
      Handle(req, res, &reader);
    };
    // Every route matches any path; Handle and OpOf tell the operations apart. HEAD requests reach
    // Handle through this GET route, which is why OpOf checks for the "HEAD" method.
    server_.Get(".*", handle);
    server_.Delete(".*", handle);
    server_.Put(".*", handle_stream);
    server_.Post(".*", handle_stream);
    // Picks a free loopback port; Endpoint reports it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until the destructor calls stop.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FakeS3() : FakeS3(Options{}) {}

  // Stops the server and joins its thread first, so no handler is still reading a data file when
  // the directory is removed. The error_code keeps a failed removal from throwing out of the
  // destructor.
  ~FakeS3() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
    std::error_code ec{};
    std::filesystem::remove_all(dir_, ec);
  }

  std::string Endpoint() const {
    return fmt::format("http://127.0.0.1:{}{}", port_, options_.base_path);
  }
  const Options& options() const { return options_; }

  // Called for every request before it is handled, without the server's lock held (it may
  // call the methods below).
  void SetFault(std::function<Fault(const Seen&)> fn) {
    // Handle copies fault_ under this lock and calls the copy after releasing it, which is why the
    // hook may call the public methods that lock again.
    std::lock_guard lock(mu_);
    fault_ = std::move(fn);
  }

  void CreateBucket(const std::string& name) {
    std::lock_guard lock(mu_);
    // operator[] makes an empty bucket; calling it again leaves an existing bucket's contents
    // alone.
    buckets_[name];
  }

  // Stores a new version of an object.
  void Put(const std::string& bucket, const std::string& key, std::string_view data) {
    // The file is written before mu_ is taken; NewFileLocked holds the lock only long enough to
    // claim a name.
    std::string file = NewFileLocked();
    std::ofstream(file, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    std::lock_guard lock(mu_);
    // The ETag is the quoted hex MD5 of the whole data, the same as PutObject gives. The new
    // version is appended, so older versions stay listed.
    Version v = NewVersion({{file, data.size()}}, Quote(crypto::HexEncode(crypto::Md5(data))));
    buckets_[bucket][key].push_back(std::move(v));
  }

  // The current data of an object, if it exists.
  std::optional<std::string> Get(const std::string& bucket, const std::string& key) {
    std::lock_guard lock(mu_);
    // Gives nullopt when the bucket or key is missing or when the newest version is a delete
    // marker.
    const Version* v = Current(bucket, key);
    if (v == nullptr) return std::nullopt;
    std::string out{};
    // A multipart version holds one file per part, so the parts are joined in part order.
    for (const auto& [file, size] : v->files) {
      std::ifstream in(file, std::ios::binary);
      out.append(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }

  // The hex SHA-256 of an object's current data, read in pieces.
  std::optional<std::string> Sha256Of(const std::string& bucket, const std::string& key) {
    // Only the file list is copied under the lock. Hashing runs unlocked, so hashing a large
    // object does not stall requests in flight.
    std::vector<std::pair<std::string, uint64_t>> files{};
    {
      std::lock_guard lock(mu_);
      const Version* v = Current(bucket, key);
      if (v == nullptr) return std::nullopt;
      files = v->files;
    }
    crypto::Hasher h(crypto::Hasher::Algorithm::kSha256);
    std::vector<char> buf(1 << 20);
    for (const auto& [file, size] : files) {
      std::ifstream in(file, std::ios::binary);
      // The last read falls short and sets the stream's failure state, but gcount still holds the
      // bytes it got, so they are hashed before the loop ends.
      while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        h.Update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
      }
    }
    return crypto::HexEncode(h.Finish());
  }

  std::string ETag(const std::string& bucket, const std::string& key) {
    std::lock_guard lock(mu_);
    const Version* v = Current(bucket, key);
    // Gives an empty string when there is no current version.
    return v != nullptr ? v->etag : "";
  }

  // Keys whose current version is an object, in order.
  std::vector<std::string> Keys(const std::string& bucket) {
    std::lock_guard lock(mu_);
    std::vector<std::string> keys{};
    // buckets_[bucket] creates an unknown bucket as empty. Keys come out in std::map order, which
    // is byte order.
    for (const auto& [key, versions] : buckets_[bucket]) {
      if (!versions.empty() && !versions.back().marker) keys.push_back(key);
    }
    return keys;
  }

  size_t PendingUploads() {
    std::lock_guard lock(mu_);
    // Counts uploads in every bucket. Complete and Abort remove entries; UploadPart never adds
    // one.
    return uploads_.size();
  }

  // Makes DeleteObjects report this key as not deleted.
  void RefuseDelete(const std::string& key) {
    std::lock_guard lock(mu_);
    // The key is refused in every bucket, for the rest of the server's life.
    refuse_delete_.push_back(key);
  }

  std::vector<Seen> Log() {
    std::lock_guard lock(mu_);
    // Gives a copy, so the test can read it while requests go on.
    return log_;
  }
  size_t Count(const std::string& op) {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(
        std::count_if(log_.begin(), log_.end(), [&](const Seen& s) { return s.op == op; }));
  }

 private:
  // One entry in a key's history, either data or a delete marker. Each key's vector is kept in
  // creation order, and back() is the newest entry.
  struct Version {
    // Drawn from a counter shared by the whole server, for example "v000042".
    std::string id{};
    bool marker = false;
    // Pairs of file path and byte count. A copy shares its source's files.
    std::vector<std::pair<std::string, uint64_t>> files{};  // data, in order
    std::string etag{};
    std::chrono::system_clock::time_point modified{};
    // Zero for a delete marker, which has no files.
    uint64_t Size() const {
      uint64_t n = 0;
      for (const auto& f : files) n += f.second;
      return n;
    }
  };
  struct Part {
    std::string file{};
    uint64_t size{};
    std::string etag{};
    // Kept in binary so Complete can hash the concatenated part digests.
    std::string md5{};  // binary
  };
  struct Upload {
    std::string bucket{};
    std::string key{};
    // Keyed by part number, so uploading a number again replaces its entry and the parts iterate
    // in ascending order.
    std::map<int, Part> parts{};
  };
  using Bucket = std::map<std::string, std::vector<Version>>;

  static std::string Quote(const std::string& s) { return "\"" + s + "\""; }

  // files_ is shared state, so callers must hold mu_; NewFileLocked wraps this call for callers
  // that do not.
  std::string NewFile() { return (dir_ / fmt::format("f{}", files_++)).string(); }

  // Also reads and bumps a shared counter (versions_), so it must run with mu_ held. Put and
  // Dispatch both call it under the lock.
  Version NewVersion(std::vector<std::pair<std::string, uint64_t>> files, std::string etag) {
    Version v{};
    v.id = fmt::format("v{:06}", versions_++);
    v.files = std::move(files);
    v.etag = std::move(etag);
    v.modified = std::chrono::system_clock::now();
    return v;
  }

  // The caller must hold mu_. The pointer stays valid only while that key's vector is unchanged.
  const Version* Current(const std::string& bucket, const std::string& key) {
    auto b = buckets_.find(bucket);
    if (b == buckets_.end()) return nullptr;
    auto o = b->second.find(key);
    if (o == b->second.end() || o->second.empty() || o->second.back().marker) return nullptr;
    return &o->second.back();
  }

  static std::string IsoTime(std::chrono::system_clock::time_point t) {
    std::string d = AmzDate(t);  // 20240101T000000Z
    // Offset 8 holds the 'T', so the time fields start at 9. For example, "20240315T081502Z"
    // becomes "2024-03-15T08:15:02.000Z".
    return fmt::format("{}-{}-{}T{}:{}:{}.000Z", d.substr(0, 4), d.substr(4, 2), d.substr(6, 2),
                       d.substr(9, 2), d.substr(11, 2), d.substr(13, 2));
  }

  static void ErrorAnswer(httplib::Response& res, int status, const std::string& code,
                          const std::string& message = "") {
    res.status = status;
    res.set_header("x-amz-request-id", "REQ123");
    res.set_content(fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>{}</Code>"
                                "<Message>{}</Message><RequestId>REQ123</RequestId></Error>",
                                code, xml::Escape(message.empty() ? code : message)),
                    "application/xml");
  }

  // Answers with body, cut halfway when cut is set.
  static void Answer(httplib::Response& res, int status, std::string body, bool cut,
                     const char* type = "application/xml") {
    res.status = status;
    if (!cut) {
      res.set_content(std::move(body), type);
      return;
    }
    auto shared = std::make_shared<std::string>(std::move(body));
    // The provider announces the full length but writes only the first half and then returns
    // false. For a 100-byte body the client gets 50 bytes, then the connection drops.
    res.set_content_provider(shared->size(), type,
                             [shared](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write(shared->data(), shared->size() / 2);
                               return false;
                             });
  }

  // Checks the signature; fills the reason when it does not hold.
  bool Verify(const httplib::Request& req, const std::string& decoded_path,
              const std::string& payload_hash, std::string& code) {
    std::string auth = req.get_header_value("Authorization");
    const std::string prefix = "AWS4-HMAC-SHA256 Credential=";
    if (!auth.starts_with(prefix)) {
      code = "AccessDenied";
      return false;
    }
    // Finds "name=" and reads up to the next comma or space. For
    // "Credential=AKID/x/r/s3/aws4_request, SignedHeaders=a;b" the Credential field is
    // "AKID/x/r/s3/aws4_request". A missing name gives an empty string.
    auto field = [&](const std::string& name) {
      size_t at = auth.find(name + "=");
      if (at == std::string::npos) return std::string();
      size_t end = auth.find_first_of(", ", at);
      return auth.substr(at + name.size() + 1,
                         end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
    };
    std::string credential = field("Credential");
    std::string signed_headers = field("SignedHeaders");
    std::string signature = field("Signature");
    const Credentials& creds = options_.credentials;
    std::string amz_date = req.get_header_value("X-Amz-Date");
    // The scope date is the first eight characters of X-Amz-Date. A missing date header yields an
    // empty date, so the scope cannot match.
    if (credential != fmt::format("{}/{}/{}/s3/aws4_request", creds.access_key_id,
                                  amz_date.substr(0, 8), options_.region)) {
      code = "InvalidAccessKeyId";
      return false;
    }
    // With an empty configured token, the token header is not checked.
    if (!creds.session_token.empty() &&
        req.get_header_value("X-Amz-Security-Token") != creds.session_token) {
      code = "InvalidToken";
      return false;
    }
    SignableRequest s{};
    s.method = req.method;
    // S3's canonical URI: the decoded path encoded once.
    s.path = UriEncode(decoded_path, true);
    // The decoded query parameters, in the order the request's parameter map holds them.
    for (const auto& [name, value] : req.params) s.query.emplace_back(name, value);
    size_t start = 0;
    // The "<=" lets the text after the last ';' count as a name too. For "host;x-amz-date" the
    // names are "host" and "x-amz-date".
    while (start <= signed_headers.size()) {
      size_t end = signed_headers.find(';', start);
      if (end == std::string::npos) end = signed_headers.size();
      std::string name = signed_headers.substr(start, end - start);
      size_t n = req.get_header_value_count(name);
      // Each occurrence of a repeated header enters the canonical form, in the order received.
      for (size_t i = 0; i < n; ++i) s.headers.emplace_back(name, HeaderAsSent(req, name, i));
      start = end + 1;
    }
    // Substring tests, so the names need only appear somewhere in the list.
    if (signed_headers.find("host") == std::string::npos ||
        signed_headers.find("x-amz-date") == std::string::npos ||
        signed_headers.find("x-amz-content-sha256") == std::string::npos) {
      code = "AccessDenied";
      return false;
    }
    s.payload_hash = payload_hash;
    int y, mo, d, h, mi, sec;
    // Needs all six fields, as in "20240315T081502Z"; anything else is refused.
    if (std::sscanf(amz_date.c_str(), "%4d%2d%2dT%2d%2d%2dZ", &y, &mo, &d, &h, &mi, &sec) != 6) {
      code = "AccessDenied";
      return false;
    }
    using namespace std::chrono;
    // The signing time comes from the request's own date, so no clock-skew limit applies.
    auto when = sys_days(year{y} / month{unsigned(mo)} / day{unsigned(d)}) + hours(h) +
                minutes(mi) + seconds(sec);
    Signature expected = Compute(s, SigningParams{creds, options_.region, "s3", when});
    if (expected.signature != signature) {
      // Set FAKE_S3_DEBUG to print the server's canonical request and compare it with the
      // client's.
      if (std::getenv("FAKE_S3_DEBUG") != nullptr) {
        fprintf(stderr, "canonical request:\n%s\n", expected.canonical_request.c_str());
      }
      code = "SignatureDoesNotMatch";
      return false;
    }
    return true;
  }

  // cpp-httplib hands over header values percent-decoded; the copy source is sent encoded (as
  // the client must), so its sent form is restored for the signature and for reading it.
  static std::string HeaderAsSent(const httplib::Request& req, const std::string& name,
                                  size_t i = 0) {
    // Only the copy-source header is re-encoded; every other header is returned as received.
    std::string value = req.get_header_value(name, i);
    if (name != "x-amz-copy-source") return value;
    std::string version;
    if (size_t q = value.find("?versionId="); q != std::string::npos) {
      // The 11 skips the characters of "?versionId=". The version id is encoded separately, with
      // the other flag than the path.
      version = "?versionId=" + UriEncode(value.substr(q + 11), false);
      value.resize(q);
    }
    return UriEncode(value, true) + version;
  }

  // Bucket-level operations have no key. The first match wins, so a PUT with both partNumber and a
  // copy source counts as UploadPart. "Unknown" reaches Dispatch, which answers NotImplemented
  // once the bucket exists.
  static std::string OpOf(const httplib::Request& req, bool has_key) {
    const std::string& m = req.method;
    if (!has_key) {
      if (m == "HEAD") return "HeadBucket";
      if (m == "POST" && req.has_param("delete")) return "DeleteObjects";
      if (m == "GET" && req.has_param("versions")) return "ListObjectVersions";
      if (m == "GET" && req.has_param("uploads")) return "ListMultipartUploads";
      if (m == "GET" && req.get_param_value("list-type") == "2") return "ListObjectsV2";
      return "Unknown";
    }
    if (m == "HEAD") return "HeadObject";
    if (m == "GET") return "GetObject";
    if (m == "PUT" && req.has_param("partNumber")) return "UploadPart";
    if (m == "PUT" && req.has_header("x-amz-copy-source")) return "CopyObject";
    if (m == "PUT") return "PutObject";
    if (m == "POST" && req.has_param("uploads")) return "CreateMultipartUpload";
    if (m == "POST" && req.has_param("uploadId")) return "CompleteMultipartUpload";
    if (m == "DELETE" && req.has_param("uploadId")) return "AbortMultipartUpload";
    if (m == "DELETE") return "DeleteObject";
    return "Unknown";
  }

  // Takes mu_ itself, so callers must not already hold it.
  void Record(Seen seen, int status) {
    seen.status = status;
    std::lock_guard lock(mu_);
    log_.push_back(std::move(seen));
  }

  // The body is read and hashed completely before anything else is decided, because the payload
  // hash needs every byte. The fault hook runs before the checks, but its fault applies only after
  // the signature, payload hash and Content-MD5 checks pass. A bad signature still gets 403 under
  // an injected fault.
  void Handle(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader) {
    // The path: base path, "/" bucket, optionally "/" key (taken exactly, never cleaned).
    std::string path = req.path;
    Seen seen{};
    seen.method = req.method;
    seen.raw_target = req.target;
    // With base "/base", "/base/bkt/k" passes and "/other/bkt" does not. With an empty base, every
    // path starting with "/" passes.
    if (!path.starts_with(options_.base_path + "/")) {
      ErrorAnswer(res, 404, "NoSuchBucket", "outside the base path");
      return Record(seen, 404);
    }
    std::string rest = path.substr(options_.base_path.size() + 1);
    // "bkt" is a bucket request. "bkt/" has a key, but the key is empty. "bkt/a/b" has the key
    // "a/b".
    size_t slash = rest.find('/');
    seen.bucket = rest.substr(0, slash);
    const bool has_key = slash != std::string::npos;
    if (has_key) seen.key = rest.substr(slash + 1);
    seen.op = OpOf(req, has_key);
    seen.range = req.get_header_value("Range");
    seen.if_match = req.get_header_value("If-Match");
    // Stored in its encoded form; CopyObject decodes it again.
    seen.copy_source = HeaderAsSent(req, "x-amz-copy-source");
    seen.payload_hash = req.get_header_value("X-Amz-Content-Sha256");
    seen.content_md5 = req.get_header_value("Content-MD5");
    seen.upload_id = req.get_param_value("uploadId");
    if (req.has_param("partNumber"))
      seen.part_number = std::stoi(req.get_param_value("partNumber"));

    // The body: streamed into a file (object data) or kept (small XML documents).
    std::string body_file{};
    std::string body{};
    uint64_t body_size = 0;
    std::string md5{};
    crypto::Hasher sha(crypto::Hasher::Algorithm::kSha256);
    if (reader != nullptr) {
      // Only object data goes to a file. XML documents stay in memory so the parsers can read
      // them.
      const bool data = seen.op == "PutObject" || seen.op == "UploadPart";
      crypto::Hasher md(crypto::Hasher::Algorithm::kMd5);
      int fd = -1;
      if (data) {
        body_file = NewFileLocked();
        // If open fails, fd stays -1 and the bytes are appended to body instead.
        fd = open(body_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      }
      (*reader)([&](const char* p, size_t n) {
        sha.Update({p, n});
        md.Update({p, n});
        body_size += n;
        if (fd >= 0) return ::write(fd, p, n) == static_cast<ssize_t>(n);
        body.append(p, n);
        return true;
      });
      if (fd >= 0) close(fd);
      // The binary MD5 digest, used for ETags and part digests.
      md5 = md.Finish();
    }
    std::string actual_hash = crypto::HexEncode(sha.Finish());
    // Removes the streamed file on each path that does not store it.
    auto drop = [&] {
      if (!body_file.empty()) std::filesystem::remove(body_file);
    };

    std::function<Fault(const Seen&)> fault;
    {
      std::lock_guard lock(mu_);
      fault = fault_;
    }
    Fault f = fault ? fault(seen) : Fault{};

    std::string code{};
    if (!Verify(req, path, seen.payload_hash, code)) {
      drop();
      ErrorAnswer(res, 403, code);
      return Record(seen, 403);
    }
    // "UNSIGNED-PAYLOAD" skips the check; any other value must equal the hex SHA-256 of the bytes
    // received.
    if (seen.payload_hash != std::string(kUnsignedPayload) && seen.payload_hash != actual_hash) {
      drop();
      ErrorAnswer(res, 400, "XAmzContentSHA256Mismatch");
      return Record(seen, 400);
    }
    // The header carries the base64 of the binary MD5 of the body kept in memory.
    if (!seen.content_md5.empty() && seen.content_md5 != crypto::Base64Encode(crypto::Md5(body))) {
      drop();
      ErrorAnswer(res, 400, "BadDigest");
      return Record(seen, 400);
    }
    // An injected status replaces the normal handling; the body is dropped, so nothing is stored.
    if (f.status != 0) {
      drop();
      ErrorAnswer(res, f.status, f.code.empty() ? "InternalError" : f.code);
      return Record(seen, f.status);
    }
    if (f.error_in_200) {
      drop();
      Answer(res, 200,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<Error><Code>InternalError</Code>"
             "<Message>We encountered an internal error. Please try again.</Message>"
             "<RequestId>REQ200</RequestId></Error>",
             false);
      return Record(seen, 200);
    }
    Dispatch(seen, req, res, body, body_file, body_size, md5, f.cut_answer);
    // A cut answer is logged with status 0, whatever status Dispatch set.
    Record(seen, f.cut_answer ? 0 : res.status);
  }

  std::string NewFileLocked() {
    // std::mutex is not recursive, so this must not be called while mu_ is held.
    std::lock_guard lock(mu_);
    return NewFile();
  }

  // Looks up and changes the maps under mu_. The GetObject and HeadObject branch unlocks before
  // streaming; every other branch answers with the lock held.
  void Dispatch(const Seen& seen, const httplib::Request& req, httplib::Response& res,
                const std::string& body, const std::string& body_file, uint64_t body_size,
                const std::string& md5, bool cut) {
    std::unique_lock lock(mu_);
    auto bucket_it = buckets_.find(seen.bucket);
    if (bucket_it == buckets_.end()) {
      lock.unlock();
      // The lock is released first because removing a file does not touch shared state.
      if (!body_file.empty()) std::filesystem::remove(body_file);
      ErrorAnswer(res, seen.method == "HEAD" ? 404 : 404, "NoSuchBucket");
      // A HEAD answer carries no body.
      if (seen.method == "HEAD") res.body.clear();
      return;
    }
    Bucket& bucket = bucket_it->second;
    const std::string& op = seen.op;
    const std::string& key = seen.key;

    if (op == "HeadBucket") {
      res.status = 200;
      // Reports the configured region, which the client may use to choose its signing region.
      res.set_header("x-amz-bucket-region", options_.region);
      return;
    }
    if (op == "PutObject") {
      // The streamed file becomes the version's data as it is, without a copy.
      Version v = NewVersion({{body_file, body_size}}, Quote(crypto::HexEncode(md5)));
      res.set_header("ETag", v.etag);
      res.set_header("x-amz-version-id", v.id);
      bucket[key].push_back(std::move(v));
      res.status = 200;
      return;
    }
    // With a versionId, the matching version is chosen, even a delete marker. Without one, the
    // newest version is chosen, and a newest delete marker gives 404.
    if (op == "GetObject" || op == "HeadObject") {
      const Version* v = nullptr;
      std::string vid = req.get_param_value("versionId");
      auto o = bucket.find(key);
      if (o != bucket.end()) {
        for (const Version& cand : o->second) {
          // An empty vid matches every candidate, so v ends at the last one, the newest.
          if (vid.empty() ? true : cand.id == vid) v = &cand;
        }
        if (vid.empty() && v != nullptr && v->marker) v = nullptr;
      }
      if (v == nullptr) {
        ErrorAnswer(res, 404, "NoSuchKey");
        if (op == "HeadObject") res.body.clear();
        return;
      }
      // Compares the full quoted ETag text exactly.
      if (!seen.if_match.empty() && seen.if_match != v->etag) {
        ErrorAnswer(res, 412, "PreconditionFailed");
        // cpp-httplib would cut a body to the requested range (and answer 416 instead), so an
        // error to a ranged request goes without its document, as to a HEAD.
        if (op == "HeadObject" || !seen.range.empty()) res.body.clear();
        return;
      }
      const uint64_t size = v->Size();
      // last is inclusive. For size 0 both are 0, but the size-0 branch returns before they are
      // used.
      uint64_t first = 0, last = size == 0 ? 0 : size - 1;
      if (!seen.range.empty()) {
        unsigned long long a = 0, b = 0;
        // Only a "bytes=a-b" range with both ends is accepted. "bytes=5-" scans one field and gets
        // 416. An end past the object is clamped: size 10 with "bytes=5-99" serves 5 to 9.
        if (std::sscanf(seen.range.c_str(), "bytes=%llu-%llu", &a, &b) != 2 || a > b || a >= size) {
          ErrorAnswer(res, 416, "InvalidRange");
          return;
        }
        first = a;
        last = std::min<uint64_t>(b, size - 1);
      }
      res.set_header("ETag", v->etag);
      res.set_header("x-amz-version-id", v->id);
      res.set_header("Last-Modified", "Wed, 12 Oct 2009 17:50:00 GMT");
      res.set_header("Accept-Ranges", "bytes");
      // Copied so the provider can read the files after the lock is released.
      auto files = v->files;
      lock.unlock();
      // An empty object gets no provider; GET sends an empty body and HEAD sends none.
      if (size == 0) {
        res.status = 200;
        if (op == "GetObject") res.set_content("", "application/octet-stream");
        return;
      }
      // The whole object; cpp-httplib itself answers a Range with 206 and Content-Range (and
      // so a HEAD gets the object's length without its body).
      const uint64_t cut_at = cut ? first + (last - first + 1) / 2 : UINT64_MAX;
      res.set_content_provider(
          size, "application/octet-stream",
          [files, cut_at](size_t offset, size_t want, httplib::DataSink& sink) {
            // At the cut point the provider returns false, which drops the connection.
            if (offset >= cut_at) return false;
            // Walks the files and subtracts each size until the offset falls inside one.
            uint64_t at = offset;
            for (const auto& [file, fsize] : files) {
              if (at >= fsize) {
                at -= fsize;
                continue;
              }
              // Each call stays inside one file and below 256 KiB, the caller's request and the
              // cut point. With files of 300000 and 500000 bytes and offset 400000, reading starts
              // 100000 bytes into the second file and takes at most 262144 bytes.
              uint64_t n = std::min<uint64_t>({fsize - at, want, 256 * 1024, cut_at - offset});
              std::string buf(n, '\0');
              int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
              ssize_t got = pread(fd, buf.data(), n, static_cast<off_t>(at));
              close(fd);
              // A failed or empty read ends the stream.
              if (got <= 0) return false;
              return sink.write(buf.data(), static_cast<size_t>(got));
            }
            // An offset past every file ends the stream.
            return false;
          });
      return;
    }
    if (op == "DeleteObject") {
      std::string vid = req.get_param_value("versionId");
      // operator[] adds an empty history for a missing key.
      auto& versions = bucket[key];
      if (!vid.empty()) {
        // A versioned delete removes that version for good and leaves no marker.
        std::erase_if(versions, [&](const Version& v) { return v.id == vid; });
      } else {
        // An unversioned delete always appends a marker, even for a missing or already-deleted
        // key, and answers 204 either way.
        Version m = NewVersion({}, "");
        m.marker = true;
        res.set_header("x-amz-delete-marker", "true");
        res.set_header("x-amz-version-id", m.id);
        versions.push_back(std::move(m));
      }
      res.status = 204;
      return;
    }
    if (op == "CopyObject") {
      std::string source = seen.copy_source;
      std::string vid{};
      if (size_t q = source.find("?versionId="); q != std::string::npos) {
        vid = source.substr(q + 11);
        source = source.substr(0, q);
      }
      // The header is percent-encoded; decode it exactly, without cleaning.
      std::string decoded{};
      // A '%' needs two characters after it; one nearer the end is copied as it is. For example,
      // "a%20b" becomes "a b".
      for (size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '%' && i + 2 < source.size()) {
          decoded += static_cast<char>(std::stoi(source.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          decoded += source[i];
        }
      }
      // The leading slash is optional. The first '/' separates bucket from key, so the key may
      // hold further slashes.
      if (decoded.starts_with("/")) decoded.erase(0, 1);
      size_t cut_at = decoded.find('/');
      std::string sb = decoded.substr(0, cut_at);
      std::string sk = cut_at == std::string::npos ? "" : decoded.substr(cut_at + 1);
      const Version* v = Current(sb, sk);
      if (v == nullptr) {
        ErrorAnswer(res, 404, "NoSuchKey", "copy source " + decoded);
        return;
      }
      // The copy shares the source's files and ETag and gets a new version id.
      Version copy = NewVersion(v->files, v->etag);
      std::string answer = fmt::format(
          "<CopyObjectResult><LastModified>{}</LastModified><ETag>{}</ETag></CopyObjectResult>",
          IsoTime(copy.modified), xml::Escape(copy.etag));
      res.set_header("x-amz-version-id", copy.id);
      bucket[key].push_back(std::move(copy));
      Answer(res, 200, answer, cut);
      return;
    }
    if (op == "CreateMultipartUpload") {
      // Ids run "upload-0", "upload-1", ... across all buckets.
      std::string id = fmt::format("upload-{}", uploads_made_++);
      uploads_[id] = Upload{seen.bucket, key, {}};
      Answer(res, 200,
             fmt::format("<InitiateMultipartUploadResult><Bucket>{}</Bucket><Key>{}</Key>"
                         "<UploadId>{}</UploadId></InitiateMultipartUploadResult>",
                         xml::Escape(seen.bucket), xml::Escape(key), id),
             cut);
      return;
    }
    if (op == "UploadPart") {
      auto u = uploads_.find(seen.upload_id);
      if (u == uploads_.end()) {
        std::filesystem::remove(body_file);
        ErrorAnswer(res, 404, "NoSuchUpload");
        return;
      }
      std::string etag = Quote(crypto::HexEncode(md5));
      // The ETag is the quoted hex MD5 of the part's bytes.
      u->second.parts[seen.part_number] = Part{body_file, body_size, etag, md5};
      res.set_header("ETag", etag);
      res.status = 200;
      return;
    }
    // The listed parts must rise strictly, and each ETag must equal the stored quoted ETag
    // exactly. The object's ETag is the MD5 of the concatenated binary part digests, in hex,
    // followed by "-" and the part count; three parts end in "-3".
    if (op == "CompleteMultipartUpload") {
      auto u = uploads_.find(seen.upload_id);
      if (u == uploads_.end()) {
        ErrorAnswer(res, 404, "NoSuchUpload");
        return;
      }
      auto parsed = ParseComplete(body);
      std::vector<std::pair<std::string, uint64_t>> files{};
      std::string digests{};
      int last = 0;
      for (const auto& [number, etag] : parsed) {
        auto p = u->second.parts.find(number);
        // The order check comes first. With parts 1, 3, 2, the 2 meets last == 3 and gets
        // InvalidPartOrder; a first part number of 0 or below gets it too.
        if (number <= last || p == u->second.parts.end() || p->second.etag != etag) {
          ErrorAnswer(res, 400, number <= last ? "InvalidPartOrder" : "InvalidPart");
          return;
        }
        last = number;
        files.emplace_back(p->second.file, p->second.size);
        digests += p->second.md5;
      }
      // An empty list, or XML that does not parse, gives MalformedXML.
      if (files.empty()) {
        ErrorAnswer(res, 400, "MalformedXML");
        return;
      }
      Version v = NewVersion(
          files, fmt::format("\"{}-{}\"", crypto::HexEncode(crypto::Md5(digests)), files.size()));
      std::string answer = fmt::format(
          "<CompleteMultipartUploadResult><Location>/{}/{}</Location><Bucket>{}</Bucket>"
          "<Key>{}</Key><ETag>{}</ETag></CompleteMultipartUploadResult>",
          xml::Escape(seen.bucket), xml::Escape(key), xml::Escape(seen.bucket), xml::Escape(key),
          xml::Escape(v.etag));
      res.set_header("x-amz-version-id", v.id);
      bucket[key].push_back(std::move(v));
      // Only the upload entry is removed; the new version keeps the part files.
      uploads_.erase(u);
      // The answer starts with whitespace before its document, and it can still be cut.
      Answer(res, 200, "  \n" + answer, cut);
      return;
    }
    if (op == "AbortMultipartUpload") {
      // An unknown id gives 404; a known one is removed along with its part list.
      if (uploads_.erase(seen.upload_id) == 0) {
        ErrorAnswer(res, 404, "NoSuchUpload");
        return;
      }
      res.status = 204;
      return;
    }
    // max-keys can only lower the page size. The token is the hex of the last key sent, and the
    // next page starts strictly after that key. Keys whose newest entry is a delete marker, and
    // keys outside the prefix, are skipped.
    if (op == "ListObjectsV2") {
      std::string prefix = req.get_param_value("prefix");
      std::string token = req.get_param_value("continuation-token");
      int max = options_.page_size;
      if (req.has_param("max-keys"))
        max = std::min(max, std::stoi(req.get_param_value("max-keys")));
      std::string out = fmt::format(
          "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
          "<Name>{}</Name><Prefix>{}</Prefix>",
          xml::Escape(seen.bucket), xml::Escape(prefix));
      int n = 0;
      std::string last{};
      bool more = false;
      // For example, last key "a/b" gives the token "612f62", which Unhex turns back into "a/b".
      for (auto it = token.empty() ? bucket.begin() : bucket.upper_bound(Unhex(token));
           it != bucket.end(); ++it) {
        if (it->second.empty() || it->second.back().marker || !it->first.starts_with(prefix)) {
          continue;
        }
        // more is set only when one more matching key exists, so a page that ends on the last key
        // reports IsTruncated false.
        if (n == max) {
          more = true;
          break;
        }
        const Version& v = it->second.back();
        out += fmt::format(
            "<Contents><Key>{}</Key><LastModified>{}</LastModified><ETag>{}</ETag>"
            "<Size>{}</Size><StorageClass>STANDARD</StorageClass></Contents>",
            xml::Escape(it->first), IsoTime(v.modified), xml::Escape(v.etag), v.Size());
        last = it->first;
        ++n;
      }
      out += fmt::format("<KeyCount>{}</KeyCount><IsTruncated>{}</IsTruncated>", n,
                         more ? "true" : "false");
      if (more)
        out += "<NextContinuationToken>" + crypto::HexEncode(last) + "</NextContinuationToken>";
      out += "</ListBucketResult>";
      Answer(res, 200, out, cut);
      return;
    }
    // Each key's entries are listed newest first. With markers, entries are skipped up to and
    // including the exact key and version pair; if that pair is never found, the page is empty.
    if (op == "ListObjectVersions") {
      std::string key_marker = req.get_param_value("key-marker");
      std::string vid_marker = req.get_param_value("version-id-marker");
      int max = options_.page_size;
      if (req.has_param("max-keys"))
        max = std::min(max, std::stoi(req.get_param_value("max-keys")));
      std::string out = "<ListVersionsResult><Name>" + xml::Escape(seen.bucket) + "</Name>";
      // Entries in key order, newest version first; the markers point at the last entry sent.
      bool started = key_marker.empty();
      int n = 0;
      bool more = false;
      std::string last_key, last_id;
      for (const auto& [k, versions] : bucket) {
        for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
          if (!started) {
            if (k == key_marker && v->id == vid_marker) started = true;
            continue;
          }
          if (n == max) {
            more = true;
            break;
          }
          // IsLatest is true for a key's newest entry, marker or not; fmt writes bools as "true"
          // and "false".
          const bool latest = v == versions.rbegin();
          if (v->marker) {
            out += fmt::format(
                "<DeleteMarker><Key>{}</Key><VersionId>{}</VersionId><IsLatest>{}"
                "</IsLatest><LastModified>{}</LastModified></DeleteMarker>",
                xml::Escape(k), v->id, latest, IsoTime(v->modified));
          } else {
            out += fmt::format(
                "<Version><Key>{}</Key><VersionId>{}</VersionId><IsLatest>{}"
                "</IsLatest><LastModified>{}</LastModified><ETag>{}</ETag>"
                "<Size>{}</Size><StorageClass>STANDARD</StorageClass></Version>",
                xml::Escape(k), v->id, latest, IsoTime(v->modified), xml::Escape(v->etag),
                v->Size());
          }
          last_key = k;
          last_id = v->id;
          ++n;
        }
        if (more) break;
      }
      out += fmt::format("<IsTruncated>{}</IsTruncated>", more ? "true" : "false");
      if (more) {
        out += "<NextKeyMarker>" + xml::Escape(last_key) + "</NextKeyMarker><NextVersionIdMarker>" +
               last_id + "</NextVersionIdMarker>";
      }
      out += "</ListVersionsResult>";
      Answer(res, 200, out, cut);
      return;
    }
    // Lists every upload of the bucket in id string order, in one page, with a fixed Initiated
    // time.
    if (op == "ListMultipartUploads") {
      std::string out =
          "<ListMultipartUploadsResult><Bucket>" + xml::Escape(seen.bucket) + "</Bucket>";
      for (const auto& [id, u] : uploads_) {
        if (u.bucket != seen.bucket) continue;
        out += "<Upload><Key>" + xml::Escape(u.key) + "</Key><UploadId>" + id +
               "</UploadId><Initiated>2024-01-01T00:00:00.000Z</Initiated></Upload>";
      }
      out += "<IsTruncated>false</IsTruncated></ListMultipartUploadsResult>";
      Answer(res, 200, out, cut);
      return;
    }
    if (op == "DeleteObjects") {
      // The header must be present here; Handle has already checked its value.
      if (seen.content_md5.empty()) {
        ErrorAnswer(res, 400, "InvalidRequest", "Content-MD5 is required");
        return;
      }
      std::string out = "<DeleteResult>";
      int count = 0;
      for (const auto& [k, vid] : ParseDelete(body)) {
        ++count;
        // A refused key gets an Error entry and its history stays unchanged.
        if (std::find(refuse_delete_.begin(), refuse_delete_.end(), k) != refuse_delete_.end()) {
          out += "<Error><Key>" + xml::Escape(k) +
                 "</Key><Code>AccessDenied</Code>"
                 "<Message>Access Denied</Message></Error>";
          continue;
        }
        auto& versions = bucket[k];
        if (!vid.empty()) {
          std::erase_if(versions, [&](const Version& v) { return v.id == vid; });
        } else if (!versions.empty() && !versions.back().marker) {
          Version m = NewVersion({}, "");
          m.marker = true;
          versions.push_back(std::move(m));
        }
        out += "<Deleted><Key>" + xml::Escape(k) + "</Key>" +
               (vid.empty() ? "" : "<VersionId>" + vid + "</VersionId>") + "</Deleted>";
      }
      // An empty or unparsable document counts as zero entries.
      if (count == 0 || count > 1000) {
        ErrorAnswer(res, 400, "MalformedXML");
        return;
      }
      out += "</DeleteResult>";
      Answer(res, 200, out, cut);
      return;
    }
    ErrorAnswer(res, 400, "NotImplemented", "unknown operation");
  }

  // Reads pairs of hex digits; a trailing odd digit is ignored.
  static std::string Unhex(const std::string& hex) {
    std::string out{};
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
  }

  static std::vector<std::pair<int, std::string>> ParseComplete(const std::string& body) {
    std::vector<std::pair<int, std::string>> out{};
    pugi::xml_document doc{};
    if (!doc.load_string(body.c_str())) return out;
    for (pugi::xml_node p : doc.document_element().children("Part")) {
      // A missing PartNumber reads as 0, which Complete then rejects as out of order.
      out.emplace_back(p.child("PartNumber").text().as_int(), p.child_value("ETag"));
    }
    return out;
  }

  static std::vector<std::pair<std::string, std::string>> ParseDelete(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out{};
    pugi::xml_document doc{};
    if (!doc.load_string(body.c_str())) return out;
    for (pugi::xml_node o : doc.document_element().children("Object")) {
      // A missing VersionId reads as empty, which means an unversioned delete.
      out.emplace_back(o.child_value("Key"), o.child_value("VersionId"));
    }
    return out;
  }

  Options options_{};
  std::filesystem::path dir_{};
  httplib::Server server_{};
  std::thread thread_{};
  int port_ = 0;
  // Guards the buckets, the uploads, the refused keys, the log, the fault hook and the three
  // counters below.
  std::mutex mu_{};
  std::map<std::string, Bucket> buckets_{};
  std::map<std::string, Upload> uploads_{};
  std::vector<std::string> refuse_delete_{};
  std::vector<Seen> log_{};
  std::function<Fault(const Seen&)> fault_;
  uint64_t files_ = 0;
  uint64_t versions_ = 0;
  uint64_t uploads_made_ = 0;
  // Static and atomic, so the directory names stay distinct across instances and threads.
  static inline std::atomic<int> counter_{0};
};

}  // namespace talvo::s3::testing
