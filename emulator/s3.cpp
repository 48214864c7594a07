#include "emulator/s3.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "emulator/api.h"
#include "emulator/control.h"
#include "emulator/idp.h"
#include "emulator/redact.h"
#include "emulator/s3_sigv4.h"
#include "emulator/s3_store.h"
#include "emulator/util.h"
#include "platform/json/read.h"
#include "platform/text/xml_text.h"

namespace talvo::emulator::s3 {

namespace {

using json = nlohmann::json;

constexpr char kXmlns[] = "http://s3.amazonaws.com/doc/2006-03-01/";
constexpr int64_t kMaxSkewSeconds = 15 * 60;
constexpr uint64_t kMaxObjectSize = 5ull << 30;  // one PUT, one part, one copy
constexpr size_t kMaxXmlBody = 2 << 20;
constexpr size_t kMaxExchangeBody = 64 << 10;
constexpr size_t kIoBuffer = 256 << 10;
constexpr int kMaxParts = 10000;

// ---- XML ------------------------------------------------------------------------------------

std::string XmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        // A reader turns a raw carriage return into a line feed; a reference keeps it.
        out += "&#13;";
        break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n') {
          char buf[8];
          std::snprintf(buf, sizeof buf, "&#x%X;", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

// Request bodies are read with their text as it stands: a text of blanks alone stays text (a key
// may be made of blanks) and line ends are not rewritten.
constexpr unsigned kXmlParse = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;

// The whole text of node's child called name: every piece of text and CDATA, joined.
std::string XmlText(const pugi::xml_node& node, const char* name) {
  std::string out;
  for (pugi::xml_node t = node.child(name).first_child(); t; t = t.next_sibling()) {
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) out += t.value();
  }
  return out;
}

class Xml {
 public:
  explicit Xml(std::string root) : root_(std::move(root)) {
    out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root_ + " xmlns=\"" + kXmlns + "\">";
  }
  Xml& Open(std::string_view name) {
    out_ += '<';
    out_ += name;
    out_ += '>';
    return *this;
  }
  Xml& Close(std::string_view name) {
    out_ += "</";
    out_ += name;
    out_ += '>';
    return *this;
  }
  Xml& Leaf(std::string_view name, std::string_view value) {
    Open(name);
    out_ += XmlEscape(value);
    return Close(name);
  }
  Xml& Leaf(std::string_view name, uint64_t value) { return Leaf(name, std::to_string(value)); }
  Xml& Flag(std::string_view name, bool value) { return Leaf(name, value ? "true" : "false"); }
  std::string Done() { return out_ + "</" + root_ + ">"; }

 private:
  std::string root_;
  std::string out_;
};

// ---- time -----------------------------------------------------------------------------------

std::string IsoTime(int64_t t) { return FormatUtc(t, "%Y-%m-%dT%H:%M:%S.000Z"); }
std::string Rfc3339(int64_t t) { return FormatUtc(t, "%Y-%m-%dT%H:%M:%SZ"); }
std::string HttpDate(int64_t t) { return FormatUtc(t, "%a, %d %b %Y %H:%M:%S GMT"); }

std::optional<int64_t> ParseHttpDate(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return int64_t(timegm(&tm));
}

// ---- digests --------------------------------------------------------------------------------

class Digest {
 public:
  explicit Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(ctx_, md, nullptr);
  }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void Update(const char* d, size_t n) { EVP_DigestUpdate(ctx_, d, n); }
  std::string Final() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    return std::string(reinterpret_cast<char*>(md), len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string DigestOf(const EVP_MD* md, std::string_view data) {
  Digest d(md);
  d.Update(data.data(), data.size());
  return d.Final();
}

uint32_t Crc(std::string_view data, uint32_t poly) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (poly & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Be32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((v >> (24 - 8 * i)) & 0xff);
  return out;
}

std::string Unquote(std::string s) {
  if (s.rfind("W/", 0) == 0) s = s.substr(2);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

bool EtagListMatches(const std::string& header, const std::string& etag) {
  for (const auto& piece : Split(header, ',')) {
    std::string t = Trim(piece);
    if (t == "*" || Unquote(t) == etag) return true;
  }
  return false;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// ---- answers --------------------------------------------------------------------------------

struct ErrorText {
  const char* code;
  int status;
  const char* message;
};

constexpr ErrorText kErrors[] = {
    {"AccessDenied", 403, "Access Denied"},
    {"AuthorizationHeaderMalformed", 400, "The authorization header is malformed."},
    {"AuthorizationQueryParametersError", 400, "Error parsing the presigned query parameters."},
    {"BadDigest", 400, "The Content-MD5 or checksum you specified did not match what we received."},
    {"BucketAlreadyOwnedByYou", 409,
     "Your previous request to create the named bucket succeeded and you already own it."},
    {"EntityTooLarge", 400, "Your proposed upload exceeds the maximum allowed object size."},
    {"EntityTooSmall", 400,
     "Your proposed upload is smaller than the minimum allowed object size."},
    {"ExpiredToken", 400, "The provided token has expired."},
    {"IncompleteBody", 400,
     "You did not provide the number of bytes specified by the Content-Length HTTP header."},
    {"InternalError", 500, "We encountered an internal error. Please try again."},
    {"InvalidAccessKeyId", 403,
     "The AWS Access Key Id you provided does not exist in our records."},
    {"InvalidArgument", 400, "Invalid Argument"},
    {"InvalidDigest", 400, "The Content-MD5 or checksum you specified is not valid."},
    {"InvalidPart", 400,
     "One or more of the specified parts could not be found. The part may not have been uploaded, "
     "or the specified entity tag may not match the part's entity tag."},
    {"InvalidPartOrder", 400,
     "The list of parts was not in ascending order. Parts must be ordered by part number."},
    {"InvalidRange", 416, "The requested range is not satisfiable"},
    {"InvalidRequest", 400, "Invalid Request"},
    {"InvalidToken", 400, "The provided token is malformed or otherwise invalid."},
    {"KeyTooLongError", 400, "Your key is too long"},
    {"MalformedXML", 400,
     "The XML you provided was not well-formed or did not validate against our published schema."},
    {"MethodNotAllowed", 405, "The specified method is not allowed against this resource."},
    {"MissingContentLength", 411, "You must provide the Content-Length HTTP header."},
    {"NoSuchBucket", 404, "The specified bucket does not exist"},
    {"NoSuchKey", 404, "The specified key does not exist."},
    {"NoSuchUpload", 404,
     "The specified upload does not exist. The upload ID may be invalid, or the upload may have "
     "been aborted or completed."},
    {"NoSuchVersion", 404, "The specified version does not exist."},
    {"NotImplemented", 501,
     "A header or query you provided implies functionality that is not implemented."},
    {"PreconditionFailed", 412, "At least one of the pre-conditions you specified did not hold"},
    {"RequestTimeTooSkewed", 403,
     "The difference between the request time and the current time is too large."},
    {"SignatureDoesNotMatch", 403,
     "The request signature we calculated does not match the signature you provided. Check your "
     "key and signing method."},
    {"SlowDown", 503, "Please reduce your request rate."},
    {"XAmzContentSHA256Mismatch", 400,
     "The provided 'x-amz-content-sha256' header does not match what was computed."},
};

const ErrorText* FindError(std::string_view code) {
  for (const auto& e : kErrors) {
    if (code == e.code) return &e;
  }
  return nullptr;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string ErrorXml(std::string_view code, std::string_view message, const Fields& extra,
                     const std::string& resource, const std::string& request_id) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + XmlEscape(code) +
                    "</Code><Message>" + XmlEscape(message) + "</Message>";
  for (const auto& [k, v] : extra) out += "<" + k + ">" + XmlEscape(v) + "</" + k + ">";
  out += "<Resource>" + XmlEscape(resource) + "</Resource><RequestId>" + request_id +
         "</RequestId></Error>";
  return out;
}

// A small answer with an XML body.
Reply XmlReply(int status, std::string body) {
  Reply r;
  r.head.status = status;
  r.head.content_type = "application/xml";
  r.head.body = std::move(body);
  return r;
}

Reply Empty(int status) {
  Reply r;
  r.head.status = status;
  return r;
}

// ---- temporary keys and faults --------------------------------------------------------------

struct TempKey {
  std::string project;
  Principal who;
  std::string token_hash;  // SHA-256 of the session token
  int64_t expiry = 0;
  // Signing keys derived for each day and region the key can sign for: the secret itself is
  // not kept.
  std::map<std::string, std::string> signing;  // "yyyymmdd/region"
};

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
  json Describe() const {
    return {{"id", id},
            {"operation", operation},
            {"bucket", bucket},
            {"key", key},
            {"skip", skip},
            {"remaining", remaining},
            {"status", status},
            {"code", code},
            {"delayMs", delay_ms},
            {"cutAfterBytes", cut_after},
            {"errorIn200", error_in_200},
            {"replaceObject", replace},
            {"refuseKey", refuse_key}};
  }
};

// Bodies of operations that take object data are cut on the way in; other faults cut answers.
bool TakesData(const std::string& op) { return op == "PutObject" || op == "UploadPart"; }

const std::set<std::string> kUnsupportedSubresources = {
    "acl",         "policy",     "tagging",           "lifecycle",         "cors",
    "website",     "logging",    "notification",      "replication",       "encryption",
    "object-lock", "retention",  "legal-hold",        "torrent",           "restore",
    "select",      "attributes", "accelerate",        "requestPayment",    "analytics",
    "inventory",   "metrics",    "ownershipControls", "publicAccessBlock", "intelligent-tiering",
    "policyStatus"};

}  // namespace

// ---- one request ------------------------------------------------------------------------------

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
  bool body_taken = false;

  const std::string* Param(std::string_view name) const {
    for (const auto& [k, v] : params) {
      if (k == name) return &v;
    }
    return nullptr;
  }
  bool Has(std::string_view name) const { return Param(name) != nullptr; }
  std::string Get(std::string_view name) const {
    const std::string* v = Param(name);
    return v ? *v : std::string();
  }
  std::string Header(std::string_view name) const { return req.Header(name); }
  bool HasHeader(std::string_view name) const {
    std::string want = ToLower(name);
    for (const auto& [k, v] : req.headers) {
      if (ToLower(k) == want) return true;
    }
    return false;
  }
  Reply Error(std::string_view code, std::string message = "", const Fields& extra = {}) const {
    const ErrorText* e = FindError(code);
    int status = e ? e->status : 400;
    if (message.empty()) message = e ? e->message : std::string(code);
    Reply r = XmlReply(status, ErrorXml(code, message, extra, resource, request_id));
    if (req.method == "HEAD") r.head.body.clear();
    return r;
  }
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

  // ---- exchange ---------------------------------------------------------------------------

  HttpResponse Exchange(Call& c) {
    if (c.req.method != "POST") {
      return ApiError(405, "MethodNotAllowed", "the token exchange takes POST");
    }
    std::string text;
    bool too_big = false;
    c.body_taken = true;
    bool ok = c.body.Read([&](const char* d, size_t n) {
      if (text.size() + n > kMaxExchangeBody) {
        too_big = true;
        return false;
      }
      text.append(d, n);
      return true;
    });
    if (too_big) {
      HttpResponse r = ApiError(413, "PayloadTooLarge", "the exchange body is too large");
      r.drop = true;
      return r;
    }
    if (!ok) {
      HttpResponse r;
      r.drop = true;
      return r;
    }
    // This host's bodies do not pass the depth check of the other hosts (they are streamed).
    if (auto deep = talvo::json::CheckDepth(text); !deep) {
      return ApiError(400, "BadRequest", "the request body is refused: " + deep.error().Message());
    }
    json body = json::parse(text, nullptr, false);
    if (!body.is_object() || !body.contains("token") || !body["token"].is_string() ||
        !body.contains("project") || !body["project"].is_string() ||
        body["token"].get_ref<const std::string&>().empty() ||
        body["project"].get_ref<const std::string&>().empty()) {
      return ApiError(400, "BadRequest",
                      "expected {\"token\": ACCESS_TOKEN, \"project\": PROJECT}");
    }
    int64_t lifetime = settings.key_ttl;
    if (body.contains("durationSeconds") && !body["durationSeconds"].is_null()) {
      const json& d = body["durationSeconds"];
      if (!d.is_number_integer() || d.get<int64_t>() < 1) {
        return ApiError(400, "BadRequest", "durationSeconds must be a positive integer");
      }
      lifetime = std::min<int64_t>(lifetime, d.get<int64_t>());
    }
    auto who = idp.Authenticate("Bearer " + body["token"].get<std::string>(), settings.issuers);
    if (!who) {
      HttpResponse r = ApiError(401, "Unauthorized", who.error().Message());
      r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"talvo\"");
      return r;
    }
    std::string project = body["project"].get<std::string>();
    c.project = project;
    if (api.ProjectAccess(project, *who) != 0) {
      return ApiError(403, "Forbidden",
                      "user " + who->username + " has no access to project " + project);
    }

    std::string akid = "TVTK" + RandomUpperHex(8);
    std::string secret = Base64(RandomBytes(30));
    std::string token = RandomToken(48);
    int64_t now = NowUnix();
    TempKey k;
    k.project = project;
    k.who = *who;
    k.token_hash = Sha256(token);
    k.expiry = now + lifetime;
    for (int64_t t = now - kMaxSkewSeconds; t < k.expiry + kMaxSkewSeconds + 86400; t += 86400) {
      std::string day = sigv4::DateStamp(std::min(t, k.expiry + kMaxSkewSeconds));
      for (const auto& region : settings.regions) {
        k.signing[day + "/" + region] = sigv4::SigningKey(secret, day, region, "s3");
      }
    }
    {
      std::lock_guard lock(mu);
      std::erase_if(keys, [&](const auto& kv) { return kv.second.expiry + 86400 < now; });
      keys[akid] = std::move(k);
    }
    HttpResponse r = JsonResponse(200, {{"accessKeyId", akid},
                                        {"secretAccessKey", secret},
                                        {"sessionToken", token},
                                        {"expirationTimestamp", Rfc3339(now + lifetime)}});
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
  }

