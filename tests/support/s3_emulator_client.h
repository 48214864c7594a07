// The emulator in-process on a loopback port, with a client of its object-storage side: keys
// from the token exchange, requests signed with the emulator's own signature code (an
// independent signer checks the same rules in the end-to-end tests), presigned URLs, and the REST
// API and control endpoints the S3 tests set up with.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "emulator/s3_sigv4.h"
#include "emulator/server.h"
#include "emulator/util.h"
#include "support/emulator_client.h"

namespace talvo::emulator::s3::testing {

using json = nlohmann::json;

// Start writes kUser and kPassword into the emulator's options, and AccessToken logs in with the
// same pair by the password grant, so the two must stay in step.
inline constexpr char kUser[] = "tester@talvo.test";
inline constexpr char kPassword[] = "test-password-1";
// The project and region in this path match the metadata CreateBucket sends and the "alpha-dev"
// project that Exchange asks keys for.
inline constexpr char kBuckets[] = "/storage/v1/projects/alpha-dev/regions/se-sto/buckets";

// The three values of a token-exchange answer: S3 signs with akid and secret and sends token as
// x-amz-security-token.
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
    // Takes the text between the first <Code> and the first </Code>; for
    // "<Error><Code>NoSuchKey</Code></Error>", a is 7 and b is 22, giving substr(13, 9) =
    // "NoSuchKey".
    size_t a = body.find("<Code>"), b = body.find("</Code>");
    return a == std::string::npos || b == std::string::npos ? "" : body.substr(a + 6, b - a - 6);
  }
};

// How a request is signed, and what is done to it afterwards.
struct Sign {
  const Keys* keys = nullptr;  // nullptr: the fixture's keys
  std::string region = "se-sto";
  // A fixed Unix time sets both x-amz-date and the credential date, so tests can send stale or
  // future requests.
  int64_t time = 0;  // 0: now
  bool unsigned_payload = false;
  // Takes precedence over unsigned_payload; both replace the SHA-256 of the body in the signature
  // and in the header.
  std::string payload_hash{};  // non-empty: sent as x-amz-content-sha256 (STREAMING-...)
  bool anonymous = false;
  // Only the signature uses it: the Authorization header still names k.akid, so the server sees a
  // mismatched signature.
  std::string secret{};              // non-empty: sign with this secret instead
  bool drop_token = false;           // send no session token
  // The hash and signature still cover the original body.
  std::string body_after_signing{};  // non-empty: send this body instead of the signed one
  // Added after signing, so they never appear in SignedHeaders.
  std::vector<std::pair<std::string, std::string>> unsigned_headers{};
};

inline std::string Md5Base64(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  return Base64(std::string(reinterpret_cast<char*>(md), len));
}

inline std::string Md5Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  return Hex(std::string(reinterpret_cast<char*>(md), len));
}

// Gives the SigV4 timestamp; for t = 0 this is "19700101T000000Z", and its first 8 characters form
// the credential date.
inline std::string AmzDate(int64_t t) { return FormatUtc(t, "%Y%m%dT%H%M%SZ"); }

class S3Test : public ::testing::Test {
 protected:
  // Tests that need other options call Start again, which drops the running emulator first.
  void SetUp() override { Start({}); }

  // The order matters: the emulator must run before the password-grant token is fetched, and that
  // token is what Exchange trades for keys. Each ASSERT returns from Start only, and user and
  // password always overwrite o's own.
  void Start(Options o) {
    emu_.reset();
    o.user = kUser;
    o.password = kPassword;
    auto emu = Emulator::Start(o);
    ASSERT_TRUE(emu) << emu.error().Message();
    emu_ = std::move(*emu);
    // Exchange prefixes the token-exchange path with it.
    base_ = o.s3_base_path;
    token_ = AccessToken();
    ASSERT_FALSE(token_.empty());
    keys_ = Exchange();
    ASSERT_FALSE(keys_.akid.empty());
  }

  std::string S3Host() const { return "s3.se-sto." + emu_->Domain(); }

  // A failed send gives an Answer with status 0 and an empty body; a body without Content-Type is
  // sent as application/octet-stream.
  Answer Raw(const std::string& method, const std::string& host, const std::string& target,
             httplib::Headers headers = {}, const std::string& body = "") {
    if (!body.empty() && !headers.contains("Content-Type")) {
      headers.emplace("Content-Type", "application/octet-stream");
    }
    auto res =
        emulator::testing::SendTo(emu_->Port(), method, host, target, std::move(headers), body, 20);
    Answer a;
    if (!res) return a;
    a.status = res->status;
    a.body = res->body;
    a.headers = res->headers;
    return a;
  }

