// The OIDC client against an identity provider that answers in process, through the HTTP client
// the OIDCClient is given: no socket, no server thread, no waiting on the clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/auth.h"
#include "platform/url/url.h"
#include "support/oidc_provider.h"

namespace talvo::auth {
namespace {

using namespace std::chrono_literals;
using oidc::testing::SigningKey;
using oidc::testing::UnixNow;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The fake provider answers only for this issuer. Discovery, certs and token URLs are this value
// plus a path, and Claims puts it in "iss", so verification matches unless discovery_issuer
// overrides it.
constexpr std::string_view kIssuer = "https://idp.test/realms/talvo-customer";
// The one URL outside the provider. Its answer's body is the request's Authorization header, so a
// test reads back the exact bearer token HTTPClient sent.
constexpr std::string_view kAPI = "https://api.test/whoami";

// Discovery, keys and token answers all go through here; dump() serializes the JSON as the body
// and the content type marks it as JSON.
http::Response JSONAnswer(int status, const nlohmann::json& body) {
  http::Response resp;
  resp.status = status;
  resp.headers.Set("Content-Type", "application/json");
  resp.body = body.dump();
  return resp;
}

// An identity provider (discovery, keys, token endpoint) and one API endpoint that echoes the
// Authorization header, as a transport. The token endpoint's answer is the test's to decide.
class FakeProvider final : public http::RoundTripper {
 public:
  using TokenHandler = std::function<Result<http::Response>(const http::Request&)>;

  // Every ID token is signed with this RS256 key named "key-1", and its public JWK is what /certs
  // serves, so the tokens it signs verify. By default the token endpoint answers 200 with a
  // freshly signed ID token and the next numbered access token.
  FakeProvider() : key("RS256", "key-1") {
    on_token = [this](const http::Request&) -> Result<http::Response> {
      return JSONAnswer(200, TokenResponse(IDToken()));
    };
  }

  // Routes by exact URL under mu and records "METHOD URL" for every request. The token handler is
  // copied under the lock and called after the lock is released. A handler that blocks, as the
  // cancellation test's does, therefore never holds mu, and TokenForms can still be called
  // meanwhile.
  Result<http::Response> RoundTrip(const http::Request& req) override {
    const std::string issuer(kIssuer);
    TokenHandler handler;
    {
      std::lock_guard lock(mu);
      urls.push_back(req.method + " " + req.url);
      if (req.url == issuer + "/.well-known/openid-configuration") {
        // When discovery_issuer is set, the document names another issuer than the one asked for,
        // so provider creation fails. DiscoveryFailuresNameTheProvider relies on this.
        return JSONAnswer(200, {{"issuer", discovery_issuer.empty() ? issuer : discovery_issuer},
                                {"authorization_endpoint", issuer + "/auth"},
                                {"token_endpoint", issuer + "/token"},
                                {"jwks_uri", issuer + "/certs"}});
      }
      if (req.url == issuer + "/certs") {
        return JSONAnswer(200, {{"keys", nlohmann::json::array({key.PublicJWK()})}});
      }
      if (req.url == kAPI) {
        http::Response resp;
        resp.status = 200;
        resp.body = req.headers.Get("Authorization").value_or("");
        return resp;
      }
      // Any request other than a POST to /token gets a 404 with an empty body.
      if (req.url != issuer + "/token" || req.method != "POST") {
        return http::Response{404, {}, ""};
      }
      // A body that does not parse as a form becomes the round trip's error. Otherwise the form is
      // recorded before the handler runs, so tests see it even when the handler then fails.
      ASSIGN_OR_RETURN(auto form, url::ParseQuery(req.body));
      token_forms.push_back(std::move(form));
      handler = on_token;
    }
    return handler(req);
  }

  // The audience lists "talvo-cli" among others. Expiry is 300 seconds after issue (iat = now, exp
  // = now + 300), well past the client's 10-second margin, so cached tokens stay usable within a
  // test.
  nlohmann::json Claims() const {
    int64_t now = UnixNow();
    return {{"iss", kIssuer},       {"aud", {"talvo-cli", "account"}},
            {"sub", "user-123"},    {"preferred_username", "alice"},
            {"groups", {"admins"}}, {"iat", now},
            {"exp", now + 300}};
  }
  std::string IDToken() const { return key.Sign(Claims()); }
  // Access tokens are numbered by ++issued across every client that shares this provider: the
  // first answer carries "access-1", the second "access-2". An empty id_token leaves the field
  // out, which the "no id_token" case needs.
  nlohmann::json TokenResponse(const std::string& id_token) {
    nlohmann::json body{{"access_token", "access-" + std::to_string(++issued)},
                        {"token_type", "Bearer"},
                        {"expires_in", 300},
                        {"refresh_token", "new-refresh-token"}};
    if (!id_token.empty()) body["id_token"] = id_token;
    return body;
  }
  // Returns a copy taken under the lock, so callers may read it while requests are still arriving.
  std::vector<url::Values> TokenForms() {
    std::lock_guard lock(mu);
    return token_forms;
  }