  // ---- signature ----------------------------------------------------------------------------

  std::optional<Reply> Authenticate(Call& c) {
    std::string authorization = c.Header("Authorization");
    bool presigned = c.Has("X-Amz-Algorithm") || c.Has("X-Amz-Signature");
    if (authorization.empty() && !presigned) {
      return c.Error("AccessDenied",
                     "Anonymous access is not allowed: sign the request with "
                     "keys from the token exchange.");
    }
    if (!authorization.empty() && presigned) {
      return c.Error("InvalidArgument",
                     "Only one auth mechanism allowed; only the X-Amz-Algorithm "
                     "query parameter or the Authorization header may be given.");
    }
    sigv4::Credential cred;
    const char* malformed =
        presigned ? "AuthorizationQueryParametersError" : "AuthorizationHeaderMalformed";
    if (presigned) {
      if (auto bad = sigv4::ParsePresigned(c.req.query, cred)) return c.Error(malformed, *bad);
    } else {
      if (auto bad = sigv4::ParseAuthorization(authorization, cred)) {
        return c.Error(malformed, *bad);
      }
      cred.amz_date = c.Header("x-amz-date");
      cred.session_token = c.Header("x-amz-security-token");
      if (!c.HasHeader("x-amz-content-sha256")) {
        return c.Error("InvalidRequest",
                       "Missing required header for this request: x-amz-content-sha256");
      }
      cred.payload_hash = c.Header("x-amz-content-sha256");
    }
    auto when = sigv4::ParseAmzDate(cred.amz_date);
    if (!when) {
      return c.Error("AccessDenied",
                     "AWS authentication requires a valid x-amz-date (yyyymmddThhmmssZ).");
    }
    if (cred.amz_date.substr(0, 8) != cred.date) {
      return c.Error(malformed, "Invalid credential date. Date is not the same as X-Amz-Date.");
    }
    if (cred.service != "s3") {
      return c.Error(malformed, "The credential's service must be s3, not '" + cred.service + "'.");
    }
    if (cred.region != c.region) {
      return c.Error(malformed,
                     "The authorization header is malformed; the region '" + cred.region +
                         "' is wrong; expecting '" + c.region + "'",
                     {{"Region", c.region}});
    }
    if (std::find(cred.signed_headers.begin(), cred.signed_headers.end(), "host") ==
        cred.signed_headers.end()) {
      return c.Error("AccessDenied", "The host header must be signed.");
    }
    std::string unsigned_headers;
    for (const auto& [k, v] : c.req.headers) {
      std::string name = ToLower(k);
      if (!StartsWith(name, "x-amz-")) continue;
      if (std::find(cred.signed_headers.begin(), cred.signed_headers.end(), name) !=
          cred.signed_headers.end()) {
        continue;
      }
      unsigned_headers += (unsigned_headers.empty() ? "" : ", ") + name;
    }
    if (!unsigned_headers.empty()) {
      return c.Error("AccessDenied",
                     "There were headers present in the request which were not signed",
                     {{"HeadersNotSigned", unsigned_headers}});
    }
    int64_t now = NowUnix();
    if (presigned) {
      if (*when > now + kMaxSkewSeconds) return c.Error("AccessDenied", "Request is not valid yet");
      if (now > *when + cred.expires) {
        return c.Error("AccessDenied", "Request has expired",
                       {{"X-Amz-Expires", std::to_string(cred.expires)},
                        {"Expires", Rfc3339(*when + cred.expires)},
                        {"ServerTime", Rfc3339(now)}});
      }
    } else if (*when > now + kMaxSkewSeconds || *when < now - kMaxSkewSeconds) {
      return c.Error("RequestTimeTooSkewed", "",
                     {{"RequestTime", cred.amz_date},
                      {"ServerTime", Rfc3339(now)},
                      {"MaxAllowedSkewMilliseconds", std::to_string(kMaxSkewSeconds * 1000)}});
    }
    std::string signing_key;
    {
      std::lock_guard lock(mu);
      auto it = keys.find(cred.access_key_id);
      if (it == keys.end()) {
        return c.Error("InvalidAccessKeyId", "", {{"AWSAccessKeyId", cred.access_key_id}});
      }
      const TempKey& k = it->second;
      if (now >= k.expiry) return c.Error("ExpiredToken", "", {{"Token-0", kRedacted}});
      if (cred.session_token.empty() || !SameSecret(Sha256(cred.session_token), k.token_hash)) {
        return c.Error("InvalidToken");
      }
      auto sk = k.signing.find(cred.date + "/" + cred.region);
      if (sk != k.signing.end()) signing_key = sk->second;
      c.project = k.project;
      c.who = k.who;
    }
    c.akid = cred.access_key_id;
    // The HTTP library hands header values over with their %XX escapes decoded, and clients
    // sign x-amz-copy-source as they encoded it: the encodings clients use are tried in turn.
    sigv4::Request sreq{c.req.method, c.req.raw_path, c.req.query, c.req.headers};
    std::string canonical = sigv4::CanonicalRequest(sreq, cred);
    std::string to_sign = sigv4::StringToSign(canonical, cred);
    bool match =
        !signing_key.empty() && SameSecret(sigv4::Sign(signing_key, to_sign), cred.signature);
    for (const char* safe : {"/", "/$&,:;=@"}) {
      if (match || signing_key.empty() || !c.HasHeader("x-amz-copy-source")) break;
      sigv4::Request alt = sreq;
      for (auto& [k, v] : alt.headers) {
        if (ToLower(k) != "x-amz-copy-source") continue;
        size_t q = v.find("?versionId=");
        v = UrlEncode(v.substr(0, q), safe) + (q == std::string::npos ? "" : v.substr(q));
      }
      std::string alt_sts = sigv4::StringToSign(sigv4::CanonicalRequest(alt, cred), cred);
      match = SameSecret(sigv4::Sign(signing_key, alt_sts), cred.signature);
    }
    if (!match) {
      return c.Error("SignatureDoesNotMatch", "",
                     {{"AWSAccessKeyId", cred.access_key_id},
                      {"StringToSign", to_sign},
                      {"SignatureProvided", cred.signature},
                      {"CanonicalRequest", canonical}});
    }
    const std::string& ph = cred.payload_hash;
    if (StartsWith(ph, "STREAMING-")) {
      return c.Error("NotImplemented",
                     "Chunked (aws-chunked) uploads are not supported; send "
                     "UNSIGNED-PAYLOAD or the body's SHA-256.");
    }
    if (ph != sigv4::kUnsignedPayload && !sigv4::IsLowerHex(ph, 64)) {
      return c.Error("InvalidArgument",
                     "x-amz-content-sha256 must be UNSIGNED-PAYLOAD or a valid sha256 value.");
    }
    c.payload_hash = ph;
    int access = api.ProjectAccess(c.project, c.who);
    if (access != 0) {
      return c.Error("AccessDenied", "The keys' user no longer has access to project " + c.project);
    }
    return std::nullopt;
  }

