// The object-storage side through real HTTP on a loopback socket: the token exchange, signature
// checks, versions, multipart uploads, pending bucket deletion, faults, settings and the log.
// Requests are signed here with the emulator's own signature code; an independent signer checks
// the same rules in the end-to-end tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "emulator/s3_sigv4.h"
#include "emulator/server.h"
#include "emulator/util.h"
#include "support/raw_connection.h"

namespace talvo::emulator::s3 {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

constexpr char kUser[] = "tester@talvo.test";
constexpr char kPassword[] = "test-password-1";
constexpr char kBuckets[] = "/storage/v1/projects/alpha-dev/regions/se-sto/buckets";

struct Keys {
  std::string akid, secret, token;
};

struct Answer {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  // The <Code> of an XML error body.
  std::string Code() const {
    size_t a = body.find("<Code>"), b = body.find("</Code>");
    return a == std::string::npos || b == std::string::npos ? "" : body.substr(a + 6, b - a - 6);
  }
};

// How a request is signed, and what is done to it afterwards.
struct Sign {
  const Keys* keys = nullptr;  // nullptr: the fixture's keys
  std::string region = "se-sto";
  int64_t time = 0;  // 0: now
  bool unsigned_payload = false;
  bool anonymous = false;
  std::string secret{};              // non-empty: sign with this secret instead
  bool drop_token = false;           // send no session token
  std::string body_after_signing{};  // non-empty: send this body instead of the signed one
  std::vector<std::pair<std::string, std::string>> unsigned_headers{};
};

std::string Md5Base64(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  return Base64(std::string(reinterpret_cast<char*>(md), len));
}

std::string Md5Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  return Hex(std::string(reinterpret_cast<char*>(md), len));
}

