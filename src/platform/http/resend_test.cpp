// A request whose connection dies after it was sent: libcurl would send it again on a new
// connection. Writes that are not idempotent must reach the server once.
#include <gtest/gtest.h>
#include <strings.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "platform/http/curl_transport.h"
#include "platform/http/http.h"
#include "support/scripted_server.h"

namespace talvo::http {
namespace {

using testing::ScriptedServer;
using namespace std::chrono_literals;

const std::string kOK = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Answers the first request of a connection; a later request on the same (reused) connection
// is read whole and then the connection is dropped without an answer, as a server that crashed
// after acting on it.
std::string DropReused(const ScriptedServer::Seen& seen) {
  return seen.on_connection == 1 ? kOK : "";
}

TEST(ResendTest, WritesThatAreNotIdempotentAreNeverSentTwice) {
  struct Case {
    std::string method;
    std::string body;
  } cases[] = {{"PATCH", R"({"metadata":{"userLabels":{"x":"1"}}})"},
               {"POST", R"({"kind":"Disk"})"},
               {"POST", ""}};
  for (const auto& c : cases) {
    ScriptedServer server(DropReused);
    Client client(NewTransport({}));
    Request warm;
    warm.url = server.URL("/warm");
    ASSERT_TRUE(client.Do(warm)) << "a first request opens the connection to reuse";

    Request write;
    write.method = c.method;
    write.url = server.URL("/disks/d1");
    write.body = c.body;
    auto resp = client.Do(write);
    ASSERT_FALSE(resp) << c.method << " " << c.body << ": reported " << resp->status;
    EXPECT_EQ(resp.error().Message(),
              MethodName(c.method) + " \"" + write.url +
                  "\": the connection closed before an answer came; the " + c.method +
                  " request was not sent again, as the server may have acted on it");
    int writes = 0;
    for (const auto& seen : server.Requests()) writes += seen.method == c.method;
    EXPECT_EQ(writes, 1) << c.method << " " << c.body;
  }
}

TEST(ResendTest, IdempotentRequestsAreStillRetriedOnAFreshConnection) {
  for (const std::string method : {"GET", "PUT", "DELETE"}) {
    ScriptedServer server(DropReused);
    Client client(NewTransport({}));
    Request warm;
    warm.url = server.URL("/warm");
    ASSERT_TRUE(client.Do(warm));
    Request again;
    again.method = method;
    again.url = server.URL("/x");
    again.body = method == "PUT" ? "{}" : "";
    auto resp = client.Do(again);
    ASSERT_TRUE(resp) << method << ": " << resp.error().Message();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(server.Requests().size(), 3u) << method;
  }
}

// A server may close a connection for idleness just as a request goes out on it, and a write
// that is never sent twice would then fail. Writes take a fresh connection instead of one that
// has been idle for a second or more.
TEST(ResendTest, WritesDoNotReuseAConnectionThatHasBeenIdle) {
  ScriptedServer server(DropReused);
  Client client(NewTransport({}));
  Request warm;
  warm.url = server.URL("/warm");
  ASSERT_TRUE(client.Do(warm));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Request write;
  write.method = "POST";
  write.url = server.URL("/_exchangeToken");
  write.body = "{}";
  auto resp = client.Do(write);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].on_connection, 1) << "the POST went out on a new connection";
}

// An answer whose body ends before its announced length: the error says it broke while the
// body was read.
TEST(ResendTest, TruncatedBodyIsABodyError) {
  ScriptedServer server([](const ScriptedServer::Seen&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort");
  });
  Client client(NewTransport({}));
  Request req;
  req.url = server.URL("/x");
  auto resp = client.Do(req);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(Is(resp.error(), ErrResponseBody()));
  EXPECT_EQ(resp.error().Message(),
            "Get \"" + req.url + "\": transfer closed with 95 bytes remaining to read");

  // A connection that closes before any answer is not a body error.
  ScriptedServer silent([](const ScriptedServer::Seen&) { return std::string(); });
  req.url = silent.URL("/x");
  resp = client.Do(req);
  ASSERT_FALSE(resp);
  EXPECT_FALSE(Is(resp.error(), ErrResponseBody())) << resp.error().Message();
}

TEST(StallTest, AStalledBodyFailsAfterTheStallTimeout) {
  // Half of the promised body, then silence on an open connection.
  ScriptedServer stalled([](const ScriptedServer::Seen&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n") + std::string(50, 'x');
  });
  Client client(NewTransport({.stall_timeout = 1000ms}));
  Request req;
  req.url = fmt::format("http://127.0.0.1:{}/x", stalled.port());
  req.timeout = 20s;  // only a safety net: the stall limit must end it long before
  auto start = std::chrono::steady_clock::now();
  auto resp = client.Do(req);
  ASSERT_FALSE(resp);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << resp.error().Message();
  EXPECT_NE(resp.error().Message().find("too slow"), std::string::npos) << resp.error().Message();
}

}  // namespace
}  // namespace talvo::http
