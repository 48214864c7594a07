/*
 * Tests the SDK client against a recording transport in place of the network. The tests check how
 * the base URL and endpoint join into the sent URL, which headers, bodies and context reach the
 * transport, and that any status comes back as a response. They also cover which bad inputs fail
 * before sending, and how the timeout is written into the caller's HTTP client. Further tests show
 * that endpoint sets are built once and point back to the client, and give the JoinPath rules as a
 * table.
 */
#include "private/pkg/sdk/client.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "private/pkg/sdk/api/iam/v1beta1/service.h"
#include "private/pkg/sdk/api/storage/v1/service.h"

namespace talvo::sdk {
namespace {

// Records what the client hands to the transport and answers with a fixed response.
class RecordingTransport : public http::RoundTripper {
 public:
  // A copy of every request that reached the transport, in order.
  std::vector<http::Request> seen;
  // The default answer: status 200 with body "{}".
  http::Response answer{200, {}, "{}"};
  // When set, every round trip fails with this error, after the request is recorded.
  std::optional<Error> fail;

  // Recording comes first, so a failing round trip still shows the request; an empty seen
  // therefore means nothing was handed over.
  Result<http::Response> RoundTrip(const http::Request& req) override {
    seen.push_back(req);
    if (fail) return Fail(*fail);
    return answer;
  }
};

struct Fixture {
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  // The HTTP client wraps the recording transport and is shared with the tests, so they can read
  // the timeout NewClient writes into it.
  std::shared_ptr<http::Client> http_client = std::make_shared<http::Client>(transport);

