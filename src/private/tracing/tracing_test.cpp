/*
 * Tests the tracing transport by placing it over a recording transport that keeps every request it
 * receives and answers 201 with a fixed body, then parsing the log buffer as JSON lines. The
 * fixture turns correlation identifiers on and logs at debug level, so each round trip both stamps
 * a header and writes one record; other tests build their own transports to switch either off.
 * Identifier generation and context lookups are also checked directly.
 */
#include "private/tracing/tracing.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace talvo::tracing {
namespace {

// Keeps copies of requests so tests can inspect the header and context the tracing transport
// actually passed down.
class RecordingTransport : public http::RoundTripper {
 public:
  std::vector<http::Request> seen;
  Result<http::Response> RoundTrip(const http::Request& req) override {
    seen.push_back(req);
    return http::Response{201, {}, "answer"};
  }
};

// Splits the buffer on newlines and parses each line as one JSON record; ordered_json keeps field
// order so the key sequence can be compared.
std::vector<nlohmann::ordered_json> Records(const jsonlog::Buffer& buf) {
  std::vector<nlohmann::ordered_json> out;
  std::istringstream in(buf.String());
  for (std::string line; std::getline(in, line);)
    out.push_back(nlohmann::ordered_json::parse(line));
  return out;
}

struct Fixture {
  std::shared_ptr<RecordingTransport> base = std::make_shared<RecordingTransport>();
  std::shared_ptr<jsonlog::Buffer> buf = std::make_shared<jsonlog::Buffer>();
  // Members initialise in declaration order, so base and buf exist before rt is built over them.
  std::shared_ptr<http::RoundTripper> rt = WrapRoundTripper(
      base, {UseCorrelationID(),
             WithLogger(std::make_shared<jsonlog::Logger>(buf, jsonlog::Level::kDebug))});

  http::Request Req(Context ctx = Context::Background()) {
    http::Request r;
    r.method = "PUT";
    // The logged host keeps the port and the logged path drops the query, as the fresh-identifier
    // test checks.
    r.url = "http://s3.se-sto.localhost:8443/bucket/key?x=1";
    r.ctx = std::move(ctx);
    return r;
  }
};

bool IsCorrelationID(const std::string& id) {
  return id.size() == 20 &&
         id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
             std::string::npos;
}

TEST(TracingTransport, ExistingHeaderIsKept) {
  Fixture f;
  auto req = f.Req();
  req.headers.Set("X-Correlation-Id", "caller-id");
  auto resp = f.rt->RoundTrip(req);
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, "answer");
  ASSERT_EQ(f.base->seen.size(), 1u);
  EXPECT_EQ(f.base->seen[0].headers.Values("X-Correlation-Id"),
            std::vector<std::string>{"caller-id"});
  // No identifier was generated, so the context holds none.
  EXPECT_EQ(GetCorrelationID(f.base->seen[0].ctx), "");
}

TEST(TracingTransport, ContextIdentifierIsUsed) {
  Fixture f;
  auto ctx = WithRequestID(WithCorrelationID(Context::Background(), "from-ctx"), "req-7");
  ASSERT_TRUE(f.rt->RoundTrip(f.Req(ctx)).has_value());
  EXPECT_EQ(f.base->seen[0].headers.Get("X-Correlation-Id"), "from-ctx");
  auto recs = Records(*f.buf);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["correlation_id"], "from-ctx");
  EXPECT_EQ(recs[0]["request_id"], "req-7");
}