  // Returns "" when the body is not a JSON object or has no access_token.
  std::string AccessToken() {
    Answer a = Raw("POST", "authn." + emu_->Domain(),
                   "/realms/talvo-customer/protocol/openid-connect/token",
                   {{"Content-Type", "application/x-www-form-urlencoded"}},
                   "grant_type=password&client_id=talvo-cli&username=" + UrlEncode(kUser) +
                       "&password=" + kPassword);
    json doc = json::parse(a.body, nullptr, false);
    return doc.is_object() ? doc.value("access_token", "") : "";
  }

  // A null body sends no body and no Content-Type.
  Answer Api(const std::string& method, const std::string& path, const json& body = nullptr) {
    httplib::Headers h = {{"Authorization", "Bearer " + token_}};
    if (!body.is_null()) h.emplace("Content-Type", "application/json");
    return Raw(method, "api." + emu_->Domain(), path, h, body.is_null() ? "" : body.dump());
  }

  // With an empty mode the spec stays an empty object; a status other than 201 ends only this
  // helper, not the test.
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

  // The default path carries no base_ prefix, unlike the one Exchange uses.
  Answer ExchangeRaw(const json& body, const std::string& path = "/_exchangeToken") {
    return Raw("POST", S3Host(), path, {{"Content-Type", "application/json"}}, body.dump());
  }

  // extra's members add to or overwrite token and project, by json::update; a non-object answer
  // yields empty Keys after the EXPECT records the failure.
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
    // payload_hash wins over unsigned_payload, which wins over the body's SHA-256 in hex.
    std::string hash = !sign.payload_hash.empty() ? sign.payload_hash
                       : sign.unsigned_payload    ? sigv4::kUnsignedPayload
                                                  : Hex(Sha256(body));
    headers.emplace("x-amz-date", AmzDate(now));
    headers.emplace("x-amz-content-sha256", hash);
    if (!sign.drop_token) headers.emplace("x-amz-security-token", k.token);
    // Content-Length is signed here but erased before the headers go to Raw.
    if (!body.empty()) headers.emplace("Content-Length", std::to_string(body.size()));
    sigv4::Headers all = {{"Host", host}};
    std::vector<std::string> names = {"host"};
    // Every header added so far is signed; names are lowercased, sorted and deduplicated, so a
    // caller's "Host" does not repeat "host". With the default headers the list is
    // "host;x-amz-content-sha256;x-amz-date;x-amz-security-token".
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
    // An anonymous request is still signed but sends no Authorization; its x-amz headers still go
    // out.
    if (!sign.anonymous) {
      headers.emplace("Authorization", std::string(sigv4::kAlgorithm) + " Credential=" + k.akid +
                                           "/" + cred.date + "/" + sign.region +
                                           "/s3/aws4_request, SignedHeaders=" + list +
                                           ", Signature=" + sig);
    }
    // Added after the signature, so a test can send headers the signature does not cover.
    for (const auto& h : sign.unsigned_headers) headers.emplace(h.first, h.second);
    headers.erase("Content-Length");
    return Raw(method, host, target, headers,
               sign.body_after_signing.empty() ? body : sign.body_after_signing);
  }

  // A presigned URL target for GET of path, valid `expires` seconds from `time`.
  std::string Presign(const std::string& path, int64_t expires, int64_t time = 0) {
    // The query is built by hand in sorted parameter order; ParsePresigned fills cred from it, so
    // the string to sign uses the same scope, date and signed headers the emulator will parse, and
    // the EXPECT fails the test if the query does not parse.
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
    // The signature goes last, outside the query that was signed.
    return path + "?" + query + "&X-Amz-Signature=" +
           sigv4::Sign(sigv4::SigningKey(keys_.secret, cred.date, "se-sto", "s3"), sts);
  }

  // Like Api but without an Authorization header.
  Answer Control(const std::string& method, const std::string& path, const json& body = nullptr) {
    return Raw(method, "api." + emu_->Domain(), path,
               body.is_null() ? httplib::Headers{}
                              : httplib::Headers{{"Content-Type", "application/json"}},
               body.is_null() ? "" : body.dump());
  }

  std::unique_ptr<Emulator> emu_;
  std::string base_;  // the S3 URL's own path
  // The bearer token used by Api and by Exchange.
  std::string token_;
  // The default keys for S3 and the only keys Presign uses.
  Keys keys_;
};

}  // namespace talvo::emulator::s3::testing