  // On failure, Make records a test failure and returns null, which the callers' ASSERT_TRUE then
  // stops on.
  std::shared_ptr<Client> Make(std::string_view base) {
    auto c = NewClient(base, "talvo-cli", http_client);
    EXPECT_TRUE(c.has_value()) << base;
    return c.value_or(nullptr);
  }
};

TEST(SDKClient, JoinsPathsAndKeepsTheEndpointQuery) {
  struct Case {
    std::string base;
    std::string endpoint;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"https://api.example.com/gw", "/compute/v1beta1/projects/p/regions/r/disks",
       "https://api.example.com/gw/compute/v1beta1/projects/p/regions/r/disks"},
      {"https://api.example.com/gw/", "/compute/v1beta1/x",
       "https://api.example.com/gw/compute/v1beta1/x"},
      {"https://api.example.com", "/iam/v1beta1/projects",
       "https://api.example.com/iam/v1beta1/projects"},
      // An operation called with an empty name addresses the collection.
      {"https://h", "/compute/v1beta1/projects/p/regions/r/disks/",
       "https://h/compute/v1beta1/projects/p/regions/r/disks"},
      {"https://h/a", "/b//c//d", "https://h/a/b/c/d"},
      // An escaped "/" stays inside its segment.
      {"https://h", "/disks/a%2Fb", "https://h/disks/a%2Fb"},
      {"https://h", "/", "https://h/"},
      {"https://h/base/", "", "https://h/base"},
      // The base query goes, the endpoint query is sent byte for byte, the fragment is dropped.
      {"https://h/gw?token=x", "/d?labelSelector=env%3Dprod",
       "https://h/gw/d?labelSelector=env%3Dprod"},
      {"https://h", "/d?z=1&a=%7e+b", "https://h/d?z=1&a=%7e+b"},
      {"https://h", "/d#frag", "https://h/d"},
      // Scheme, user information, host and port of the base stay; an endpoint cannot change them.
      {"http://u@127.0.0.1:8080/v", "https://evil.example/x", "http://u@127.0.0.1:8080/v/x"},
  };
  // A fresh fixture per case, so each case's one request is seen[0].
  for (const auto& c : cases) {
    Fixture f;
    auto client = f.Make(c.base);
    ASSERT_TRUE(client);
    auto got = client->Request(Context::Background(), "GET", c.endpoint, "");
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    ASSERT_EQ(f.transport->seen.size(), 1u);
    EXPECT_EQ(f.transport->seen[0].url, c.want) << c.base << " + " << c.endpoint;
  }
}

TEST(SDKClient, SetsHeadersBodyAndContext) {
  Fixture f;
  auto client = f.Make("https://h");
  // A cancellable context, used to show that the request carries the caller's own context and not
  // a copy of its state.
  auto [ctx, cancel] = WithCancel(Context::Background());
  ASSERT_TRUE(client->Request(ctx, "DELETE", "/x", "").has_value());
  ASSERT_TRUE(client->Request(ctx, "POST", "/x", R"({"a":1})").has_value());
  ASSERT_EQ(f.transport->seen.size(), 2u);
  for (const auto& req : f.transport->seen) {
    EXPECT_EQ(req.headers.Values("User-Agent"), std::vector<std::string>{"talvo-cli"});
    EXPECT_EQ(req.headers.Values("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(req.headers.Values("Accept-Encoding"), std::vector<std::string>{"application/json"});
    EXPECT_FALSE(req.headers.Has("Accept"));
    EXPECT_FALSE(req.ctx.Done());
  }
  EXPECT_EQ(f.transport->seen[0].method, "DELETE");
  EXPECT_EQ(f.transport->seen[0].body, "");
  EXPECT_EQ(f.transport->seen[1].body, R"({"a":1})");
  cancel();
  // The request carries the caller's context, so cancelling it reaches the transport.
  EXPECT_TRUE(f.transport->seen[0].ctx.Done());
}

TEST(SDKClient, AnyStatusIsAResponse) {
  Fixture f;
  // A 404 comes back as a value, not an error.
  f.transport->answer = {404, {}, R"({"reason":"NotFound"})"};
  auto got = f.Make("https://h")->Request(Context::Background(), "GET", "/x", "");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(got->body, R"({"reason":"NotFound"})");
}

TEST(SDKClient, Errors) {
  Fixture f;
  // A port that is not a number makes the base URL fail to parse.
  auto bad_base = NewClient("http://h:port/", "ua", f.http_client);
  ASSERT_FALSE(bad_base.has_value());
  EXPECT_TRUE(bad_base.error().Message().starts_with("failed to parse baseURL as valid URL: "))
      << bad_base.error().Message();
  EXPECT_FALSE(NewClient("https://h", "ua", nullptr).has_value());
  // Relative and empty references are accepted here.
  EXPECT_TRUE(NewClient("", "ua", f.http_client).has_value());
  EXPECT_TRUE(NewClient("api.example.com", "ua", f.http_client).has_value());

  auto client = f.Make("https://h");
  // "%zz" is not a valid escape, so the endpoint fails to parse.
  auto bad_endpoint = client->Request(Context::Background(), "GET", "/x%zz", "");
  ASSERT_FALSE(bad_endpoint.has_value());
  EXPECT_TRUE(bad_endpoint.error().Message().starts_with("parsing endpoint: "));

  // A "." or ".." segment (an identifier such as "../organizations/o") would address another
  // resource than the one named: refused before anything is sent, also when escaped.
  for (const char* endpoint :
       {"/iam/v1beta1/projects/../organizations/o", "/p/./x", "/disks/a%2F..%2Fb", "/x/.."}) {
    // Each of these is refused before sending, including the escaped form "a%2F..%2Fb", whose
    // decoded path holds a ".." segment.
    auto traversal = client->Request(Context::Background(), "GET", endpoint, "");
    ASSERT_FALSE(traversal.has_value()) << endpoint;
    EXPECT_TRUE(traversal.error().Message().starts_with("parsing endpoint: path segment"))
        << traversal.error().Message();
  }

  // The space is not a token character, so the method is refused.
  auto bad_method = client->Request(Context::Background(), "BAD METHOD", "/x", "");
  ASSERT_FALSE(bad_method.has_value());
  EXPECT_EQ(bad_method.error().Message(), "creating request: invalid method \"BAD METHOD\"");
  // None of the failures above reached the transport.
  EXPECT_TRUE(f.transport->seen.empty());

  // The transport's error is wrapped with "http request: " yet still matches ErrCanceled.
  f.transport->fail = ErrCanceled();
  auto sent = client->Request(Context::Background(), "GET", "/x", "");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().Message(), "http request: context canceled");
  EXPECT_TRUE(Is(sent.error(), ErrCanceled()));
  // The client stays usable after a failure.
  f.transport->fail.reset();
  EXPECT_TRUE(client->Request(Context::Background(), "GET", "/x", "").has_value());
}

TEST(SDKClient, TimeoutsChangeTheCallersHTTPClient) {
  Fixture f;
  // A value set beforehand is overwritten by NewClient, which sets 10 s.
  f.http_client->timeout = std::chrono::milliseconds(1);
  auto client = f.Make("https://h");
  EXPECT_EQ(f.http_client->timeout, std::chrono::seconds(10));
  // WithTimeout returns the same client, so calls can be chained.
  Client& same = client->WithTimeout(std::chrono::seconds(60));
  EXPECT_EQ(&same, client.get());
  EXPECT_EQ(f.http_client->timeout, std::chrono::seconds(60));
}

TEST(SDKClient, EndpointSetsAreMadeOnceOverTheClient) {
  Fixture f;
  auto client = f.Make("https://h");
  EXPECT_EQ(&client->ComputeV1Beta1(), &client->ComputeV1Beta1());
  EXPECT_EQ(client->ComputeV1Beta1().api, client.get());
  // Different slots hold different sets.
  EXPECT_NE(static_cast<void*>(&client->Compute()), static_cast<void*>(&client->ComputeV1Beta1()));
  EXPECT_EQ(client->IAM().api, client.get());
  EXPECT_EQ(client->LoadBalancer().api, client.get());
  EXPECT_EQ(client->Networking().api, client.get());
  EXPECT_EQ(client->NetworkingV1Beta1().api, client.get());
  EXPECT_EQ(client->Storage().api, client.get());
  EXPECT_EQ(&client->Velmo(), &client->Velmo());
  // A set handed out alone keeps its client alive.
  auto svc = std::shared_ptr<api::storage::v1::Service>(client, &client->Storage());
  std::weak_ptr<Client> weak = client;
  client.reset();
  EXPECT_FALSE(weak.expired());
  // The set's api pointer still reaches the same transport and base URL.
  ASSERT_TRUE(svc->api->Request(Context::Background(), "GET", "/storage/v1/x", "").has_value());
  EXPECT_EQ(f.transport->seen.back().url, "https://h/storage/v1/x");
}

// Examples: "/gw" with "a" gains the missing slash and becomes "/gw/a"; "/gw" with "/../.." climbs
// only to the root, "/"; "/" with "" stays "/".
TEST(JoinPath, Table) {
  struct Case {
    std::string base, endpoint, want;
  };
  const std::vector<Case> cases = {
      {"", "", ""},           {"", "/a", "/a"},       {"/gw", "/a/", "/gw/a"},
      {"/gw/", "a", "/gw/a"}, {"/gw", "/../..", "/"}, {"/", "", "/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JoinPath(c.base, c.endpoint), c.want) << c.base << "|" << c.endpoint;
}

}  // namespace
}  // namespace talvo::sdk
