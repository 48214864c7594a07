// The access-token command and set-project against the emulator over HTTPS: what the identity
// provider and the API see, what the file holds afterwards, and how failures and interrupts end.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <thread>

#include "e2e/emulator.h"

namespace talvo::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Fixture with helpers that read the stored refresh token, count requests at the identity provider
// and call the API directly with a bearer token.
class IAMTest : public EmulatorTest {
 protected:
  // The stored refresh token of the profile (to check that no output carries it).
  std::string StoredRefreshToken() {
    // The profile file is read as text rather than parsed, so the token is whatever sits between
    // the quotes after the key.
    std::string text = ReadFile(ConfigPath());
    auto at = text.find("refreshToken: \"");
    if (at == std::string::npos) return "";
    // 15 is the length of refreshToken: followed by a space and the opening quote, so at now
    // points at the token's first character.
    at += 15;
    // If no closing quote follows, find returns npos and substr takes the rest of the file.
    return text.substr(at, text.find('"', at) - at);
  }

  // Requests of the last run at the identity provider: discoveries and refresh grants.
  struct IdPCounts {
    // Fetches of the OpenID configuration document.
    int discoveries = 0;
    int refreshes = 0;
    // Token requests with any grant type other than refresh; the tests expect none.
    int other_grants = 0;
  };
  // Counts everything logged since the last clear without clearing, so it can be polled
  // repeatedly.
  IdPCounts CountIdP() {
    IdPCounts c;
    for (const auto& r : emulator().Requests()) {
      std::string path = r.value("path", "");
      if (path.ends_with("/.well-known/openid-configuration")) ++c.discoveries;
      if (path.ends_with("/protocol/openid-connect/token")) {
        // A refresh grant is recognised by its form-encoded body.
        if (r.value("body", "").find("grant_type=refresh_token") != std::string::npos) {
          ++c.refreshes;
        } else {
          ++c.other_grants;
        }
      }
    }
    return c;
  }

  // Calls the organizations endpoint directly, outside the CLI, to learn whether the emulator
  // accepts a token.
  int APIStatusWithToken(const std::string& token) {
    // Points SSL_CERT_FILE at the emulator's CA file in this test process; the last argument 1
    // overwrites any earlier value.
    setenv("SSL_CERT_FILE", emulator().ca_file().c_str(), 1);
    http::Request req;
    req.method = "GET";
    req.url = emulator().APIURL() + "/iam/v1beta1/organizations";
    req.headers.Set("Authorization", "Bearer " + token);
    req.timeout = std::chrono::seconds(30);
    auto resp = http::Client().Do(req);
    // A transport failure is recorded and returned as -1, which no HTTP status equals.
    if (!resp) {
      ADD_FAILURE() << resp.error().Message();
      return -1;
    }
    return resp->status;
  }
};