std::string AmzDate(int64_t t) {
  std::time_t tt = t;
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[20];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

class S3Test : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  void Start(Options o) {
    emu_.reset();
    o.user = kUser;
    o.password = kPassword;
    auto emu = Emulator::Start(o);
    ASSERT_TRUE(emu) << emu.error().Message();
    emu_ = std::move(*emu);
    base_ = o.s3_base_path;
    token_ = AccessToken();
    ASSERT_FALSE(token_.empty());
    keys_ = Exchange();
    ASSERT_FALSE(keys_.akid.empty());
  }

  std::string S3Host() const { return "s3.se-sto." + emu_->Domain(); }

  Answer Raw(const std::string& method, const std::string& host, const std::string& target,
             httplib::Headers headers = {}, const std::string& body = "") {
    httplib::Client cli("127.0.0.1", emu_->Port());
    cli.set_url_encode(false);
    cli.set_read_timeout(20, 0);
    httplib::Request req;
    req.method = method;
    req.path = target;
    req.headers = std::move(headers);
    req.headers.emplace("Host", host);
    req.body = body;
    if (!body.empty() && !req.has_header("Content-Type")) {
      req.headers.emplace("Content-Type", "application/octet-stream");
    }
    auto res = cli.send(req);
    Answer a;
    if (!res) return a;
    a.status = res->status;
    a.body = res->body;
    a.headers = res->headers;
    return a;
  }

  std::string AccessToken() {
    Answer a = Raw("POST", "authn." + emu_->Domain(),
                   "/realms/talvo-customer/protocol/openid-connect/token",
                   {{"Content-Type", "application/x-www-form-urlencoded"}},
                   "grant_type=password&client_id=talvo-cli&username=" + UrlEncode(kUser) +
                       "&password=" + kPassword);
    json doc = json::parse(a.body, nullptr, false);
    return doc.is_object() ? doc.value("access_token", "") : "";
  }

  Answer Api(const std::string& method, const std::string& path, const json& body = nullptr) {
    httplib::Headers h = {{"Authorization", "Bearer " + token_}};
    if (!body.is_null()) h.emplace("Content-Type", "application/json");
    return Raw(method, "api." + emu_->Domain(), path, h, body.is_null() ? "" : body.dump());
  }

  void CreateBucket(const std::string& name, const std::string& mode = "") {
    json spec = json::object();
    if (!mode.empty()) spec["objectRetentionMode"] = mode;
    Answer a = Api("POST", kBuckets,
                   {{"apiVersion", "storage/v1"},
                    {"kind", "Bucket"},
                    {"metadata", {{"id", name}, {"project", "alpha-dev"}, {"region", "se-sto"}}},
                    {"spec", spec}});
    ASSERT_EQ(a.status, 201) << a.body;
  }

  Answer ExchangeRaw(const json& body, const std::string& path = "/_exchangeToken") {
    return Raw("POST", S3Host(), path, {{"Content-Type", "application/json"}}, body.dump());
  }

  Keys Exchange(json extra = json::object()) {
    json body = {{"token", token_}, {"project", "alpha-dev"}};
    body.update(extra);
    Answer a = ExchangeRaw(body, base_ + "/_exchangeToken");
    EXPECT_EQ(a.status, 200) << a.body;
    json doc = json::parse(a.body, nullptr, false);
    if (!doc.is_object()) return {};
    return {doc.value("accessKeyId", ""), doc.value("secretAccessKey", ""),
            doc.value("sessionToken", "")};
  }

  // A signed S3 request; target is the path with an optional query.
  Answer S3(const std::string& method, const std::string& target, const std::string& body = "",
            httplib::Headers headers = {}, const Sign& sign = {}) {
    const Keys& k = sign.keys ? *sign.keys : keys_;
    int64_t now = sign.time ? sign.time : NowUnix();
    std::string host = S3Host();
    size_t q = target.find('?');
    std::string path = target.substr(0, q),
                query = q == std::string::npos ? "" : target.substr(q + 1);
    std::string hash = sign.unsigned_payload ? sigv4::kUnsignedPayload : Hex(Sha256(body));
    headers.emplace("x-amz-date", AmzDate(now));
    headers.emplace("x-amz-content-sha256", hash);
    if (!sign.drop_token) headers.emplace("x-amz-security-token", k.token);
    if (!body.empty()) headers.emplace("Content-Length", std::to_string(body.size()));
    sigv4::Headers all = {{"Host", host}};
    std::vector<std::string> names = {"host"};
    for (const auto& [name, value] : headers) {
      all.emplace_back(name, value);
      names.push_back(ToLower(name));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    sigv4::Credential cred;
    cred.access_key_id = k.akid;
    cred.date = AmzDate(now).substr(0, 8);
    cred.region = sign.region;
    cred.service = "s3";
    cred.terminator = "aws4_request";
    cred.amz_date = AmzDate(now);
    cred.signed_headers = names;
    cred.payload_hash = hash;
    std::string sts =
        sigv4::StringToSign(sigv4::CanonicalRequest({method, path, query, all}, cred), cred);
    std::string sig = sigv4::Sign(sigv4::SigningKey(sign.secret.empty() ? k.secret : sign.secret,
                                                    cred.date, sign.region, "s3"),
                                  sts);
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ";") + n;
    if (!sign.anonymous) {
      headers.emplace("Authorization", std::string(sigv4::kAlgorithm) + " Credential=" + k.akid +
                                           "/" + cred.date + "/" + sign.region +
                                           "/s3/aws4_request, SignedHeaders=" + list +
                                           ", Signature=" + sig);
    }
    for (const auto& h : sign.unsigned_headers) headers.emplace(h.first, h.second);
    headers.erase("Content-Length");
    return Raw(method, host, target, headers,
               sign.body_after_signing.empty() ? body : sign.body_after_signing);
  }

  // A presigned URL target for GET of path, valid `expires` seconds from `time`.
  std::string Presign(const std::string& path, int64_t expires, int64_t time = 0) {
    int64_t now = time ? time : NowUnix();
    std::string date = AmzDate(now);
    std::string query =
        "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=" +
        UrlEncode(keys_.akid + "/" + date.substr(0, 8) + "/se-sto/s3/aws4_request") +
        "&X-Amz-Date=" + date + "&X-Amz-Expires=" + std::to_string(expires) +
        "&X-Amz-Security-Token=" + UrlEncode(keys_.token) + "&X-Amz-SignedHeaders=host";
    sigv4::Credential cred;
    EXPECT_EQ(sigv4::ParsePresigned(query + "&X-Amz-Signature=" + std::string(64, '0'), cred),
              std::nullopt);
    std::string sts = sigv4::StringToSign(
        sigv4::CanonicalRequest({"GET", path, query, {{"Host", S3Host()}}}, cred), cred);
    return path + "?" + query + "&X-Amz-Signature=" +
           sigv4::Sign(sigv4::SigningKey(keys_.secret, cred.date, "se-sto", "s3"), sts);
  }

  Answer Control(const std::string& method, const std::string& path, const json& body = nullptr) {
    return Raw(method, "api." + emu_->Domain(), path,
               body.is_null() ? httplib::Headers{}
                              : httplib::Headers{{"Content-Type", "application/json"}},
               body.is_null() ? "" : body.dump());
  }

  std::unique_ptr<Emulator> emu_;
  std::string base_;  // the S3 URL's own path
  std::string token_;
  Keys keys_;
};