  SigningKey key;
  // Guards urls and token_forms, and the read of on_token inside RoundTrip.
  std::mutex mu;
  std::string discovery_issuer;  // when set, the discovery document names this issuer instead
  TokenHandler on_token;
  std::vector<std::string> urls;
  std::vector<url::Values> token_forms;
  // The counter behind the access-token numbers; it starts at zero, so the first issued token is
  // "access-1".
  int issued = 0;
};

class AuthInProcessTest : public ::testing::Test {
 protected:
  // One FakeProvider is the transport of one http::Client. Every OIDCClient made by Client() gets
  // that client, so discovery, key fetches, token requests and HTTPClient's bearer requests all
  // land in the same fake.
  AuthInProcessTest()
      : provider_(std::make_shared<FakeProvider>()),
        http_(std::make_shared<http::Client>(provider_)) {}

  OIDCClient Client(std::string refresh_token) {
    return OIDCClient(std::string(kIssuer), std::move(refresh_token), http_);
  }

  std::shared_ptr<FakeProvider> provider_;
  std::shared_ptr<http::Client> http_;
};

// The second client shares the provider, so its refresh gets "access-2". It sends its own stored
// refresh token, not the "new-refresh-token" the first client received.
TEST_F(AuthInProcessTest, PasswordGrantAndRefreshGoThroughTheGivenClient) {
  OIDCClient client = Client("");
  auto login = client.LoginPasswordGrantFlow(Context::Background(), "alice", "pw");
  ASSERT_TRUE(login) << login.error().Message();
  EXPECT_EQ(login->claims.Username, "alice");
  EXPECT_EQ(login->claims.Subject, "user-123");
  EXPECT_EQ(login->claims.Groups, std::vector<std::string>{"admins"});
  EXPECT_EQ(login->access_token, "access-1");
  // The password grant's answer replaces the client's refresh token with the one in the token
  // response.
  EXPECT_EQ(client.RefreshToken(), "new-refresh-token");
  auto forms = provider_->TokenForms();
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].Get("grant_type"), "password");
  EXPECT_EQ(forms[0].Get("username"), "alice");
  EXPECT_EQ(forms[0].Get("password"), "pw");
  EXPECT_EQ(forms[0].Get("client_id"), "talvo-cli");

  OIDCClient stored = Client("stored-refresh");
  auto refreshed = stored.GetValidTokens(Context::Background());
  ASSERT_TRUE(refreshed) << refreshed.error().Message();
  EXPECT_EQ(refreshed->access_token, "access-2");
  forms = provider_->TokenForms();
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[1].Get("grant_type"), "refresh_token");
  EXPECT_EQ(forms[1].Get("refresh_token"), "stored-refresh");
}

// Each case only changes the token endpoint's answer. The exact message is checked, and so is the
// absence of "secret": the stored refresh token "stored-secret-refresh" must not appear in any
// message and must remain the client's refresh token after the failure.
TEST_F(AuthInProcessTest, RefreshFailuresAndRejectedTokensLeaveTheCachedTokens) {
  struct Case {
    std::string name;
    std::function<Result<http::Response>()> answer;
    std::string error;
  };
  FakeProvider& p = *provider_;
  const std::vector<Case> cases{
      {"revoked refresh token",
       [] {
         return JSONAnswer(
             400, {{"error", "invalid_grant"}, {"error_description", "Token is not active"}});
       },
       "failed to obtain valid tokens: invalid_grant: Token is not active"},
      {"no id_token", [&] { return JSONAnswer(200, p.TokenResponse("")); },
       "no id_token found in oauth token response"},
      {"id_token for another client",
       [&] {
         auto claims = p.Claims();
         // A single audience that is not this client's, so verification rejects the token even
         // though its signature is good.
         claims["aud"] = "someone-else";
         return JSONAnswer(200, p.TokenResponse(p.key.Sign(claims)));
       },
       "ID token verification failed: oidc: expected audience \"talvo-cli\" got [someone-else]"},
      {"claims of the wrong type",
       [&] {
         auto claims = p.Claims();
         // A string where a list is expected: signature and audience checks pass, and only the
         // claim parsing fails.
         claims["groups"] = "admins";
         return JSONAnswer(200, p.TokenResponse(p.key.Sign(claims)));
       },
       "failed to parse ID token claims: claim \"groups\" is not a list of strings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c is captured by reference; this holds because GetValidTokens finishes within the same loop
    // iteration.
    p.on_token = [&](const http::Request&) -> Result<http::Response> { return c.answer(); };
    OIDCClient client = Client("stored-secret-refresh");
    auto result = client.GetValidTokens(Context::Background());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(), c.error);
    EXPECT_THAT(result.error().Message(), Not(HasSubstr("secret")));
    EXPECT_EQ(client.RefreshToken(), "stored-secret-refresh");
  }

  // With no refresh token and no cached tokens there is nothing to refresh. Only the error's
  // prefix is fixed here.
  OIDCClient no_refresh = Client("");
  auto result = no_refresh.GetValidTokens(Context::Background());
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().Message(), StartsWith("failed to obtain valid tokens: "));
}

