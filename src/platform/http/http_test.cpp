#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/http/curl_transport.h"
#include "platform/http/http.h"
#include "support/scoped_env.h"

namespace talvo::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A cpp-httplib server on a free loopback port, served from its own thread.
class TestServer {
 public:
  explicit TestServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {}
  ~TestServer() { Stop(); }
  httplib::Server& operator*() { return *server_; }
  httplib::Server* operator->() { return server_.get(); }
  void Start() {
    // Idle keep-alive connections would hold up stop() for the default five seconds.
    server_->set_keep_alive_timeout(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the loop runs would be lost, so wait for it.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string URL(std::string_view path, std::string_view scheme = "http") const {
    return fmt::format("{}://127.0.0.1:{}{}", scheme, port_, path);
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// A listening socket that never accepts nor answers: connections complete in the kernel and
// then hang, as with a stuck server.
class SilentListener {
 public:
  explicit SilentListener(int backlog = 16) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, backlog);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(HeadersTest, NamesCompareWithoutCaseAndKeepOrder) {
  Headers h;
  h.Add("X-Thing", "1");
  h.Add("x-thing", "2");
  h.Add("Other", "3");
  EXPECT_EQ(h.Get("X-THING"), "1");
  EXPECT_EQ(h.Values("x-Thing"), (std::vector<std::string>{"1", "2"}));
  h.Set("X-thing", "4");
  EXPECT_EQ(h.Values("x-thing"), std::vector<std::string>{"4"});
  EXPECT_EQ(h.All().front().first, "Other");
  h.Del("OTHER");
  EXPECT_FALSE(h.Has("other"));
  EXPECT_FALSE(h.Get("missing").has_value());
}

TEST(CurlTransportTest, NoProxyListAlwaysKeepsLoopbackDirect) {
  struct Case {
    std::optional<std::string_view> env;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "localhost,127.0.0.0/8,::1"},
           {"", "localhost,127.0.0.0/8,::1"},
           {"corp.example, .internal", "corp.example, .internal,localhost,127.0.0.0/8,::1"},
           {" * ", "*"},
       }) {
    EXPECT_EQ(NoProxyList(c.env), c.want) << (c.env ? *c.env : "(unset)");
  }
}

TEST(CurlTransportTest, MissingLibcurlIsExplained) {
  Status st = LoadCurlForTest("libcurl-talvo-missing.so.4");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), ::testing::StartsWith("libcurl4 is not installed (cannot load "
                                                          "libcurl-talvo-missing.so.4: "));
  EXPECT_TRUE(LoadCurl());
}

TEST(CurlTransportTest, RedactURLMasksOnlyThePassword) {
  EXPECT_EQ(RedactURL("https://user:secret@host/p?q=1"), "https://user:xxxxx@host/p?q=1");
  EXPECT_EQ(RedactURL("https://user@host/p"), "https://user@host/p");
  EXPECT_EQ(RedactURL("https://host/a@b"), "https://host/a@b");
  EXPECT_EQ(MethodName("DELETE"), "Delete");
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_->Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen", req.get_header_value("X-Custom"));
      res.set_header("X-Content-Type", req.has_header("Content-Type") ? "yes" : "no");
      res.set_header("X-Expect", req.has_header("Expect") ? "yes" : "no");
      res.set_content("hello world", "text/plain");
    });
    server_->Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_header("X-Length", req.get_header_value("Content-Length"));
      res.set_content(req.body, "application/octet-stream");
    });
    server_->Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Length", req.get_header_value("Content-Length"));
      res.set_content(req.body, "application/octet-stream");
    });
    server_->Get(R"(/raw/.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.target, "text/plain");
    });
    server_->Delete("/echo",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_->Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello", 302);
    });
    server_->Post("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello", 302);
    });
    server_->Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/loop", 302);
    });
    server_->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such thing", "text/plain");
    });
    server_->Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    server_->Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
    });
    server_->Get("/port", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ports_.insert(req.remote_port);
      res.set_content("ok", "text/plain");
    });
    server_.Start();
  }

  TestServer server_;
  std::mutex mu_;
  std::set<int> ports_;
  Client client_;
};

TEST_F(HttpTest, GetSendsHeadersAndParsesTheResponse) {
  Request req;
  req.url = server_.URL("/hello");
  req.headers.Set("X-Custom", "value 1");
  auto resp = client_.Do(req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "hello world");
  EXPECT_EQ(resp->headers.Get("content-type"), "text/plain");
  EXPECT_EQ(resp->headers.Get("X-Seen"), "value 1");
  // libcurl's defaults that nobody asked for are not sent.
  EXPECT_EQ(resp->headers.Get("X-Content-Type"), "no");
  EXPECT_EQ(resp->headers.Get("X-Expect"), "no");
}

