/*
 * Exercises the browser login against a provider served over real loopback sockets, with the test
 * thread playing the browser while the login runs on another thread. It also covers the callback
 * server's own behaviour on both loopbacks and under many connections, building a client from the
 * configuration, and the random state. When node and the package are installed, it repeats the
 * flows against an independent provider run as a child process. BrowserLogin starts
 * LoginAuthorizationCodeFlow through std::async, WatchedOutput lets the test wait for the printed
 * link, and Get follows that link the way a browser would.
 */
#include "internal/auth/auth.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <streambuf>
#include <thread>

#include "internal/auth/callback_server.h"
#include "platform/url/url.h"
#include "support/oidc_provider.h"

// posix_spawnp needs the environment explicitly, so the child provider inherits the test's.
extern char** environ;

namespace talvo::auth {
namespace {

using namespace std::chrono_literals;
using oidc::testing::TestProvider;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// An output stream whose text another thread can wait for (the printed login link).
class WatchedOutput : public std::streambuf {
 public:
  // Waits until a whole line was written; returns it without its line feed.
  std::string WaitForLine(std::chrono::milliseconds timeout = 10s) {
    // The wait gives up after the timeout. If no line feed has arrived by then, find returns npos
    // and substr returns whatever text there is, possibly empty, so the caller's prefix check
    // fails instead of hanging.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return text_.find('\n') != std::string::npos; });
    return text_.substr(0, text_.find('\n'));
  }

 protected:
  // No put area is ever set, so every write arrives here or at xsputn. A single character is
  // forwarded to xsputn so that all text takes the one locked path; eof is passed through without
  // writing anything.
  int_type overflow(int_type ch) override {
    if (ch != traits_type::eof()) {
      char c = static_cast<char>(ch);
      xsputn(&c, 1);
    }
    return ch;
  }
  // Appends under the lock and notifies after releasing it, so a woken waiter can take the lock at
  // once.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    {
      std::lock_guard lock(mu_);
      text_.append(s, static_cast<size_t>(n));
    }
    cv_.notify_all();
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

// Binds a loopback socket to port 0, reads back the port the system assigned, then closes the
// socket. The returned port is free for the login's listener to bind.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// The login prints this text before the link on one line; Link strips it off.
constexpr std::string_view kPrefix =
    "Please open this link in a browser to complete authentication: ";

// A browser login running on its own thread, so the test can play the browser.
struct BrowserLogin {
  // Member order matters: redirect_url, output and out are declared before result, so they already
  // exist when the async lambda reads them. The lambda holds this and client by reference. Both
  // must outlive result, and a future from std::async blocks in its destructor until the login
  // ends.
  BrowserLogin(OIDCClient& client, const Context& ctx, std::string redirect)
      : redirect_url(std::move(redirect)), out(&output) {
    result = std::async(std::launch::async, [&client, ctx, this] {
      return client.LoginAuthorizationCodeFlow(ctx, redirect_url, out);
    });
  }
  // The link the flow printed.
  std::string Link() {
    std::string line = output.WaitForLine();
    EXPECT_THAT(line, StartsWith(std::string(kPrefix)));
    // If the line is no longer than the prefix (for example, nothing was printed before the
    // timeout), the link is empty.
    return line.size() > kPrefix.size() ? line.substr(kPrefix.size()) : "";
  }