TEST_F(S3Test, ExchangeChecksTokenAndProject) {
  Answer ok = ExchangeRaw({{"token", token_}, {"project", "alpha-dev"}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  json doc = json::parse(ok.body);
  EXPECT_TRUE(IsRfc3339(doc["expirationTimestamp"].get<std::string>()));
  EXPECT_EQ(doc["accessKeyId"].get<std::string>().size(), 20u);
  EXPECT_FALSE(doc["secretAccessKey"].get<std::string>().empty());
  EXPECT_FALSE(doc["sessionToken"].get<std::string>().empty());
  struct Case {
    const char* name;
    json body;
    int status;
  };
  const Case cases[] = {
      {"not a token", {{"token", "abc"}, {"project", "alpha-dev"}}, 401},
      {"project the user cannot see", {{"token", token_}, {"project", "hidden-main"}}, 403},
      {"unknown project", {{"token", token_}, {"project", "nope"}}, 403},
      {"no project", {{"token", token_}}, 400},
      {"zero duration", {{"token", token_}, {"project", "alpha-dev"}, {"durationSeconds", 0}}, 400},
  };
  for (const auto& c : cases) EXPECT_EQ(ExchangeRaw(c.body).status, c.status) << c.name;
  EXPECT_EQ(Raw("GET", S3Host(), "/_exchangeToken").status, 405);
  // A body nesting deeper than any real document is refused with the limit named.
  Answer deep = Raw("POST", S3Host(), "/_exchangeToken", {{"Content-Type", "application/json"}},
                    R"({"token":)" + std::string(20000, '[') + std::string(20000, ']') + "}");
  EXPECT_EQ(deep.status, 400);
  EXPECT_THAT(deep.body, HasSubstr("JSON nests deeper than 512 levels"));
  // An ID token is not an access token.
  Answer idt =
      Raw("POST", "authn." + emu_->Domain(), "/realms/talvo-customer/protocol/openid-connect/token",
          {{"Content-Type", "application/x-www-form-urlencoded"}},
          "grant_type=password&client_id=talvo-cli&scope=openid&username=" + UrlEncode(kUser) +
              "&password=" + kPassword);
  std::string id_token = json::parse(idt.body).value("id_token", "");
  EXPECT_EQ(ExchangeRaw({{"token", id_token}, {"project", "alpha-dev"}}).status, 401);
}

TEST_F(S3Test, RoundTripAndSignatureRefusals) {
  CreateBucket("data");
  const std::string body = "hello object storage";
  Answer put = S3("PUT", "/data/dir/a%20b.txt", body, {{"Content-Type", "text/plain"}});
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.Header("ETag"), "\"" + Md5Hex(body) + "\"");
  Answer get = S3("GET", "/data/dir/a%20b.txt");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, body);
  EXPECT_EQ(get.Header("Content-Type"), "text/plain");

  Keys unknown = keys_;
  unknown.akid = "TVTK0000000000000000";
  struct Case {
    const char* name;
    Sign sign;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"wrong secret", {.secret = "not-the-secret"}, 403, "SignatureDoesNotMatch"},
      {"unknown key", {.keys = &unknown}, 403, "InvalidAccessKeyId"},
      {"no session token", {.drop_token = true}, 400, "InvalidToken"},
      {"other region", {.region = "us-east-1"}, 400, "AuthorizationHeaderMalformed"},
      {"twenty minutes slow", {.time = NowUnix() - 1200}, 403, "RequestTimeTooSkewed"},
      {"anonymous", {.anonymous = true}, 403, "AccessDenied"},
      {"unsigned amz header",
       {.unsigned_headers = {{"x-amz-meta-sneaky", "1"}}},
       403,
       "AccessDenied"},
  };
  for (const auto& c : cases) {
    Answer a = S3("GET", "/data/dir/a%20b.txt", "", {}, c.sign);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_EQ(a.Code(), c.code) << c.name;
  }
  // The mismatch answer shows what was signed, so a client can find its mistake.
  Answer mismatch = S3("GET", "/data/x", "", {}, {.secret = "bad"});
  EXPECT_NE(mismatch.body.find("<CanonicalRequest>GET\n/data/x\n"), std::string::npos)
      << mismatch.body;

  // A changed body byte under a signed payload hash stores nothing.
  Answer tampered = S3("PUT", "/data/t.txt", "original", {}, {.body_after_signing = "originaL"});
  EXPECT_EQ(tampered.status, 400);
  EXPECT_EQ(tampered.Code(), "XAmzContentSHA256Mismatch");
  EXPECT_EQ(S3("HEAD", "/data/t.txt").status, 404);
  // UNSIGNED-PAYLOAD is accepted; a wrong Content-MD5 is not.
  EXPECT_EQ(S3("PUT", "/data/u.txt", "free", {}, {.unsigned_payload = true}).status, 200);
  Answer bad_md5 = S3("PUT", "/data/m.txt", "abc", {{"Content-MD5", Md5Base64("abd")}});
  EXPECT_EQ(bad_md5.Code(), "BadDigest");
  EXPECT_EQ(S3("PUT", "/data/m.txt", "abc", {{"Content-MD5", Md5Base64("abc")}}).status, 200);

  // Presigned URLs: valid, expired, tampered.
  EXPECT_EQ(Raw("GET", S3Host(), Presign("/data/dir/a%20b.txt", 60)).body, body);
  Answer expired = Raw("GET", S3Host(), Presign("/data/dir/a%20b.txt", 60, NowUnix() - 120));
  EXPECT_EQ(expired.status, 403);
  EXPECT_NE(expired.body.find("Request has expired"), std::string::npos);
  EXPECT_EQ(Raw("GET", S3Host(), Presign("/data/m.txt", 60).replace(0, 7, "/data/u")).Code(),
            "SignatureDoesNotMatch");
}

