/*
 * Tests the S3 client and its batch deleter by placing a scripted transport under the client,
 * which records each request it is handed and answers from a queue. The checks cover URLs, signing
 * headers, retry counts, key renewal, error text, paging and batching. A Fixture builds each
 * client with a fixed clock, fixed region and keys, and millisecond retry delays, so headers
 * repeat exactly from run to run and retries finish quickly. Requests pile up in one vector for
 * the life of a fixture, so request counts inside a test are cumulative. One test instead drives
 * the whole operation set over real sockets against an in-test server that checks signatures.
 */
#include "platform/s3/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "platform/crypto/crypto.h"
#include "platform/s3/batch_delete.h"
#include "platform/url/url.h"
#include "support/fake_s3.h"

namespace talvo::s3 {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A transport that records every request and plays scripted answers (a status and body, or a
// transport failure); after the script it answers 200 with an empty body.
class ScriptedTransport : public http::RoundTripper {
 public:
  // One scripted answer. When failure is set, the status, body and headers are ignored and the
  // round trip fails with that error. Otherwise headers become the response headers.
  struct Step {
    int status = 200;
    std::string body{};
    std::optional<Error> failure{};
    http::Headers headers{};
  };
  // Holds mu for the whole call, so the script and the request log stay in step even if the client
  // sends from several threads. The request is copied and recorded before any answer is chosen, so
  // failed attempts and retries are counted in requests too.
  Result<http::Response> RoundTrip(const http::Request& req) override {
    std::lock_guard lock(mu);
    http::Request copy = req;
    if (req.body_source) {
      // A streamed body is read whole from offset 0, so tests can compare it as a string. A failed
      // read records an empty body, and a short read trims the body to the bytes actually read.
      std::string body(req.body_source->length, '\0');
      auto n = req.body_source->read(0, body.data(), body.size());
      body.resize(n ? *n : 0);
      copy.body = body;
    }
    requests.push_back(copy);
    // Once the script runs out, every request succeeds with an empty 200. This is why tests that
    // script nothing, such as the addressing cases, still pass.
    if (script.empty()) return http::Response{200, {}, ""};
    Step step = script.front();
    script.pop_front();
    if (step.failure) return Fail(*step.failure);
    // For a streamed download with a success status, the body goes to the sink and the response
    // comes back empty. Error statuses keep their body so the client can parse the error XML. If
    // the sink fails, that failure becomes the result of the round trip.
    if (req.body_sink && step.status < 300) {
      TRY(req.body_sink(step.body));
      step.body.clear();
    }
    return http::Response{step.status, step.headers, step.body};
  }
  std::mutex mu{};
  // Consumed from the front, one entry per request.
  std::deque<Step> script{};
  // Every request in the order it was sent.
  std::vector<http::Request> requests{};
};

// Each Make call hands the same transport to a new client, so one fixture's log sees every client
// it built.
struct Fixture {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  // The default endpoint has a port and a base path, and later URL expectations are written
  // against it.
  Client Make(std::string endpoint = "https://s3.example.test:8443/base/") {
    ClientOptions o{};
    o.endpoint = std::move(endpoint);
    o.region = "se-sto";
    // A session token is set, so signed requests must also carry and sign X-Amz-Security-Token.
    o.credentials = {"AKID", "secret", "token"};
    o.transport = transport;
    // max_attempts keeps its default. The retry test shows that default gives four attempts for
    // retried operations.
    o.retry.base_delay = 1ms;
    o.retry.max_delay = 2ms;
    // A pinned clock makes X-Amz-Date and the date in the credential scope identical on every run.
    o.now = [] { return Timestamp(std::chrono::sys_days(std::chrono::year{2024} / 1 / 2)); };
    return Client(o);
  }
};

// Message "m" and request id "R1" are what later tests expect to see inside formatted error
// messages.
std::string ErrorBody(std::string_view code) {
  return fmt::format("<Error><Code>{}</Code><Message>m</Message><RequestId>R1</RequestId></Error>",
                     code);
}

// Path-style addressing keeps the endpoint's base path, then appends the bucket and the key. The
// key is percent-encoded byte by byte with '/' kept, so "a b+c%d/ü" becomes
// "a%20b%2Bc%25d/%C3%BC".
TEST(S3Client, AddressingKeepsHostBasePathAndKeysExactly) {
  struct Case {
    std::string endpoint{};
    std::string bucket{};
    std::string key{};
    std::string url{};
  } cases[] = {
      {"https://s3.example.test:8443/base/", "b", "dir/file.txt",
       "https://s3.example.test:8443/base/b/dir/file.txt"},
      {"http://127.0.0.1:9000", "b", "a b+c%d/ü", "http://127.0.0.1:9000/b/a%20b%2Bc%25d/%C3%BC"},
      // Never cleaned: dot segments, empty segments and a trailing slash are part of the key.
      {"https://h", "b", "../x//y/./z/", "https://h/b/../x//y/./z/"},
      {"https://h/p%20q", "my.bucket", "/lead", "https://h/p%20q/my.bucket//lead"},
  };
  for (const auto& c : cases) {
    Fixture f{};
    Client client = f.Make(c.endpoint);
    // An empty version id sends a plain DELETE. The script is empty, so the answer is 200.
    ASSERT_TRUE(client.DeleteObject(Context::Background(), {c.bucket, c.key, ""}));
    ASSERT_EQ(f.transport->requests.size(), 1u);
    const http::Request& req = f.transport->requests[0];
    EXPECT_EQ(req.url, c.url);
    EXPECT_EQ(req.method, "DELETE");
    auto u = url::Parse(c.endpoint);
    // The Host header must equal the host that url::Parse reads from the same endpoint.
    EXPECT_EQ(req.headers.Get("Host"), u->host);
  }
  Fixture f{};
  // An endpoint with another scheme is refused before any request reaches the transport.
  Client bad = f.Make("ftp://nowhere");
  auto r = bad.HeadBucket(Context::Background(), {"b"});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("the scheme must be http or https"));
  EXPECT_TRUE(f.transport->requests.empty());
}

TEST(S3Client, SignsWithSessionTokenAndChoosesThePayloadHash) {
  // Over TLS the body is not hashed.
  {
    Fixture f{};
    Client client = f.Make("https://h");
    ASSERT_TRUE(
        client.PutObject(Context::Background(),
                         {"b", "k", Body::FromString("data"), "text/plain", {{"a", "1"}}, ""}));
    const http::Request& req = f.transport->requests.at(0);
    // Over TLS the payload hash header holds the literal UNSIGNED-PAYLOAD rather than a digest.
    EXPECT_EQ(req.headers.Get("X-Amz-Content-Sha256"), "UNSIGNED-PAYLOAD");
    EXPECT_EQ(req.headers.Get("X-Amz-Security-Token"), "token");
    EXPECT_EQ(req.headers.Get("X-Amz-Date"), "20240102T000000Z");
    EXPECT_EQ(req.headers.Get("x-amz-meta-a"), "1");
    EXPECT_EQ(req.body, "data");
    // SignedHeaders is lower-case and sorted, and it includes the content type, the metadata
    // header and the session token. The scope is key id, date, region and s3.
    EXPECT_THAT(*req.headers.Get("Authorization"),
                HasSubstr("Credential=AKID/20240102/se-sto/s3/aws4_request, SignedHeaders="
                          "content-type;host;x-amz-content-sha256;x-amz-date;x-amz-meta-a;"
                          "x-amz-security-token, Signature="));
  }
  // Over plain HTTP it is, also when the body comes from a file.
  {
    Fixture f{};
    Client client = f.Make("http://h");
    http::Headers etag;
    etag.Set("ETag", "\"e\"");
    // The scripted ETag header gives UploadPart an etag to return.
    f.transport->script.push_back({200, "", std::nullopt, etag});
    char path[] = "/tmp/talvo-s3-body-XXXXXX";
    // The file holds "0123456789", and FromFile(fd, 2, 5) must send the five bytes starting at
    // offset 2, which is "23456".
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const bool written = write(fd, "0123456789", 10) == 10;
    auto part =
        client.UploadPart(Context::Background(), {"b", "k", "up", 3, Body::FromFile(fd, 2, 5)});
    // The file is closed and unlinked before any ASSERT, because a failed ASSERT returns from the
    // test and would otherwise leave the temporary file behind.
    close(fd);
    unlink(path);
    ASSERT_TRUE(written);
    ASSERT_TRUE(part) << part.error().Message();
    const http::Request& req = f.transport->requests.at(0);
    // Over plain HTTP the header is the hex SHA-256 of exactly the bytes sent.
    EXPECT_EQ(req.headers.Get("X-Amz-Content-Sha256"), crypto::HexEncode(crypto::Sha256("23456")));
    EXPECT_EQ(req.body, "23456");
    // The query puts partNumber before uploadId, in sorted order.
    EXPECT_EQ(req.url, "http://h/b/k?partNumber=3&uploadId=up");
  }
}

// x-amz-copy-source is the bucket, '/', then the key percent-encoded once. Slashes and dot
// segments are left as they are. A version id is appended as ?versionId= with its own value
// encoded, so '/' there becomes %2F.
TEST(S3Client, CopySourceIsEncodedOnceAndNeverCleaned) {
  Fixture f{};
  Client client = f.Make("https://h");
  // Two answers are scripted, one for each CopyObject call below.
  f.transport->script.push_back({200, "<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>"});
  f.transport->script.push_back({200, "<CopyObjectResult><ETag>\"e\"</ETag></CopyObjectResult>"});
  CopyObjectInput in{"dst", "to", "src", "dir/../a b+%ü//x/", "", "", "", {}};
  ASSERT_TRUE(client.CopyObject(Context::Background(), in));
  in.source_version_id = "v 1/2";
  ASSERT_TRUE(client.CopyObject(Context::Background(), in));
  EXPECT_EQ(f.transport->requests[0].headers.Get("x-amz-copy-source"),
            "src/dir/../a%20b%2B%25%C3%BC//x/");
  EXPECT_EQ(f.transport->requests[1].headers.Get("x-amz-copy-source"),
            "src/dir/../a%20b%2B%25%C3%BC//x/?versionId=v%201%2F2");
}

// Six 503 SlowDown answers are queued. Most operations stop after four attempts and report the
// last service error, while CreateMultipartUpload is sent only once.
TEST(S3Client, RetriesAreDecidedPerOperation) {
  const Context bg = Context::Background();
  struct Case {
    const char* name;
    std::function<Status(const Client&)> call;
    // Number of requests the transport should have recorded when the call returns.
    size_t attempts_after_503{};
  } cases[] = {
      {"GetObject",
       [&](const Client& c) -> Status {
         auto r = c.GetObject(
             bg, {"b", "k", "", {}, "", [](uint64_t, std::string_view) { return Ok(); }});
         TRY(r);
         return Ok();
       },
       4},
      {"ListObjectsV2",
       [&](const Client& c) -> Status {
         auto r = c.ListObjectsV2(bg, {"b"});
         TRY(r);
         return Ok();
       },
       4},
      {"DeleteObjects",
       [&](const Client& c) -> Status {
         auto r = c.DeleteObjects(bg, {"b", {{"k", ""}}, false});
         TRY(r);
         return Ok();
       },
       4},
      {"AbortMultipartUpload",
       [&](const Client& c) -> Status {
         auto r = c.AbortMultipartUpload(bg, {"b", "k", "u"});
         TRY(r);
         return Ok();
       },
       4},
      {"CreateMultipartUpload",
       [&](const Client& c) -> Status {
         auto r = c.CreateMultipartUpload(bg, {"b", "k"});
         TRY(r);
         return Ok();
       },
       1},
  };
  for (const auto& c : cases) {
    Fixture f{};
    Client client = f.Make();
    // Six answers are more than any expected attempt count, so every attempt gets a 503 and any
    // leftovers go unused.
    for (int i = 0; i < 6; ++i) f.transport->script.push_back({503, ErrorBody("SlowDown")});
    Status st = c.call(client);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(f.transport->requests.size(), c.attempts_after_503) << c.name;
    // The returned error keeps the service code, the HTTP status and the request id from the last
    // answer.
    EXPECT_EQ(ErrorCode(st.error()), "SlowDown") << c.name;
    const ServiceError* e = As<ServiceError>(st.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 503);
    EXPECT_EQ(e->request_id, "R1");
  }

  // A broken connection is retried and the retry can succeed; a client error is not retried.
  Fixture f{};
  Client client = f.Make();
  // Status 0 with a failure acts as a dropped connection. The retry is answered by the next entry,
  // so two requests succeed together.
  f.transport->script.push_back({0, "", Error("Get \"https://h/b\": connection reset by peer")});
  f.transport->script.push_back(
      {200, "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>"});
  EXPECT_TRUE(client.ListObjectsV2(bg, {"b"}));
  EXPECT_EQ(f.transport->requests.size(), 2u);
  // A 404 is not retried: the count moves from 2 to 3 only.
  f.transport->script.push_back({404, ErrorBody("NoSuchBucket")});
  auto missing = client.ListObjectsV2(bg, {"b"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(f.transport->requests.size(), 3u);
  // The format is operation, code, message, then status and request id in parentheses.
  EXPECT_EQ(missing.error().Message(),
            "ListObjectsV2: NoSuchBucket: m (status 404, request id R1)");
  // A HEAD answer has no body: the code comes from the status.
  f.transport->script.push_back({404, ""});
  // With no body to parse, the 404 alone yields the code NotFound.
  auto head = client.HeadObject(bg, {"b", "k", "", ""});
  ASSERT_FALSE(head);
  EXPECT_EQ(ErrorCode(head.error()), "NotFound");
}

// Keys the service refuses as expired or unknown are renewed and the request sent again with
// the new ones; other refusals, and a HEAD refused without a body, are told apart.
TEST(S3Client, RefusedKeysAreRenewedAndTheRequestSentAgain) {
  // refusal is the first answer. The second answer, a 200, is queued the same way in every case.
  struct Case {
    std::string name;
    std::string method;
    ScriptedTransport::Step refusal;
    std::optional<std::string> code;  // what the renewal is told; none: not asked
  };
  // The first three codes, and a bodiless HEAD 403 (reported with an empty code), lead to renewal.
  // AccessDenied and a HEAD 404 do not.
  const std::vector<Case> cases = {
      {"expired", "DELETE", {400, ErrorBody("ExpiredToken")}, "ExpiredToken"},
      {"unknown key", "DELETE", {403, ErrorBody("InvalidAccessKeyId")}, "InvalidAccessKeyId"},
      {"signature", "DELETE", {403, ErrorBody("SignatureDoesNotMatch")}, "SignatureDoesNotMatch"},
      {"HEAD without a body", "HEAD", {403, ""}, ""},
      {"access denied", "DELETE", {403, ErrorBody("AccessDenied")}, std::nullopt},
      {"HEAD not found", "HEAD", {404, ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<ScriptedTransport>();
    std::vector<RefusedKeys> asked;
    ClientOptions o{};
    o.endpoint = "https://s3.example.test";
    o.region = "se-sto";
    o.credentials = {"OLDKEY", "secret", "token"};
    o.transport = transport;
    // A single attempt means the only possible second request is the resend after renewal, not an
    // ordinary retry.
    o.retry.max_attempts = 1;
    // Records each refusal it is told about and always hands back new keys.
    o.renew_keys = [&](const Context&,
                       const RefusedKeys& why) -> Result<std::optional<Credentials>> {
      asked.push_back(why);
      return Credentials{"NEWKEY", "secret2", "token2"};
    };
    Client client(o);
    transport->script.push_back(c.refusal);
    http::Headers head{};
    head.Set("Content-Length", "3");
    head.Set("ETag", "\"e\"");
    // This success answer carries the headers a HEAD answer would have, and it also serves the
    // DELETE cases.
    transport->script.push_back({200, "", std::nullopt, head});
    const Context bg = Context::Background();
    const bool ok = c.method == "HEAD" ? bool(client.HeadObject(bg, {"b", "k", "", ""}))
                                       : bool(client.DeleteObject(bg, {"b", "k", ""}));
    // The resend gets the 200, so the call succeeds exactly in the renewal cases. The others fail
    // on their only attempt.
    EXPECT_EQ(ok, c.code.has_value());
    ASSERT_EQ(asked.size(), c.code ? 1u : 0u);
    // Without a renewal there is no second request whose signature could be checked.
    if (!c.code) continue;
    EXPECT_EQ(asked[0].code, *c.code);
    ASSERT_EQ(transport->requests.size(), 2u);
    // The first request is signed with the old key id and the resend with the new one, together
    // with the new session token.
    EXPECT_THAT(*transport->requests[0].headers.Get("Authorization"), HasSubstr("OLDKEY/"));
    EXPECT_THAT(*transport->requests[1].headers.Get("Authorization"), HasSubstr("NEWKEY/"));
    EXPECT_EQ(transport->requests[1].headers.Get("X-Amz-Security-Token"), "token2");
  }
}

TEST(S3Client, LocalFailuresAndCancellationAreNotRetried) {
  Fixture f{};
  Client client = f.Make();
  // A 206 answer whose bytes the sink refuses. The local write error must come back after a single
  // request, with no retry.
  f.transport->script.push_back({206, "abc"});
  auto r =
      client.GetObject(Context::Background(),
                       {"b", "k", "", std::make_pair(0ull, 2ull), "\"e\"",
                        [](uint64_t, std::string_view) -> Status { return Fail("disk full"); }});
  ASSERT_FALSE(r);
  EXPECT_EQ(f.transport->requests.size(), 1u);
  EXPECT_THAT(r.error().Message(), HasSubstr("disk full"));
  // The range pair (0, 2) is sent with an inclusive end, as bytes=0-2, and If-Match carries the
  // given ETag.
  EXPECT_EQ(f.transport->requests[0].headers.Get("Range"), "bytes=0-2");
  EXPECT_EQ(f.transport->requests[0].headers.Get("If-Match"), "\"e\"");

  // cancel ends ctx. It is called from the retry hook, so cancellation happens after the first 500
  // has been answered.
  auto [ctx, cancel] = WithCancel(Context::Background());
  ClientOptions o{};
  o.endpoint = "https://h";
  o.region = "r";
  o.transport = f.transport;
  // The init-capture gives the lambda its own copy of cancel, independent of the structured
  // binding.
  o.on_retry = [cancel = cancel](std::string_view, int, const Error&) { cancel(); };
  Client cancelling(o);
  f.transport->script.push_back({500, ErrorBody("InternalError")});
  // The expected result is the cancellation error, not the 500, with two requests recorded.
  auto l = cancelling.ListObjectsV2(ctx, {"b"});
  ASSERT_FALSE(l);
  EXPECT_TRUE(Is(l.error(), ErrCanceled()));
  EXPECT_EQ(f.transport->requests.size(), 2u);
}

// An <Error> document in a 200 body counts as a service error, even after leading newlines.
TEST(S3Client, ErrorInsideA200IsAnError) {
  Fixture f{};
  Client client = f.Make();
  const std::string in_200 = "\n\n<Error><Code>InternalError</Code><Message>x</Message></Error>";
  // Retried like a 500; after the last attempt the error stands.
  for (int i = 0; i < 4; ++i) f.transport->script.push_back({200, in_200});
  // Four InternalError answers fill every attempt, and the resulting error still records status
  // 200.
  auto copy = client.CopyObject(Context::Background(), {"b", "k", "s", "k2"});
  ASSERT_FALSE(copy);
  EXPECT_EQ(ErrorCode(copy.error()), "InternalError");
  EXPECT_EQ(As<ServiceError>(copy.error())->status, 200);
  EXPECT_EQ(f.transport->requests.size(), 4u);

  // AccessDenied inside a 200 must fail CompleteMultipartUpload with that code.
  f.transport->script.push_back({200, "\n<Error><Code>AccessDenied</Code></Error>"});
  auto done =
      client.CompleteMultipartUpload(Context::Background(), {"b", "k", "u", {{1, "\"e\""}}});
  ASSERT_FALSE(done);
  EXPECT_EQ(ErrorCode(done.error()), "AccessDenied");
  // And an empty 200 is no success either.
  f.transport->script.push_back({200, ""});
  // The empty answer is queued on the unnumbered line above. Any further attempts would get the
  // transport's default empty 200 as well.
  EXPECT_FALSE(
      client.CompleteMultipartUpload(Context::Background(), {"b", "k", "u", {{1, "\"e\""}}}));
}

TEST(S3Client, ServerTextInErrorsCannotDriveTheTerminal) {
  Fixture f{};
  Client client = f.Make();
  // Raw escape sequences (clear screen, set the title, a C1 CSI) in code, message and request id,
  // and a message far longer than any error line should be.
  f.transport->script.push_back(
      {404,
       "<Error><Code>No\x1b[2JKey</Code><Message>gone\x1b]0;owned\x07 \xc2\x9b"
       "1m" +
           std::string(5000, 'x') + "</Message><RequestId>R\x01</RequestId></Error>"});
  // The 5000-byte message and the raw control bytes must come out escaped and cut short in
  // Message().
  auto r = client.ListObjectsV2(Context::Background(), {"b"});
  ASSERT_FALSE(r);
  const std::string msg = r.error().Message();
  EXPECT_THAT(msg, HasSubstr("ListObjectsV2: No\\x1b[2JKey: gone\\x1b]0;owned\\x07 \\u009b1m"));
  EXPECT_THAT(msg, HasSubstr("more bytes) (status 404, request id R\\x01)"));
  EXPECT_LT(msg.size(), 1200u);
  // No byte below 0x20 and no DEL may remain, while bytes of 0x80 and above are allowed through.
  for (unsigned char ch : msg) EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << static_cast<int>(ch);
  // What the program matches on stays as the server sent it.
  EXPECT_EQ(ErrorCode(r.error()), "No\x1b[2JKey");
  // The request id also stays raw in the ServiceError.
  EXPECT_EQ(As<ServiceError>(r.error())->request_id, "R\x01");
}

// Completion whose first answer is lost: the retry sees NoSuchUpload, and the client HEADs the
// object to decide whether the upload had in fact completed.
TEST(S3Client, CompleteAfterALostAnswerChecksTheObject) {
  const std::vector<CompletedPart> parts{{1, "\"0cc175b9c0f1b6a831c399e269772661\""},
                                         {2, "\"92eb5ffee6ae2fec3ad71c777531578f\""}};
  // The expected multipart ETag is the hex MD5 of the concatenated raw MD5s of "a" and "b",
  // quoted, with "-2" appended for the part count.
  const std::string expected =
      "\"" + crypto::HexEncode(crypto::Md5(crypto::Md5("a") + crypto::Md5("b"))) + "-2\"";
  struct Case {
    std::string head_etag{};
    bool ok{};
  } cases[] = {{expected, true}, {"\"somethingelse-2\"", false}};
  // A matching HEAD ETag turns the failure into success. Any other ETag leaves NoSuchUpload
  // standing.
  for (const auto& c : cases) {
    Fixture f{};
    Client client = f.Make();
    // Scripted in order: the lost POST, the retry's NoSuchUpload, then the HEAD answer with ETag,
    // length and version id.
    f.transport->script.push_back({0, "", Error("Post \"https://h\": connection reset")});
    f.transport->script.push_back({404, ErrorBody("NoSuchUpload")});
    http::Headers h{};
    h.Set("ETag", c.head_etag);
    h.Set("Content-Length", "12");
    h.Set("x-amz-version-id", "v7");
    f.transport->script.push_back({200, "", std::nullopt, h});
    auto r = client.CompleteMultipartUpload(Context::Background(), {"b", "k", "u", parts});
    ASSERT_EQ(f.transport->requests.size(), 3u);
    EXPECT_EQ(f.transport->requests[2].method, "HEAD");
    if (c.ok) {
      // On success the ETag and version id are taken from the HEAD answer.
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->etag, expected);
      EXPECT_EQ(r->version_id, "v7");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(ErrorCode(r.error()), "NoSuchUpload");
    }
  }
  // An abort whose first answer was lost finds the upload gone on the retry: done.
  {
    Fixture f;
    Client client = f.Make();
    // An abort whose first answer is lost and whose retry gets NoSuchUpload counts as done. A
    // NoSuchUpload on the first attempt still fails.
    f.transport->script.push_back({0, "", Error("Delete \"https://h\": connection reset")});
    f.transport->script.push_back({404, ErrorBody("NoSuchUpload")});
    EXPECT_TRUE(client.AbortMultipartUpload(Context::Background(), {"b", "k", "u"}));
    f.transport->script.push_back({404, ErrorBody("NoSuchUpload")});
    EXPECT_FALSE(client.AbortMultipartUpload(Context::Background(), {"b", "k", "u"}));
  }
  // NoSuchUpload on the first attempt is plainly an error: no check.
  Fixture f{};
  // With no lost answer before it, NoSuchUpload ends the call after one request, and no HEAD
  // follows.
  Client client = f.Make();
  f.transport->script.push_back({404, ErrorBody("NoSuchUpload")});
  EXPECT_FALSE(client.CompleteMultipartUpload(Context::Background(), {"b", "k", "u", parts}));
  EXPECT_EQ(f.transport->requests.size(), 1u);
}

// DeleteObjects refuses an empty list and more than 1000 keys, in both cases without sending
// anything.
TEST(S3Client, DeleteObjectsLimitsAndChecksum) {
  Fixture f{};
  Client client = f.Make();
  EXPECT_FALSE(client.DeleteObjects(Context::Background(), {"b", {}, false}));
  // 1001 identical entries: one over the limit, then trimmed to exactly 1000 on the unnumbered
  // line below.
  std::vector<ObjectIdentifier> many(1001, ObjectIdentifier{"k", ""});
  auto too_many = client.DeleteObjects(Context::Background(), {"b", many, false});
  ASSERT_FALSE(too_many);
  EXPECT_THAT(too_many.error().Message(), HasSubstr("at most 1000"));
  EXPECT_TRUE(f.transport->requests.empty());
  many.resize(1000);
  f.transport->script.push_back({200, "<DeleteResult/>"});
  ASSERT_TRUE(client.DeleteObjects(Context::Background(), {"b", many, true}));
  const http::Request& req = f.transport->requests.at(0);
  // Path-style bucket URL with an empty delete query parameter.
  EXPECT_EQ(req.url, "https://s3.example.test:8443/base/b?delete=");
  // Content-MD5 is the Base64 of the raw MD5 of exactly the body sent.
  EXPECT_EQ(req.headers.Get("Content-MD5"), crypto::Base64Encode(crypto::Md5(req.body)));
}

// Every listing asks for URL-encoded keys, so that keys XML cannot carry come back whole, and
// the decoded markers go out again exactly.
TEST(S3Client, ListingsAskForUrlEncodedKeys) {
  // Five answers for five requests: two pages of versions, two pages of uploads and one page of
  // objects.
  Fixture f{};
  Client client = f.Make();
  const auto bg = Context::Background();
  f.transport->script.push_back(
      {200,
       "<ListVersionsResult><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>"
       "<NextKeyMarker>a%0D%01b</NextKeyMarker><NextVersionIdMarker>v1</NextVersionIdMarker>"
       "<Version><Key>a%0D%01b</Key><VersionId>v1</VersionId></Version></ListVersionsResult>"});
  f.transport->script.push_back({200, "<ListVersionsResult/>"});
  f.transport->script.push_back(
      {200,
       "<ListMultipartUploadsResult><EncodingType>url</EncodingType><IsTruncated>true"
       "</IsTruncated><NextKeyMarker>%20</NextKeyMarker><NextUploadIdMarker>u</NextUploadIdMarker>"
       "<Upload><Key>%20</Key><UploadId>u</UploadId></Upload></ListMultipartUploadsResult>"});
  f.transport->script.push_back({200, "<ListMultipartUploadsResult/>"});
  f.transport->script.push_back({200, "<ListBucketResult/>"});
  // A generic lambda, so one callback serves all three pagers.
  auto ok = [](const auto&) { return Ok(); };
  ASSERT_TRUE(client.ForEachVersionsPage(bg, {"b"}, ok));
  ASSERT_TRUE(client.ForEachUploadsPage(bg, {"b"}, ok));
  ASSERT_TRUE(client.ForEachObjectsPage(bg, {"b"}, ok));
  const auto& sent = f.transport->requests;
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& req : sent) EXPECT_THAT(req.url, HasSubstr("encoding-type=url")) << req.url;
  // sent[1] is the second versions request and sent[3] the second uploads request. Their
  // key-marker is the decoded marker encoded again, byte for byte as it arrived.
  EXPECT_THAT(sent[1].url, HasSubstr("key-marker=a%0D%01b&"));
  EXPECT_THAT(sent[3].url, HasSubstr("key-marker=%20&"));
}

// The cap on XML answers leaves room for the largest real page, 1,000 versions of 1,024-byte
// keys with every byte URL-encoded, and a larger answer is refused once, not asked for again.
TEST(S3Client, XmlAnswersHaveACapAboveTheLargestRealPage) {
  // Each key is 1024 "%0D" sequences, 3072 encoded bytes that decode to 1024 carriage returns, and
  // the page holds 1000 such versions.
  Fixture f{};
  Client client = f.Make();
  std::string encoded;
  for (int i = 0; i < 1024; ++i) encoded += "%0D";
  std::string page = "<ListVersionsResult><EncodingType>url</EncodingType>";
  for (int i = 0; i < 1000; ++i) {
    // Zero-padding the index to 32 and 64 digits gives every version id, ETag and owner ID a fixed
    // full width.
    page += fmt::format(
        "<Version><Key>{}</Key><VersionId>{:032}</VersionId><IsLatest>true</IsLatest>"
        "<LastModified>2024-05-01T12:34:56.000Z</LastModified><ETag>&quot;{:032}&quot;</ETag>"
        "<Size>1</Size><Owner><ID>{:064}</ID><DisplayName>owner</DisplayName></Owner>"
        "<StorageClass>STANDARD</StorageClass></Version>",
        encoded, i, i, i);
  }
  page += "</ListVersionsResult>";
  f.transport->script.push_back({200, page});
  auto out = client.ListObjectVersions(Context::Background(), {"b"});
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_EQ(out->versions.size(), 1000u);
  EXPECT_EQ(out->versions[999].key, std::string(1024, '\r'));

  // 16 << 20 is 16,777,216 spaces, so with the tag the body is just over 16 MiB.
  f.transport->script.push_back({200, "<ListBucketResult>" + std::string(16 << 20, ' ')});
  auto huge = client.ListObjectsV2(Context::Background(), {"b"});
  ASSERT_FALSE(huge);
  EXPECT_THAT(huge.error().Message(), HasSubstr("larger than 16 MiB"));
  // The size refusal is final: the count goes from 1 to 2 only.
  EXPECT_EQ(f.transport->requests.size(), 2u) << "a body too large was asked for again";
}

TEST(S3Client, PagersGoToTheEndAndRefuseEndlessListings) {
  Fixture f{};
  Client client = f.Make();
  // Each character of keys becomes a one-character key. An empty token marks the page as the last,
  // and any other token marks it truncated with that NextContinuationToken.
  auto page = [](std::string keys, std::string token) {
    std::string body = "<ListBucketResult>";
    for (char k : keys) body += fmt::format("<Contents><Key>{}</Key></Contents>", k);
    body += token.empty() ? "<IsTruncated>false</IsTruncated>"
                          : "<IsTruncated>true</IsTruncated><NextContinuationToken>" + token +
                                "</NextContinuationToken>";
    return body + "</ListBucketResult>";
  };
  f.transport->script.push_back({200, page("ab", "t1")});
  f.transport->script.push_back({200, page("cd", "t2")});
  f.transport->script.push_back({200, page("e", "")});
  std::string seen{};
  ASSERT_TRUE(
      client.ForEachObjectsPage(Context::Background(), {"b"}, [&](const ListObjectsV2Output& p) {
        for (const auto& o : p.contents) seen += o.key;
        return Ok();
      }));
  // Three pages are chained by t1 and t2, and every key arrives in order.
  EXPECT_EQ(seen, "abcde");
  EXPECT_THAT(f.transport->requests[1].url, HasSubstr("continuation-token=t1"));
  EXPECT_THAT(f.transport->requests[2].url, HasSubstr("continuation-token=t2"));

  // A page is handed on only when it leads somewhere new.
  struct Case {
    // Pages served in order, how many reach the callback before the error, and a piece of the
    // expected message.
    std::vector<std::string> pages;
    size_t handed;
    std::string error;
  } cases[] = {
      {{page("a", "same"), page("b", "same")},
       2,
       "the S3 server sent continuation token \"same\" a second time"},
      {{page("a", "t1"), page("b", "t2"), page("c", "t1")},
       3,
       "the S3 server sent continuation token \"t1\" a second time"},
      {{page("ab", "t1"), page("b", "t2")}, 1, "a page of keys it had listed before"},
      {{page("a", "t1"), page("", "t2")}, 2, "a page marked truncated with nothing in it"},
      {{"<ListBucketResult><Contents><Key>a</Key></Contents><IsTruncated>true</IsTruncated>"
        "</ListBucketResult>"},
       1,
       "truncated without a new continuation token"},
  };
  // Traces: the token "same" repeated hands over two pages, and t1 coming back after t2 hands over
  // three. A second page holding only the already-listed "b" is not handed over. An empty
  // truncated page is counted as handed before the error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    for (const auto& body : c.pages) f.transport->script.push_back({200, body});
    size_t handed = 0;
    Status loop =
        client.ForEachObjectsPage(Context::Background(), {"b"}, [&](const ListObjectsV2Output&) {
          ++handed;
          return Ok();
        });
    ASSERT_FALSE(loop);
    EXPECT_THAT(loop.error().Message(), HasSubstr(c.error));
    EXPECT_EQ(handed, c.handed);
    // An empty script proves no request followed the bad page. The clear below keeps leftovers out
    // of the next case if it did not.
    EXPECT_TRUE(f.transport->script.empty()) << "pages were asked for after the repeat";
    f.transport->script.clear();
  }

  // The versions pager likewise fails on a truncated page with no markers to continue from.
  f.transport->script.push_back({200,
                                 "<ListVersionsResult><IsTruncated>true</IsTruncated>"
                                 "</ListVersionsResult>"});
  EXPECT_FALSE(client.ForEachVersionsPage(Context::Background(), {"b"},
                                          [](const ListObjectVersionsOutput&) { return Ok(); }));
}

// Against the in-test server over real sockets: signatures checked with the canonical form,
// keys that need encoding, and the whole operation set.
TEST(S3Client, OperationsAgainstTheFakeServer) {
  // Paths go under /s3, and two keys per page forces listings of twelve keys to span several
  // pages.
  testing::FakeS3::Options options{};
  options.base_path = "/s3";
  options.page_size = 2;
  testing::FakeS3 server(options);
  server.CreateBucket("bucket");
  ClientOptions o{};
  o.endpoint = server.Endpoint();
  o.region = options.region;
  o.credentials = options.credentials;
  Client client(o);
  const Context bg = Context::Background();

  // Keys with reserved and non-ASCII characters, empty and dot segments, and marks that some
  // encoders leave raw.
  const std::vector<std::string> keys = {"plain",        "a b+c%d&e=f?g#h", "ünï/cödé",
                                         "dir//x/../y/", "./dot",           "~tilde*(x)'!"};
  for (const auto& key : keys) {
    auto put = client.PutObject(bg, {"bucket", key, Body::FromString("data of " + key)});
    ASSERT_TRUE(put) << key << ": " << put.error().Message();
    // The returned ETag must be the quoted hex MD5 of the stored bytes.
    EXPECT_EQ(put->etag, "\"" + crypto::HexEncode(crypto::Md5("data of " + key)) + "\"");
  }
  EXPECT_EQ(server.Keys("bucket").size(), keys.size());
  for (const auto& key : keys) {
    std::string got{};
    auto r =
        client.GetObject(bg, {"bucket", key, "", {}, "", [&](uint64_t off, std::string_view d) {
                                // Chunks must arrive in order from offset 0, because replace at an
                                // offset past the end of got would throw.
                                got.replace(off, d.size(), d);
                                return Ok();
                              }});
    ASSERT_TRUE(r) << key << ": " << r.error().Message();
    EXPECT_EQ(got, "data of " + key);
    auto head = client.HeadObject(bg, {"bucket", key, "", ""});
    ASSERT_TRUE(head) << head.error().Message();
    EXPECT_EQ(head->content_length, static_cast<int64_t>(("data of " + key).size()));
    // Copy to a key of its own exactly, then read the copy back through the server.
    auto copy = client.CopyObject(bg, {"bucket", key + ".copy", "bucket", key});
    ASSERT_TRUE(copy) << key << ": " << copy.error().Message();
    // The copy is read back from the server directly, so this checks that it landed under exactly
    // key + ".copy".
    EXPECT_EQ(server.Get("bucket", key + ".copy"), "data of " + key);
  }

  // Listings page through every key (page size 2).
  std::vector<std::string> listed{};
  // Each page holds at most two keys, and together the pages give every key in the server's own
  // order.
  ASSERT_TRUE(client.ForEachObjectsPage(bg, {"bucket"}, [&](const ListObjectsV2Output& p) {
    EXPECT_LE(p.contents.size(), 2u);
    for (const auto& obj : p.contents) listed.push_back(obj.key);
    return Ok();
  }));
  // Each original plus its copy makes twice the key count.
  EXPECT_EQ(listed, server.Keys("bucket"));
  EXPECT_EQ(listed.size(), 2 * keys.size());

  // Deletion in a batch, with a key the server refuses reported back.
  server.RefuseDelete("plain");
  // The server refuses to delete "plain", and the batch still succeeds overall while reporting
  // that one key as an error.
  std::vector<ObjectIdentifier> batch{};
  for (const auto& k : listed) batch.push_back({k, ""});
  auto del = client.DeleteObjects(bg, {"bucket", batch, false});
  ASSERT_TRUE(del) << del.error().Message();
  ASSERT_EQ(del->errors.size(), 1u);
  EXPECT_EQ(del->errors[0].key, "plain");
  EXPECT_EQ(del->errors[0].code, "AccessDenied");
  EXPECT_EQ(del->deleted.size(), listed.size() - 1);
  EXPECT_EQ(server.Keys("bucket"), std::vector<std::string>{"plain"});

  // Versions and delete markers, paged.
  size_t versions = 0, markers = 0;
  // Every deleted key leaves a version and a delete marker, while "plain" keeps only its version,
  // so the markers number one fewer than the keys.
  ASSERT_TRUE(client.ForEachVersionsPage(bg, {"bucket"}, [&](const ListObjectVersionsOutput& p) {
    versions += p.versions.size();
    markers += p.delete_markers.size();
    return Ok();
  }));
  EXPECT_EQ(versions, listed.size());
  EXPECT_EQ(markers, listed.size() - 1);

  // Deleting without a version id leaves a delete marker, after which HEAD sees NotFound.
  auto single = client.DeleteObject(bg, {"bucket", "plain", ""});
  ASSERT_TRUE(single);
  EXPECT_TRUE(single->delete_marker);
  auto gone = client.HeadObject(bg, {"bucket", "plain", "", ""});
  ASSERT_FALSE(gone);
  EXPECT_EQ(ErrorCode(gone.error()), "NotFound");
  auto nobucket = client.ListObjectsV2(bg, {"nobucket"});
  ASSERT_FALSE(nobucket);
  EXPECT_EQ(ErrorCode(nobucket.error()), "NoSuchBucket");
  EXPECT_TRUE(client.HeadBucket(bg, {"bucket"}));

  // Wrong keys fail the server's signature check.
  ClientOptions wrong = o;
  // Only the secret differs, so the server's signature check rejects the request. No renew_keys is
  // set, so nothing retries with other keys.
  wrong.credentials.secret_access_key = "not-the-secret";
  auto denied = Client(wrong).ListObjectsV2(bg, {"bucket"});
  ASSERT_FALSE(denied);
  EXPECT_EQ(ErrorCode(denied.error()), "SignatureDoesNotMatch");
}

// Keys in a DeleteObjects request body.
size_t KeysIn(const std::string& body) {
  // Counts opening <Key> tags as raw text. Searching again from at + 1 counts each tag once.
  size_t n = 0;
  for (size_t at = body.find("<Key>"); at != std::string::npos; at = body.find("<Key>", at + 1)) {
    ++n;
  }
  return n;
}

// 2345 keys make two full batches sent during Add. Flush sends the remaining 345, and a second
// Flush sends nothing.
TEST(BatchDeleter, SendsFullBatchesNeverAnEmptyOneAndCountsRefusals) {
  Fixture f{};
  Client client = f.Make();
  std::string refused = "<DeleteResult>";
  for (int i = 0; i < 5; ++i) {
    refused += fmt::format(
        "<Error><Key>k{}</Key><Code>AccessDenied</Code><Message>locked</Message>"
        "</Error>",
        i);
  }
  refused += "</DeleteResult>";
  // Answers for the three batches in order. The first refuses k0 to k4, leaving 2345 − 5 = 2340
  // deleted.
  f.transport->script.push_back({200, refused});
  f.transport->script.push_back({200, "<DeleteResult/>"});
  f.transport->script.push_back({200, "<DeleteResult/>"});

  BatchDeleter deleter(Context::Background(), client, "b");
  // Flushing with nothing queued must not send a request.
  ASSERT_TRUE(deleter.Flush());
  EXPECT_TRUE(f.transport->requests.empty()) << "an empty batch was sent";
  for (int i = 0; i < 2345; ++i) ASSERT_TRUE(deleter.Add({fmt::format("k{}", i), ""}));
  ASSERT_EQ(f.transport->requests.size(), 2u);
  ASSERT_TRUE(deleter.Flush());
  ASSERT_TRUE(deleter.Flush());
  ASSERT_EQ(f.transport->requests.size(), 3u);
  EXPECT_EQ(KeysIn(f.transport->requests[0].body), 1000u);
  EXPECT_EQ(KeysIn(f.transport->requests[1].body), 1000u);
  EXPECT_EQ(KeysIn(f.transport->requests[2].body), 345u);

  EXPECT_EQ(deleter.Deleted(), 2340u);
  auto refusals = deleter.Refusals();
  ASSERT_FALSE(refusals);
  // The message lists the first three refusals and summarises the other two as "and 2 more".
  EXPECT_EQ(refusals.error().Message(),
            "2340 of 2345 objects deleted; 5 could not be deleted: \"k0\": AccessDenied: locked; "
            "\"k1\": AccessDenied: locked; \"k2\": AccessDenied: locked; and 2 more");

  // A failed request is the caller's error, not a refusal.
  f.transport->script.push_back({403, ErrorBody("AccessDenied")});
  // Add only queues "late", so it succeeds. The 403 comes back from Flush as the request's own
  // error and is not counted as a refusal.
  ASSERT_TRUE(deleter.Add({"late", ""}));
  EXPECT_FALSE(deleter.Flush());
}

// A key or version XML 1.0 cannot carry never goes into a DeleteObjects body (the server would
// refuse the body or read another key): it is deleted on its own, and a refusal of that request
// counts as the key's refusal.
TEST(BatchDeleter, KeysXmlCannotCarryAreDeletedOneByOne) {
  Fixture f{};
  Client client = f.Make();
  // A key with a control byte is refused by DeleteObjects itself, before anything is sent.
  EXPECT_FALSE(client.DeleteObjects(Context::Background(), {"b", {{"a\x01", ""}}, true}));
  EXPECT_TRUE(f.transport->requests.empty());

  BatchDeleter deleter(Context::Background(), client, "b");
  // Tab, CR and LF can be written as character references, so that key stays in the batch together
  // with "ok". The other four go out as single DELETEs.
  const std::vector<ObjectIdentifier> ids = {{"tab\tcr\rlf\n", ""}, {"ctl\x01", ""},
                                             {"\xFF", ""},  // not UTF-8
                                             {"k", "v\x7F\x1F"},    {"\xEF\xBF\xBE", ""},  // U+FFFE
                                             {"ok", "v1"}};
  // Answers for the four single deletes in order, with the second ("\xFF") refused, then the
  // answer for the batch POST.
  f.transport->script.push_back({204, ""});
  f.transport->script.push_back({403, ErrorBody("AccessDenied")});
  f.transport->script.push_back({204, ""});
  f.transport->script.push_back({204, ""});
  f.transport->script.push_back({200, "<DeleteResult/>"});
  for (const auto& id : ids) ASSERT_TRUE(deleter.Add(id));
  ASSERT_TRUE(deleter.Flush());

  std::vector<std::string> sent;
  for (const auto& req : f.transport->requests) sent.push_back(req.method + " " + req.url);
  const std::string base = "https://s3.example.test:8443/base/b";
  // Single deletes go out before the batch POST. Each byte of a key or version id that needs it is
  // percent-encoded.
  EXPECT_EQ(sent, (std::vector<std::string>{"DELETE " + base + "/ctl%01", "DELETE " + base + "/%FF",
                                            "DELETE " + base + "/k?versionId=v%7F%1F",
                                            "DELETE " + base + "/%EF%BF%BE",
                                            "POST " + base + "?delete="}));
  const std::string& body = f.transport->requests.back().body;
  EXPECT_EQ(KeysIn(body), 2u);
  // Whitespace is written as numeric character references, so an XML parser cannot normalise it
  // away.
  EXPECT_THAT(body, HasSubstr("<Key>tab&#x9;cr&#xD;lf&#xA;</Key>"));
  // Five of six deleted: four in the batch or singly, with the refused single delete counted as
  // that key's refusal.
  EXPECT_EQ(deleter.Deleted(), 5u);
  auto refusals = deleter.Refusals();
  ASSERT_FALSE(refusals);
  EXPECT_EQ(refusals.error().Message(),
            "5 of 6 objects deleted; 1 could not be deleted: \"\xFF\": AccessDenied: m");
}

}  // namespace
}  // namespace talvo::s3
