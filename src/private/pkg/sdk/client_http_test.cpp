// The SDK client against a real local HTTP server, over the real transport.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "private/pkg/sdk/api/envelopes.h"
#include "private/pkg/sdk/api/request.h"
#include "private/pkg/sdk/client.h"
#include "support/scripted_server.h"

namespace talvo::sdk {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// One request as the server saw it; query is the raw text after "?", so escapes can be compared
// unchanged.
struct Seen {
  std::string method, path, query, body;
  httplib::Headers headers;
};

class LocalAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    // One request per connection, so stopping the server does not wait for idle connections.
    server_.set_keep_alive_max_count(1);
    // GET answers a fixed body, so the test can see that the response reaches the caller.
    server_.Get("/gw/echo", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content(R"({"ok":true})", "application/json");
    });
    server_.Delete("/gw/echo", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content("{}", "application/json");
    });
    // POST answers 201 and echoes the request body, so the body is checked on the way out and on
    // the way back.
    server_.Post("/gw/echo", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.status = 201;
      res.set_content(req.body, "application/json");
    });
    // A 404 with reason and debug fields, used to see the raw pass-through and the typed error
    // built from it.
    server_.Get("/gw/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"reason":"NotFound","debug":"disk d1 not found"})", "application/json");
    });
    // Holds the answer so cancellation and timeouts have something to interrupt.
    server_.Get("/gw/slow", [this](const httplib::Request&, httplib::Response& res) {
      // Answers after 5 s at the latest; the test lets it go earlier at tear-down.
      const auto until = steady_clock::now() + std::chrono::seconds(5);
      // Polls every 10 ms so that tear-down's release_ ends the wait quickly.
      while (!release_ && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(10));
      res.set_content("{}", "application/json");
    });
    // Binding before listening reveals the port for the client's URL; a failed bind gives no
    // positive port.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // The real transport, not a stub, so headers, bodies and limits go over an actual connection.
    http_ = std::make_shared<http::Client>(http::NewTransport({}));
    auto c = NewClient("http://127.0.0.1:" + std::to_string(port_) + "/gw", "talvo-cli", http_);
    ASSERT_TRUE(c.has_value());
    client_ = *c;
  }

  void TearDown() override {
    // release_ must be set before stop, or the slow handler would hold the server for up to 5 s.
    release_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Handlers run on server threads, so records are appended under the mutex; SeenRequests copies
  // under it too.
  void Record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    seen_.push_back({req.method, req.path, "", req.body, req.headers});
    if (auto pos = req.target.find('?'); pos != std::string::npos) {
      seen_.back().query = req.target.substr(pos + 1);
    }
  }

  std::vector<Seen> SeenRequests() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> release_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::shared_ptr<http::Client> http_;
  std::shared_ptr<Client> client_;
};

TEST_F(LocalAPI, HeadersQueryAndBodiesArrive) {
  // "%3D" must arrive still escaped, showing the endpoint query is sent byte for byte.
  auto got = client_->Request(Context::Background(), "GET", "/echo?labelSelector=env%3Dprod", "");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, R"({"ok":true})");
  // "<b>" must arrive and come back unchanged: the body is sent as given.
  auto posted = client_->Request(Context::Background(), "POST", "/echo", R"({"a":"<b>"})");
  ASSERT_TRUE(posted.has_value()) << posted.error().Message();
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, R"({"a":"<b>"})");
  // The trailing slash is removed by path joining, so this request also lands on "/gw/echo".
  auto deleted = client_->Request(Context::Background(), "DELETE", "/echo/", "");
  ASSERT_TRUE(deleted.has_value()) << deleted.error().Message();

  const auto seen = SeenRequests();
  // Exactly three requests, one per call.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].query, "labelSelector=env%3Dprod");
  for (const auto& s : seen) {
    EXPECT_EQ(s.path, "/gw/echo");
    EXPECT_EQ(s.headers.count("User-Agent"), 1u);
    EXPECT_EQ(s.headers.find("User-Agent")->second, "talvo-cli");
    EXPECT_EQ(s.headers.find("Content-Type")->second, "application/json") << s.method;
    EXPECT_EQ(s.headers.find("Accept-Encoding")->second, "application/json");
    EXPECT_EQ(s.headers.count("Accept"), 0u);
  }
  EXPECT_EQ(seen[1].body, R"({"a":"<b>"})");
  // The bodiless request carries no body, yet its Content-Type.
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_EQ(seen[2].body, "");
  auto len = seen[2].headers.find("Content-Length");
  // A bodiless request may state length 0 or omit the header; either shows no body was sent.
  EXPECT_TRUE(len == seen[2].headers.end() || len->second == "0");
}