  std::string redirect_url;
  WatchedOutput output;
  std::ostream out;
  std::future<Result<ClaimsAndToken>> result;
};

// A fresh client with a 10-second timeout, so a server that never answers fails the test instead
// of hanging it. Following a login link, it reaches the callback through the provider's redirect,
// as a browser would.
Result<http::Response> Get(const std::string& url) {
  http::Request req;
  req.url = url;
  http::Client client;
  client.timeout = 10s;
  return client.Do(req);
}

// ---- Against the in-test provider, whose answers each test decides. ----

class AuthTest : public ::testing::Test {
 protected:
  // A fresh provider per test, whose token answers a test can replace with SetTokenHandler.
  TestProvider provider_;
};

TEST_F(AuthTest, BrowserLoginRunsTheWholeFlowAndClosesTheListener) {
  OIDCClient client = NewEmptyOIDCClient(provider_.issuer);
  const int port = FreePort();
  BrowserLogin login(client, Context::Background(), fmt::format("http://localhost:{}", port));
  const std::string link = login.Link();
  EXPECT_THAT(link, StartsWith(provider_.issuer + "/auth?"));
  EXPECT_THAT(link, HasSubstr("code_challenge_method=S256"));
  EXPECT_THAT(link, HasSubstr("client_id=talvo-cli"));
  EXPECT_THAT(link, HasSubstr(fmt::format("redirect_uri=http%3A%2F%2Flocalhost%3A{}", port)));

  // The browser follows the provider's redirect to the callback and gets the success page.
  auto page = Get(link);
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->headers.Get("Content-Type").value_or(""), StartsWith("text/html"));
  EXPECT_THAT(page->body, HasSubstr("<title>talvo Cloud</title>"));
  EXPECT_THAT(page->body, HasSubstr("You have logged in. You can close this window."));
  // The success page must be static HTML with no script.
  EXPECT_THAT(page->body, Not(HasSubstr("<script")));

  auto result = login.result.get();
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(result->claims.Username, "alice");
  EXPECT_EQ(result->claims.Subject, "user-123");
  EXPECT_EQ(result->claims.Groups, std::vector<std::string>{"admins"});
  EXPECT_EQ(client.RefreshToken(), "new-refresh-token");

  // The code was exchanged with the verifier whose challenge was in the link.
  auto requests = provider_.TokenRequests();
  ASSERT_EQ(requests.size(), 1u);
  // PKCE S256: the link's challenge must equal the base64url of the SHA-256 of the verifier sent
  // at exchange, which the next check computes.
  const std::string verifier = requests[0].find("code_verifier")->second;
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_THAT(link,
              HasSubstr("code_challenge=" + crypto::Base64URLEncode(crypto::Sha256(verifier))));
  // The code the provider issued in its redirect is the one exchanged.
  EXPECT_EQ(requests[0].find("code")->second, "the-code");

  // The listener is gone once the login ended.
  EXPECT_FALSE(Get(fmt::format("http://127.0.0.1:{}/?state=x&code=y", port)));
}

// Port 0 takes any free port; the redirect address sent to the provider names that port, so
// the login completes.
TEST_F(AuthTest, BrowserLoginOnPortZeroUsesTheBoundPort) {
  OIDCClient client = NewEmptyOIDCClient(provider_.issuer);
  BrowserLogin login(client, Context::Background(), "http://localhost:0");
  const std::string link = login.Link();
  // "%3A0&" would mean port 0 was sent literally, followed by another parameter. Together with the
  // next check, the link names a real port.
  EXPECT_THAT(link, Not(HasSubstr("redirect_uri=http%3A%2F%2Flocalhost%3A0&")));
  EXPECT_THAT(link, HasSubstr("redirect_uri=http%3A%2F%2Flocalhost%3A"));
  auto page = Get(link);
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->status, 200);
  auto result = login.result.get();
  ASSERT_TRUE(result) << result.error().Message();
  // The code was exchanged with the same redirect address the link named.
  auto requests = provider_.TokenRequests();
  ASSERT_EQ(requests.size(), 1u);
  // The exchange must repeat the redirect address from the link, so the bound port is used in both
  // requests.
  const std::string redirect = requests[0].find("redirect_uri")->second;
  EXPECT_NE(redirect, "http://localhost:0");
  EXPECT_THAT(link, HasSubstr(url::QueryEscape(redirect)));
}