TEST_F(S3Test, ExpiredKeysAreRefused) {
  CreateBucket("data");
  Keys brief = Exchange({{"durationSeconds", 1}});
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  Answer a = S3("GET", "/data?list-type=2", "", {}, {.keys = &brief});
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_EQ(a.Code(), "ExpiredToken");
  EXPECT_EQ(S3("GET", "/data?list-type=2").status, 200);
}

TEST_F(S3Test, BasePathCarriesExchangeAndObjects) {
  Options o;
  o.s3_base_path = "/base";
  Start(o);  // the fixture exchanged at /_exchangeToken: the exchange is open there too
  EXPECT_EQ(
      ExchangeRaw({{"token", token_}, {"project", "alpha-dev"}}, "/base/_exchangeToken").status,
      200);
  CreateBucket("data");
  EXPECT_EQ(S3("PUT", "/base/data/k", "v").status, 200);
  EXPECT_EQ(S3("GET", "/base/data/k").body, "v");
  EXPECT_EQ(S3("GET", "/data/k").status, 404);
}

TEST_F(S3Test, ListingsPageByKeyAndHonourThePageSize) {
  CreateBucket("data");
  for (const char* k : {"a", "b", "c", "d", "e", "dir/x", "dir/y"}) {
    ASSERT_EQ(S3("PUT", std::string("/data/") + k, k).status, 200);
  }
  ASSERT_EQ(Control("POST", "/_emulator/s3/settings", {{"pageSize", 2}}).status, 200);
  Answer p1 = S3("GET", "/data?list-type=2&max-keys=1000");
  EXPECT_NE(p1.body.find("<KeyCount>2</KeyCount>"), std::string::npos) << p1.body;
  EXPECT_NE(p1.body.find("<IsTruncated>true</IsTruncated>"), std::string::npos);
  size_t t = p1.body.find("<NextContinuationToken>");
  ASSERT_NE(t, std::string::npos);
  std::string token = p1.body.substr(t + 23, p1.body.find('<', t + 23) - t - 23);
  // Deleting what the first page showed skips nothing on the next one.
  EXPECT_EQ(S3("DELETE", "/data/a").status, 204);
  EXPECT_EQ(S3("DELETE", "/data/b").status, 204);
  Answer p2 = S3("GET", "/data?list-type=2&continuation-token=" + UrlEncode(token));
  EXPECT_NE(p2.body.find("<Key>c</Key><LastModified>"), std::string::npos) << p2.body;
  EXPECT_NE(p2.body.find("<Key>d</Key>"), std::string::npos);
  ASSERT_EQ(Control("POST", "/_emulator/s3/settings", {{"pageSize", nullptr}}).status, 200);
  Answer folded = S3("GET", "/data?list-type=2&delimiter=%2F&encoding-type=url");
  EXPECT_NE(folded.body.find("<CommonPrefixes><Prefix>dir/</Prefix></CommonPrefixes>"),
            std::string::npos)
      << folded.body;
  EXPECT_EQ(Control("POST", "/_emulator/s3/settings", {{"pageSize", 0}}).status, 400);
}