  // ---- bodies -------------------------------------------------------------------------------

  // Reads a small body whole, checking the payload hash and Content-MD5.
  std::optional<Reply> ReadSmall(Call& c, std::string& out) {
    c.body_taken = true;
    bool too_big = false;
    bool ok = c.body.Read([&](const char* d, size_t n) {
      if (out.size() + n > kMaxXmlBody) {
        too_big = true;
        return false;
      }
      out.append(d, n);
      return true;
    });
    if (too_big) {
      Reply r = c.Error("EntityTooLarge", "The request body is too large for this operation.");
      r.head.drop = true;
      return r;
    }
    if (!ok) {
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

  struct Received {
    std::shared_ptr<DataFile> file;
    uint64_t size = 0;
    std::string md5;  // raw digest, or 16 random bytes when ETags are opaque
  };

  // Streams an object body into a new data file. Nothing becomes visible unless every byte came
  // and every digest the client gave matches.
  std::optional<Reply> Receive(Call& c, Received& out) {
    std::string length_text = c.Header("Content-Length");
    if (length_text.empty() || !std::all_of(length_text.begin(), length_text.end(), ::isdigit) ||
        length_text.size() > 19) {
      return c.Error("MissingContentLength");
    }
    uint64_t length = std::stoull(length_text);
    if (length > kMaxObjectSize) {
      return c.Error(
          "EntityTooLarge", "",
          {{"ProposedSize", length_text}, {"MaxSizeAllowed", std::to_string(kMaxObjectSize)}});
    }
    std::string content_md5;
    if (std::string h = c.Header("Content-MD5"); !h.empty()) {
      if (!DecodeBase64(h, content_md5) || content_md5.size() != 16) {
        return c.Error("InvalidDigest");
      }
    }
    std::string checksum_sha256;
    if (std::string h = c.Header("x-amz-checksum-sha256"); !h.empty()) {
      if (!DecodeBase64(h, checksum_sha256) || checksum_sha256.size() != 32) {
        return c.Error("InvalidDigest");
      }
    }
    bool want_md5 = settings.md5_etags || !content_md5.empty();
    bool want_sha = c.payload_hash != sigv4::kUnsignedPayload || !checksum_sha256.empty();
    std::optional<Digest> md5, sha;
    if (want_md5) md5.emplace(EVP_md5());
    if (want_sha) sha.emplace(EVP_sha256());

    std::string tmp = store.TempPath();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
      return c.Error("InternalError", "cannot create a data file: " + std::string(strerror(errno)));
    std::unique_ptr<char[]> buf(new char[kIoBuffer]);
    size_t used = 0;
    uint64_t total = 0;
    bool io_failed = false, cut = false;
    auto write_all = [&](const char* d, size_t n) {
      while (n > 0) {
        ssize_t w = ::write(fd, d, n);
        if (w < 0) {
          if (errno == EINTR) continue;
          io_failed = true;
          return false;
        }
        d += w;
        n -= size_t(w);
      }
      return true;
    };
    auto flush = [&] {
      bool ok = write_all(buf.get(), used);
      used = 0;
      return ok;
    };
    c.body_taken = true;
    bool ok = c.body.Read([&](const char* d, size_t n) {
      if (c.cut_after >= 0 && total + n >= uint64_t(c.cut_after)) {
        cut = true;
        return false;
      }
      if (md5) md5->Update(d, n);
      if (sha) sha->Update(d, n);
      total += n;
      // Large pieces go to the file as they are; small ones are gathered first.
      if (used == 0 && n >= kIoBuffer / 2) return write_all(d, n);
      while (n > 0) {
        size_t take = std::min(n, kIoBuffer - used);
        std::memcpy(buf.get() + used, d, take);
        used += take;
        d += take;
        n -= take;
        if (used == kIoBuffer && !flush()) return false;
      }
      return true;
    });
    if (ok && !io_failed) flush();
    ::close(fd);
    auto discard = [&] { ::unlink(tmp.c_str()); };
    if (cut || !ok) {
      discard();
      if (io_failed) return c.Error("InternalError", "writing the data file failed");
      Reply r;
      r.head.drop = true;  // the rest of the body is unread: the connection cannot go on
      return r;
    }
    if (io_failed) {
      discard();
      return c.Error("InternalError", "writing the data file failed");
    }
    if (total != length) {
      discard();
      return c.Error("IncompleteBody");
    }
    if (sha) {
      std::string got = sha->Final();
      if (c.payload_hash != sigv4::kUnsignedPayload && Hex(got) != c.payload_hash) {
        discard();
        return c.Error("XAmzContentSHA256Mismatch", "",
                       {{"ClientComputedContentSHA256", c.payload_hash},
                        {"S3ComputedContentSHA256", Hex(got)}});
      }
      if (!checksum_sha256.empty() && got != checksum_sha256) {
        discard();
        return c.Error("BadDigest",
                       "The SHA256 you specified did not match the calculated checksum.");
      }
    }
    out.md5 = md5 ? md5->Final() : RandomBytes(16);
    if (!content_md5.empty() && out.md5 != content_md5) {
      discard();
      return c.Error("BadDigest");
    }
    if (!settings.md5_etags) out.md5 = RandomBytes(16);
    auto file = store.Commit(tmp, total);
    if (!file) return c.Error("InternalError", file.error().Message());
    out.file = *file;
    out.size = total;
    return std::nullopt;
  }

  // The ETag of a single-part object or of one part made from a digest. Random ETags take the
  // multipart form so that they never pass for an MD5: clients that check an object or a part
  // against their own digest would take the difference for damaged data.
  std::string EtagOf(const std::string& md5) const {
    return settings.md5_etags ? Hex(md5) : Hex(md5) + "-1";
  }

  // Reads a content's bytes in order (for digests of copied ranges and replaced objects).
  static bool ReadContent(const Content& content,
                          const std::function<bool(const char*, size_t)>& sink) {
    std::unique_ptr<char[]> buf(new char[kIoBuffer]);
    for (const auto& seg : content) {
      int fd = ::open(seg.file->path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      uint64_t done = 0;
      while (done < seg.length) {
        size_t want = size_t(std::min<uint64_t>(kIoBuffer, seg.length - done));
        ssize_t n = ::pread(fd, buf.get(), want, off_t(seg.offset + done));
        if (n <= 0) {
          ::close(fd);
          return false;
        }
        if (!sink(buf.get(), size_t(n))) {
          ::close(fd);
          return false;
        }
        done += uint64_t(n);
      }
      ::close(fd);
    }
    return true;
  }

  std::string Md5Of(const Content& content) {
    if (!settings.md5_etags) return RandomBytes(16);
    Digest d(EVP_md5());
    ReadContent(content, [&](const char* p, size_t n) {
      d.Update(p, n);
      return true;
    });
    return d.Final();
  }

  // ---- buckets ------------------------------------------------------------------------------

  std::optional<Reply> LoadBucket(Call& c) {
    auto rec = api.FindBucket(c.project, c.region, c.bucket);
    if (!rec) return c.Error("NoSuchBucket", "", {{"BucketName", c.bucket}});
    c.rec = *rec;
    c.mode = ModeOf(rec->retention_mode);
    return std::nullopt;
  }

  static Versioning ModeOf(const std::string& retention) {
    if (retention == "Versioned" || retention == "Locking") return Versioning::kEnabled;
    if (retention == "Suspended") return Versioning::kSuspended;
    return Versioning::kOff;
  }

  std::optional<Reply> Writable(const Call& c) {
    if (c.rec.pending_deletion) {
      return c.Error("AccessDenied", "The bucket is pending deletion and takes no new objects.");
    }
    return std::nullopt;
  }

  void AfterRemoval(const Call& c) {
    if (c.rec.pending_deletion) api.BucketEmptied(c.project, c.region, c.bucket);
  }

  size_t PageLimit(const Call& c, const char* param, std::optional<Reply>& err) {
    size_t limit = 1000;
    if (const std::string* v = c.Param(param)) {
      if (v->empty() || v->size() > 9 || !std::all_of(v->begin(), v->end(), ::isdigit)) {
        err = c.Error("InvalidArgument",
                      std::string("Provided ") + param + " not an integer or within integer range");
        return 0;
      }
      limit = std::min<size_t>(limit, std::stoul(*v));
    }
    std::lock_guard lock(mu);
    return std::min(limit, page_size);
  }

  // ---- dispatch -----------------------------------------------------------------------------

  static std::string Operation(const Call& c) {
    const std::string& m = c.req.method;
    for (const auto& [k, v] : c.params) {
      if (kUnsupportedSubresources.contains(k)) return "";
    }
    if (c.bucket.empty()) return m == "GET" ? "ListBuckets" : "";
    if (c.key.empty()) {
      if (m == "GET") {
        if (c.Has("versioning")) return "GetBucketVersioning";
        if (c.Has("location")) return "GetBucketLocation";
        if (c.Has("uploads")) return "ListMultipartUploads";
        if (c.Has("versions")) return "ListObjectVersions";
        return c.Get("list-type") == "2" ? "ListObjectsV2" : "ListObjects";
      }
      if (m == "HEAD") return "HeadBucket";
      if (m == "POST" && c.Has("delete")) return "DeleteObjects";
      if (m == "PUT") return "CreateBucket";
      if (m == "DELETE") return "DeleteBucket";
      return "";
    }
    bool copy = c.HasHeader("x-amz-copy-source");
    if (m == "GET") return c.Has("uploadId") ? "ListParts" : "GetObject";
    if (m == "HEAD") return "HeadObject";
    if (m == "PUT") {
      if (c.Has("partNumber") || c.Has("uploadId")) return copy ? "UploadPartCopy" : "UploadPart";
      return copy ? "CopyObject" : "PutObject";
    }
    if (m == "DELETE") return c.Has("uploadId") ? "AbortMultipartUpload" : "DeleteObject";
    if (m == "POST") {
      if (c.Has("uploads")) return "CreateMultipartUpload";
      if (c.Has("uploadId")) return "CompleteMultipartUpload";
    }
    return "";
  }

  // Applies the first armed fault that matches; may answer in its place.
  std::optional<Reply> Faults(Call& c) {
    Fault hit;
    bool found = false;
    {
      std::lock_guard lock(mu);
      for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (!it->operation.empty() && it->operation != c.op) continue;
        if (!it->bucket.empty() && it->bucket != c.bucket) continue;
        if (!it->key.empty() && it->key != c.key) continue;
        if (it->skip > 0) {
          --it->skip;
          continue;
        }
        hit = *it;
        found = true;
        if (--it->remaining <= 0) faults.erase(it);
        break;
      }
    }
    if (!found) return std::nullopt;
    if (hit.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit.delay_ms));
    if (hit.status != 0) {
      std::string code = hit.code;
      if (code.empty()) {
        code = hit.status == 503   ? "SlowDown"
               : hit.status == 403 ? "AccessDenied"
               : hit.status == 404 ? "NoSuchKey"
               : hit.status >= 500 ? "InternalError"
                                   : "InvalidRequest";
      }
      Reply r = c.Error(code, hit.message.empty() ? "" : hit.message);
      r.head.status = hit.status;
      return r;
    }
    c.cut_after = hit.cut_after;
    c.error_in_200 = hit.error_in_200;
    c.replace = hit.replace;
    c.refuse_key = hit.refuse_key;
    return std::nullopt;
  }

  Reply Run(Call& c) {
    if (auto bad = Authenticate(c)) return *bad;
    if (c.op.empty()) {
      return c.Error("NotImplemented", "This operation is not supported by the emulator.");
    }
    if (c.key.size() > 1024) return c.Error("KeyTooLongError");
    if (auto hit = Faults(c)) return *hit;
    if (c.op == "ListBuckets") return ListBuckets(c);
    if (auto bad = LoadBucket(c)) return *bad;
    if (c.op == "HeadBucket") {
      Reply r = Empty(200);
      r.head.headers.emplace_back("x-amz-bucket-region", c.region);
      return r;
    }
    if (c.op == "GetBucketVersioning") {
      Xml x("VersioningConfiguration");
      if (c.mode == Versioning::kEnabled) x.Leaf("Status", "Enabled");
      if (c.mode == Versioning::kSuspended) x.Leaf("Status", "Suspended");
      return XmlReply(200, x.Done());
    }
    if (c.op == "GetBucketLocation") {
      return XmlReply(
          200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LocationConstraint xmlns=\"" +
                   std::string(kXmlns) + "\">" + XmlEscape(c.region) + "</LocationConstraint>");
    }
    if (c.op == "CreateBucket") {
      return c.Error("BucketAlreadyOwnedByYou", "", {{"BucketName", c.bucket}});
    }
    if (c.op == "DeleteBucket") {
      return c.Error("NotImplemented",
                     "Buckets are deleted through the platform's storage API, not over S3.");
    }
    if (c.op == "ListObjects" || c.op == "ListObjectsV2") return ListObjects(c);
    if (c.op == "ListObjectVersions") return ListVersions(c);
    if (c.op == "ListMultipartUploads") return ListUploads(c);
    if (c.op == "DeleteObjects") return DeleteObjects(c);
    if (c.op == "GetObject" || c.op == "HeadObject") return GetObject(c);
    if (c.op == "PutObject") return PutObject(c);
    if (c.op == "CopyObject") return CopyObject(c);
    if (c.op == "DeleteObject") return DeleteObject(c);
    if (c.op == "CreateMultipartUpload") return CreateUpload(c);
    if (c.op == "UploadPart" || c.op == "UploadPartCopy") return UploadPart(c);
    if (c.op == "CompleteMultipartUpload") return CompleteUpload(c);
    if (c.op == "AbortMultipartUpload") {
      if (!store.AbortUpload(c.rec.uid, c.Get("uploadId"), c.key)) {
        return c.Error("NoSuchUpload", "", {{"UploadId", c.Get("uploadId")}});
      }
      AfterRemoval(c);
      return Empty(204);
    }
    if (c.op == "ListParts") return ListParts(c);
    return c.Error("NotImplemented");
  }

  // ---- listings -----------------------------------------------------------------------------

  Reply ListBuckets(Call& c) {
    Xml x("ListAllMyBucketsResult");
    x.Open("Owner").Leaf("ID", c.who.user_id).Leaf("DisplayName", c.who.username).Close("Owner");
    x.Open("Buckets");
    for (const auto& b : api.Buckets(c.project, c.region)) {
      x.Open("Bucket").Leaf("Name", b.name).Leaf("CreationDate", b.created).Close("Bucket");
    }
    x.Close("Buckets");
    return XmlReply(200, x.Done());
  }

  std::optional<Reply> EncodingType(const Call& c, bool& url) {
    url = false;
    if (const std::string* e = c.Param("encoding-type")) {
      if (*e != "url")
        return c.Error("InvalidArgument", "Invalid Encoding Method specified in Request");
      url = true;
    }
    return std::nullopt;
  }

  // A listing that would write text XML 1.0 cannot carry is refused unless the client asked for
  // URL-encoded keys: a plain XML answer would reach it changed, or fail to parse at all.
  static std::optional<Reply> Unlistable(const Call& c, bool url,
                                         const std::vector<std::string_view>& texts) {
    if (url) return std::nullopt;
    for (std::string_view t : texts) {
      if (!text::XmlCarries(t)) {
        return c.Error("InvalidArgument",
                       "The listing holds a key with characters XML 1.0 cannot carry; list with "
                       "encoding-type=url",
                       {{"ArgumentName", "encoding-type"}});
      }
    }
    return std::nullopt;
  }

  Reply ListObjects(Call& c) {
    bool v2 = c.op == "ListObjectsV2";
    bool url = false;
    if (auto bad = EncodingType(c, url)) return *bad;
    auto enc = [&](const std::string& s) { return url ? UrlEncode(s, "/") : s; };
    std::optional<Reply> err;
    size_t max = PageLimit(c, "max-keys", err);
    if (err) return *err;
    ListQuery q;
    q.prefix = c.Get("prefix");
    q.delimiter = c.Get("delimiter");
    q.max = max;
    std::string token = c.Get("continuation-token");
    std::string start_after = c.Get("start-after");
    std::string marker = c.Get("marker");
    if (v2 && !token.empty()) {
      std::string raw;
      if (!DecodeBase64Url(token, raw) || raw.empty() || (raw[0] != 'K' && raw[0] != 'P')) {
        return c.Error("InvalidArgument", "The continuation token provided is incorrect");
      }
      q.after = raw.substr(1);
      q.after_is_prefix = raw[0] == 'P';
    } else if (v2) {
      q.after = start_after;
    } else {
      q.after = marker;
      q.after_is_prefix =
          !q.delimiter.empty() && marker.size() >= q.delimiter.size() &&
          marker.compare(marker.size() - q.delimiter.size(), q.delimiter.size(), q.delimiter) == 0;
    }
    ListPage page = store.List(c.rec.uid, q);
    std::vector<std::string_view> texts = {q.prefix, q.delimiter, start_after, marker, page.last};
    for (const auto& o : page.objects) texts.push_back(o.key);
    texts.insert(texts.end(), page.prefixes.begin(), page.prefixes.end());
    if (auto bad = Unlistable(c, url, texts)) return *bad;
    Xml x("ListBucketResult");
    x.Leaf("Name", c.bucket).Leaf("Prefix", enc(q.prefix));
    if (v2) {
      if (!token.empty()) x.Leaf("ContinuationToken", token);
      if (!start_after.empty()) x.Leaf("StartAfter", enc(start_after));
      x.Leaf("KeyCount", page.objects.size() + page.prefixes.size());
    } else {
      x.Leaf("Marker", enc(marker));
    }
    x.Leaf("MaxKeys", max);
    if (!q.delimiter.empty()) x.Leaf("Delimiter", enc(q.delimiter));
    if (url) x.Leaf("EncodingType", "url");
    x.Flag("IsTruncated", page.truncated);
    if (page.truncated) {
      if (v2) {
        x.Leaf("NextContinuationToken",
               Base64Url(std::string(page.last_is_prefix ? "P" : "K") + page.last));
      } else {
        x.Leaf("NextMarker", enc(page.last));
      }
    }
    for (const auto& o : page.objects) {
      x.Open("Contents")
          .Leaf("Key", enc(o.key))
          .Leaf("LastModified", IsoTime(o.mtime))
          .Leaf("ETag", "\"" + o.etag + "\"")
          .Leaf("Size", o.size)
          .Leaf("StorageClass", "STANDARD");
      if (!v2 || c.Get("fetch-owner") == "true") {
        x.Open("Owner")
            .Leaf("ID", c.who.user_id)
            .Leaf("DisplayName", c.who.username)
            .Close("Owner");
      }
      x.Close("Contents");
    }
    for (const auto& p : page.prefixes)
      x.Open("CommonPrefixes").Leaf("Prefix", enc(p)).Close("CommonPrefixes");
    return XmlReply(200, x.Done());
  }

  Reply ListVersions(Call& c) {
    bool url = false;
    if (auto bad = EncodingType(c, url)) return *bad;
    auto enc = [&](const std::string& s) { return url ? UrlEncode(s, "/") : s; };
    std::optional<Reply> err;
    VersionQuery q;
    q.max = PageLimit(c, "max-keys", err);
    if (err) return *err;
    q.prefix = c.Get("prefix");
    q.delimiter = c.Get("delimiter");
    q.key_marker = c.Get("key-marker");
    q.version_marker = c.Get("version-id-marker");
    if (!q.version_marker.empty() && q.key_marker.empty()) {
      return c.Error("InvalidArgument",
                     "A version-id marker cannot be specified without a key marker.");
    }
    VersionPage page = store.ListVersions(c.rec.uid, q);
    std::vector<std::string_view> texts = {q.prefix, q.delimiter, q.key_marker, page.next_key};
    for (const auto& v : page.entries) texts.push_back(v.key);
    texts.insert(texts.end(), page.prefixes.begin(), page.prefixes.end());
    if (auto bad = Unlistable(c, url, texts)) return *bad;
    Xml x("ListVersionsResult");
    x.Leaf("Name", c.bucket)
        .Leaf("Prefix", enc(q.prefix))
        .Leaf("KeyMarker", enc(q.key_marker))
        .Leaf("VersionIdMarker", q.version_marker);
    if (page.truncated) {
      x.Leaf("NextKeyMarker", enc(page.next_key));
      if (!page.next_version.empty()) x.Leaf("NextVersionIdMarker", page.next_version);
    }
    x.Leaf("MaxKeys", q.max);
    if (!q.delimiter.empty()) x.Leaf("Delimiter", enc(q.delimiter));
    if (url) x.Leaf("EncodingType", "url");
    x.Flag("IsTruncated", page.truncated);
    for (const auto& v : page.entries) {
      const char* tag = v.delete_marker ? "DeleteMarker" : "Version";
      x.Open(tag).Leaf("Key", enc(v.key)).Leaf("VersionId", v.id).Flag("IsLatest", v.latest);
      x.Leaf("LastModified", IsoTime(v.mtime));
      if (!v.delete_marker) {
        x.Leaf("ETag", "\"" + v.etag + "\"").Leaf("Size", v.size).Leaf("StorageClass", "STANDARD");
      }
      x.Open("Owner").Leaf("ID", c.who.user_id).Leaf("DisplayName", c.who.username).Close("Owner");
      x.Close(tag);
    }
    for (const auto& p : page.prefixes)
      x.Open("CommonPrefixes").Leaf("Prefix", enc(p)).Close("CommonPrefixes");
    return XmlReply(200, x.Done());
  }

  Reply ListUploads(Call& c) {
    bool url = false;
    if (auto bad = EncodingType(c, url)) return *bad;
    auto enc = [&](const std::string& s) { return url ? UrlEncode(s, "/") : s; };
    std::optional<Reply> err;
    size_t max = PageLimit(c, "max-uploads", err);
    if (err) return *err;
    std::string prefix = c.Get("prefix"), key_marker = c.Get("key-marker"),
                id_marker = c.Get("upload-id-marker");
    bool truncated = false;
    auto uploads = store.ListUploads(c.rec.uid, prefix, key_marker, id_marker, max, truncated);
    std::vector<std::string_view> texts = {prefix, key_marker};
    for (const auto& u : uploads) texts.push_back(u.key);
    if (auto bad = Unlistable(c, url, texts)) return *bad;
    Xml x("ListMultipartUploadsResult");
    x.Leaf("Bucket", c.bucket)
        .Leaf("KeyMarker", enc(key_marker))
        .Leaf("UploadIdMarker", id_marker)
        .Leaf("Prefix", enc(prefix));
    if (truncated && !uploads.empty()) {
      x.Leaf("NextKeyMarker", enc(uploads.back().key))
          .Leaf("NextUploadIdMarker", uploads.back().id);
    }
    x.Leaf("MaxUploads", max);
    if (url) x.Leaf("EncodingType", "url");
    x.Flag("IsTruncated", truncated);
    for (const auto& u : uploads) {
      x.Open("Upload").Leaf("Key", enc(u.key)).Leaf("UploadId", u.id);
      x.Open("Initiator")
          .Leaf("ID", c.who.user_id)
          .Leaf("DisplayName", c.who.username)
          .Close("Initiator");
      x.Open("Owner").Leaf("ID", c.who.user_id).Leaf("DisplayName", c.who.username).Close("Owner");
      x.Leaf("StorageClass", "STANDARD").Leaf("Initiated", IsoTime(u.initiated)).Close("Upload");
    }
    return XmlReply(200, x.Done());
  }

  Reply ListParts(Call& c) {
    Upload u;
    std::string id = c.Get("uploadId");
    if (!store.GetUpload(c.rec.uid, id, c.key, u)) {
      return c.Error("NoSuchUpload", "", {{"UploadId", id}});
    }
    std::optional<Reply> err;
    size_t max = PageLimit(c, "max-parts", err);
    if (err) return *err;
    int marker = 0;
    if (const std::string* m = c.Param("part-number-marker")) {
      if (m->empty() || m->size() > 5 || !std::all_of(m->begin(), m->end(), ::isdigit)) {
        return c.Error("InvalidArgument", "part-number-marker must be an integer");
      }
      marker = std::stoi(*m);
    }
    std::vector<const Part*> page;
    auto it = u.parts.upper_bound(marker);
    for (; it != u.parts.end() && page.size() < max; ++it) page.push_back(&it->second);
    bool truncated = it != u.parts.end();
    Xml x("ListPartsResult");
    x.Leaf("Bucket", c.bucket).Leaf("Key", c.key).Leaf("UploadId", id);
    x.Open("Initiator")
        .Leaf("ID", c.who.user_id)
        .Leaf("DisplayName", c.who.username)
        .Close("Initiator");
    x.Open("Owner").Leaf("ID", c.who.user_id).Leaf("DisplayName", c.who.username).Close("Owner");
    x.Leaf("StorageClass", "STANDARD").Leaf("PartNumberMarker", uint64_t(marker));
    if (truncated) x.Leaf("NextPartNumberMarker", uint64_t(page.back()->number));
    x.Leaf("MaxParts", max).Flag("IsTruncated", truncated);
    for (const Part* p : page) {
      x.Open("Part")
          .Leaf("PartNumber", uint64_t(p->number))
          .Leaf("LastModified", IsoTime(p->mtime))
          .Leaf("ETag", "\"" + p->etag + "\"")
          .Leaf("Size", p->size)
          .Close("Part");
    }
    return XmlReply(200, x.Done());
  }

  // ---- objects ------------------------------------------------------------------------------

  static void ObjectHeaders(const Version& v, Versioning mode, Reply& r) {
    auto& h = r.head.headers;
    h.emplace_back("ETag", "\"" + v.etag + "\"");
    h.emplace_back("Last-Modified", HttpDate(v.mtime));
    h.emplace_back("Accept-Ranges", "bytes");
    if (mode != Versioning::kOff || v.id != "null") h.emplace_back("x-amz-version-id", v.id);
    for (const auto& [k, val] : v.meta) h.emplace_back("x-amz-meta-" + k, val);
  }

  static Metadata MetaFrom(const Call& c) {
    Metadata meta;
    for (const auto& [k, v] : c.req.headers) {
      std::string name = ToLower(k);
      if (StartsWith(name, "x-amz-meta-")) meta.emplace_back(name.substr(11), v);
    }
    return meta;
  }

  Reply GetObject(Call& c) {
    Version v;
    std::string version_id = c.Get("versionId");
    Lookup found = store.Get(c.rec.uid, c.key, version_id, v);
    if (found == Lookup::kNoKey) return c.Error("NoSuchKey", "", {{"Key", c.key}});
    if (found == Lookup::kNoVersion) {
      return c.Error(version_id.empty() ? "NoSuchKey" : "NoSuchVersion", "",
                     {{"Key", c.key}, {"VersionId", version_id}});
    }
    if (found == Lookup::kDeleteMarker) {
      Reply r = version_id.empty()
                    ? c.Error("NoSuchKey", "", {{"Key", c.key}})
                    : c.Error("MethodNotAllowed", "",
                              {{"Method", c.req.method}, {"ResourceType", "DeleteMarker"}});
      r.head.headers.emplace_back("x-amz-delete-marker", "true");
      r.head.headers.emplace_back("x-amz-version-id", v.id);
      return r;
    }
    // Preconditions, in the order HTTP gives them.
    std::string if_match = c.Header("If-Match"), if_none = c.Header("If-None-Match");
    if (!if_match.empty()) {
      if (!EtagListMatches(if_match, v.etag))
        return c.Error("PreconditionFailed", "", {{"Condition", "If-Match"}});
    } else if (auto t = ParseHttpDate(c.Header("If-Unmodified-Since")); t && v.mtime > *t) {
      return c.Error("PreconditionFailed", "", {{"Condition", "If-Unmodified-Since"}});
    }
    bool not_modified = false;
    if (!if_none.empty()) {
      not_modified = EtagListMatches(if_none, v.etag);
    } else if (auto t = ParseHttpDate(c.Header("If-Modified-Since")); t && v.mtime <= *t) {
      not_modified = true;
    }
    if (not_modified) {
      Reply r = Empty(304);
      ObjectHeaders(v, c.mode, r);
      return r;
    }

    uint64_t offset = 0, length = v.size;
    int status = 200;
    std::string range = c.Header("Range");
    if (!range.empty() && StartsWith(range, "bytes=") && range.find(',') == std::string::npos) {
      std::string spec = range.substr(6);
      size_t dash = spec.find('-');
      std::string a = dash == std::string::npos ? "" : spec.substr(0, dash);
      std::string b = dash == std::string::npos ? "" : spec.substr(dash + 1);
      auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 19 && std::all_of(s.begin(), s.end(), ::isdigit);
      };
      bool valid = dash != std::string::npos && (digits(a) || a.empty()) &&
                   (digits(b) || b.empty()) && !(a.empty() && b.empty());
      if (valid) {
        uint64_t first = 0, last = v.size == 0 ? 0 : v.size - 1;
        bool satisfiable = true;
        if (a.empty()) {
          uint64_t n = std::stoull(b);
          satisfiable = n > 0 && v.size > 0;
          first = n >= v.size ? 0 : v.size - n;
        } else {
          first = std::stoull(a);
          if (!b.empty()) last = std::min<uint64_t>(std::stoull(b), last);
          satisfiable = first < v.size && (b.empty() || std::stoull(b) >= first);
        }
        if (!satisfiable) {
          Reply r =
              c.Error("InvalidRange", "",
                      {{"RangeRequested", range}, {"ActualObjectSize", std::to_string(v.size)}});
          r.head.headers.emplace_back("Content-Range", "bytes */" + std::to_string(v.size));
          return r;
        }
        offset = first;
        length = last - first + 1;
        status = 206;
      }
    }
    Reply r;
    r.head.status = status;
    r.head.content_type = v.content_type.empty() ? "binary/octet-stream" : v.content_type;
    ObjectHeaders(v, c.mode, r);
    if (status == 206) {
      r.head.headers.emplace_back("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                       std::to_string(offset + length - 1) + "/" +
                                                       std::to_string(v.size));
    }
    if (c.req.method == "HEAD") {
      r.streamed = length > 0;
      r.length = length;
      return r;
    }
    if (length > 0) {
      r.streamed = true;
      r.length = length;
      r.provide = MakeProvider(Slice(v.content, offset, length), c.cut_after);
    }
    if (c.replace) ReplaceObject(c, v);
    return r;
  }