TEST_F(AuthTest, CallbackRequestsThatEndTheLoginWithAnError) {
  struct Case {
    std::string name;
    std::string query;  // "{state}" stands for the flow's own state
    bool exchange_fails;
    int status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases{
      {"no state", "/?code=c", false, 400, "missing 'state' query param in request",
       "error during OAuth flow: missing 'state' query param in request"},
      {"wrong state", "/?state=wrong&code=c", false, 400, "invalid 'state' query param in request",
       "error during OAuth flow: invalid 'state' query param in request"},
      {"no code", "/?state={state}", false, 400,
       "did not receive an authorization code in the query params",
       "error during OAuth flow: did not receive an authorization code in the query params"},
      {"exchange refused", "/?state={state}&code=secret-code", true, 500,
       "failed to exchange token",
       "error during OAuth flow: failed to exchange token: invalid_grant: Code not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Per case, the token endpoint either refuses the code with invalid_grant or answers normally,
    // so the first three cases fail before any exchange and the last fails at it.
    provider_.SetTokenHandler([&](const httplib::Request&, httplib::Response& res) {
      if (c.exchange_fails) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant","error_description":"Code not valid"})",
                        "application/json");
      } else {
        res.set_content(provider_.TokenResponse(provider_.IDToken()).dump(), "application/json");
      }
    });
    OIDCClient client = NewEmptyOIDCClient(provider_.issuer);
    const int port = FreePort();
    BrowserLogin login(client, Context::Background(), fmt::format("http://localhost:{}", port));
    const std::string link = login.Link();
    auto state = url::Parse(link)->Query().Get("state");
    // Matches the 44-character state that generateRandomState produces.
    ASSERT_EQ(state.size(), 44u);
    std::string query = c.query;
    if (auto at = query.find("{state}"); at != std::string::npos) {
      // Seven is the length of "{state}"; the flow's own state replaces it, escaped for the query.
      query.replace(at, 7, url::QueryEscape(state));
    }
    // Goes straight to the callback listener, bypassing the provider, so the test chooses exactly
    // which parameters arrive.
    auto answer = Get(fmt::format("http://127.0.0.1:{}{}", port, query));
    ASSERT_TRUE(answer) << answer.error().Message();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
    auto result = login.result.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(), c.error);
    // The authorization code must not leak into the login's error.
    EXPECT_THAT(result.error().Message(), Not(HasSubstr("secret-code")));
  }
}

TEST_F(AuthTest, BrowserLoginWhenThePortIsTaken) {
  // Holds a port chosen by the system, so the login's listener cannot bind it.
  auto holder = CallbackServer::Start(
      0, [](const std::string&, const std::string&) { return CallbackAnswer{}; });
  ASSERT_TRUE(holder) << holder.error().Message();
  const int port = (*holder)->Port();
  OIDCClient client = NewEmptyOIDCClient(provider_.issuer);
  BrowserLogin login(client, Context::Background(), fmt::format("http://localhost:{}", port));
  // The link is printed before the listener starts, so the user sees it even though the login then
  // fails.
  EXPECT_THAT(login.Link(), StartsWith(provider_.issuer));  // the user still sees the link
  auto result = login.result.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(),
            fmt::format("error during OAuth flow: failed to start server: listen tcp "
                        "127.0.0.1:{}: bind: address already in use",
                        port));
}

TEST_F(AuthTest, BrowserLoginEndsWhenInterrupted) {
  OIDCClient client = NewEmptyOIDCClient(provider_.issuer);
  auto [ctx, cancel] = WithCancel(Context::Background());
  const int port = FreePort();
  BrowserLogin login(client, ctx, fmt::format("http://localhost:{}", port));
  login.Link();
  cancel();
  // Bounded wait: the cancellation must end the login within two seconds, not leave it waiting for
  // a callback.
  ASSERT_EQ(login.result.wait_for(2s), std::future_status::ready);
  auto result = login.result.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "context interrupted while waiting for callback");
  EXPECT_FALSE(Get(fmt::format("http://127.0.0.1:{}/", port)));
}

// Refreshing, discovery and the bearer client: auth_inprocess_test.cpp.