// Keys XML changes or cannot carry: a listing that holds one needs encoding-type=url, a carriage
// return goes out as a reference, and request bodies are read with their text as it stands.
TEST_F(S3Test, OddKeysNeedUrlEncodingAndAreReadExactly) {
  CreateBucket("odd", "Versioned");
  for (const char* k : {"%20%20%20", "a%0Db", "z%01"}) {
    ASSERT_EQ(S3("PUT", std::string("/odd/") + k, "x").status, 200);
  }
  ASSERT_EQ(S3("POST", "/odd/z%01?uploads").status, 200);
  for (const char* listing : {"list-type=2", "versions", "uploads"}) {
    SCOPED_TRACE(listing);
    Answer plain = S3("GET", std::string("/odd?") + listing);
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.Code(), "InvalidArgument");
    EXPECT_THAT(plain.body, HasSubstr("encoding-type=url"));
    Answer encoded = S3("GET", std::string("/odd?") + listing + "&encoding-type=url");
    ASSERT_EQ(encoded.status, 200) << encoded.body;
    EXPECT_THAT(encoded.body, HasSubstr("<Key>z%01</Key>"));
  }
  // Without the key XML cannot carry, a plain listing writes the carriage return as a reference.
  Answer carried = S3("GET", "/odd?list-type=2&prefix=a");
  ASSERT_EQ(carried.status, 200) << carried.body;
  EXPECT_THAT(carried.body, HasSubstr("<Key>a&#13;b</Key>"));

  std::string xml =
      "<Delete><Quiet>true</Quiet><Object><Key>   </Key></Object>"
      "<Object><Key>a&#13;b</Key></Object></Delete>";
  Answer deleted = S3("POST", "/odd?delete", xml, {{"Content-MD5", Md5Base64(xml)}});
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_THAT(deleted.body, ::testing::Not(HasSubstr("<Error>")));
  EXPECT_EQ(S3("GET", "/odd/%20%20%20").status, 404);
  EXPECT_EQ(S3("GET", "/odd/a%0Db").status, 404);
}

TEST_F(S3Test, VersionedBucketKeepsVersionsAndMarkers) {
  CreateBucket("ver", "Versioned");
  Answer v1 = S3("PUT", "/ver/k", "one");
  Answer v2 = S3("PUT", "/ver/k", "two");
  std::string id1 = v1.Header("x-amz-version-id"), id2 = v2.Header("x-amz-version-id");
  ASSERT_FALSE(id1.empty());
  ASSERT_NE(id1, id2);
  EXPECT_NE(S3("GET", "/ver?versioning").body.find("<Status>Enabled</Status>"), std::string::npos);
  Answer del = S3("DELETE", "/ver/k");
  EXPECT_EQ(del.status, 204);
  EXPECT_EQ(del.Header("x-amz-delete-marker"), "true");
  Answer gone = S3("GET", "/ver/k");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.Header("x-amz-delete-marker"), "true");
  EXPECT_EQ(S3("GET", "/ver/k?versionId=" + id1).body, "one");
  Answer versions = S3("GET", "/ver?versions");
  EXPECT_NE(versions.body.find("<DeleteMarker><Key>k</Key>"), std::string::npos) << versions.body;
  EXPECT_NE(versions.body.find("<VersionId>" + id1 + "</VersionId><IsLatest>false</IsLatest>"),
            std::string::npos);
  // A copy from an old version, with an encoded source.
  Answer copy = S3("PUT", "/ver/copy%2Bof", "", {{"x-amz-copy-source", "/ver/k?versionId=" + id1}});
  EXPECT_EQ(copy.status, 200) << copy.body;
  EXPECT_EQ(copy.Header("x-amz-copy-source-version-id"), id1);
  EXPECT_EQ(S3("GET", "/ver/copy+of").body, "one");
  // Plain buckets answer without versions.
  CreateBucket("plain");
  Answer plain = S3("PUT", "/plain/k", "x");
  EXPECT_EQ(plain.Header("x-amz-version-id"), "");
  EXPECT_EQ(S3("GET", "/plain?versioning").body.find("<Status>"), std::string::npos);
}

