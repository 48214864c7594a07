// Access tokens, claims and the authenticated SDK client of GlobalOptions, against a small
// OpenID Connect provider and API server on real loopback sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/global_options.h"
#include "private/pkg/sdk/api/iam/v1beta1/service.h"
#include "private/pkg/sdk/client.h"
#include "support/oidc_provider.h"

namespace talvo::internal {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each test gets a fresh temporary directory whose config.yaml is what opts_ reads, plus its own
// loopback OIDC provider whose token requests the tests count and inspect.
class TokensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "talvo-tokens-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs tmpl's writable buffer; the
    // resulting path becomes dir_.
    dir_ = mkdtemp(tmpl.data());
    opts_.Config = dir_ + "/config.yaml";
  }
  // remove_all takes the directory and the config file the test wrote in it.
  void TearDown() override { fs::remove_all(dir_); }

  // One profile "p" (current unless current says otherwise) with the given URLs and project.
  void WriteProfile(const std::string& issuer, const std::string& api_url,
                    const std::string& project = "proj", const std::string& current = "p") {
    // A new config is built on each call, so calling WriteProfile again replaces the whole file;
    // later steps in the tests rely on this to switch profiles or URLs.
    config::Config c = config::NewV1Config();
    config::Profile p;
    p.Domain = "localhost";
    p.Region = "se-sto";
    p.APIURL = api_url;
    p.IssuerURL = issuer;
    p.S3URL = "http://s3.localhost";
    p.Organization = "org";
    p.Project = project;
    // The second member is the refresh token; the tests expect it in every token request and never
    // in an error message.
    p.User = {"alice", "stored-refresh"};
    c.SetAndUseProfile("p", p);
    // This is set after SetAndUseProfile so that a name the file does not hold, such as "gone",
    // can be written.
    c.CurrentProfileName = current;
    ASSERT_TRUE(c.ToFile(opts_.Config));
  }
  // The raw bytes let a test compare the file before and after a call, proving the call wrote
  // nothing.
  std::string Read() const {
    std::ifstream in(opts_.Config, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  oidc::testing::TestProvider provider_;
  std::string dir_;
  GlobalOptions opts_;
};

// Two calls, AccessToken and UserInfo, must give exactly two refresh_token grants, each sent with
// the stored token.
TEST_F(TokensTest, EveryCallRefreshesWithTheStoredTokenAndWritesNothing) {
  // A profile without a project still yields tokens.
  WriteProfile(provider_.issuer, "http://api.localhost", "");
  std::string before = Read();
  auto first = opts_.AccessToken(Context::Background());
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_THAT(*first, StartsWith("access-"));
  auto claims = opts_.UserInfo(Context::Background());
  ASSERT_TRUE(claims) << claims.error().Message();
  EXPECT_EQ(claims->Username, "alice");
  EXPECT_EQ(claims->Subject, "user-123");
  auto requests = provider_.TokenRequests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.find("grant_type")->second, "refresh_token");
    EXPECT_EQ(r.find("refresh_token")->second, "stored-refresh");
  }
  // Equal bytes show the file is untouched even though the provider answered each grant.
  EXPECT_EQ(Read(), before);  // the provider's new refresh token is not stored
}

TEST_F(TokensTest, FailuresCarryTheirStepAndNoToken) {
  // Every grant is refused with 400 invalid_grant, so the failure happens at the token step.
  provider_.SetTokenHandler([](const httplib::Request&, httplib::Response& res) {
    res.status = 400;
    res.set_content(R"({"error":"invalid_grant","error_description":"Token is not active"})",
                    "application/json");
  });
  WriteProfile(provider_.issuer, "http://api.localhost");
  auto refused = opts_.AccessToken(Context::Background());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(),
              StartsWith("cannot get valid tokens: failed to obtain valid tokens: "));
  // The error must not leak the refresh token it sent.
  EXPECT_THAT(refused.error().Message(), Not(HasSubstr("stored-refresh")));
  EXPECT_FALSE(opts_.UserInfo(Context::Background()));

  // A current profile that the file does not hold.
  WriteProfile(provider_.issuer, "http://api.localhost", "proj", "gone");
  auto missing = opts_.AccessToken(Context::Background());
  ASSERT_FALSE(missing);
  // When currentProfile names a missing profile, the error comes before any provider contact, and
  // the whole message is checked.
  EXPECT_EQ(missing.error().Message(),
            "cannot instantiate OIDCClient from config: getting current profile: currentProfile "
            "is set to \"gone\" but no such profile found in config");
}