TEST_F(HttpTest, BodiesFromMemoryAndFromAFileRegion) {
  Request post;
  post.method = "POST";
  post.url = server_.URL("/echo");
  post.body = std::string(300000, 'a') + "end";
  auto resp = client_.Do(post);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, post.body);

  const std::string path = testing::TempDir() + "/region.bin";
  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 26);
  std::ofstream(path, std::ios::binary) << content;
  Request put;
  put.method = "PUT";
  put.url = server_.URL("/echo");
  put.body_file = FileRegion{path, 1000, 150000};
  resp = client_.Do(put);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->headers.Get("X-Length"), "150000");
  EXPECT_EQ(resp->body, content.substr(1000, 150000));

  // A region past the end of the file fails instead of sending a short body.
  put.body_file = FileRegion{path, 150000, 100000};
  resp = client_.Do(put);
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().Message(), HasSubstr("file ended"));

  put.body_file = FileRegion{testing::TempDir() + "/does-not-exist", 0, 1};
  resp = client_.Do(put);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(Is(resp.error(), ErrNotExist()));

  // An empty PUT still says that its body is empty; DELETE carries none.
  Request empty;
  empty.method = "PUT";
  empty.url = server_.URL("/echo");
  resp = client_.Do(empty);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->headers.Get("X-Length"), "0");
  empty.method = "DELETE";
  resp = client_.Do(empty);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 204);
}

TEST_F(HttpTest, BodiesFromASourceAndPathsSentAsGiven) {
  std::string content;
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
  Request put;
  put.method = "PUT";
  put.url = server_.URL("/echo");
  put.body_source = BodySource{content.size(), [&](uint64_t offset, char* out, size_t n) {
                                 n = std::min<size_t>(n, 1000);  // short reads are fine
                                 std::memcpy(out, content.data() + offset, n);
                                 return Result<size_t>(n);
                               }};
  auto resp = client_.Do(put);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->headers.Get("X-Length"), "300000");
  EXPECT_EQ(resp->body, content);

  // A failing source ends the transfer with its error.
  put.body_source->read = [](uint64_t, char*, size_t) -> Result<size_t> {
    return Fail("source broke");
  };
  resp = client_.Do(put);
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().Message(), HasSubstr("source broke"));

  // Dot segments and doubled slashes are names, not steps: they reach the server unchanged.
  Request get;
  get.url = server_.URL("/raw/a/../b/./c//d/");
  resp = client_.Do(get);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->body, "/raw/a/../b/./c//d/");
}

TEST_F(HttpTest, RedirectsAreFollowedForGetOnly) {
  Request get;
  get.url = server_.URL("/redirect");
  auto resp = client_.Do(get);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "hello world");

  Request post = get;
  post.method = "POST";
  resp = client_.Do(post);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 302);
  EXPECT_EQ(resp->headers.Get("Location"), "/hello");

  get.url = server_.URL("/loop");
  resp = client_.Do(get);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Message(),
            fmt::format("Get \"{}\": stopped after 10 redirects", server_.URL("/loop")));
}