  // Streams a content: each call reads up to 1 MiB at the offset and writes it out.
  static std::function<bool(uint64_t, uint64_t, const ChunkSink&)> MakeProvider(Content content,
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

  // The fault that replaces an object between two reads: a new version whose every byte differs.
  void ReplaceObject(const Call& c, const Version& v) {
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

  Reply PutObject(Call& c) {
    if (auto bad = Writable(c)) return *bad;
    Received got;
    if (auto bad = Receive(c, got)) return *bad;
    Version v;
    v.key = c.key;
    v.mtime = NowUnix();
    v.size = got.size;
    v.etag = EtagOf(got.md5);
    v.content_type = c.Header("Content-Type");
    v.meta = MetaFrom(c);
    v.content = {{got.file, 0, got.size}};
    std::string etag = v.etag;
    std::string id = store.Put(c.rec.uid, std::move(v), c.mode);
    Reply r = Empty(200);
    r.head.headers.emplace_back("ETag", "\"" + etag + "\"");
    if (c.mode != Versioning::kOff) r.head.headers.emplace_back("x-amz-version-id", id);
    return r;
  }

  // Resolves x-amz-copy-source ("/bucket/key" or "bucket/key", URL-encoded, with an optional
  // "?versionId=").
  std::optional<Reply> CopySource(Call& c, Version& out, std::string& source_bucket) {
    // The value arrives with its escapes decoded already (by the HTTP library).
    std::string path = c.Header("x-amz-copy-source");
    std::string version_id;
    if (size_t q = path.find("?versionId="); q != std::string::npos) {
      version_id = path.substr(q + 11);
      path = path.substr(0, q);
    }
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    size_t slash = path.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
      return c.Error("InvalidArgument",
                     "Copy Source must mention the source bucket and key: sourcebucket/sourcekey");
    }
    source_bucket = path.substr(0, slash);
    std::string key = path.substr(slash + 1);
    auto rec = api.FindBucket(c.project, c.region, source_bucket);
    if (!rec) return c.Error("NoSuchBucket", "", {{"BucketName", source_bucket}});
    Lookup found = store.Get(rec->uid, key, version_id, out);
    if (found == Lookup::kNoKey || (found == Lookup::kDeleteMarker && version_id.empty())) {
      return c.Error("NoSuchKey", "", {{"Key", key}});
    }
    if (found == Lookup::kNoVersion) {
      return c.Error(version_id.empty() ? "NoSuchKey" : "NoSuchVersion", "",
                     {{"Key", key}, {"VersionId", version_id}});
    }
    if (found == Lookup::kDeleteMarker) {
      return c.Error("InvalidRequest",
                     "The source of a copy request may not specifically refer to a delete marker "
                     "by version id.");
    }
    if (std::string m = c.Header("x-amz-copy-source-if-match");
        !m.empty() && !EtagListMatches(m, out.etag)) {
      return c.Error("PreconditionFailed", "", {{"Condition", "x-amz-copy-source-If-Match"}});
    }
    if (std::string m = c.Header("x-amz-copy-source-if-none-match");
        !m.empty() && EtagListMatches(m, out.etag)) {
      return c.Error("PreconditionFailed", "", {{"Condition", "x-amz-copy-source-If-None-Match"}});
    }
    return std::nullopt;
  }

  Reply CopyObject(Call& c) {
    if (auto bad = Writable(c)) return *bad;
    Version src;
    std::string src_bucket;
    if (auto bad = CopySource(c, src, src_bucket)) return *bad;
    std::string directive = c.Header("x-amz-metadata-directive");
    if (!directive.empty() && directive != "COPY" && directive != "REPLACE") {
      return c.Error("InvalidArgument", "Unknown metadata directive.");
    }
    bool replace_meta = directive == "REPLACE";
    if (src_bucket == c.bucket && src.key == c.key && !replace_meta &&
        c.Header("x-amz-copy-source").find("versionId=") == std::string::npos) {
      return c.Error(
          "InvalidRequest",
          "This copy request is illegal because it is trying to copy an object to itself "
          "without changing the object's metadata, storage class, website redirect "
          "location or encryption attributes.");
    }
    if (src.size > kMaxObjectSize) {
      return c.Error("InvalidRequest",
                     "The specified copy source is larger than the maximum "
                     "allowable size for a copy source: 5368709120");
    }
    if (c.error_in_200) return ErrorIn200(c);
    Version v = src;
    v.key = c.key;
    v.mtime = NowUnix();
    if (replace_meta) {
      v.content_type = c.Header("Content-Type");
      v.meta = MetaFrom(c);
    }
    std::string etag = v.etag;
    int64_t mtime = v.mtime;
    std::string id = store.Put(c.rec.uid, std::move(v), c.mode);
    Xml x("CopyObjectResult");
    x.Leaf("LastModified", IsoTime(mtime)).Leaf("ETag", "\"" + etag + "\"");
    Reply r = XmlReply(200, x.Done());
    if (c.mode != Versioning::kOff) r.head.headers.emplace_back("x-amz-version-id", id);
    if (src.id != "null") r.head.headers.emplace_back("x-amz-copy-source-version-id", src.id);
    return r;
  }

  // Real S3 sometimes answers a long-running copy or completion with 200 and an error body.
  Reply ErrorIn200(const Call& c) {
    return XmlReply(
        200, ErrorXml("InternalError", "We encountered an internal error. Please try again.", {},
                      c.resource, c.request_id));
  }

  Reply DeleteObject(Call& c) {
    Deleted d = store.Delete(c.rec.uid, c.key, c.Get("versionId"), c.mode);
    Reply r = Empty(204);
    if (d.found && (c.mode != Versioning::kOff || d.version_id != "null")) {
      r.head.headers.emplace_back("x-amz-version-id", d.version_id);
    }
    if (d.delete_marker) r.head.headers.emplace_back("x-amz-delete-marker", "true");
    AfterRemoval(c);
    return r;
  }

  Reply DeleteObjects(Call& c) {
    bool has_checksum = c.HasHeader("Content-MD5");
    for (const char* h : {"x-amz-checksum-crc32", "x-amz-checksum-crc32c", "x-amz-checksum-sha1",
                          "x-amz-checksum-sha256"}) {
      has_checksum = has_checksum || c.HasHeader(h);
    }
    if (!has_checksum) {
      return c.Error("InvalidRequest", "Missing required header for this request: Content-MD5");
    }
    std::string text;
    if (auto bad = ReadSmall(c, text)) return *bad;
    struct Check {
      const char* header;
      std::function<std::string(const std::string&)> digest;
    };
    const Check checks[] = {
        {"x-amz-checksum-crc32", [](const std::string& b) { return Be32(Crc(b, 0xEDB88320u)); }},
        {"x-amz-checksum-crc32c", [](const std::string& b) { return Be32(Crc(b, 0x82F63B78u)); }},
        {"x-amz-checksum-sha1", [](const std::string& b) { return DigestOf(EVP_sha1(), b); }},
        {"x-amz-checksum-sha256", [](const std::string& b) { return DigestOf(EVP_sha256(), b); }},
    };
    for (const auto& check : checks) {
      std::string h = c.Header(check.header);
      if (h.empty()) continue;
      std::string raw;
      if (!DecodeBase64(h, raw)) return c.Error("InvalidDigest");
      if (raw != check.digest(text)) return c.Error("BadDigest");
    }
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size(), kXmlParse)) return c.Error("MalformedXML");
    pugi::xml_node root = doc.child("Delete");
    if (!root) return c.Error("MalformedXML");
    bool quiet = XmlText(root, "Quiet") == "true";
    struct Item {
      std::string key, version;
    };
    std::vector<Item> items;
    for (pugi::xml_node o : root.children("Object")) {
      if (!o.child("Key")) return c.Error("MalformedXML");
      items.push_back({XmlText(o, "Key"), XmlText(o, "VersionId")});
    }
    if (items.empty() || items.size() > 1000) return c.Error("MalformedXML");
    Xml x("DeleteResult");
    for (const auto& it : items) {
      if (!c.refuse_key.empty() && it.key == c.refuse_key) {
        x.Open("Error").Leaf("Key", it.key);
        if (!it.version.empty()) x.Leaf("VersionId", it.version);
        x.Leaf("Code", "AccessDenied").Leaf("Message", "Access Denied").Close("Error");
        continue;
      }
      if (it.key.empty() || it.key.size() > 1024) {
        x.Open("Error").Leaf("Key", it.key);
        if (!it.version.empty()) x.Leaf("VersionId", it.version);
        x.Leaf("Code", it.key.empty() ? "InvalidArgument" : "KeyTooLongError")
            .Leaf("Message", it.key.empty() ? "The key must not be empty" : "Your key is too long")
            .Close("Error");
        continue;
      }
      Deleted d = store.Delete(c.rec.uid, it.key, it.version, c.mode);
      if (quiet) continue;
      x.Open("Deleted").Leaf("Key", it.key);
      if (!it.version.empty()) x.Leaf("VersionId", it.version);
      if (d.delete_marker) {
        x.Flag("DeleteMarker", true);
        if (it.version.empty()) x.Leaf("DeleteMarkerVersionId", d.version_id);
      }
      x.Close("Deleted");
    }
    AfterRemoval(c);
    return XmlReply(200, x.Done());
  }

