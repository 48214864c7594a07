/*
 * Tests how credentials are resolved for a profile. A cached INI section is used while it is
 * complete and valid; otherwise the access token is exchanged over HTTP and the new keys are
 * written back to the file. Each test calls credentialsForProfile, newWithProfile or
 * forgetCredentials through an Env that the fixture builds from an in-memory file system, a fake
 * transport and a fixed clock, so requests and writes can be counted afterwards. The fixture is
 * built once per test, not once per table case, so looped cases reset the shared transport and
 * file state themselves. PrintCredentials is checked on its own for its JSON layout.
 */
#include "internal/s3client/s3client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/fs/mem.h"

namespace talvo::internal::s3client {
namespace {

// Answers every request with one response and remembers the requests.
class FakeTransport : public http::RoundTripper {
 public:
  // Records the request before choosing the outcome, so a failed attempt still counts as a
  // request; a set error takes precedence over the canned response.
  Result<http::Response> RoundTrip(const http::Request& req) override {
    requests.push_back(req);
    if (error) return Fail(*error);
    return response;
  }
  std::vector<http::Request> requests;
  http::Response response;
  std::optional<Error> error;
};

// Fixed clock reading returned by env_.now. The fake response expires one hour later, and
// 1800000000 + 3600 = 1800003600 is the expiration the cache entry must hold.
constexpr int64_t kNow = 1'800'000'000;  // 2027-01-15T08:00:00Z

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_.Organization = "org";
    profile_.Domain = "example.test";
    profile_.Project = "proj";
    profile_.Region = "se-sto";
    profile_.S3URL = "https://s3.se-sto.example.test/base";
    files_->dirs.insert("/home");
    // By default every exchange succeeds. The extra "other" member shows that unknown members in
    // the reply do not fail decoding.
    transport_->response.status = 200;
    transport_->response.body = R"({"accessKeyId":"AK","secretAccessKey":"SK","sessionToken":"ST",)"
                                R"("expirationTimestamp":"2027-01-15T09:00:00Z","other":1})";
    // env_ holds the same file system and transport pointers as the fixture, so each test inspects
    // exactly what the code under test touched.
    env_.files = files_;
    env_.transport = transport_;
    env_.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  }

  Result<S3Credentials> Resolve() {
    // Every resolution uses the same cache path and the token "ACCESS". A later test searches
    // error messages for that token to confirm it never appears.
    return credentialsForProfile(Context::Background(), kPath, profile_, "ACCESS", env_);
  }

  static constexpr const char* kPath = "/home/creds.ini";
  // Organization, Domain and Project joined by '|', the same text the resolved credentials report
  // as Profile.
  static constexpr const char* kSection = "[org|example.test|proj]";
  config::Profile profile_;
  std::shared_ptr<talvo::fs::MemFileSystem> files_ = std::make_shared<talvo::fs::MemFileSystem>();
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  Env env_;
};

