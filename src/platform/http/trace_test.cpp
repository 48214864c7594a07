#include "platform/http/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace talvo::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kJWT =
    "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhZGEiLCJleHAiOjE4MDAwMDAwMDB9.c2lnbmF0dXJlLWJ5dGVz";

TEST(TraceMask, HeadersByName) {
  struct Case {
    std::string name, value, want;
  } cases[] = {
      {"Authorization", "Bearer secret-access", "Bearer ***"},
      {"authorization", "secret-alone", "***"},
      {"Proxy-Authorization", "Basic dXNlcjpwYXNz", "Basic ***"},
      {"Authorization",
       "AWS4-HMAC-SHA256 Credential=AKID/20261216/se-sto/s3/aws4_request, "
       "SignedHeaders=host;x-amz-date, Signature=0123abcd",
       "AWS4-HMAC-SHA256 Credential=***, SignedHeaders=host;x-amz-date, Signature=***"},
      {"Cookie", "session=abc", "***"},
      {"Set-Cookie", "session=abc; HttpOnly", "***"},
      {"X-Amz-Security-Token", "FQoGZX", "***"},
      {"X-Api-Key", "k-1", "***"},
      {"Content-Type", "application/json", "application/json"},
      {"X-Amz-Content-Sha256", "UNSIGNED-PAYLOAD", "UNSIGNED-PAYLOAD"},
      // A token where none was expected is still a token.
      {"Location", std::string("https://x/cb?t=") + kJWT, "https://x/cb?t=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskedHeader(c.name, c.value), c.want) << c.name;
}

TEST(TraceMask, URLs) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"https://s3.x/b/k?X-Amz-Signature=ab12&X-Amz-Credential=AK%2F1&X-Amz-Security-Token=T&"
       "partNumber=2",
       "https://s3.x/b/k?X-Amz-Signature=***&X-Amz-Credential=***&X-Amz-Security-Token=***&"
       "partNumber=2"},
      {"https://a.x/cb?code=the-code&state=s1#frag", "https://a.x/cb?code=***&state=s1#frag"},
      {"https://user:pw@a.x/p?list-type=2&prefix=dir%2F",
       "https://user:xxxxx@a.x/p?list-type=2&"
       "prefix=dir%2F"},
      {"https://api.x/compute/v1beta1/projects/p/regions/r/disks",
       "https://api.x/compute/v1beta1/projects/p/regions/r/disks"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskedURL(c.url), c.want) << c.url;
}