  // ---- multipart ----------------------------------------------------------------------------

  Reply CreateUpload(Call& c) {
    if (auto bad = Writable(c)) return *bad;
    std::string id = store.CreateUpload(c.rec.uid, c.key, c.Header("Content-Type"), MetaFrom(c));
    Xml x("InitiateMultipartUploadResult");
    x.Leaf("Bucket", c.bucket).Leaf("Key", c.key).Leaf("UploadId", id);
    return XmlReply(200, x.Done());
  }

  Reply UploadPart(Call& c) {
    if (auto bad = Writable(c)) return *bad;
    std::string id = c.Get("uploadId"), num = c.Get("partNumber");
    if (num.empty() || num.size() > 5 || !std::all_of(num.begin(), num.end(), ::isdigit) ||
        std::stoi(num) < 1 || std::stoi(num) > kMaxParts) {
      return c.Error("InvalidArgument",
                     "Part number must be an integer between 1 and 10000, inclusive",
                     {{"ArgumentName", "partNumber"}, {"ArgumentValue", num}});
    }
    Upload u;
    if (!store.GetUpload(c.rec.uid, id, c.key, u))
      return c.Error("NoSuchUpload", "", {{"UploadId", id}});
    Part part;
    part.number = std::stoi(num);
    part.mtime = NowUnix();
    Reply r;
    if (c.op == "UploadPartCopy") {
      Version src;
      std::string src_bucket;
      if (auto bad = CopySource(c, src, src_bucket)) return *bad;
      uint64_t first = 0, length = src.size;
      if (std::string range = c.Header("x-amz-copy-source-range"); !range.empty()) {
        unsigned long long a = 0, b = 0;
        char extra = 0;
        if (std::sscanf(range.c_str(), "bytes=%llu-%llu%c", &a, &b, &extra) != 2 || a > b ||
            b >= src.size) {
          return c.Error("InvalidArgument",
                         "Range specified is not valid for source object of size: " +
                             std::to_string(src.size));
        }
        first = a;
        length = b - a + 1;
      }
      if (length > kMaxObjectSize) return c.Error("EntityTooLarge");
      part.content = Slice(src.content, first, length);
      part.size = length;
      part.md5 = Md5Of(part.content);
      part.etag = EtagOf(part.md5);
      Xml x("CopyPartResult");
      x.Leaf("LastModified", IsoTime(part.mtime)).Leaf("ETag", "\"" + part.etag + "\"");
      r = XmlReply(200, x.Done());
      if (src.id != "null") r.head.headers.emplace_back("x-amz-copy-source-version-id", src.id);
    } else {
      Received got;
      if (auto bad = Receive(c, got)) return *bad;
      part.size = got.size;
      part.md5 = got.md5;
      part.etag = EtagOf(got.md5);
      part.content = {{got.file, 0, got.size}};
      r = Empty(200);
      r.head.headers.emplace_back("ETag", "\"" + part.etag + "\"");
    }
    if (!store.PutPart(c.rec.uid, id, c.key, std::move(part))) {
      return c.Error("NoSuchUpload", "", {{"UploadId", id}});
    }
    return r;
  }