TEST_F(IAMTest, GetAccessTokenRefreshesOnEveryRunAndTheAPIAcceptsTheToken) {
  std::vector<std::string> tokens;
  // Two runs: the second shows that a still valid token from the first does not prevent a new
  // refresh.
  for (int run = 0; run < 2; ++run) {
    // Cleared per run so CountIdP sees only that run's requests.
    emulator().ClearRequests();
    auto r = Talvo({"iam", "get-access-token"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.ends_with("\n"));
    // Strips the single trailing newline; the rest must be one word with no spaces or line breaks.
    std::string token = r.out.substr(0, r.out.size() - 1);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(token.find_first_of(" \n"), std::string::npos);
    // One discovery and one refresh, even though the first run's token is still valid.
    auto c = CountIdP();
    EXPECT_EQ(c.discoveries, 1) << run;
    EXPECT_EQ(c.refreshes, 1) << run;
    EXPECT_EQ(c.other_grants, 0) << run;
    tokens.push_back(token);
  }
  // Both tokens are accepted, and one altered by an extra trailing character is rejected with 401.
  for (const auto& t : tokens) EXPECT_EQ(APIStatusWithToken(t), 200);
  EXPECT_EQ(APIStatusWithToken(tokens[0] + "x"), 401);

  // Help of the command as users see it.
  auto help = Talvo({"iam", "get-access-token", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("curl -H \"Authorization: Bearer $(talvo iam "
                                  "get-access-token)\" https://api.talvo.cloud/...\n"));
}

TEST_F(IAMTest, SetProjectOfAnotherOrganizationSwitchesBoth) {
  auto r = Talvo({"config", "set-project", "beta-main"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The organization switch is announced on its own line before the project line.
  EXPECT_EQ(r.out, "switched to organization \"org-beta\"\nset project: beta-main\n");
  EXPECT_EQ(r.err, "");
  std::string file = ReadFile(ConfigPath());
  EXPECT_THAT(file, HasSubstr("organization: org-beta\n"));
  EXPECT_THAT(file, HasSubstr("project: beta-main\n"));
  // Nothing of the previous org-alpha profile values remains in the file.
  EXPECT_THAT(file, Not(HasSubstr("alpha")));
  auto project = Talvo({"config", "current-project"});
  EXPECT_EQ(project.out, "beta-main\n");
}

TEST_F(IAMTest, SetProjectOfTheCurrentOrganizationOnlySetsTheProject) {
  // Also from a profile that has no project yet.
  WriteConfig("", "org-alpha");
  auto r = Talvo({"config", "set-project", "alpha-prod"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only one line: no switch message when the project's organization is already the selected one.
  EXPECT_EQ(r.out, "set project: alpha-prod\n");
  std::string file = ReadFile(ConfigPath());
  EXPECT_THAT(file, HasSubstr("organization: org-alpha\n"));
  EXPECT_THAT(file, HasSubstr("project: alpha-prod\n"));
}

TEST_F(IAMTest, SetProjectThatIsNotAccessibleLeavesTheFile) {
  // Snapshot compared byte for byte after each failed attempt.
  std::string before = ReadFile(ConfigPath());
  // An unknown project and a hidden one differ only in status and reason; both must leave the file
  // as it was.
  struct Case {
    std::string project;
    std::string want_prefix;
  } cases[] = {
      {"no-such-project", "project is not accessible: status: 404\nreason: NotFound\n"},
      {"hidden-main", "project is not accessible: status: 403\nreason: Forbidden\n"},
  };
  for (const auto& c : cases) {
    auto r = Talvo({"config", "set-project", c.project});
    EXPECT_EQ(r.exit_code, 255) << c.project;
    EXPECT_EQ(r.out, "") << c.project;
    EXPECT_THAT(r.err, StartsWith(c.want_prefix)) << c.project;
    EXPECT_EQ(ReadFile(ConfigPath()), before) << c.project;
  }
}

// Identifiers that would read the project list, or pass the check against another project than
// the one stored, are refused and the file stays as it was.
TEST_F(IAMTest, SetProjectRefusesIdentifiersThatNameSomethingElse) {
  const std::string before = ReadFile(ConfigPath());
  // Empty ids and ids with an empty piece are refused before any request with a reason; the query,
  // fragment and encoded-slash forms end in 404, so none of them is taken as alpha-prod.
  struct Case {
    std::string project;
    std::string want_prefix;
  } cases[] = {
      {"", "project is not accessible: invalid project \"\": it is empty\n"},
      {"/", "project is not accessible: invalid project \"/\": it has an empty piece"},
      {"alpha-prod/",
       "project is not accessible: invalid project \"alpha-prod/\": it has an empty piece"},
      {"alpha-prod?x=1", "project is not accessible: status: 404\n"},
      {"alpha-prod#frag", "project is not accessible: status: 404\n"},
      {"alpha-prod%2F", "project is not accessible: status: 404\n"},
  };
  for (const auto& c : cases) {
    // Cleared per case so the check below sees only that case's requests.
    emulator().ClearRequests();
    auto r = Talvo({"config", "set-project", c.project});
    EXPECT_EQ(r.exit_code, 255) << c.project;
    EXPECT_EQ(r.out, "") << c.project;
    EXPECT_THAT(r.err, StartsWith(c.want_prefix)) << c.project;
    EXPECT_EQ(ReadFile(ConfigPath()), before) << c.project;
    // Nothing ever reads the project list.
    for (const auto& req : emulator().Requests()) {
      EXPECT_NE(req.value("path", ""), "/iam/v1beta1/projects") << c.project;
    }
  }
  // The file is still usable afterwards.
  auto r = Talvo({"config", "set-project", "alpha-prod"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(IAMTest, RevokedRefreshTokenFailsWithoutShowingTokens) {
  // Read before the revocation, to check later that no error text contains it.
  std::string refresh = StoredRefreshToken();
  ASSERT_FALSE(refresh.empty());
  auto ok = Talvo({"iam", "get-access-token"});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  std::string access = ok.out.substr(0, ok.out.size() - 1);
  std::string before = ReadFile(ConfigPath());

  // The emulator stops accepting refresh tokens, while the stored profile still holds the old one.
  emulator().RevokeRefreshTokens();
  auto token = Talvo({"iam", "get-access-token"});
  EXPECT_EQ(token.exit_code, 255);
  EXPECT_EQ(token.out, "");
  EXPECT_THAT(token.err, StartsWith("cannot get valid tokens: failed to obtain valid tokens: "));
  auto set = Talvo({"config", "set-project", "beta-main"});
  EXPECT_EQ(set.exit_code, 255);
  EXPECT_EQ(set.out, "");
  // set-project meets the same token failure before its project check.
  EXPECT_THAT(set.err, StartsWith("project is not accessible: http request: "));
  // One message, then the login that signs the profile in again.
  const std::string hint =
      "Hint: the identity provider no longer accepts the sign-in of profile \"e2e\"; sign in "
      "again with: talvo login --profile-name e2e --domain " +
      emulator().domain() + "\n";
  for (const auto& r : {token, set}) {
    EXPECT_THAT(r.err, Not(HasSubstr(refresh)));
    EXPECT_THAT(r.err, Not(HasSubstr(access)));
    // Exactly two newlines: one error line, then the hint line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_THAT(r.err, EndsWith("\n" + hint));
  }
  // A failed refresh does not rewrite the profile.
  EXPECT_EQ(ReadFile(ConfigPath()), before);
}

TEST_F(IAMTest, InterruptWhileARequestIsInFlightEndsWith130) {
  std::string before = ReadFile(ConfigPath());
  // Holds every GET below /iam/v1beta1/projects/ for 8000 ms, so the project check of set-project
  // hangs long enough to be interrupted.
  emulator().Fault(
      {{"method", "GET"}, {"pathPrefix", "/iam/v1beta1/projects/"}, {"delayMs", 8000}});
  emulator().ClearRequests();

  TempDir io;
  // The child's standard output and error go to files here, so they can be checked after it exits.
  std::string out_path = (io.path() / "out").string(), err_path = (io.path() / "err").string();
  std::string home_env = "HOME=" + home().str();
  std::string cert = "SSL_CERT_FILE=" + emulator().ca_file();
  // The binary is started with fork and execv rather than Talvo, so the test holds the pid and can
  // signal it.
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    // putenv keeps the given pointer instead of copying; home_env and cert live in the child's
    // copy of this memory until execv replaces it.
    putenv(home_env.data());
    putenv(cert.data());
    std::vector<std::string> args = {TalvoBin(), "config", "set-project", "beta-main"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails; _exit skips the copied parent's exit handlers and stdio
    // buffers.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Wait until the refresh grant is done: the project request follows it and hangs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Polls every 50 ms for at most 15 s.
  while (CountIdP().refreshes == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(CountIdP().refreshes, 1);
  // Gives the child time to send the project request that the fault holds back.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto sent = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  int status = 0;
  // Retries waitpid when a signal interrupts the wait itself.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // 130 is 128 plus the number of SIGINT, 2, the usual status for a run ended by Ctrl-C.
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_LT(took, std::chrono::seconds(4));  // long before the delayed answer would come
  EXPECT_EQ(ReadFile(out_path), "");
  EXPECT_EQ(ReadFile(err_path), "");
  EXPECT_EQ(ReadFile(ConfigPath()), before);
}

}  // namespace
}  // namespace talvo::e2e