TEST(TraceMask, Bodies) {
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    std::string body, content_type, want;
  } cases[] = {
      {"grant_type=authorization_code&code=c-1&code_verifier=v-1&redirect_uri=http%3A%2F%2Fl", form,
       "grant_type=authorization_code&code=***&code_verifier=***&redirect_uri=http%3A%2F%2Fl"},
      {"grant_type=password&username=ada&password=p%26w&client_secret=s", form,
       "grant_type=password&username=ada&password=***&client_secret=***"},
      {"token=rt-1&token_type_hint=refresh_token&client_id=talvo-cli", form,
       "token=***&token_type_hint=refresh_token&client_id=talvo-cli"},
      {R"({"access_token":"a\"b","expires_in":300,"refresh_token" : "r","token_type":"Bearer"})",
       "application/json",
       R"({"access_token":"***","expires_in":300,"refresh_token" : "***","token_type":"Bearer"})"},
      {R"({"data":{"accessKeyId":"AK","secretAccessKey":"SK"},"status":{"token":"tvk_1"}})",
       "application/json",
       R"({"data":{"accessKeyId":"***","secretAccessKey":"***"},"status":{"token":"***"}})"},
      // Names about a secret keep their values; strings that only look like names stay.
      {R"({"token_endpoint":"https://t","name":"password","state":"running"})", "application/json",
       R"({"token_endpoint":"https://t","name":"password","state":"running"})"},
      // Cut short inside a secret: masked to the end.
      {R"({"sessionToken":"FQoGZXIvYXdz)", "application/json", R"({"sessionToken":"***)"},
      {"<Credentials><AccessKeyId>AK</AccessKeyId><SecretAccessKey>SK</SecretAccessKey>"
       "<SessionToken>ST</SessionToken><Expiration>2027</Expiration></Credentials>",
       "application/xml",
       "<Credentials><AccessKeyId>***</AccessKeyId><SecretAccessKey>***</SecretAccessKey>"
       "<SessionToken>***</SessionToken><Expiration>2027</Expiration></Credentials>"},
      {"<ListBucketResult><Key>password.txt</Key><Size>3</Size></ListBucketResult>",
       "application/xml",
       "<ListBucketResult><Key>password.txt</Key><Size>3</Size></ListBucketResult>"},
      {std::string("id_token ") + kJWT + " and " + std::string(kJWT).substr(0, 40), "text/plain",
       "id_token *** and ***"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskedBody(c.body, c.content_type), c.want) << c.body;
}

TEST(TraceFormat, OneBlockPerExchange) {
  Request req;
  req.method = "POST";
  req.url = "https://authn.x/realms/r/protocol/openid-connect/token";
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body = "grant_type=refresh_token&refresh_token=rt-secret&client_id=talvo-cli";
  Response resp;
  resp.status = 200;
  resp.headers.Set("Content-Type", "application/json");
  resp.body = std::string("{\"access_token\":\"") + kJWT + "\",\n\"expires_in\":300}";
  EXPECT_EQ(FormatExchange(7, req, resp, std::chrono::microseconds(12345)),
            "* HTTP 7: POST https://authn.x/realms/r/protocol/openid-connect/token\n"
            "> Content-Type: application/x-www-form-urlencoded\n"
            ">\n"
            "> grant_type=refresh_token&refresh_token=***&client_id=talvo-cli\n"
            "< 200 after 12.3 ms\n"
            "< Content-Type: application/json\n"
            "<\n"
            "< {\"access_token\":\"***\",\n"
            "< \"expires_in\":300}\n");

  // A failure, a body too long to show whole, and bodies that are not shown at all.
  Request get;
  get.url = "https://s3.x/b/big";
  get.body_sink = [](std::string_view) { return Ok(); };
  Response streamed{200, {}, ""};
  EXPECT_THAT(FormatExchange(1, get, streamed, {}),
              HasSubstr("< 200 after 0.0 ms\n<\n< (body handed to its destination, not shown)\n"));
  Result<Response> failed = Fail("Get \"https://s3.x/b/big\": connection refused");
  EXPECT_EQ(FormatExchange(2, get, failed, std::chrono::milliseconds(3)),
            "* HTTP 2: GET https://s3.x/b/big\n"
            "< failed after 3.0 ms: Get \"https://s3.x/b/big\": connection refused\n");
  Response long_text{404, {}, std::string(kTraceBodyLimit + 10, 'x')};
  EXPECT_THAT(FormatExchange(3, Request{}, long_text, {}), HasSubstr("\n< ... (10 more bytes)\n"));
  Response binary{200, {}, std::string("PK\x03\x04\0\0", 6)};
  EXPECT_THAT(FormatExchange(4, Request{}, binary, {}), HasSubstr("\n< (6 bytes, not text)\n"));
  Request upload;
  upload.method = "PUT";
  upload.body_file = FileRegion{"/tmp/f", 0, 5};
  EXPECT_THAT(FormatExchange(5, upload, streamed, {}), HasSubstr(">\n> (5 bytes from /tmp/f)\n"));
}

TEST(TraceSinkTest, NumbersBlocksAndStopsWhenCleared) {
  std::ostringstream out;
  SetTrace(DebugTrace(out));
  EXPECT_TRUE(Tracing());
  Request req;
  req.url = "https://api.x/a";
  Trace(req, Response{204, {}, ""}, {});
  Trace(req, Response{204, {}, ""}, {});
  SetTrace({});
  EXPECT_FALSE(Tracing());
  Trace(req, Response{204, {}, ""}, {});
  EXPECT_EQ(out.str(),
            "* HTTP 1: GET https://api.x/a\n< 204 after 0.0 ms\n"
            "* HTTP 2: GET https://api.x/a\n< 204 after 0.0 ms\n");
  EXPECT_THAT(out.str(), Not(HasSubstr("HTTP 3")));
}

}  // namespace
}  // namespace talvo::http