  Reply CompleteUpload(Call& c) {
    if (auto bad = Writable(c)) return *bad;
    std::string id = c.Get("uploadId");
    std::string text;
    if (auto bad = ReadSmall(c, text)) return *bad;
    Upload u;
    if (!store.GetUpload(c.rec.uid, id, c.key, u))
      return c.Error("NoSuchUpload", "", {{"UploadId", id}});
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size(), kXmlParse)) return c.Error("MalformedXML");
    pugi::xml_node root = doc.child("CompleteMultipartUpload");
    if (!root) return c.Error("MalformedXML");
    std::vector<std::pair<int, std::string>> listed;
    for (pugi::xml_node p : root.children("Part")) {
      std::string n = XmlText(p, "PartNumber");
      if (n.empty() || n.size() > 5 || !std::all_of(n.begin(), n.end(), ::isdigit)) {
        return c.Error("MalformedXML");
      }
      listed.emplace_back(std::stoi(n), Unquote(XmlText(p, "ETag")));
    }
    if (listed.empty()) {
      return c.Error("MalformedXML", "You must specify at least one part");
    }
    for (size_t i = 1; i < listed.size(); ++i) {
      if (listed[i].first <= listed[i - 1].first) return c.Error("InvalidPartOrder");
    }
    Content content;
    std::string md5s;
    uint64_t size = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
      const auto& [n, etag] = listed[i];
      auto it = u.parts.find(n);
      if (it == u.parts.end() || it->second.etag != etag) {
        return c.Error("InvalidPart", "",
                       {{"UploadId", id}, {"PartNumber", std::to_string(n)}, {"ETag", etag}});
      }
      const Part& p = it->second;
      if (i + 1 < listed.size() && p.size < min_part_size) {
        return c.Error("EntityTooSmall", "",
                       {{"ProposedSize", std::to_string(p.size)},
                        {"MinSizeAllowed", std::to_string(min_part_size)},
                        {"PartNumber", std::to_string(n)},
                        {"ETag", etag}});
      }
      content.insert(content.end(), p.content.begin(), p.content.end());
      md5s += p.md5;
      size += p.size;
    }
    if (c.error_in_200) return ErrorIn200(c);
    Version v;
    v.key = c.key;
    v.mtime = NowUnix();
    v.size = size;
    v.etag = Hex(DigestOf(EVP_md5(), md5s)) + "-" + std::to_string(listed.size());
    v.content_type = u.content_type;
    v.meta = u.meta;
    v.content = std::move(content);
    std::string etag = v.etag, version_id;
    if (!store.CompleteUpload(c.rec.uid, id, std::move(v), c.mode, version_id)) {
      return c.Error("NoSuchUpload", "", {{"UploadId", id}});
    }
    Xml x("CompleteMultipartUploadResult");
    x.Leaf("Location", "/" + c.bucket + "/" + c.key)
        .Leaf("Bucket", c.bucket)
        .Leaf("Key", c.key)
        .Leaf("ETag", "\"" + etag + "\"");
    Reply r = XmlReply(200, x.Done());
    if (c.mode != Versioning::kOff) r.head.headers.emplace_back("x-amz-version-id", version_id);
    return r;
  }

  // ---- request log --------------------------------------------------------------------------

  void Log(const Call& c, int status, const std::string& body) {
    json s3 = {{"operation", c.op}, {"bucket", c.bucket}, {"key", c.key}, {"status", status}};
    if (std::string r = c.Header("Range"); !r.empty()) s3["range"] = r;
    if (c.Has("versionId")) s3["versionId"] = c.Get("versionId");
    if (c.Has("uploadId")) s3["uploadId"] = c.Get("uploadId");
    if (c.Has("partNumber")) s3["partNumber"] = c.Get("partNumber");
    if (!c.akid.empty()) s3["accessKeyId"] = c.akid;
    json entry = {{"method", c.req.method},
                  {"host", c.req.host},
                  {"path", c.req.Path()},
                  {"rawPath", c.req.raw_path},
                  {"query", RedactPairs(c.req.query)},
                  {"headers", RedactHeaders(c.req.headers)},
                  {"body", body},
                  {"s3", s3}};
    control.Append(std::move(entry));
  }
};