TEST_F(CredentialsTest, ExchangeSendsTheTokenAndCachesTheKeysInANewPrivateFile) {
  auto creds = Resolve();
  ASSERT_TRUE(creds) << creds.error().Message();
  EXPECT_EQ(creds->Profile, "org|example.test|proj");
  EXPECT_EQ(creds->AWSAccessKeyID, "AK");
  EXPECT_EQ(creds->AWSSecretAccessKey, "SK");
  EXPECT_EQ(creds->AWSSessionToken, "ST");

  // Exactly one exchange is sent, and the token travels in the JSON body together with the project
  // rather than in an Authorization header.
  ASSERT_EQ(transport_->requests.size(), 1u);
  const auto& req = transport_->requests[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "https://s3.se-sto.example.test/base/_exchangeToken");
  EXPECT_EQ(req.body, R"({"token":"ACCESS","project":"proj"})");
  EXPECT_EQ(req.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(req.headers.Get("Accept"), "application/json");
  EXPECT_EQ(req.headers.Get("Cache-Control"), "no-cache");
  EXPECT_FALSE(req.headers.Has("Authorization"));

  // A file that did not exist is created with mode 0600 and holds only this profile's section,
  // with the expiration stored as Unix seconds.
  ASSERT_TRUE(files_->files.contains(kPath));
  EXPECT_EQ(files_->files[kPath].mode, 0600u);
  EXPECT_EQ(files_->files[kPath].data,
            std::string(kSection) +
                "\naws_access_key_id = AK\naws_secret_access_key = SK\naws_session_token = ST\n"
                "expiration = 1800003600\n");

  // A second resolution within the validity reads the cache and writes nothing.
  const size_t writes = files_->writes.size();
  auto again = Resolve();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->AWSAccessKeyID, "AK");
  // The request count staying at one proves the cached keys were returned without calling the
  // transport.
  EXPECT_EQ(transport_->requests.size(), 1u);
  EXPECT_EQ(files_->writes.size(), writes);
}

TEST_F(CredentialsTest, CacheEntriesAreUsedOnlyWhileCompleteAndValid) {
  struct Case {
    std::string name;
    std::string entry;
    bool cached;
  };
  // The cut-off is 900 seconds of remaining validity: 1800000901 - kNow = 901 is kept, while 900
  // or less triggers an exchange. Non-integer expirations and an empty session token also make the
  // entry unusable, and they cause a fresh exchange rather than an error.
  const std::vector<Case> cases = {
      // Keys about to end are exchanged anew: a transfer would outlive them.
      {"a quarter of an hour and a second left", "expiration = 1800000901\n", true},
      {"a quarter of an hour left", "expiration = 1800000900\n", false},
      {"a second left", "expiration = 1800000001\n", false},
      {"expires this second", "expiration = 1800000000\n", false},
      {"expiration not an integer", "expiration = soon\n", false},
      {"expiration with a fraction", "expiration = 1800000001.5\n", false},
      {"empty session token", "expiration = 1800009999\naws_session_token =\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport_->requests.clear();
    std::string section =
        std::string(kSection) + "\naws_access_key_id = OLD\naws_secret_access_key = OLDS\n";
    // The OLDT token line is added only when the case supplies no token line of its own, so the
    // empty-token case can override it.
    if (c.entry.find("aws_session_token") == std::string::npos) {
      section += "aws_session_token = OLDT\n";
    }
    // Each case rewrites the whole file with mode 0640, putting an unrelated comment and section
    // before the profile's section, so the test can check that a rewrite keeps them.
    files_->files[kPath] = {"; kept comment\n[other]\nx = 1\n" + section + c.entry, 0640};
    auto creds = Resolve();
    ASSERT_TRUE(creds) << creds.error().Message();
    EXPECT_EQ(creds->AWSAccessKeyID, c.cached ? "OLD" : "AK");
    EXPECT_EQ(transport_->requests.size(), c.cached ? 0u : 1u);
    const auto& file = files_->files[kPath];
    EXPECT_EQ(file.mode, 0640u) << "an existing file keeps its mode";
    // rfind at position 0 is a prefix test: the unrelated lines must still open the file after any
    // rewrite.
    EXPECT_EQ(file.data.rfind("; kept comment\n[other]\nx = 1\n", 0), 0u) << file.data;
    if (!c.cached) {
      EXPECT_NE(file.data.find("aws_access_key_id = AK\n"), std::string::npos) << file.data;
      EXPECT_NE(file.data.find("expiration = 1800003600"), std::string::npos) << file.data;
    }
  }
}

TEST_F(CredentialsTest, AFileThatCannotBeReadOrParsedIsReportedAndLeftAlone) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"unreadable",
       [&] { files_->fail_reads.emplace(kPath, Error("open /home/creds.ini: permission denied")); },
       "error reading credentials file \"/home/creds.ini\": open /home/creds.ini: permission "
       "denied"},
      {"not INI",
       [&] {
         files_->files[kPath] = {"[broken\nsecret\n", 0600};
       },
       "credentials file \"/home/creds.ini\" is not a valid INI file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing files, injected failures and recorded writes gives each case an empty file system.
    // Requests are not cleared, so the check that none were sent covers both cases together.
    files_->files.clear();
    files_->fail_reads.clear();
    files_->writes.clear();
    c.arrange();
    // Snapshot taken after arrange, so the test can show that a broken file's bytes were not
    // replaced.
    const auto before = files_->files;
    auto creds = Resolve();
    ASSERT_FALSE(creds);
    // Only the prefix is compared; the INI parser's own detail follows the colon.
    EXPECT_EQ(creds.error().Message().rfind(c.want, 0), 0u) << creds.error().Message();
    EXPECT_TRUE(transport_->requests.empty());
    EXPECT_TRUE(files_->writes.empty());
    EXPECT_EQ(files_->files.size(), before.size());
    if (!before.empty()) {
      EXPECT_EQ(files_->files[kPath].data, before.at(kPath).data);
    }
  }
}