bool HostHasIPv6Loopback() {
  // Binding IPv6 loopback port 0 succeeds only on hosts that have ::1; without it, the callback
  // test checks IPv4 only.
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

TEST(CallbackServerTest, ServesGetOnBothLoopbacksAndClosesWhenDestroyed) {
  // The handler receives the request target, path and query, and its answer is served as is.
  auto server = CallbackServer::Start(0, [](const std::string&, const std::string& target) {
    return CallbackAnswer{200, "text/plain", "seen " + target};
  });
  ASSERT_TRUE(server) << server.error().Message();
  const int port = (*server)->Port();
  std::vector<std::string> hosts{"127.0.0.1"};
  if (HostHasIPv6Loopback()) hosts.push_back("[::1]");
  for (const std::string& host : hosts) {
    auto resp = Get(fmt::format("http://{}:{}/a?b=c", host, port));
    ASSERT_TRUE(resp) << host << ": " << resp.error().Message();
    EXPECT_EQ(resp->body, "seen /a?b=c");
  }
  http::Request post;
  post.method = "POST";
  post.url = fmt::format("http://127.0.0.1:{}/", port);
  post.body = "x";
  auto resp = http::DefaultClient()->Do(post);
  ASSERT_TRUE(resp) << resp.error().Message();
  // Any method other than GET is answered with 405.
  EXPECT_EQ(resp->status, 405);

  // Destroying the server must close its listeners on every loopback it served.
  server->reset();
  for (const std::string& host : hosts) {
    EXPECT_FALSE(Get(fmt::format("http://{}:{}/", host, port))) << host;
  }
}

// The process's figure of a /proc/self/status line ("Threads", "VmSize").
long ProcStatus(const std::string& key) {
  // For a line like "Threads:\t12", atol skips the whitespace after the colon and yields 12;
  // VmSize is read the same way, in kB. -1 means no line had the key.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

int Connect(int port) {
  // SOCK_CLOEXEC keeps these descriptors out of any child process spawned meanwhile. Returns -1
  // when the connection fails.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connections that end at once leave no thread behind, and connections that stay open are
// served only so many at a time, while a real request still gets its answer.
TEST(CallbackServerTest, ThreadsDoNotPileUp) {
  auto server = CallbackServer::Start(0, [](const std::string&, const std::string&) {
    return CallbackAnswer{200, "text/plain", "ok"};
  });
  ASSERT_TRUE(server) << server.error().Message();
  const int port = (*server)->Port();
  const long vm_before = ProcStatus("VmSize");
  for (int i = 0; i < 600; ++i) {
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  // Each thread kept unjoined would hold its stack: 8 MiB of address space, 4.7 GiB for these
  // connections. Threads that come and go cost at most the allocator's per-thread arenas
  // (64 MiB each, bounded by the number of cores).
  const long limit_kb = 2L << 20;
  // Exiting threads release their memory asynchronously, so the size is polled for up to five
  // seconds in 20 ms steps before the final check.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (ProcStatus("VmSize") - vm_before > limit_kb &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(ProcStatus("VmSize") - vm_before, limit_kb) << "kB of address space";

  const long threads_before = ProcStatus("Threads");
  // 30 idle connections: more than are served at once, fewer than the listen queue holds.
  std::vector<int> idle;
  for (int i = 0; i < 30; ++i) {
    int fd = Connect(port);
    if (fd >= 0) idle.push_back(fd);
  }
  // Gives the server time to start whatever threads it will for the idle connections before they
  // are counted.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(ProcStatus("Threads") - threads_before, 16);
  // Once the idle connections close, a real request must still get its answer.
  for (int fd : idle) close(fd);
  auto resp = Get(fmt::format("http://127.0.0.1:{}/", port));
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->body, "ok");
}

TEST(AuthConfigTest, ClientFromTheCurrentProfile) {
  config::Config cfg = config::NewV1Config();
  cfg.Profiles["work"] = std::make_shared<config::Profile>();
  cfg.Profiles["work"]->IssuerURL = "https://authn.example/realms/talvo-customer";
  cfg.Profiles["work"]->User.RefreshToken = "rt-1";
  cfg.CurrentProfileName = "work";
  auto client = OIDCClientFromConfig(cfg);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->RefreshToken(), "rt-1");

  // A current profile that names no profile makes client creation fail with this message.
  cfg.CurrentProfileName = "home";
  client = OIDCClientFromConfig(cfg);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Message(),
            "getting current profile: currentProfile is set to \"home\" but no such profile "
            "found in config");
}

TEST(AuthStateTest, RandomStateIs44CharactersOf32Bytes) {
  auto a = generateRandomState();
  auto b = generateRandomState();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 44u);
  EXPECT_EQ(crypto::Base64Decode(*a)->size(), 32u);
  // Two successive states differ.
  EXPECT_NE(*a, *b);
}

// ---- Against the independent provider from tests/peers (oauth2-mock-server). ----