TEST(TracingTransport, FreshIdentifiersDifferAndAreLoggedPerRequest) {
  Fixture f;
  ASSERT_TRUE(f.rt->RoundTrip(f.Req()).has_value());
  ASSERT_TRUE(f.rt->RoundTrip(f.Req()).has_value());
  ASSERT_EQ(f.base->seen.size(), 2u);
  // value_or("") turns a missing header into an empty string, which IsCorrelationID rejects,
  // failing the test rather than crashing.
  const auto id1 = f.base->seen[0].headers.Get("X-Correlation-Id").value_or("");
  const auto id2 = f.base->seen[1].headers.Get("X-Correlation-Id").value_or("");
  EXPECT_TRUE(IsCorrelationID(id1)) << id1;
  EXPECT_TRUE(IsCorrelationID(id2)) << id2;
  EXPECT_NE(id1, id2);
  // Unlike the ExistingHeaderIsKept case, a generated identifier is also stored in the forwarded
  // context.
  EXPECT_EQ(GetCorrelationID(f.base->seen[0].ctx), id1);

  auto recs = Records(*f.buf);
  ASSERT_EQ(recs.size(), 2u);
  std::vector<std::string> keys;
  // The expected order puts time, level and msg before the fields in the order RoundTrip lists
  // them.
  for (const auto& [k, _] : recs[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "correlation_id", "request_id",
                                            "method", "host", "path"}));
  EXPECT_EQ(recs[0]["level"], "DEBUG");
  EXPECT_EQ(recs[0]["msg"], "tracing transport outgoing request");
  EXPECT_EQ(recs[0]["correlation_id"], id1);
  EXPECT_EQ(recs[1]["correlation_id"], id2);
  EXPECT_EQ(recs[0]["request_id"], "");
  EXPECT_EQ(recs[0]["method"], "PUT");
  EXPECT_EQ(recs[0]["host"], "s3.se-sto.localhost:8443");
  EXPECT_EQ(recs[0]["path"], "/bucket/key");
}

TEST(TracingTransport, WithoutCorrelationOrDebugLevel) {
  auto base = std::make_shared<RecordingTransport>();
  auto buf = std::make_shared<jsonlog::Buffer>();
  auto plain = NewTransport(
      base, {WithLogger(std::make_shared<jsonlog::Logger>(buf, jsonlog::Level::kDebug))});
  http::Request req;
  req.url = "https://h/p";
  ASSERT_TRUE(plain->RoundTrip(req).has_value());
  // Without UseCorrelationID no header is added, yet the debug record is still written with an
  // empty correlation_id.
  EXPECT_FALSE(base->seen[0].headers.Has("X-Correlation-Id"));
  auto recs = Records(*buf);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["correlation_id"], "");

  // The second transport shares base, so its request is seen[1]; at info level it still stamps a
  // header but writes nothing.
  auto quiet_buf = std::make_shared<jsonlog::Buffer>();
  auto quiet = NewTransport(base, {UseCorrelationID(), WithLogger(std::make_shared<jsonlog::Logger>(
                                                           quiet_buf, jsonlog::Level::kInfo))});
  ASSERT_TRUE(quiet->RoundTrip(req).has_value());
  EXPECT_TRUE(base->seen[1].headers.Has("X-Correlation-Id"));
  EXPECT_EQ(quiet_buf->String(), "");
}

TEST(TracingTransport, WrapHTTPClientChangesTheClientInPlace) {
  auto base = std::make_shared<RecordingTransport>();
  auto client = std::make_shared<http::Client>(base);
  auto same = WrapHTTPClient(client, {UseCorrelationID()});
  EXPECT_EQ(same, client);
  // Comparing the pointers shows the transport was replaced rather than left pointing at base.
  ASSERT_NE(client->transport, base);
  http::Request req;
  req.url = "https://h/p";
  ASSERT_TRUE(client->transport->RoundTrip(req).has_value());
  ASSERT_EQ(base->seen.size(), 1u);
  EXPECT_TRUE(IsCorrelationID(base->seen[0].headers.Get("X-Correlation-Id").value_or("")));
}

TEST(CorrelationID, UsesTheWholeAlphabet) {
  std::set<char> chars;
  std::set<std::string> ids;
  for (int i = 0; i < 500; ++i) {
    auto id = NewCorrelationID();
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(IsCorrelationID(*id)) << *id;
    ids.insert(*id);
    chars.insert(id->begin(), id->end());
  }
  EXPECT_EQ(ids.size(), 500u);
  // 10000 draws over 62 characters: each appears about 160 times.
  EXPECT_EQ(chars.size(), 62u);
}

TEST(ContextValues, AbsentGivesEmpty) {
  EXPECT_EQ(GetCorrelationID(Context::Background()), "");
  // Storing a correlation identifier does not make the request identifier lookup return it; the
  // two keys are separate.
  EXPECT_EQ(GetRequestID(WithCorrelationID(Context::Background(), "c")), "");
}

}  // namespace
}  // namespace talvo::tracing
