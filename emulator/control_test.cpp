// The control endpoints through real HTTP: the request log with its secrets redacted and its
// bounds, and faults for the next matching requests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "emulator/util.h"
#include "support/emulator_client.h"

namespace talvo::emulator::testing {
namespace {

// The password login, the refresh and the authenticated POST make exactly three log entries in
// that order, which the indexes 0, 1 and 2 below rely on; any other request before the GET, such
// as a second sign-in, would shift them.
TEST_F(EmulatorTest, RequestLogShowsWhatWasSentWithSecretsRedacted) {
  json login = PasswordLogin();
  const std::string refresh = login["refresh_token"];
  ASSERT_EQ(
      Token("grant_type=refresh_token&client_id=talvo-cli&refresh_token=" + UrlEncode(refresh))
          .status,
      200);
  // Assigning token_ here keeps AccessToken from signing in again inside Api, which would add a
  // fourth entry before the disk POST.
  token_ = login["access_token"];
  ASSERT_EQ(Api("POST", kDisks, Disk("logged")).status, 201);

  Answer log = Control("GET", "/requests");
  ASSERT_EQ(log.status, 200);
  // The search runs over the raw answer text rather than over parsed fields, so a secret that
  // leaked into a header, the query or any other member still fails the check.
  for (const std::string& secret : {std::string(kPassword), refresh, token_}) {
    EXPECT_EQ(log.body.find(secret), std::string::npos);
  }
  json entries = log.Json()["requests"];
  ASSERT_EQ(entries.size(), 3u);
  // The first entry is the password form and the second the refresh form; in each only the value
  // after the secret's name is replaced, so the name itself stays searchable.
  EXPECT_EQ(entries[0]["body"].get<std::string>().find("password=[REDACTED]") != std::string::npos,
            true);
  EXPECT_NE(entries[1]["body"].get<std::string>().find("refresh_token=[REDACTED]"),
            std::string::npos);
  const json& post = entries[2];
  EXPECT_EQ(post["method"], "POST");
  EXPECT_EQ(post["host"], Host("api."));
  EXPECT_EQ(post["path"], kDisks);
  EXPECT_EQ(post["headers"]["Authorization"], "Bearer [REDACTED]");
  // The disk body holds no secret member, so the logged body parses back to exactly what was sent.
  EXPECT_EQ(json::parse(post["body"].get<std::string>()), Disk("logged"));

  // The empty list right after clearing shows that neither the DELETE nor the GET on the control
  // endpoints enters the log itself.
  ASSERT_EQ(Control("DELETE", "/requests").status, 200);
  EXPECT_TRUE(Control("GET", "/requests").Json()["requests"].empty());
  EXPECT_EQ(Control("GET", "/health").Json()["status"], "ok");
}

// The log shows a form body as the bytes that arrived ("+" stays "+"), secrets replaced.
TEST_F(EmulatorTest, RequestLogKeepsTheFormBytesAsReceived) {
  // The form mixes percent escapes (%40, %20) with a plus for a space, to tell whether the log
  // keeps the raw bytes or decodes and re-encodes them.
  const std::string form =
      "grant_type=password&client_id=talvo-cli&username=tester%40talvo.test"
      "&password=" +
      std::string(kPassword) + "&scope=openid+offline_access&x=a%20b";
  ASSERT_EQ(Token(form).status, 200);
  json entries = Control("GET", "/requests").Json()["requests"];
  ASSERT_EQ(entries.size(), 1u);
  // Only the password value differs from what was sent: "%40", "+" and "%20" are kept as they
  // arrived.
  EXPECT_EQ(entries[0]["body"],
            "grant_type=password&client_id=talvo-cli&username=tester%40talvo.test"
            "&password=[REDACTED]&scope=openid+offline_access&x=a%20b");
}

// Tokens and secrets stay out of the log whichever host they were sent to and however they
// came (a JSON body, a query, a header), with every other byte as it arrived.
TEST_F(EmulatorTest, RequestLogRedactsSecretsOnEveryHost) {
  const std::string token = AccessToken();
  const std::string secret = "s3cr3t-value-42";
  struct Case {
    std::string name, host, target, content_type, body;
    httplib::Headers headers;
    std::string want_body, want_query;
  } cases[] = {
      {"an exchange body posted to the API host",
       Host("api."),
       "/_exchangeToken",
       "application/json",
       R"({"token": ")" + token + R"(", "project":"alpha-dev"})",
       {},
       R"({"token": "[REDACTED]", "project":"alpha-dev"})",
       ""},
      {"a JSON body at the identity provider",
       Host("authn."),
       std::string(kRealm) + "/protocol/openid-connect/token",
       "application/json",
       R"({"refresh_token":")" + secret + R"(","client_id":"talvo-cli"})",
       {},
       R"({"refresh_token":"[REDACTED]","client_id":"talvo-cli"})",
       ""},
      {"nested members, and values of any kind",
       Host("api."),
       kDisks,
       "application/json",
       R"({"spec":{"keys":{"secretAccessKey":")" + secret + R"(","sessionToken":[")" + secret +
           R"("]}},"names":["token"],"password":12345})",
       {},
       R"({"spec":{"keys":{"secretAccessKey":"[REDACTED]","sessionToken":"[REDACTED]"}},)"
       R"("names":["token"],"password":"[REDACTED]"})",
       ""},
      {"an escaped name and value",
       Host("api."),
       kDisks,
       "application/json",
       R"({"tok\u0065n":"a\"b)" + secret + R"("})",
       {},
       R"({"tok\u0065n":"[REDACTED]"})",
       ""},
      {"a body cut short",
       Host("api."),
       kDisks,
       "text/plain",
       R"({"token":")" + secret,
       {},
       R"({"token":"[REDACTED]")",
       ""},
      {"a query and a header at an unknown host",
       "elsewhere.test",
       "/x?X-Amz-Signature=" + secret + "&a=1+2&access_token=" + secret,
       "",
       "",
       {{"X-Amz-Security-Token", secret}},
       "",
       "X-Amz-Signature=[REDACTED]&a=1+2&access_token=[REDACTED]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first leaves only this case's request in the log, so entries[0] is that request.
    ASSERT_EQ(Control("DELETE", "/requests").status, 200);
    // The answer is ignored: the request may be refused (an unknown host, a bad body, no token),
    // but it is logged either way.
    Send("POST", c.host, c.target, c.body, c.headers, c.content_type);
    Answer log = Control("GET", "/requests");
    EXPECT_EQ(log.body.find(secret), std::string::npos) << log.body;
    EXPECT_EQ(log.body.find(token), std::string::npos) << log.body;
    json entries = log.Json()["requests"];
    ASSERT_EQ(entries.size(), 1u) << log.body;
    EXPECT_EQ(entries[0]["body"], c.want_body);
    EXPECT_EQ(entries[0]["query"], c.want_query);
    // Only the last case sends a header; its value must be replaced as well as the query values.
    if (!c.headers.empty()) {
      EXPECT_EQ(entries[0]["headers"]["X-Amz-Security-Token"], "[REDACTED]");
    }
  }
}

