// The emulator as a server: its options, the framing of requests on a raw connection, TLS with
// the authority it writes out, and the executable's ready line and signals.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "emulator/server.h"
#include "emulator/util.h"
#include "support/emulator_client.h"
#include "support/raw_connection.h"

namespace talvo::emulator::testing {
namespace {

// --- framing ----------------------------------------------------------------------------------

// A request that announces no body has none: the answer comes at once, not after a read
// timeout.
TEST_F(EmulatorTest, BodilessPostIsAnsweredAtOnce) {
  RawConnection conn(emu_->Port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      conn.Send("POST /_emulator/revoke-refresh-tokens HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Type: application/json\r\n\r\n"));
  const std::string answer = conn.ReadAnswer();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// One connection serves request after request: a client of many small requests (a folder
// transfer) keeps its connections rather than paying a new one, over TLS a handshake, every
// few requests.
TEST_F(EmulatorTest, AConnectionServesManyRequests) {
  RawConnection conn(emu_->Port());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(conn.Send("GET " + std::string(kRealm) +
                          "/.well-known/openid-configuration HTTP/1.1\r\nHost: authn." +
                          emu_->Domain() + "\r\n\r\n"));
    const std::string answer = conn.ReadAnswer();
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << "request " << i + 1 << ": " << answer;
    std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(head.find("connection: close"), std::string::npos) << "request " << i + 1;
  }
}

// A body whose extent the headers do not tell for certain is refused, before anything acts on
// it, and the connection is closed: what follows on it cannot be told from the body. Read
// another way (a length of "0x11" as 0), the revocation meant for one user below would revoke
// everyone's.
TEST_F(EmulatorTest, MalformedFramingIsRefused) {
  const std::string refresh = PasswordLogin()["refresh_token"];
  const std::string body = R"({"user":"nobody"})";  // 17 bytes, 0x11 in hexadecimal
  const std::string chunked = "11\r\n" + body + "\r\n0\r\n\r\n";
  struct Case {
    std::string framing;  // header lines, each ending in CRLF
    std::string content;  // what follows the head
    int want_status;
    std::string want_text;  // part of the answer
  } cases[] = {
      {"Content-Length: -1\r\n", body, 400, "Content-Length"},
      {"Content-Length: 0x11\r\n", body, 400, "Content-Length"},
      {"Content-Length: +17\r\n", body, 400, "Content-Length"},
      {"Content-Length: 1e1\r\n", body, 400, "Content-Length"},
      {"Content-Length: 17.0\r\n", body, 400, "Content-Length"},
      {"Content-Length: 1 7\r\n", body, 400, "Content-Length"},
      {"Content-Length: 18446744073709551617\r\n", body, 400, "Content-Length"},
      {"Content-Length: 17\r\nContent-Length: 16\r\n", body, 400, "Content-Length"},
      {"Content-Length: 17, 16\r\n", body, 400, "Content-Length"},
      {"Transfer-Encoding: chunked\r\nContent-Length: 17\r\n", chunked, 400, "Transfer-Encoding"},
      {"Transfer-Encoding: gzip\r\nContent-Length: 17\r\n", body, 400, "Transfer-Encoding"},
      {"Transfer-Encoding: gzip\r\n", body, 501, "Transfer-Encoding"},
      {"Transfer-Encoding: gzip, chunked\r\n", chunked, 501, "Transfer-Encoding"},
      {"Transfer-Encoding: chunked\r\n", "zz\r\n" + body + "\r\n0\r\n\r\n", 400, "body"},
      {"Transfer-Encoding: chunked\r\n", "-1\r\n" + body + "\r\n0\r\n\r\n", 400, "body"},
      // Well-formed framings, for contrast: the body is read to its end, and the request after
      // it on the same connection is answered too.
      {"Content-Length: 17\r\n", body, 200, R"({"revoked":0})"},
      {"Content-Length: 017\r\n", body, 200, R"({"revoked":0})"},
      {"Content-Length: 17\r\nContent-Length: 17\r\n", body, 200, R"({"revoked":0})"},
      {"Transfer-Encoding: chunked\r\n", chunked, 200, R"({"revoked":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.framing + c.content);
    RawConnection conn(emu_->Port());
    ASSERT_TRUE(
        conn.Send("POST /_emulator/revoke-refresh-tokens HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Content-Type: application/json\r\n" +
                  c.framing + "\r\n" + c.content));
    const std::string answer = conn.ReadAnswer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.want_status) + " ", 0), 0u) << answer;
    EXPECT_NE(answer.find(c.want_text), std::string::npos) << answer;
    // After a refusal the connection is closed, and a revocation sent on it is never read; after
    // a well-formed body the connection carries the next request.
    const std::string user = json{{"user", kUser}}.dump();
    conn.Send(c.want_status == 200
                  ? "GET /_emulator/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                  : "POST /_emulator/revoke-refresh-tokens HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Content-Type: application/json\r\nContent-Length: " +
                        std::to_string(user.size()) + "\r\n\r\n" + user);
    const std::string next = conn.ReadAnswer();
    if (c.want_status == 200) {
      EXPECT_EQ(next.rfind("HTTP/1.1 200 ", 0), 0u) << next;
    } else {
      EXPECT_EQ(next, "") << "the connection goes on after a refused framing";
    }
  }
  // No request above revoked anything.
  EXPECT_EQ(
      Token("grant_type=refresh_token&client_id=talvo-cli&refresh_token=" + UrlEncode(refresh))
          .status,
      200);
}