Service::Service(Settings settings, Store& store, Api& api, IdentityProvider& idp, Control& control)
    : impl_(std::make_unique<Impl>(std::move(settings), store, api, idp, control)) {}

Service::~Service() = default;

bool Service::BucketHasContent(const std::string& uid) const {
  return impl_->store.HasContent(uid);
}

Reply Service::Handle(const HttpRequest& req, const std::string& region, BodySource& body) {
  Impl& s = *impl_;
  Call c(req, body, region);
  c.request_id = RandomUpperHex(8);
  c.resource = req.raw_path;
  auto finish = [&](Reply r) {
    r.head.headers.emplace_back("x-amz-request-id", c.request_id);
    return r;
  };
  // Query parameters: '+' stays a plus, as S3 reads it.
  if (!ParseForm(req.query, c.params, false)) {
    Reply r = c.Error("InvalidArgument", "The query holds a malformed escape.");
    s.Log(c, r.head.status, "");
    return finish(std::move(r));
  }
  // The S3 URL's own path comes first.
  std::vector<std::string> segs = req.segments;
  if (!s.settings.base_path.empty()) {
    auto base = Split(std::string_view(s.settings.base_path).substr(1), '/');
    if (segs.size() < base.size() || !std::equal(base.begin(), base.end(), segs.begin())) {
      Reply r = c.Error("NoSuchBucket", "This endpoint serves S3 below " + s.settings.base_path);
      s.Log(c, r.head.status, "");
      return finish(std::move(r));
    }
    segs.erase(segs.begin(), segs.begin() + long(base.size()));
  }
  if (segs.size() == 1 && segs[0] == "_exchangeToken") {
    c.op = "ExchangeToken";
    Reply r;
    r.head = s.Exchange(c);
    // The access token is a secret: the log keeps the project only.
    s.Log(c, r.head.status, json{{"token", kRedacted}, {"project", c.project}}.dump());
    return r;
  }
  if (!segs.empty()) c.bucket = segs[0];
  for (size_t i = 1; i < segs.size(); ++i) c.key += (i > 1 ? "/" : "") + segs[i];
  c.op = Impl::Operation(c);
  Reply r = s.Run(c);
  // A cut armed for an operation without object data cuts its answer instead.
  if (c.cut_after >= 0 && !TakesData(c.op) && !r.streamed && !r.head.body.empty()) {
    auto text = std::make_shared<std::string>(std::move(r.head.body));
    r.head.body.clear();
    r.streamed = true;
    r.length = text->size();
    int64_t cut = c.cut_after;
    r.provide = [text, cut](uint64_t offset, uint64_t length, const ChunkSink& out) {
      if (offset >= uint64_t(cut)) return false;
      length = std::min<uint64_t>({length, uint64_t(cut) - offset, text->size() - offset});
      return out(text->data() + offset, size_t(length));
    };
  }
  s.Log(c, r.head.status, "");
  return finish(std::move(r));
}