// The log keeps a bounded part of each body and a bounded total, whoever sends (here requests
// without any token, which are refused but logged).
TEST_F(EmulatorTest, RequestLogIsBounded) {
  // A 1 MiB body (1u << 20 = 1,048,576 bytes) with no token is refused with 401 and still logged:
  // the stored body is cut to its first 64 KiB (65,536 bytes) while bodySize keeps the full
  // 1,048,576.
  const std::string big(1u << 20, 'x');
  EXPECT_EQ(Send("POST", Host("api."), kDisks, big).status, 401);
  json entries = Control("GET", "/requests").Json()["requests"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["body"].get<std::string>(), big.substr(0, 64u << 10));
  EXPECT_EQ(entries[0]["bodySize"], big.size());

  // 1100 entries of 64 KiB pass the 64 MiB bound: the oldest go, the newest stay.
  const std::string body(65u << 10, 'y');
  // One keep-alive client sends all 1100 requests over one connection instead of opening a socket
  // for each.
  httplib::Client cli("127.0.0.1", emu_->Port());
  cli.set_keep_alive(true);
  const httplib::Headers host = {{"Host", Host("api.")}};
  for (int i = 0; i < 1100; ++i) {
    // Each 65 KiB body is cut to 64 KiB, so each entry takes about 64 KiB; 64 MiB / 64 KiB = 1024
    // entries fit, fewer once the other fields count, hence the check between 900 and 1100. The n
    // query tags each request so the newest can be found.
    auto res = cli.Post(kDisks + std::string("?n=") + std::to_string(i), host, body, "text/plain");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 401);
  }
  Answer log = Control("GET", "/requests");
  // The answer may exceed the 64 MiB bound only by 1 MiB, room for the JSON around the bodies.
  EXPECT_LE(log.body.size(), (64u << 20) + (1u << 20));
  entries = log.Json()["requests"];
  ASSERT_LT(entries.size(), 1100u);
  EXPECT_GT(entries.size(), 900u);
  // The last entry is the last request sent, so the entries that went were the oldest.
  EXPECT_EQ(entries.back()["query"], "n=1099");
}