TEST_F(S3Test, MultipartChecksPartsAndBuildsTheEtag) {
  CreateBucket("data");
  Answer init = S3("POST", "/data/big?uploads");
  ASSERT_EQ(init.status, 200);
  size_t at = init.body.find("<UploadId>");
  std::string id = init.body.substr(at + 10, init.body.find('<', at + 10) - at - 10);
  std::string a(5 << 20, 'a'), b = "tail";
  Answer pa = S3("PUT", "/data/big?partNumber=1&uploadId=" + id, a, {}, {.unsigned_payload = true});
  Answer pb = S3("PUT", "/data/big?partNumber=2&uploadId=" + id, b);
  ASSERT_EQ(pa.status, 200);
  ASSERT_EQ(pb.status, 200);
  std::string object = "big";
  auto complete = [&](std::vector<std::pair<int, std::string>> parts) {
    std::string xml = "<CompleteMultipartUpload>";
    for (const auto& [n, e] : parts) {
      xml +=
          "<Part><PartNumber>" + std::to_string(n) + "</PartNumber><ETag>" + e + "</ETag></Part>";
    }
    return S3("POST", "/data/" + object + "?uploadId=" + id, xml + "</CompleteMultipartUpload>");
  };
  std::string ea = pa.Header("ETag"), eb = pb.Header("ETag");
  EXPECT_EQ(complete({{2, eb}, {1, ea}}).Code(), "InvalidPartOrder");
  EXPECT_EQ(complete({{1, ea}, {2, "\"0000\""}}).Code(), "InvalidPart");
  EXPECT_EQ(complete({{1, ea}, {3, eb}}).Code(), "InvalidPart");
  EXPECT_EQ(complete({{2, eb}, {2, eb}}).Code(), "InvalidPartOrder");
  Answer parts = S3("GET", "/data/big?uploadId=" + id);
  EXPECT_NE(parts.body.find("<PartNumber>2</PartNumber>"), std::string::npos);
  EXPECT_NE(S3("GET", "/data?uploads").body.find("<UploadId>" + id + "</UploadId>"),
            std::string::npos);
  Answer done = complete({{1, ea}, {2, eb}});
  ASSERT_EQ(done.status, 200) << done.body;
  std::string raw;
  for (const std::string& e : {ea, eb}) {
    for (size_t i = 1; i + 2 < e.size(); i += 2)
      raw += char(std::stoi(e.substr(i, 2), nullptr, 16));
  }
  EXPECT_NE(done.body.find("<ETag>&quot;" + Md5Hex(raw) + "-2&quot;</ETag>"), std::string::npos)
      << done.body;
  // A range across the part boundary.
  Answer range =
      S3("GET", "/data/big", "",
         {{"Range", "bytes=" + std::to_string(a.size() - 2) + "-" + std::to_string(a.size() + 1)}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "aata");
  EXPECT_EQ(S3("GET", "/data/big", "", {{"Range", "bytes=99999999-"}}).Code(), "InvalidRange");
  EXPECT_EQ(S3("GET", "/data/big?uploadId=" + id).Code(), "NoSuchUpload");

  // Parts smaller than the minimum, except the last, are refused.
  object = "small";
  Answer init2 = S3("POST", "/data/small?uploads");
  at = init2.body.find("<UploadId>");
  id = init2.body.substr(at + 10, init2.body.find('<', at + 10) - at - 10);
  Answer s1 = S3("PUT", "/data/small?partNumber=1&uploadId=" + id, "x");
  Answer s2 = S3("PUT", "/data/small?partNumber=2&uploadId=" + id, "y");
  EXPECT_EQ(complete({{1, s1.Header("ETag")}, {2, s2.Header("ETag")}}).Code(), "EntityTooSmall");
  EXPECT_EQ(S3("DELETE", "/data/small?uploadId=" + id).status, 204);
  EXPECT_EQ(S3("DELETE", "/data/small?uploadId=" + id).Code(), "NoSuchUpload");
}

TEST_F(S3Test, DeleteObjectsNeedsADigestAndAList) {
  CreateBucket("data");
  S3("PUT", "/data/a", "1");
  S3("PUT", "/data/b", "2");
  std::string xml =
      "<Delete><Object><Key>a</Key></Object><Object><Key>b</Key></Object><Object><Key>missing</Key>"
      "</Object></Delete>";
  EXPECT_EQ(S3("POST", "/data?delete", xml).Code(), "InvalidRequest");
  EXPECT_EQ(S3("POST", "/data?delete", xml, {{"Content-MD5", Md5Base64(xml + " ")}}).Code(),
            "BadDigest");
  std::string empty = "<Delete><Quiet>true</Quiet></Delete>";
  EXPECT_EQ(S3("POST", "/data?delete", empty, {{"Content-MD5", Md5Base64(empty)}}).Code(),
            "MalformedXML");
  Answer ok = S3("POST", "/data?delete", xml, {{"Content-MD5", Md5Base64(xml)}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_NE(ok.body.find("<Deleted><Key>missing</Key></Deleted>"), std::string::npos) << ok.body;
  EXPECT_EQ(S3("GET", "/data/a").Code(), "NoSuchKey");
  std::string quiet = "<Delete><Quiet>true</Quiet><Object><Key>b</Key></Object></Delete>";
  Answer q = S3("POST", "/data?delete", quiet, {{"Content-MD5", Md5Base64(quiet)}});
  EXPECT_EQ(q.body.find("<Deleted>"), std::string::npos) << q.body;
}

TEST_F(S3Test, BucketDeletedWhileNotEmptyStaysPendingUntilEmptied) {
  CreateBucket("keep", "Versioned");
  ASSERT_EQ(S3("PUT", "/keep/k", "v").status, 200);
  std::string path = std::string(kBuckets) + "/keep";
  Answer del = Api("DELETE", path);
  ASSERT_EQ(del.status, 200);
  EXPECT_EQ(json::parse(del.body)["status"]["state"], "Deleting");
  EXPECT_EQ(Api("GET", path).status, 200);
  EXPECT_EQ(Api("PATCH", path,
                {{"apiVersion", "storage/v1"},
                 {"kind", "Bucket"},
                 {"metadata", {{"id", "keep"}, {"project", "alpha-dev"}, {"region", "se-sto"}}},
                 {"spec", json::object()}})
                .status,
            409);
  EXPECT_EQ(S3("PUT", "/keep/new", "v").Code(), "AccessDenied");
  // A delete marker is content too: only removing every version empties the bucket.
  Answer marker = S3("DELETE", "/keep/k");
  EXPECT_EQ(Api("GET", path).status, 200);
  Answer versions = S3("GET", "/keep?versions");
  for (size_t at = versions.body.find("<VersionId>"); at != std::string::npos;
       at = versions.body.find("<VersionId>", at + 1)) {
    std::string id = versions.body.substr(at + 11, versions.body.find('<', at + 11) - at - 11);
    EXPECT_EQ(S3("DELETE", "/keep/k?versionId=" + id).status, 204);
  }
  EXPECT_EQ(Api("GET", path).status, 404);
  EXPECT_EQ(S3("GET", "/keep?list-type=2").Code(), "NoSuchBucket");
  // An empty bucket goes at once.
  CreateBucket("empty");
  EXPECT_EQ(Api("DELETE", std::string(kBuckets) + "/empty").status, 200);
  EXPECT_EQ(Api("GET", std::string(kBuckets) + "/empty").status, 404);
}

TEST_F(S3Test, FaultsAndRequestLog) {
  CreateBucket("data");
  std::string big(300000, 'z');
  ASSERT_EQ(S3("PUT", "/data/big", big).status, 200);
  // The second PutObject fails, the first and third pass.
  ASSERT_EQ(Control("POST", "/_emulator/s3/faults",
                    {{"operation", "PutObject"}, {"nth", 2}, {"status", 503}})
                .status,
            201);
  EXPECT_EQ(S3("PUT", "/data/f1", "1").status, 200);
  Answer failed = S3("PUT", "/data/f2", "2");
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.Code(), "SlowDown");
  EXPECT_EQ(S3("PUT", "/data/f3", "3").status, 200);
  // A download cut short: the connection closes before the announced length.
  Control("POST", "/_emulator/s3/faults", {{"operation", "GetObject"}, {"cutAfterBytes", 1000}});
  Answer cut = S3("GET", "/data/big");
  EXPECT_NE(cut.body.size(), big.size());
  // An upload cut short leaves nothing behind.
  Control("POST", "/_emulator/s3/faults", {{"operation", "PutObject"}, {"cutAfterBytes", 100}});
  EXPECT_EQ(S3("PUT", "/data/partial", big).status, 0);
  EXPECT_EQ(S3("HEAD", "/data/partial").status, 404);
  // A copy answered 200 with an error inside, and nothing copied.
  Control("POST", "/_emulator/s3/faults", {{"operation", "CopyObject"}, {"errorIn200", true}});
  Answer copy = S3("PUT", "/data/copy", "", {{"x-amz-copy-source", "data/f1"}});
  EXPECT_EQ(copy.status, 200);
  EXPECT_EQ(copy.Code(), "InternalError");
  EXPECT_EQ(S3("HEAD", "/data/copy").status, 404);
  // The object changes between two ranged reads; If-Match notices.
  Control("POST", "/_emulator/s3/faults",
          {{"operation", "GetObject"}, {"key", "big"}, {"replaceObject", true}});
  Answer first = S3("GET", "/data/big", "", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(first.body, std::string(10, 'z'));
  std::string etag = first.Header("ETag");
  Answer second = S3("GET", "/data/big", "", {{"Range", "bytes=10-19"}, {"If-Match", etag}});
  EXPECT_EQ(second.status, 412);
  EXPECT_NE(S3("GET", "/data/big").body, big);
  EXPECT_EQ(
      Control("POST", "/_emulator/s3/faults", {{"operation", "ListBuckets"}, {"errorIn200", true}})
          .status,
      400);

  // The generic faults reach the S3 host too.
  ASSERT_EQ(
      Control("POST", "/_emulator/faults", {{"pathPrefix", "/data/f1"}, {"status", 502}}).status,
      201);
  EXPECT_EQ(S3("GET", "/data/f1").status, 502);
  EXPECT_EQ(S3("GET", "/data/f1").status, 200);

  // The log names operations, keys, ranges and statuses, and keeps no secret.
  Answer log = Control("GET", "/_emulator/requests");
  json entries = json::parse(log.body)["requests"];
  bool saw_range = false, saw_failed_put = false, saw_exchange = false;
  for (const auto& e : entries) {
    if (!e.contains("s3")) continue;
    const json& s3 = e["s3"];
    saw_range =
        saw_range || (s3["operation"] == "GetObject" && s3.value("range", "") == "bytes=0-9");
    saw_failed_put = saw_failed_put || (s3["key"] == "f2" && s3["status"] == 503);
    saw_exchange = saw_exchange || s3["operation"] == "ExchangeToken";
  }
  EXPECT_TRUE(saw_range);
  EXPECT_TRUE(saw_failed_put);
  EXPECT_TRUE(saw_exchange);
  EXPECT_EQ(log.body.find(keys_.token), std::string::npos);
  EXPECT_EQ(log.body.find(keys_.secret), std::string::npos);
  EXPECT_EQ(log.body.find(token_), std::string::npos);
  EXPECT_EQ(log.body.find("Signature="), std::string::npos);
}

TEST_F(S3Test, ParallelUploadsAndDownloads) {
  CreateBucket("data");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      std::string body(200000 + i, char('a' + i));
      std::string key = "/data/p" + std::to_string(i);
      if (S3("PUT", key, body, {}, {.unsigned_payload = true}).status == 200 &&
          S3("GET", key).body == body) {
        ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 8);
}

// A client that stops reading a download for a while (a paused process, a slow disk) still gets
// the whole object: the emulator waits minutes for it to read on, not seconds.
TEST_F(S3Test, AReaderThatPausesGetsTheWholeObject) {
  CreateBucket("data");
  // Far more than the sockets' buffers hold, so that the emulator has to wait for the reader.
  std::string body(16u << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 23);
  ASSERT_EQ(S3("PUT", "/data/big", body, {}, {.unsigned_payload = true}).status, 200);

  testing::RawConnection conn(emu_->Port(), /*receive_buffer=*/4096);
  ASSERT_TRUE(conn.Send("GET " + Presign("/data/big", 600) + " HTTP/1.1\r\nHost: " + S3Host() +
                        "\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::seconds(7));
  const std::string answer = conn.ReadAnswer();
  const size_t head = answer.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos) << answer.substr(0, 200);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, head);
  EXPECT_TRUE(answer.compare(head + 4, std::string::npos, body) == 0)
      << "got " << answer.size() - head - 4 << " of " << body.size() << " bytes";
}

}  // namespace
}  // namespace talvo::emulator::s3