// --- start-up and TLS ------------------------------------------------------------------------

TEST(EmulatorOptionsTest, ParsesFlagsAndRefusesNonLoopbackListeners) {
  auto o =
      ParseArgs({"--listen", "127.0.0.1:8443", "--domain=localhost:8443", "--tls", "--cert-out",
                 "/tmp/ca.pem", "--user", "u", "--password", "p", "--token-ttl", "60"});
  ASSERT_TRUE(o) << o.error().Message();
  EXPECT_EQ(o->listen_port, 8443);
  EXPECT_EQ(o->domain, "localhost:8443");
  EXPECT_TRUE(o->tls);
  EXPECT_EQ(o->token_ttl, 60);
  EXPECT_TRUE(o->user_set);
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--listen", "0.0.0.0:80"},
                                              {"--listen", "10.1.2.3:80"},
                                              {"--listen", "127.0.0.1"},
                                              {"--listen", "127.0.0.1:70000"},
                                              {"--cert-out", "x"},
                                              {"--token-ttl", "0"},
                                              {"--bogus"},
                                              {"--user"},
                                              {"--password", ""}}) {
    EXPECT_FALSE(ParseArgs(bad)) << bad[0];
  }
  EXPECT_TRUE(ParseArgs({"--listen", "[::1]:0"}));
}

TEST(EmulatorTlsTest, ClientsTrustingTheWrittenAuthorityConnectByName) {
  auto dir = std::filesystem::temp_directory_path() / ("emu-tls-" + RandomToken(6));
  std::filesystem::create_directories(dir);
  Options o;
  o.tls = true;
  o.cert_out = (dir / "ca.pem").string();
  auto emu = Emulator::Start(o);
  ASSERT_TRUE(emu) << emu.error().Message();
  EXPECT_EQ((*emu)->Scheme(), "https");
  ASSERT_TRUE(std::filesystem::exists(o.cert_out));
  const int port = (*emu)->Port();
  for (const std::string host : {"api.localhost", "authn.localhost", "s3.se-sto.localhost"}) {
    httplib::Client cli("https://" + host + ":" + std::to_string(port));
    cli.set_hostname_addr_map({{host, "127.0.0.1"}});
    cli.set_ca_cert_path(o.cert_out);
    cli.enable_server_certificate_verification(true);
    auto res = cli.Get("/_emulator/health");
    ASSERT_TRUE(res) << host << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
  httplib::Client api("https://api.localhost:" + std::to_string(port));
  api.set_hostname_addr_map({{"api.localhost", "127.0.0.1"}});
  api.set_ca_cert_path(o.cert_out);
  api.enable_server_certificate_verification(true);
  auto res = api.Get("/iam/v1beta1/organizations");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  httplib::Client s3("https://s3.se-sto.localhost:" + std::to_string(port));
  s3.set_hostname_addr_map({{"s3.se-sto.localhost", "127.0.0.1"}});
  s3.set_ca_cert_path(o.cert_out);
  s3.enable_server_certificate_verification(true);
  ASSERT_TRUE(s3.Get("/bucket/key"));

  // Every logged request, of the API and of the S3 side, names what its connection negotiated.
  auto log = api.Get("/_emulator/requests");
  ASSERT_TRUE(log);
  const auto entries = nlohmann::json::parse(log->body)["requests"];
  int api_seen = 0, s3_seen = 0;
  for (const auto& e : entries) {
    ASSERT_TRUE(e.contains("tls")) << e.dump();
    EXPECT_TRUE(e["tls"]["protocol"].get<std::string>().starts_with("TLSv1.")) << e.dump();
    EXPECT_FALSE(e["tls"]["cipher"].get<std::string>().empty()) << e.dump();
    (e.contains("s3") ? s3_seen : api_seen)++;
  }
  EXPECT_EQ(api_seen, 1);
  EXPECT_EQ(s3_seen, 1);

  // Without the authority the certificate is not trusted.
  httplib::Client stranger("https://api.localhost:" + std::to_string(port));
  stranger.set_hostname_addr_map({{"api.localhost", "127.0.0.1"}});
  stranger.set_ca_cert_path("/nonexistent-ca.pem");
  stranger.enable_server_certificate_verification(true);
  EXPECT_FALSE(stranger.Get("/_emulator/health"));
  std::filesystem::remove_all(dir);
}

// The executable prints its ready line, serves, and exits 0 on SIGTERM and on SIGINT.
TEST(EmulatorExecutableTest, PrintsReadyLineAndStopsCleanlyOnSignals) {
  auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "talvo-emulator";
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe << " is not built";
  for (int sig : {SIGTERM, SIGINT}) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl(exe.c_str(), exe.c_str(), "--listen", "127.0.0.1:0", "--user", "x@y.test", "--password",
            "pw", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // Never leave the child running when an assertion below ends the test early.
    struct Reaper {
      pid_t pid;
      bool reaped = false;
      ~Reaper() {
        if (!reaped) {
          kill(pid, SIGKILL);
          waitpid(pid, nullptr, 0);
        }
      }
    } reaper{pid};
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const std::string prefix = "talvo-emulator ready listen=127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    int port = std::stoi(line.substr(prefix.size()));
    EXPECT_NE(line.find(" domain=localhost:" + std::to_string(port) + " scheme=http"),
              std::string::npos)
        << line;
    httplib::Client cli("127.0.0.1", port);
    auto res = cli.Get("/_emulator/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    reaper.reaped = true;
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << sig;
  }
}
}  // namespace
}  // namespace talvo::emulator::testing