TEST_F(EmulatorTest, FaultsHitTheNextMatchingRequestsOnly) {
  AccessToken();
  // The fault matches only GET requests whose path ends in /disks and hits two of them, answering
  // 503 with the given body instead of reaching the API.
  Answer add = Control("POST", "/faults",
                       {{"method", "GET"},
                        {"pathRegex", "/disks$"},
                        {"count", 2},
                        {"status", 503},
                        {"body", R"({"reason":"Unavailable","debug":"injected"})"}});
  ASSERT_EQ(add.status, 201) << add.body;
  EXPECT_EQ(Api("POST", kDisks, Disk("f1")).status, 201);          // other method: untouched
  EXPECT_EQ(Api("GET", std::string(kDisks) + "/f1").status, 200);  // regex does not match
  Answer first = Api("GET", kDisks);
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.Json()["debug"], "injected");
  // The second matching GET uses up the count of 2; the third reaches the API again.
  EXPECT_EQ(Api("GET", kDisks).status, 503);
  EXPECT_EQ(Api("GET", kDisks).status, 200);

  // A drop fault with no count closes the connection without an answer, and the next request
  // passes, so it hit a single request.
  ASSERT_EQ(Control("POST", "/faults", {{"pathPrefix", "/compute/"}, {"drop", true}}).status, 201);
  EXPECT_EQ(Api("GET", kDisks).status, 0);  // no answer at all
  EXPECT_EQ(Api("GET", kDisks).status, 200);

  // A delay fault holds the request for 300 ms and then lets it through to the API's normal
  // answer.
  ASSERT_EQ(Control("POST", "/faults", {{"pathPrefix", "/compute/"}, {"delayMs", 300}}).status,
            201);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Api("GET", kDisks).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // A pattern that does not compile is refused when the fault is added, not when a request is
  // matched; so is a fault that names only a path prefix.
  EXPECT_EQ(Control("POST", "/faults", {{"pathRegex", "("}, {"status", 500}}).status, 400);
  EXPECT_EQ(Control("POST", "/faults", {{"pathPrefix", "/"}}).status, 400);
  // Only with a JSON content type, so that no web page can arm one.
  EXPECT_EQ(
      Send("POST", "127.0.0.1", "/_emulator/faults", R"({"status":500})", {}, "text/plain").status,
      415);
  // Send adds no Content-Type when the body is empty, so this bodiless control POST carries none
  // and is refused with 415 as well.
  EXPECT_EQ(Send("POST", "127.0.0.1", "/_emulator/revoke-refresh-tokens").status, 415);
}
}  // namespace
}  // namespace talvo::emulator::testing