TEST_F(CredentialsTest, ExchangeFailuresNameTheStepAndCarryTheClientLogs) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<Error> transportError;
    std::string want;
  };
  // Each message names the failed step. The unexpected-status and transport-failure messages also
  // carry the client logs.
  const std::vector<Case> cases = {
      {"refused",
       401,
       "{}",
       {},
       "error exchanging access token to S3 credentials: got unexpected status 401 Unauthorized "
       "when attempting to exchange access token for s3 credentials\nclient logs: "},
      {"not json",
       200,
       "<html>",
       {},
       "error exchanging access token to S3 credentials: failed decoding response as json: "},
      {"bad time",
       200,
       R"({"expirationTimestamp":"tomorrow"})",
       {},
       "error exchanging access token to S3 credentials: failed parsing credential expiration "
       "time \"tomorrow\": "},
      {"no answer", 0, "", Error("connection refused"),
       "error exchanging access token to S3 credentials: failed request to exchange access token "
       "for s3 credentials: connection refused\nclient logs: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the response and the error are set on every case, because the transport outlives a
    // single loop iteration.
    transport_->response = {c.status, {}, c.body};
    transport_->error = c.transportError;
    auto creds = Resolve();
    ASSERT_FALSE(creds);
    const std::string& msg = creds.error().Message();
    EXPECT_EQ(msg.rfind(c.want, 0), 0u) << msg;
    // The tracing record of the attempt follows, and never the token.
    EXPECT_NE(msg.find("\nclient logs: {"), std::string::npos) << msg;
    // The logs record the request path as sent, including the base path taken from S3URL.
    EXPECT_NE(msg.find("\"path\":\"/base/_exchangeToken\""), std::string::npos) << msg;
    EXPECT_EQ(msg.find("ACCESS"), std::string::npos) << msg;
    // No file is created when the exchange fails.
    EXPECT_TRUE(files_->files.empty());
  }

  // newWithProfile names the section.
  transport_->response = {401, {}, ""};
  transport_->error.reset();
  // The 401 reaches the exchange step, so the wrapped message continues with the same exchange
  // prefix the cases above check.
  auto client = newWithProfile(Context::Background(), kPath, profile_, "ACCESS", nullptr, env_);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Message().rfind("credentials for profile \"org|example.test|proj\": "
                                           "error exchanging access token",
                                           0),
            0u)
      << client.error().Message();
}

TEST_F(CredentialsTest, AFailedSaveFailsTheResolution) {
  // The exchange succeeds here; only the write fails, and that alone fails the whole resolution
  // with the file system's error wrapped once.
  files_->fail_writes.emplace(kPath, Error("disk full"));
  auto creds = Resolve();
  ASSERT_FALSE(creds);
  EXPECT_EQ(creds.error().Message(), "error saving credentials: disk full");
}