TEST_F(HttpTest, BodySinkGetsSuccessBodiesAndItsErrorAborts) {
  Request req;
  req.url = server_.URL("/big");
  size_t received = 0;
  int chunks = 0;
  req.body_sink = [&](std::string_view chunk) -> Status {
    received += chunk.size();
    ++chunks;
    return Ok();
  };
  auto resp = client_.Do(req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(received, 1u << 20);
  EXPECT_GT(chunks, 1);
  EXPECT_TRUE(resp->body.empty());

  const Error disk_full("disk full");
  req.body_sink = [&](std::string_view) -> Status { return Fail(disk_full); };
  resp = client_.Do(req);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(Is(resp.error(), disk_full));
  EXPECT_EQ(resp.error().Message(), fmt::format("Get \"{}\": disk full", server_.URL("/big")));

  // An error answer is collected for the caller to read, never handed to the sink.
  req.url = server_.URL("/missing");
  resp = client_.Do(req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 404);
  EXPECT_EQ(resp->body, "no such thing");
}

TEST_F(HttpTest, ConnectionsAreReused) {
  for (int i = 0; i < 4; ++i) {
    Request req;
    req.url = server_.URL("/port");
    auto resp = client_.Do(req);
    ASSERT_TRUE(resp) << resp.error().Message();
  }
  std::lock_guard lock(mu_);
  EXPECT_EQ(ports_.size(), 1u);
}

TEST_F(HttpTest, ClientTimeoutEndsTheRequestAndSaysSo) {
  Client client;
  client.timeout = 300ms;
  Request req;
  req.url = server_.URL("/slow");
  auto start = std::chrono::steady_clock::now();
  auto resp = client.Do(req);
  ASSERT_FALSE(resp);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
  EXPECT_EQ(resp.error().Message(),
            fmt::format("Get \"{}\": request timed out after 300ms", req.url));
}

TEST_F(HttpTest, InvalidHeaderValueIsRefusedWithoutShowingIt) {
  Request req;
  req.url = server_.URL("/hello");
  req.headers.Set("Authorization", "Bearer secret-token\r\nX-Injected: 1");
  auto resp = client_.Do(req);
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().Message(),
              HasSubstr("invalid header field value for \"Authorization\""));
  EXPECT_THAT(resp.error().Message(), Not(HasSubstr("secret-token")));
}

TEST(HttpErrorsTest, ConnectionRefusedNamesTheRequest) {
  int port = 0;
  {
    SilentListener closed_soon;  // a port that is free again once this closes
    port = closed_soon.port();
  }
  Request req;
  req.url = fmt::format("http://127.0.0.1:{}/x", port);
  auto resp = DefaultClient()->Do(req);
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().Message(), HasSubstr("Get \"" + req.url + "\": "));
  EXPECT_THAT(resp.error().Message(), HasSubstr("onnect"));
}

TEST(HttpErrorsTest, CancellationStopsAStuckTransferPromptly) {
  SilentListener silent;
  auto [ctx, cancel] = WithCancel(Context::Background());
  Request req;
  req.url = fmt::format("http://127.0.0.1:{}/never", silent.port());
  req.ctx = ctx;
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto resp = DefaultClient()->Do(req);
  auto elapsed = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(resp);
  EXPECT_LT(elapsed, 700ms);
  EXPECT_TRUE(Is(resp.error(), ErrCanceled()));
  EXPECT_EQ(resp.error().Message(), "Get \"" + req.url + "\": context canceled");
}

TEST(HttpErrorsTest, ConnectTimeoutOfTheTransport) {
  // A full accept queue makes the kernel drop further connection attempts, as an unreachable
  // host would.
  SilentListener full(0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(full.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(100ms);
  Client client(NewTransport({.connect_timeout = 300ms, .tls_handshake_timeout = 5000ms}));
  Request req;
  req.url = fmt::format("http://127.0.0.1:{}/x", full.port());
  auto start = std::chrono::steady_clock::now();
  auto resp = client.Do(req);
  for (int fd : fillers) close(fd);
  ASSERT_FALSE(resp);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(resp.error().Message(), "Get \"" + req.url + "\": connect timed out after 300ms");
}

TEST(HttpErrorsTest, TlsHandshakeTimeoutOfTheTransport) {
  SilentListener silent;
  Client client(NewTransport({.connect_timeout = 5000ms, .tls_handshake_timeout = 300ms}));
  Request req;
  req.url = fmt::format("https://127.0.0.1:{}/x", silent.port());
  auto start = std::chrono::steady_clock::now();
  auto resp = client.Do(req);
  ASSERT_FALSE(resp);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(resp.error().Message(), "Get \"" + req.url + "\": TLS handshake timed out after 300ms");
}

// A self-signed certificate for 127.0.0.1, written as PEM files.
struct TestCertificate {
  std::string cert_path;
  std::string key_path;
};

TestCertificate MakeCertificate(const std::string& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("talvo test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  TestCertificate out{dir + "/cert.pem", dir + "/key.pem"};
  FILE* f = fopen(out.cert_path.c_str(), "w");
  PEM_write_X509(f, cert);
  fclose(f);
  f = fopen(out.key_path.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

TEST(HttpTlsTest, CertificatesAreVerifiedAgainstSslCertFile) {
  const std::string dir = testing::TempDir() + "/tls";
  std::filesystem::create_directories(dir);
  TestCertificate cert = MakeCertificate(dir);
  TestServer server(
      std::make_unique<httplib::SSLServer>(cert.cert_path.c_str(), cert.key_path.c_str()));
  server->Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  server.Start();
  Client client(NewTransport({}));
  Request req;
  req.url = server.URL("/", "https");
  {
    // The system roots do not know the test's certificate.
    support::ScopedEnv file("SSL_CERT_FILE", "/nonexistent-but-set-so-the-default-is-not-used.pem");
    auto resp = client.Do(req);
    ASSERT_FALSE(resp);
    EXPECT_THAT(resp.error().Message(), HasSubstr("Get \"" + req.url + "\": "));
  }
  {
    support::ScopedEnv file("SSL_CERT_FILE", cert.cert_path);
    auto resp = client.Do(req);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->body, "secure");
  }
}

// A redirect from https to plain http would send the request (and a bearer token or form) in
// clear text; it is refused, while https to https is followed.
TEST(HttpTlsTest, RedirectFromHttpsToHttpIsRefused) {
  const std::string dir = testing::TempDir() + "/tls-redirect";
  std::filesystem::create_directories(dir);
  TestCertificate cert = MakeCertificate(dir);
  TestServer plain;
  std::atomic<int> plain_hits{0};
  plain->Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_hits;
    res.set_content("clear text", "text/plain");
  });
  plain.Start();
  TestServer secure(
      std::make_unique<httplib::SSLServer>(cert.cert_path.c_str(), cert.key_path.c_str()));
  const std::string down = plain.URL("/");
  secure->Get("/down", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(down, 302);
  });
  secure->Get("/same", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/ok", 302);
  });
  secure->Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  secure.Start();
  support::ScopedEnv file("SSL_CERT_FILE", cert.cert_path);
  Client client(NewTransport({}));
  Request req;
  req.url = secure.URL("/down", "https");
  auto resp = client.Do(req);
  ASSERT_FALSE(resp) << resp->body;
  EXPECT_EQ(resp.error().Message(),
            "Get \"" + req.url + "\": refused to follow a redirect from https to http");
  EXPECT_EQ(plain_hits.load(), 0);

  req.url = secure.URL("/same", "https");
  resp = client.Do(req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->body, "secure");
}