std::filesystem::path SourceRoot() {
  // Four parents up from __FILE__: auth, internal, src, then the source root. This holds when
  // __FILE__ is a path that contains those directories.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

class PeerProvider {
 public:
  // Starts the provider; an empty reason means it runs, otherwise why it cannot.
  std::string Start() {
    // Each missing prerequisite yields a reason instead of a failure, so SetUp skips the test.
    const auto peers = SourceRoot() / "tests" / "peers";
    if (!std::filesystem::exists(peers / "node_modules" / "oauth2-mock-server")) {
      return "oauth2-mock-server is not installed (run scripts/setup, or npm ci in tests/peers)";
    }
    if (system("node --version >/dev/null 2>&1") != 0) return "node is not installed";
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads its stdin from in[0] and writes its stdout to out[1]. The parent keeps the
    // other ends and closes the child's ends after spawning.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = (peers / "oidc_provider.mjs").string();
    const char* argv[] = {"node", script.c_str(), "0", nullptr};
    int rc = posix_spawnp(&pid_, "node", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    // Stored before the spawn result is checked, so the destructor closes it even when node could
    // not be started.
    stdin_ = in[1];
    if (rc != 0) return "cannot start node";
    FILE* f = fdopen(out[0], "r");
    char line[512] = {0};
    if (fgets(line, sizeof line, f) == nullptr) {
      fclose(f);
      return "the provider did not start";
    }
    stdout_ = f;
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // The provider's first line must be "READY <issuer>"; substr(6) drops "READY ".
    if (!text.starts_with("READY ")) return "unexpected output from the provider: " + text;
    issuer = text.substr(6);
    return "";
  }
  ~PeerProvider() {
    // Closing the write end gives the child end of input on its stdin.
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      // Polls for the child's exit for up to 50 × 20 ms, one second. If it is still running, it is
      // killed and then reaped with a blocking wait.
      for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(20ms);
      }
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (stdout_ != nullptr) fclose(stdout_);
  }

  std::string issuer;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
};

class PeerProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = peer_.Start();
    // GTEST_SKIP in SetUp skips the test body.
    if (!why.empty()) GTEST_SKIP() << "independent OIDC provider unavailable: " << why;
  }
  PeerProvider peer_;
};

TEST_F(PeerProviderTest, BrowserLoginWithPKCE) {
  OIDCClient client = NewEmptyOIDCClient(peer_.issuer);
  BrowserLogin login(client, Context::Background(), fmt::format("http://localhost:{}", FreePort()));
  auto page = Get(login.Link());
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->status, 200);
  auto result = login.result.get();
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(result->claims.Subject, "johndoe");
  EXPECT_EQ(result->claims.Groups, std::vector<std::string>{"testers"});
  EXPECT_FALSE(result->access_token.empty());
  EXPECT_FALSE(client.RefreshToken().empty());

  // The refresh token of the login yields fresh, verified tokens.
  OIDCClient later(peer_.issuer, client.RefreshToken());
  auto fresh = later.GetValidTokens(Context::Background());
  ASSERT_TRUE(fresh) << fresh.error().Message();
  EXPECT_EQ(fresh->claims.Subject, "johndoe");
  EXPECT_FALSE(fresh->access_token.empty());
}

TEST_F(PeerProviderTest, PasswordGrant) {
  OIDCClient client = NewEmptyOIDCClient(peer_.issuer);
  auto result =
      client.LoginPasswordGrantFlow(Context::Background(), "bob", "correct horse battery");
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(result->claims.Username, "bob");

  auto refused = client.LoginPasswordGrantFlow(Context::Background(), "bob", "wrong-secret-pw");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "error during Password Credentials Grant: invalid_grant: Invalid user credentials");
  // The rejected password must not appear in the error.
  EXPECT_THAT(refused.error().Message(), Not(HasSubstr("wrong-secret-pw")));
}

TEST_F(PeerProviderTest, RefreshFailures) {
  // The same refresh failures as the in-process cases, with the messages checked exactly against
  // an independent provider.
  OIDCClient revoked(peer_.issuer, "revoked-refresh-token");
  auto result = revoked.GetValidTokens(Context::Background());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(),
            "failed to obtain valid tokens: invalid_grant: Token is not active");

  OIDCClient no_id(peer_.issuer, "no-id-token-refresh");
  result = no_id.GetValidTokens(Context::Background());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "no id_token found in oauth token response");
}

}  // namespace
}  // namespace talvo::auth