TEST_F(CredentialsTest, TwoProjectsGetTwoSections) {
  ASSERT_TRUE(Resolve());
  profile_.Project = "proj2";
  ASSERT_TRUE(Resolve());
  // Each project has its own section, so the second project needs its own exchange instead of
  // reusing the first project's keys.
  EXPECT_EQ(transport_->requests.size(), 2u);
  const std::string& data = files_->files[kPath].data;
  EXPECT_NE(data.find("[org|example.test|proj]\n"), std::string::npos) << data;
  EXPECT_NE(data.find("[org|example.test|proj2]\n"), std::string::npos) << data;
}

TEST_F(CredentialsTest, ForgetRemovesOnlyTheProfilesSectionAndKeepsTheFileMode) {
  ASSERT_TRUE(Resolve());
  profile_.Project = "proj2";
  ASSERT_TRUE(Resolve());
  // The mode and a trailing comment are changed by hand, to show that forgetting rewrites the file
  // in place and keeps both.
  files_->files[kPath].mode = 0640;
  files_->files[kPath].data += "; kept\n";
  auto forget = [&] { return forgetCredentials(Context::Background(), kPath, profile_, env_); };
  auto gone = forget();
  ASSERT_TRUE(gone) << gone.error().Message();
  // The boolean result reports whether a section was actually removed.
  EXPECT_TRUE(*gone);
  const auto& file = files_->files[kPath];
  EXPECT_EQ(file.data.find("proj2"), std::string::npos) << file.data;
  EXPECT_NE(file.data.find("[org|example.test|proj]\n"), std::string::npos) << file.data;
  EXPECT_EQ(file.mode, 0640u);
  // The other project's keys still serve without an exchange.
  profile_.Project = "proj";
  transport_->requests.clear();
  ASSERT_TRUE(Resolve());
  EXPECT_TRUE(transport_->requests.empty());

  // Nothing to remove, or no file at all: nothing is written.
  profile_.Project = "proj2";
  files_->writes.clear();
  // Forgetting an already removed section returns false, and so does forgetting when there is no
  // file; neither writes, and no file is created.
  EXPECT_FALSE(*forget());
  files_->files.clear();
  EXPECT_FALSE(*forget());
  EXPECT_TRUE(files_->writes.empty());
  EXPECT_TRUE(files_->files.empty());

  // A file that is not INI is reported, never replaced.
  files_->files[kPath] = {"[broken\n", 0600};
  auto broken = forget();
  ASSERT_FALSE(broken);
  EXPECT_EQ(
      broken.error().Message().rfind("credentials file \"/home/creds.ini\" is not a valid", 0), 0u);
  // The unparsable content is left byte for byte as it was.
  EXPECT_EQ(files_->files[kPath].data, "[broken\n");
}

TEST(CredentialsReport, PrintsFourBlankIndentationAndLeavesOutAnEmptyToken) {
  std::ostringstream with, without;
  PrintCredentials(with, {"o|d|p", "AK<", "S&K", "T>"});
  EXPECT_EQ(
      with.str(),
      "{\n    \"Profile\": \"o|d|p\",\n    \"AWSAccessKeyID\": \"AK\\u003c\",\n"
      "    \"AWSSecretAccessKey\": \"S\\u0026K\",\n    \"AWSSessionToken\": \"T\\u003e\"\n}\n");
  // An empty session token drops the whole member, and with it the comma after the secret key.
  PrintCredentials(without, {"o|d|p", "AK", "SK", ""});
  EXPECT_EQ(without.str(),
            "{\n    \"Profile\": \"o|d|p\",\n    \"AWSAccessKeyID\": \"AK\",\n"
            "    \"AWSSecretAccessKey\": \"SK\"\n}\n");
}

}  // namespace
}  // namespace talvo::internal::s3client