HttpResponse Service::HandleControl(const HttpRequest& req, const std::vector<std::string>& rest) {
  Impl& s = *impl_;
  std::string what = rest.empty() ? "" : rest[0];
  if (rest.size() == 1 && what == "settings") {
    if (req.method == "POST") {
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object())
        return ApiError(400, "BadRequest", "the settings must be a JSON object");
      for (const auto& [k, v] : body.items()) {
        if (k != "pageSize" && k != "minPartSize") {
          return ApiError(400, "BadRequest", "unknown setting " + k);
        }
        if (!v.is_null() && !v.is_number_integer()) {
          return ApiError(400, "BadRequest", k + " must be an integer or null");
        }
      }
      std::lock_guard lock(s.mu);
      if (body.contains("pageSize")) {
        const json& v = body["pageSize"];
        int64_t n = v.is_null() ? 1000 : v.get<int64_t>();
        if (n < 1 || n > 1000)
          return ApiError(400, "BadRequest", "pageSize must be from 1 to 1000");
        s.page_size = size_t(n);
      }
      if (body.contains("minPartSize")) {
        const json& v = body["minPartSize"];
        int64_t n = v.is_null() ? int64_t(s.settings.min_part_size) : v.get<int64_t>();
        if (n < 0) return ApiError(400, "BadRequest", "minPartSize must not be negative");
        s.min_part_size = uint64_t(n);
      }
    }
    if (req.method == "POST" || req.method == "GET") {
      std::lock_guard lock(s.mu);
      return JsonResponse(200, {{"pageSize", s.page_size}, {"minPartSize", s.min_part_size}});
    }
  }
  if (rest.size() == 1 && what == "faults") {
    if (req.method == "GET") {
      std::lock_guard lock(s.mu);
      json items = json::array();
      for (const auto& f : s.faults) items.push_back(f.Describe());
      return JsonResponse(200, {{"faults", items}});
    }
    if (req.method == "DELETE") {
      std::lock_guard lock(s.mu);
      s.faults.clear();
      return JsonResponse(200, json::object());
    }
    if (req.method == "POST") {
      json spec = json::parse(req.body, nullptr, false);
      if (!spec.is_object()) return ApiError(400, "BadRequest", "the fault must be a JSON object");
      static const std::set<std::string> known = {
          "operation",  "bucket",        "key",      "nth",     "count",
          "status",     "code",          "message",  "delayMs", "cutAfterBytes",
          "errorIn200", "replaceObject", "refuseKey"};
      for (const auto& [k, v] : spec.items()) {
        if (!known.contains(k)) return ApiError(400, "BadRequest", "unknown fault member " + k);
      }
      Fault f;
      int nth = 1;
      try {
        f.operation = spec.value("operation", "");
        f.bucket = spec.value("bucket", "");
        f.key = spec.value("key", "");
        nth = spec.value("nth", 1);
        f.remaining = spec.value("count", 1);
        f.status = spec.value("status", 0);
        f.code = spec.value("code", "");
        f.message = spec.value("message", "");
        f.delay_ms = spec.value("delayMs", 0);
        f.cut_after = spec.value("cutAfterBytes", int64_t(-1));
        f.error_in_200 = spec.value("errorIn200", false);
        f.replace = spec.value("replaceObject", false);
        f.refuse_key = spec.value("refuseKey", "");
      } catch (const json::exception& e) {
        return ApiError(400, "BadRequest", std::string("bad fault member: ") + e.what());
      }
      if (nth < 1) return ApiError(400, "BadRequest", "nth must be at least 1");
      if (f.remaining < 1) return ApiError(400, "BadRequest", "count must be at least 1");
      if (f.status != 0 && (f.status < 300 || f.status > 599)) {
        return ApiError(400, "BadRequest", "status must be an HTTP error status");
      }
      if (f.delay_ms < 0 || f.delay_ms > 600000) {
        return ApiError(400, "BadRequest", "delayMs must be between 0 and 600000");
      }
      if (spec.contains("cutAfterBytes") && f.cut_after < 0) {
        return ApiError(400, "BadRequest", "cutAfterBytes must not be negative");
      }
      if (f.error_in_200 && f.operation != "CopyObject" &&
          f.operation != "CompleteMultipartUpload") {
        return ApiError(400, "BadRequest",
                        "errorIn200 applies to CopyObject and CompleteMultipartUpload");
      }
      if (f.replace && f.operation != "GetObject") {
        return ApiError(400, "BadRequest", "replaceObject applies to GetObject");
      }
      if (!f.refuse_key.empty() && f.operation != "DeleteObjects") {
        return ApiError(400, "BadRequest", "refuseKey applies to DeleteObjects");
      }
      if (f.status == 0 && f.delay_ms == 0 && f.cut_after < 0 && !f.error_in_200 && !f.replace &&
          f.refuse_key.empty()) {
        return ApiError(400, "BadRequest",
                        "a fault needs status, delayMs, cutAfterBytes, errorIn200, replaceObject "
                        "or refuseKey");
      }
      f.skip = nth - 1;
      std::lock_guard lock(s.mu);
      f.id = s.next_fault++;
      uint64_t fid = f.id;
      s.faults.push_back(std::move(f));
      return JsonResponse(201, {{"id", fid}});
    }
  }
  return ApiError(404, "NotFound", "no such control endpoint: " + req.method + " " + req.Path());
}

}  // namespace talvo::emulator::s3