TEST_F(TokensTest, ChosenProfileSignsInWithItsOwnToken) {
  // Two profiles: the current "p" and "other", whose refresh token and API URL differ.
  WriteProfile(provider_.issuer, "http://127.0.0.1:1/never");
  auto cfg = config::FromFile(opts_.Config);
  ASSERT_TRUE(cfg);
  // "other" is a copy of "p" that differs only in its refresh token, so the captured grant shows
  // which profile was used.
  config::Profile other = *cfg->Profiles.at("p");
  other.User.RefreshToken = "other-refresh";
  cfg->Profiles["other"] = std::make_shared<config::Profile>(other);
  ASSERT_TRUE(cfg->ToFile(opts_.Config));
  const std::string before = Read();

  opts_.Profile = "other";
  ASSERT_TRUE(opts_.AccessToken(Context::Background()));
  ASSERT_TRUE(opts_.NewTalvoSDKClient(Context::Background()));
  auto requests = provider_.TokenRequests();
  // One grant in total: AccessToken made it, and creating the SDK client made none.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].find("refresh_token")->second, "other-refresh");
  EXPECT_EQ(Read(), before);

  // A missing profile named by --profile gives wording different from the currentProfile case, for
  // both calls.
  opts_.Profile = "gone";
  auto missing = opts_.AccessToken(Context::Background());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(),
              StartsWith("cannot instantiate OIDCClient from config: profile \"gone\" named by "
                         "--profile does not exist in "));
  EXPECT_THAT(opts_.NewTalvoSDKClient(Context::Background()).error().Message(),
              StartsWith("failed to get current profile: profile \"gone\" named by --profile"));
}

TEST_F(TokensTest, UnreachableProvider) {
  // A port nothing listens on: bound, never listened on, then closed.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);
  std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/realms/x";
  WriteProfile(closed, "http://api.localhost");
  // Discovery fails, so both calls fail while creating the provider, each with its own prefix.
  auto token = opts_.AccessToken(Context::Background());
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error().Message(),
              StartsWith("cannot get valid tokens: failed to create OIDC provider: "));
  auto client = opts_.NewTalvoSDKClient(Context::Background());
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error().Message(),
              StartsWith("failed to create HTTP client from OIDC config: failed to create OIDC "
                         "provider: "));
}

TEST_F(TokensTest, SDKClientSendsBearerAndUserAgentAndRefreshesLazily) {
  httplib::Server api;
  // A one-second keep-alive lets idle client connections close, so stop and join do not wait long.
  api.set_keep_alive_timeout(1);
  std::mutex mu;
  // The handler runs on server threads, so seen is guarded by mu.
  std::vector<std::pair<std::string, std::string>> seen;  // authorization, user agent
  api.Get("/base/iam/v1beta1/projects/proj", [&](const httplib::Request& req,
                                                 httplib::Response& res) {
    std::lock_guard lock(mu);
    seen.emplace_back(req.get_header_value("Authorization"), req.get_header_value("User-Agent"));
    res.set_content(R"({"metadata":{"id":"proj"},"spec":{"organization":"org"}})",
                    "application/json");
  });
  // bind_to_any_port returns the chosen port; listen_after_bind blocks, so it runs on its own
  // thread, and the loop waits until it is serving.
  int port = api.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { api.listen_after_bind(); });
  while (!api.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  WriteProfile(provider_.issuer, "http://127.0.0.1:" + std::to_string(port) + "/base");
  auto client = opts_.NewTalvoSDKClient(Context::Background());
  ASSERT_TRUE(client) << client.error().Message();
  // Creating the client performs discovery only; the first token is fetched at the first request.
  EXPECT_TRUE(provider_.TokenRequests().empty());  // discovery only, no refresh yet
  for (int i = 0; i < 2; ++i) {
    auto project = (*client)->IAM().GetProject(Context::Background(), "proj");
    ASSERT_TRUE(project) << project.error().Message();
    EXPECT_EQ(project->Spec.Organization, "org");
  }
  EXPECT_EQ(provider_.TokenRequests().size(), 1u);  // the token is reused while valid
  // Once the server thread is joined, no handler can run, so seen is read without the lock.
  api.stop();
  serving.join();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_THAT(seen[0].first, StartsWith("Bearer access-"));
  EXPECT_EQ(seen[0].second, "talvo-cli");

  // The current profile must exist; an API URL that does not parse fails at the SDK client.
  WriteProfile(provider_.issuer, "http://api.localhost", "proj", "gone");
  auto no_profile = opts_.NewTalvoSDKClient(Context::Background());
  ASSERT_FALSE(no_profile);
  EXPECT_EQ(no_profile.error().Message(),
            "failed to get current profile: currentProfile is set to \"gone\" but no such "
            "profile found in config");
  // The bracket is never closed, so the API URL does not parse, and the failure is reported by the
  // SDK client step.
  WriteProfile(provider_.issuer, "http://[::1");
  auto bad_url = opts_.NewTalvoSDKClient(Context::Background());
  ASSERT_FALSE(bad_url);
  EXPECT_THAT(bad_url.error().Message(), StartsWith("failed to create SDK client: "));
}

}  // namespace
}  // namespace talvo::internal