// The token endpoint holds the request until its context ends, as a slow provider would; the
// interrupt comes once the request has arrived, so the test never waits on the clock.
TEST_F(AuthInProcessTest, InterruptedRefreshCarriesTheCancellation) {
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false;
  // Signals its arrival, then blocks on the request's own context. The request can only end if
  // that context is derived from the one given to GetValidTokens, which the cancel below ends.
  provider_->on_token = [&](const http::Request& req) -> Result<http::Response> {
    {
      std::lock_guard lock(mu);
      arrived = true;
    }
    cv.notify_all();
    req.ctx.Wait();
    return Fail(Wrap("Post \"" + req.url + "\"", *req.ctx.Err()));
  };
  // Returns the derived context and the function that cancels it.
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Waits on the arrived predicate so that cancel comes only once the request is inside the token
  // endpoint. The predicate also covers a notify that happens before this thread starts waiting.
  std::thread interrupt([&, cancel = cancel] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return arrived; });
    cancel();
  });
  OIDCClient client = Client("rt");
  auto result = client.GetValidTokens(ctx);
  // Joined before any assertion, so the thread never outlives the locals it captured by reference.
  interrupt.join();
  ASSERT_FALSE(result);
  // Is walks the wrapped chain, so the cancellation stays recognisable under both prefixes.
  EXPECT_TRUE(Is(result.error(), ErrCanceled()));
  EXPECT_EQ(result.error().Message(), "failed to obtain valid tokens: Post \"" +
                                          std::string(kIssuer) + "/token\": context canceled");
}

// HTTPClient builds the provider eagerly even though its token refresh is lazy, so a mismatched
// discovery issuer fails both calls.
TEST_F(AuthInProcessTest, DiscoveryFailuresNameTheProvider) {
  provider_->discovery_issuer = "https://other.example";
  OIDCClient client = Client("rt");
  auto result = client.GetValidTokens(Context::Background());
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().Message(),
              StartsWith("failed to create OIDC provider: oidc: issuer did not match"));
  auto http_client = client.HTTPClient(Context::Background());
  ASSERT_FALSE(http_client);
  EXPECT_THAT(http_client.error().Message(), StartsWith("failed to create OIDC provider: "));
}

// Creating the client sends no token request. The first Do refreshes and gets "access-1"; the next
// two reuse it, because its 300-second lifetime is far beyond the 10-second margin. A zero timeout
// means the client has no timeout of its own.
TEST_F(AuthInProcessTest, HTTPClientRefreshesLazilyOnceAndSendsTheBearerToken) {
  OIDCClient client = Client("stored-refresh");
  auto http_client = client.HTTPClient(Context::Background());
  ASSERT_TRUE(http_client) << http_client.error().Message();
  EXPECT_TRUE(provider_->TokenForms().empty());  // nothing refreshed yet
  EXPECT_EQ((*http_client)->timeout, 0ms);
  for (int i = 0; i < 3; ++i) {
    http::Request req;
    req.url = std::string(kAPI);
    auto resp = (*http_client)->Do(req);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->body, "Bearer access-1");
  }
  auto forms = provider_->TokenForms();
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].Get("refresh_token"), "stored-refresh");

  // A refused refresh surfaces as the request's error.
  provider_->on_token = [](const http::Request&) -> Result<http::Response> {
    return JSONAnswer(400, {{"error", "invalid_grant"}});
  };
  OIDCClient revoked = Client("revoked");
  // Creation still succeeds because the refresh happens only on the first request. The refusal
  // then appears as that request's error, behind the "Get \"url\"" prefix.
  auto failing = revoked.HTTPClient(Context::Background());
  ASSERT_TRUE(failing);
  http::Request req;
  req.url = std::string(kAPI);
  auto resp = (*failing)->Do(req);
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Message(), "Get \"" + std::string(kAPI) + "\": invalid_grant");
}

}  // namespace
}  // namespace talvo::auth
