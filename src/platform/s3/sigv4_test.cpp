#include "platform/s3/sigv4.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/crypto/crypto.h"
#include "platform/s3/endpoint.h"

namespace talvo::s3 {
namespace {

using std::chrono::sys_days;
using namespace std::chrono;

const Credentials kDocKeys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};

SigningParams DocParams() {
  return SigningParams{kDocKeys, "us-east-1", "s3",
                       system_clock::time_point(sys_days(year{2013} / 5 / 24))};
}

// The worked examples of the S3 signature documentation ("Signature Calculations for the
// Authorization Header" and "Authenticating Requests: Using Query Parameters").
TEST(SigV4, PublishedExamples) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    Params query;
    Params headers;
    std::string payload;
    const char* signature;
  } cases[] = {
      {"GET Object",
       "GET",
       "/test.txt",
       {},
       {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"}},
       std::string(kEmptyPayloadHash),
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT Object",
       "PUT",
       "/test%24file.text",
       {},
       {{"Host", "examplebucket.s3.amazonaws.com"},
        {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
        {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
       crypto::HexEncode(crypto::Sha256("Welcome to Amazon S3.")),
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET Bucket Lifecycle",
       "GET",
       "/",
       {{"lifecycle", ""}},
       {{"Host", "examplebucket.s3.amazonaws.com"}},
       std::string(kEmptyPayloadHash),
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET Bucket (list objects)",
       "GET",
       "/",
       {{"prefix", "J"}, {"max-keys", "2"}},
       {{"Host", "examplebucket.s3.amazonaws.com"}},
       std::string(kEmptyPayloadHash),
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    SignableRequest req{c.method, c.path, c.query, c.headers, c.payload};
    Signature sig = SignRequest(req, DocParams());
    EXPECT_EQ(sig.signature, c.signature) << c.name << "\n" << sig.canonical_request;
    EXPECT_EQ(sig.scope, "20130524/us-east-1/s3/aws4_request");
  }

  // The first example's intermediate forms, as printed in the documentation.
  SignableRequest get{"GET",
                      "/test.txt",
                      {},
                      {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"}},
                      std::string(kEmptyPayloadHash)};
  Signature sig = SignRequest(get, DocParams());
  EXPECT_EQ(sig.canonical_request,
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
            "\nx-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sig.string_to_sign,
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  EXPECT_EQ(sig.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

  SignableRequest presign{"GET", "/test.txt", {}, {{"Host", "examplebucket.s3.amazonaws.com"}}, ""};
  Signature pre = Presign(presign, DocParams(), seconds(86400));
  EXPECT_EQ(pre.signature, "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
  EXPECT_EQ(CanonicalQuery(presign.query),
            "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2F"
            "us-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&"
            "X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404&"
            "X-Amz-SignedHeaders=host");
}

TEST(SigV4, EncodingAndCanonicalForms) {
  EXPECT_EQ(UriEncode("a b+c%d/é~._-*", true), "a%20b%2Bc%25d/%C3%A9~._-%2A");
  EXPECT_EQ(UriEncode("a/b", false), "a%2Fb");
  // Sorted by encoded name, then value; a bare name gets "=".
  EXPECT_EQ(CanonicalQuery({{"prefix", "a b"}, {"delete", ""}, {"A", "2"}, {"A", "1"}}),
            "A=1&A=2&delete=&prefix=a%20b");
  // Header names fold to lower case, values lose outer blanks and inner runs of blanks, and
  // repeated fields join with ",".
  SignableRequest req{
      "GET",
      "",
      {},
      {{"Host", "h"}, {"X-Amz-Meta-A", "  one   two\tthree "}, {"x-amz-meta-a", "b"}},
      std::string(kUnsignedPayload)};
  Signature sig = Compute(req, DocParams());
  EXPECT_THAT(sig.canonical_request,
              ::testing::HasSubstr("GET\n/\n\nhost:h\nx-amz-meta-a:one two three,b\n\n"
                                   "host;x-amz-meta-a\nUNSIGNED-PAYLOAD"));
}

// Runs Debian's python3-botocore on the same inputs: an independent signer, so a fault shared
// by our signer and our test server cannot hide.
class Botocore {
 public:
  // The answer of the script for the given cases, or an empty value with a reason.
  static nlohmann::json Run(const nlohmann::json& cases, std::string& why) {
    if (!std::filesystem::exists("/usr/bin/python3")) {
      why = "/usr/bin/python3 is missing";
      return {};
    }
    auto dir =
        std::filesystem::temp_directory_path() / ("talvo-botocore-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "in.json") << cases.dump();
    std::ofstream(dir / "sign.py") << kScript;
    // The system's interpreter, whatever python3 comes first on PATH: the package is Debian's.
    std::string cmd = "/usr/bin/python3 -I " + (dir / "sign.py").string() + " < " +
                      (dir / "in.json").string() + " > " + (dir / "out.json").string() + " 2> " +
                      (dir / "err.txt").string();
    int rc = std::system(cmd.c_str());
    std::ifstream out(dir / "out.json");
    std::ifstream err(dir / "err.txt");
    std::string err_text((std::istreambuf_iterator<char>(err)), {});
    nlohmann::json result;
    if (rc == 0) result = nlohmann::json::parse(out, nullptr, false);
    std::filesystem::remove_all(dir);
    if (rc != 0 || result.is_discarded()) {
      why = "the botocore signer failed (install python3-botocore with scripts/setup): " + err_text;
      return {};
    }
    return result;
  }

 private:
  static constexpr const char* kScript = R"PY(
import datetime, json, logging, sys, types
from unittest import mock
from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.utils import percent_encode

class Capture(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []
    def emit(self, record):
        self.records.append(record.getMessage())

log = logging.getLogger('botocore.auth')
log.setLevel(logging.DEBUG)
out = []
for c in json.load(sys.stdin):
    capture = Capture()
    log.addHandler(capture)
    fixed = datetime.datetime(*c['time'])
    class Fixed(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return fixed
    creds = Credentials(c['key'], c['secret'], c['token'] or None)
    # Path-style addressing as botocore's own serializer writes it.
    path = c['base'] + '/' + percent_encode(c['bucket'])
    if c['object'] is not None:
        path += '/' + percent_encode(c['object'], safe='/~')
    url = c['scheme'] + '://' + c['host'] + path
    req = AWSRequest(method=c['method'], url=url, headers=dict(c['headers']),
                     data=c['body'].encode('utf-8'), params=[tuple(p) for p in c['query']])
    req.context['client_config'] = types.SimpleNamespace(
        s3={'payload_signing_enabled': c['sign_payload']})
    with mock.patch('datetime.datetime', Fixed):
        if c['presign']:
            S3SigV4QueryAuth(creds, 's3', c['region'], expires=c['expires']).add_auth(req)
        else:
            S3SigV4Auth(creds, 's3', c['region']).add_auth(req)
    log.removeHandler(capture)
    canonical = [r for r in capture.records if r.startswith('CanonicalRequest:\n')]
    out.append({
        'path': path,
        'url': req.url,
        'headers': {k.lower(): v for k, v in req.headers.items()},
        'canonical_request': canonical[0][len('CanonicalRequest:\n'):] if canonical else '',
    })
json.dump(out, sys.stdout)
)PY";
};

TEST(SigV4, AgreesWithBotocore) {
  struct Case {
    const char* name;
    std::string method;
    std::string scheme;
    std::string base;
    std::string bucket;
    std::optional<std::string> key;
    Params query;
    Params headers;
    std::string body;
    std::string token;
    bool presign;
  } cases[] = {
      {"ranged get over TLS",
       "GET",
       "https",
       "",
       "my-bucket",
       "dir/file.txt",
       {},
       {{"Range", "bytes=0-5242879"}, {"If-Match", "\"abc\""}},
       "",
       "",
       false},
      {"put over plain HTTP with a session token",
       "PUT",
       "http",
       "",
       "b",
       "a b/c+d.txt",
       {},
       {{"Content-Type", "text/plain"}, {"X-Amz-Meta-Note", "  two   spaces "}},
       "hello, world\n",
       "FwoGZXIvYXdzEJr//////////wEaDOPyz+/=",
       false},
      {"keys are never cleaned",
       "HEAD",
       "https",
       "/base/path",
       "bucket.with.dots",
       "../x//y/./é/%41/~tilde/trailing/",
       {},
       {},
       "",
       "",
       false},
      {"listing with awkward parameters",
       "GET",
       "https",
       "",
       "b",
       std::nullopt,
       {{"list-type", "2"},
        {"prefix", "a b/ü+&=?"},
        {"continuation-token", "1/2+3=="},
        {"delimiter", "/"},
        {"encoding-type", "url"}},
       {},
       "",
       "tok",
       false},
      {"multipart with value-less parameters",
       "POST",
       "http",
       "/s3",
       "b",
       "k",
       {{"uploads", ""}},
       {{"Content-Type", "application/octet-stream"}},
       "",
       "",
       false},
      {"delete objects body",
       "POST",
       "http",
       "",
       "b",
       std::nullopt,
       {{"delete", ""}},
       {{"Content-MD5", "1B2M2Y8AsgTpgAmY7PhCfg=="}, {"Content-Type", "application/xml"}},
       "<Delete><Object><Key>a</Key></Object></Delete>",
       "",
       false},
      {"presigned get with a session token",
       "GET",
       "https",
       "",
       "b",
       "x y",
       {{"versionId", "v 1"}},
       {},
       "",
       "session/token+=",
       true},
  };

  nlohmann::json input = nlohmann::json::array();
  const std::string host = "s3.se-sto.talvo.cloud:8443";
  for (const auto& c : cases) {
    nlohmann::json headers = nlohmann::json::array();
    headers.push_back({"Host", host});
    for (const auto& [n, v] : c.headers) headers.push_back({n, v});
    nlohmann::json query = nlohmann::json::array();
    for (const auto& [n, v] : c.query) query.push_back({n, v});
    input.push_back({{"method", c.method},
                     {"scheme", c.scheme},
                     {"host", host},
                     {"base", c.base},
                     {"bucket", c.bucket},
                     {"object", c.key ? nlohmann::json(*c.key) : nlohmann::json()},
                     {"query", query},
                     {"headers", headers},
                     {"body", c.body},
                     {"key", "AKIDEXAMPLE"},
                     {"secret", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"},
                     {"token", c.token},
                     {"region", "se-sto"},
                     {"time", {2024, 2, 29, 23, 59, 58}},
                     {"sign_payload", c.scheme == "http"},
                     {"presign", c.presign},
                     {"expires", 900}});
  }
  std::string why;
  nlohmann::json out = Botocore::Run(input, why);
  ASSERT_FALSE(out.is_null()) << why;
  ASSERT_EQ(out.size(), std::size(cases));

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const nlohmann::json& theirs = out[i];
    Endpoint endpoint{c.scheme, host, c.base};
    std::string path =
        c.key ? ObjectPath(endpoint, c.bucket, *c.key) : BucketPath(endpoint, c.bucket);
    EXPECT_EQ(path, theirs["path"].get<std::string>()) << c.name;

    SignableRequest req;
    req.method = c.method;
    req.path = path;
    req.query = c.query;
    req.headers = {{"Host", host}};
    for (const auto& h : c.headers) req.headers.push_back(h);
    req.payload_hash = c.scheme == "http" ? crypto::HexEncode(crypto::Sha256(c.body))
                                          : std::string(kUnsignedPayload);
    SigningParams params{{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.token},
                         "se-sto",
                         "s3",
                         system_clock::time_point(sys_days(year{2024} / 2 / 29) + hours(23) +
                                                  minutes(59) + seconds(58))};
    if (c.presign) {
      Signature sig = Presign(req, params, seconds(900));
      EXPECT_EQ(sig.canonical_request, theirs["canonical_request"].get<std::string>()) << c.name;
      std::string url = theirs["url"].get<std::string>();
      EXPECT_THAT(url, ::testing::EndsWith("X-Amz-Signature=" + sig.signature)) << c.name;
      continue;
    }
    Signature sig = SignRequest(req, params);
    EXPECT_EQ(sig.canonical_request, theirs["canonical_request"].get<std::string>()) << c.name;
    const nlohmann::json& h = theirs["headers"];
    EXPECT_EQ(sig.authorization, h["authorization"].get<std::string>()) << c.name;
    EXPECT_EQ(req.payload_hash, h["x-amz-content-sha256"].get<std::string>()) << c.name;
    if (!c.token.empty()) {
      EXPECT_EQ(c.token, h["x-amz-security-token"].get<std::string>()) << c.name;
      EXPECT_THAT(sig.signed_headers, ::testing::HasSubstr("x-amz-security-token"));
    }
  }
}

}  // namespace
}  // namespace talvo::s3