TEST_F(LocalAPI, NotFoundIsPassedThrough) {
  auto got = client_->Request(Context::Background(), "GET", "/missing", "");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(got->body, R"({"reason":"NotFound","debug":"disk d1 not found"})");

  // Expecting 200 and getting 404, the request fails with a message built from the status and the
  // answer's reason and debug fields.
  auto typed = api::GenericRequest<api::RegionalResourceResponse>(
      Context::Background(), *client_, "GET", "/missing", "", "", 200, true);
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error().Message(), "status: 404\nreason: NotFound\ndebug: disk d1 not found");
}

TEST_F(LocalAPI, CancellationStopsTheRequestPromptly) {
  // Cancelled after 200 ms while the handler would hold for up to 5 s; an end before 1500 ms shows
  // the cancel reached the transport.
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(milliseconds(200));
    cancel();
  });
  const auto start = steady_clock::now();
  auto got = client_->Request(ctx, "GET", "/slow", "");
  const auto took = steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Message().starts_with("http request: ")) << got.error().Message();
  // The cancellation stays detectable through the "http request:" wrapping.
  EXPECT_TRUE(Is(got.error(), ErrCanceled())) << got.error().Message();
  EXPECT_LT(took, milliseconds(1500));
  // The client stays usable.
  EXPECT_TRUE(client_->Request(Context::Background(), "GET", "/echo", "").has_value());
}

TEST_F(LocalAPI, ClientTimeoutEndsASlowAnswer) {
  // A 300 ms timeout against the slow route. The request must take at least 250 ms and end before
  // 2000 ms, well short of the handler's 5 s.
  client_->WithTimeout(milliseconds(300));
  const auto start = steady_clock::now();
  auto got = client_->Request(Context::Background(), "GET", "/slow", "");
  const auto took = steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Message().starts_with("http request: ")) << got.error().Message();
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(2000));
}

// An answer shorter than its announced length fails as a body error, one "http request: "
// prefix in front from the generic request.
TEST(ClientBody, TruncatedBodyReadsAsAResponseBodyError) {
  // The answer announces 100 bytes but sends 8, namely the characters {"items", so 92 remain when
  // the connection closes.
  http::testing::ScriptedServer server([](const http::testing::ScriptedServer::Seen&) {
    return std::string(
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"items\"");
  });
  auto c = NewClient(server.URL(""), "talvo-cli", std::make_shared<http::Client>());
  ASSERT_TRUE(c.has_value());
  auto got = (*c)->Request(Context::Background(), "GET", "/compute/x", "");
  ASSERT_FALSE(got.has_value());
  const std::string cause =
      "Get \"" + server.URL("/compute/x") + "\": transfer closed with 92 bytes remaining to read";
  EXPECT_EQ(got.error().Message(), "reading response body: " + cause);
  // GenericRequest adds a single "http request: " in front of the client's own error.
  auto generic = api::GenericRequest<api::ErrorResponse>(Context::Background(), **c, "GET",
                                                         "/compute/x", "", "", 200, false);
  ASSERT_FALSE(generic.has_value());
  EXPECT_EQ(generic.error().Message(), "http request: reading response body: " + cause);
}

// A body far larger than any answer of the API is refused once it passes the limit, with an error
// naming it, instead of being read whole; a body at the limit is read.
TEST(ClientBody, OversizedAnswerIsRefused) {
  // The limit is 64 << 20 = 67108864 bytes; one byte over already fails.
  struct Case {
    const char* name;
    size_t size;
    bool ok;
  };
  const std::vector<Case> cases = {{"at the limit", kMaxAnswerSize, true},
                                   {"one byte more", kMaxAnswerSize + 1, false},
                                   {"twice the limit", 2 * kMaxAnswerSize, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t size = c.size;
    // A fresh server per case, answering with exactly size bytes of 'a' behind a matching
    // Content-Length.
    http::testing::ScriptedServer server([size](const http::testing::ScriptedServer::Seen&) {
      return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
             "\r\nConnection: close\r\n\r\n" + std::string(size, 'a');
    });
    auto cl = NewClient(server.URL(""), "talvo-cli", std::make_shared<http::Client>());
    ASSERT_TRUE(cl.has_value());
    auto got = (*cl)->Request(Context::Background(), "GET", "/compute/x", "");
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->body.size(), size);
    } else {
      ASSERT_FALSE(got.has_value());
      // The error names the limit in MiB rather than bytes.
      EXPECT_TRUE(got.error().Message().ends_with(
          "\": the answer's body is larger than 64 MiB; not read further"))
          << got.error().Message();
    }
  }
}

}  // namespace
}  // namespace talvo::sdk