TEST(HttpProxyTest, ProxiesFromTheEnvironmentButNeverForLoopback) {
  TestServer proxy;
  std::atomic<int> proxied{0};
  proxy->Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content("via proxy", "text/plain");
  });
  proxy.Start();
  TestServer direct;
  direct->Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  direct.Start();

  support::ScopedEnv http_proxy("http_proxy", proxy.URL(""));
  support::ScopedEnv no_proxy_upper("NO_PROXY", "skip.invalid");
  Client client(NewTransport({}));

  Request req;
  req.url = "http://talvo-test.invalid/";
  auto resp = client.Do(req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->body, "via proxy");

  req.url = direct.URL("/");
  resp = client.Do(req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->body, "direct");

  // NO_PROXY names go direct (and this one cannot be resolved).
  req.url = "http://skip.invalid/";
  resp = client.Do(req);
  ASSERT_FALSE(resp);
  EXPECT_EQ(proxied.load(), 1);
}

}  // namespace
}  // namespace talvo::http

namespace talvo::http {
namespace {

// Many requests at once, round after round, each round with every request in flight together
// (a folder transfer's workers): every round after the first reuses the connections the first
// opened, none is closed and opened again.
TEST(CurlTransportTest, ConnectionsOfManyParallelRequestsAreReused) {
  constexpr int kParallel = 40;
  constexpr int kRounds = 3;
  auto httpd = std::make_unique<httplib::Server>();
  httpd->new_task_queue = [] { return new httplib::ThreadPool(kParallel + 8); };
  std::mutex mu;
  std::condition_variable all_in;
  int waiting = 0;
  std::set<int> ports;
  httpd->Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu);
    ports.insert(req.remote_port);
    // Held until the whole round is in flight, so that no connection is free for another.
    const int round = waiting++ / kParallel;
    all_in.notify_all();
    all_in.wait_for(lock, 5s, [&] { return waiting >= (round + 1) * kParallel; });
    res.set_content("ok", "text/plain");
  });
  TestServer server(std::move(httpd));
  server.Start();
  Client client(NewTransport({}));
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < kParallel; ++i) {
      threads.emplace_back([&] {
        Request req;
        req.url = server.URL("/");
        auto resp = client.Do(req);
        if (resp && resp->status == 200) ++ok;
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(ok.load(), kParallel);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(ports.size(), static_cast<size_t>(kParallel));
}

}  // namespace
}  // namespace talvo::http
