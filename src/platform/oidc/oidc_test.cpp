/*
 * Tests OpenID Connect discovery, ID token verification and OAuth token requests against the
 * TestProvider from support/oidc_provider.h. The fixture's helpers discover a new Provider through
 * the test provider's issuer on every call, then either verify a raw token for client "talvo-cli"
 * or build a Config from the discovered endpoints. Tests change provider_ (published keys, the
 * issuer written in the discovery document, the token endpoint's handler) before calling a helper,
 * so the next discovery, key fetch or token request sees the change. Standalone tests use a
 * transport that serves one fixed document for the https rule, and check Token::Valid's expiry
 * margin directly.
 */
#include "platform/oidc/oidc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/oidc_provider.h"

namespace talvo::oidc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::SigningKey;
using testing::TestProvider;
using testing::UnixNow;
using json = nlohmann::json;

class OIDCTest : public ::testing::Test {
 protected:
  // Records a non-fatal failure when discovery fails and hands back a null pointer, so callers can
  // bail out without dereferencing a failed Result.
  std::shared_ptr<Provider> Discover() {
    auto p = Provider::Discover(Context::Background(), nullptr, provider_.issuer);
    EXPECT_TRUE(p) << p.error().Message();
    return p ? *p : nullptr;
  }
  // Discovers a new Provider on each call and verifies raw with client id "talvo-cli", the
  // audience the provider's claims carry; a failed discovery becomes a "no provider" failure.
  Result<IDToken> Verify(const std::string& raw) {
    auto p = Discover();
    if (!p) return Fail("no provider");
    VerifyOptions options;
    options.client_id = "talvo-cli";
    return p->Verify(Context::Background(), raw, options);
  }
  // Builds a public client from the discovered endpoints, with no client secret set; the redirect
  // URL and scopes are what the token request test later finds, encoded, in the URL and the forms.
  Config OAuthConfig() {
    auto p = Discover();
    Config c;
    c.client_id = "talvo-cli";
    c.token_url = p->Metadata().token_endpoint;
    c.auth_url = p->Metadata().authorization_endpoint;
    c.redirect_url = "http://localhost:8000";
    c.scopes = {"openid", "offline_access"};
    return c;
  }

  // The test provider the fixture owns; its published keys, discovery issuer and token handler are
  // changed between calls within a test.
  TestProvider provider_;
};

TEST_F(OIDCTest, DiscoveryReadsTheEndpointsAndChecksTheIssuer) {
  auto p = Discover();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Metadata().token_endpoint, provider_.issuer + "/token");
  EXPECT_EQ(p->Metadata().device_authorization_endpoint, provider_.issuer + "/device");
  // A trailing slash in the configured issuer is not the issuer the document names.
  auto slash = Provider::Discover(Context::Background(), nullptr, provider_.issuer + "/");
  ASSERT_FALSE(slash);
  EXPECT_THAT(slash.error().Message(), HasSubstr("issuer did not match"));

  // The discovery document now names an issuer other than the one discovery was asked for, so the
  // exact mismatch message is checked.
  provider_.discovery_issuer = "http://evil.example/realms/talvo-customer";
  auto mismatch = Provider::Discover(Context::Background(), nullptr, provider_.issuer);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().Message(),
            fmt::format("oidc: issuer did not match the issuer returned by provider, expected "
                        "\"{}\" got \"http://evil.example/realms/talvo-customer\"",
                        provider_.issuer));
}

// Keys accumulate in published_keys over the loop (key ids "k-RS256", "k-RS384" and so on), so
// each token must be checked with the key its key id names among several.
TEST_F(OIDCTest, VerifiesEverySupportedAlgorithm) {
  for (const char* alg : {"RS256", "RS384", "RS512", "ES256", "ES384"}) {
    SigningKey key(alg, std::string("k-") + alg);
    provider_.published_keys.push_back(key.PublicJWK());
    auto token = Verify(key.Sign(provider_.Claims()));
    ASSERT_TRUE(token) << alg << ": " << token.error().Message();
    EXPECT_EQ(token->subject, "user-123");
    EXPECT_THAT(token->audience, ::testing::Contains("talvo-cli"));
  }
}

TEST_F(OIDCTest, RejectsTokensThatMustNotPass) {
  SigningKey other("RS256", "key-1");  // same key id, different key
  SigningKey es("ES256", "key-es");
  provider_.published_keys.push_back(es.PublicJWK());
  json claims = provider_.Claims();
  // A valid token; header_payload drops the signature, keeping "header.payload".
  const std::string good = provider_.key.Sign(claims);
  const std::string header_payload = good.substr(0, good.rfind('.'));
  // Copies the claims, overrides one member and signs with the provider's real key, so only that
  // one claim is wrong.
  auto with = [&](const char* member, json value) {
    json c = claims;
    c[member] = std::move(value);
    return provider_.key.Sign(c);
  };
  // A header naming alg "none" with the real key id, joined below to the genuine payload and an
  // empty signature.
  const std::string none_header = crypto::Base64URLEncode(R"({"alg":"none","kid":"key-1"})");
  const std::string payload = header_payload.substr(header_payload.find('.') + 1);

  struct Case {
    std::string name;
    std::string token;
    std::string error;
  };
  // Each token must fail, with the error text containing the given part.
  const std::vector<Case> cases{
      {"alg none", none_header + "." + payload + ".", "unsupported algorithm \"none\""},
      {"HMAC", provider_.key.Sign(claims, "HS256"), "unsupported algorithm \"HS256\""},
      {"another key", other.Sign(claims), "failed to verify signature"},
      {"alg the key does not allow", provider_.key.Sign(claims, "RS384"),
       "failed to verify signature"},
      {"EC key named for an RSA alg", es.Sign(claims, "RS256"), "failed to verify signature"},
      {"tampered payload",
       [&] {
         // Keeps the original header and signature but replaces the payload with one naming
         // another subject.
         json c = claims;
         c["sub"] = "someone-else";
         return header_payload.substr(0, header_payload.find('.') + 1) +
                crypto::Base64URLEncode(c.dump()) + good.substr(good.rfind('.'));
       }(),
       "failed to verify signature"},
      {"unknown key id", SigningKey("RS256", "key-unknown").Sign(claims), "no key found"},
      {"wrong audience", with("aud", "other-client"),
       "expected audience \"talvo-cli\" got [other-client]"},
      {"no audience",
       [&] {
         // The claims without any "aud" member.
         json c = claims;
         c.erase("aud");
         return provider_.key.Sign(c);
       }(),
       "expected audience"},
      {"other issuer", with("iss", "http://127.0.0.1:1/realms/x"),
       "id token issued by a different provider"},
      {"expired", with("exp", UnixNow() - 120), "token is expired"},
      {"not yet valid", with("nbf", UnixNow() + 600), "before the nbf"},
      {"not a JWT", "abc.def", "malformed jwt"},
  };
  // ASSERT stops at the first case that wrongly passes; the case name is printed with it.
  for (const Case& c : cases) {
    auto token = Verify(c.token);
    ASSERT_FALSE(token) << c.name;
    EXPECT_THAT(token.error().Message(), HasSubstr(c.error)) << c.name;
  }
}

// A value nesting depth arrays deep.
json Nested(size_t depth) {
  // Wraps an empty array depth minus one times, so the result is depth arrays deep: Nested(1) is
  // [] and Nested(3) is [[[]]].
  json v = json::array();
  for (size_t i = 1; i < depth; ++i) v = json::array({std::move(v)});
  return v;
}

// Key sets, token headers and claims nesting deeper than any real one are refused with the
// limit named, before anything walks them.
TEST_F(OIDCTest, DocumentsNestedBeyondTheLimitAreRefused) {
  // With the claims object counted as a level, Nested(513) under "groups" makes 514 levels and
  // Nested(511) exactly 512, the limit.
  json claims = provider_.Claims();
  claims["groups"] = Nested(513);
  auto deep_claims = Verify(provider_.key.Sign(claims));
  ASSERT_FALSE(deep_claims);
  EXPECT_THAT(deep_claims.error().Message(),
              HasSubstr("malformed jwt payload: JSON nests deeper than 512 levels"));
  // At the limit the token is read as usual.
  claims["groups"] = Nested(511);
  EXPECT_TRUE(Verify(provider_.key.Sign(claims)));

  const std::string good = provider_.IDToken();
  // A header nesting 600 levels spliced in front of a good token's payload and signature; the
  // error names the header.
  const std::string header =
      crypto::Base64URLEncode(json{{"alg", "RS256"}, {"kid", "key-1"}, {"x", Nested(600)}}.dump());
  auto deep_header = Verify(header + good.substr(good.find('.')));
  ASSERT_FALSE(deep_header);
  EXPECT_THAT(deep_header.error().Message(),
              HasSubstr("malformed jwt header: JSON nests deeper than 512 levels"));

  // The only published key now carries an x5c nesting 600 levels, so even the good token fails
  // when the key set is read.
  json key = provider_.key.PublicJWK();
  key["x5c"] = Nested(600);
  provider_.published_keys = {key};
  auto deep_keys = Verify(good);
  ASSERT_FALSE(deep_keys);
  EXPECT_THAT(deep_keys.error().Message(),
              HasSubstr("invalid key set: JSON nests deeper than 512 levels"));
}

TEST_F(OIDCTest, ToleratesSmallClockSkewAndKeyRotation) {
  // Expired ten seconds ago still verifies: a small clock skew is tolerated.
  json claims = provider_.Claims();
  claims["exp"] = UnixNow() - 10;
  EXPECT_TRUE(Verify(provider_.key.Sign(claims)));

  // The same provider object verifies twice, so its first key fetch is in place before the rotated
  // key is published; the second verify succeeds only if an unknown key id makes it fetch the set
  // again.
  auto p = Discover();
  VerifyOptions options;
  options.client_id = "talvo-cli";
  ASSERT_TRUE(p->Verify(Context::Background(), provider_.IDToken(), options));
  // A new key appears after the keys were fetched: the set is fetched again.
  SigningKey rotated("ES256", "key-2");
  provider_.published_keys.push_back(rotated.PublicJWK(false));
  auto token = p->Verify(Context::Background(), rotated.Sign(provider_.Claims()), options);
  EXPECT_TRUE(token) << token.error().Message();
}

TEST_F(OIDCTest, TokenRequestsAreFormsOfAPublicClient) {
  Config c = OAuthConfig();
  // The state "st+/=" must come back percent-encoded as "st%2B%2F%3D", and the space between
  // scopes as "+".
  const std::string url = c.AuthCodeURL("st+/=", {{"code_challenge", "abc"}});
  EXPECT_THAT(url, HasSubstr(provider_.issuer + "/auth?"));
  EXPECT_THAT(url, HasSubstr("state=st%2B%2F%3D"));
  EXPECT_THAT(url, HasSubstr("scope=openid+offline_access"));
  EXPECT_THAT(url, HasSubstr("redirect_uri=http%3A%2F%2Flocalhost%3A8000"));

  auto token = c.Exchange(Context::Background(), "the-code", {{"code_verifier", "ver"}});
  ASSERT_TRUE(token) << token.error().Message();
  EXPECT_TRUE(token->id_token.has_value());
  // The expiry is derived from the token endpoint's answer, so a lifetime over 200 seconds shows
  // it was read.
  EXPECT_GT(token->expiry, SystemClock::now() + std::chrono::seconds(200));
  auto password = c.PasswordCredentialsToken(Context::Background(), "alice", "pw");
  ASSERT_TRUE(password);
  auto refreshed = c.Refresh(Context::Background(), "old-refresh");
  ASSERT_TRUE(refreshed);

  // Three grants were sent in order: authorization code, password, refresh.
  auto requests = provider_.TokenRequests();
  ASSERT_EQ(requests.size(), 3u);
  // Maps an absent form key to "(none)", so the absence of client_secret can be compared like any
  // value.
  auto param = [](const httplib::Params& p, const std::string& k) {
    auto it = p.find(k);
    return it == p.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(param(requests[0], "grant_type"), "authorization_code");
  EXPECT_EQ(param(requests[0], "code_verifier"), "ver");
  EXPECT_EQ(param(requests[0], "redirect_uri"), "http://localhost:8000");
  EXPECT_EQ(param(requests[1], "grant_type"), "password");
  EXPECT_EQ(param(requests[1], "scope"), "openid offline_access");
  EXPECT_EQ(param(requests[2], "grant_type"), "refresh_token");
  EXPECT_EQ(param(requests[2], "refresh_token"), "old-refresh");
  // No request carries a client secret: the client is public.
  for (const auto& r : requests) {
    EXPECT_EQ(param(r, "client_id"), "talvo-cli");
    EXPECT_EQ(param(r, "client_secret"), "(none)");
  }
}

TEST_F(OIDCTest, TokenEndpointErrorsAreClearAndKeepSecretsOut) {
  Config c = OAuthConfig();
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string want;
    std::string code;  // the OAuth error code the error carries, if any
  };
  // Rows: an OAuth error with a description, one without, one whose control characters are escaped
  // as \x.. in the message while the code keeps the raw bytes, and answers without an OAuth error
  // that name the status and content type but never the body.
  for (const Case& k : std::vector<Case>{
           {400, R"({"error":"invalid_grant","error_description":"Token is not active"})",
            "application/json", "invalid_grant: Token is not active", "invalid_grant"},
           {401, R"({"error":"unauthorized_client"})", "application/json", "unauthorized_client",
            "unauthorized_client"},
           {400, R"({"error":"invalid_grant\u001b[2J","error_description":"\u001b]0;x\u0007"})",
            "application/json", "invalid_grant\\x1b[2J: \\x1b]0;x\\x07", "invalid_grant\x1b[2J"},
           {502, "<html>bad gateway secret-refresh</html>", "text/html",
            "oauth2: the token endpoint answered with status 502 and no OAuth error (content type "
            "\"text/html\")",
            ""},
           {200, "<html>secret-refresh</html>", "text/html",
            "oauth2: cannot parse the token endpoint's answer (status 200, content type "
            "\"text/html\")",
            ""},
           {200, R"({"token_type":"Bearer"})", "application/json",
            "oauth2: server response missing access_token", ""},
       }) {
    // Captures the current row by reference; each iteration replaces the handler.
    provider_.SetTokenHandler([&](const httplib::Request&, httplib::Response& res) {
      res.status = k.status;
      res.set_content(k.body, k.content_type);
    });
    // "secret-refresh" is also embedded in two of the bodies, and the message must contain it
    // nowhere.
    auto token = c.Refresh(Context::Background(), "secret-refresh");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Message(), k.want);
    EXPECT_THAT(token.error().Message(), Not(HasSubstr("secret-refresh")));
    // As yields null when the error carries no OAuth error, which is compared as an empty code.
    const auto* oauth = As<OAuthError>(token.error());
    EXPECT_EQ(oauth != nullptr ? oauth->code : "", k.code) << k.want;
  }
  // An empty refresh token fails with the ErrNoRefreshToken sentinel, matched through Is.
  auto none = c.Refresh(Context::Background(), "");
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Message(), HasSubstr("refresh token is not set"));
  EXPECT_TRUE(Is(none.error(), ErrNoRefreshToken()));
}

TEST_F(OIDCTest, RefreshingSourceReusesValidTokensAndKeepsTheRefreshToken) {
  Config c = OAuthConfig();
  Token valid;
  valid.access_token = "still-good";
  valid.refresh_token = "rt";
  valid.expiry = SystemClock::now() + std::chrono::minutes(5);
  // A token valid for five more minutes is handed back unchanged, and no request reaches the token
  // endpoint.
  auto source = NewRefreshingTokenSource(Context::Background(), c, valid);
  auto got = source->GetToken();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->access_token, "still-good");
  EXPECT_TRUE(provider_.TokenRequests().empty());

  // Within the 10-second margin the token counts as expired; the answer has no refresh token.
  provider_.SetTokenHandler([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"access_token":"fresh","token_type":"Bearer","expires_in":300})",
                    "application/json");
  });
  // Expiring in 5 seconds is inside the 10-second margin, so GetToken refreshes; since the answer
  // has no refresh token, the old "rt" is kept.
  Token expiring = valid;
  expiring.expiry = SystemClock::now() + std::chrono::seconds(5);
  source = NewRefreshingTokenSource(Context::Background(), c, expiring);
  got = source->GetToken();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->access_token, "fresh");
  EXPECT_EQ(got->refresh_token, "rt");
  // The fresh 300-second token is reused, so only the one refresh request was made.
  ASSERT_TRUE(source->GetToken());
  EXPECT_EQ(provider_.TokenRequests().size(), 1u);
}

// Lifetimes far beyond any real token neither overflow the clock nor make the token look
// expired (which would refresh it on every request).
TEST_F(OIDCTest, HugeLifetimesAreClamped) {
  Config c = OAuthConfig();
  // A huge integer, a double and a 20-digit string: each must yield a token valid for over a year.
  for (const std::string expires_in : {"10000000000", "1e300", "\"99999999999999999999\""}) {
    provider_.SetTokenHandler([&](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          R"({"access_token":"a","token_type":"Bearer","expires_in":)" + expires_in + "}",
          "application/json");
    });
    auto token = c.Refresh(Context::Background(), "rt");
    ASSERT_TRUE(token) << token.error().Message();
    EXPECT_TRUE(token->Valid()) << expires_in;
    EXPECT_GT(token->expiry, SystemClock::now() + std::chrono::hours(24 * 365)) << expires_in;
    // A source over that token must not refresh it, so each iteration adds only its one Refresh
    // grant, three in all.
    auto source = NewRefreshingTokenSource(Context::Background(), c, *token);
    ASSERT_TRUE(source->GetToken());
  }
  EXPECT_EQ(provider_.TokenRequests().size(), 3u) << "no refresh beyond the three grants";

  // An ID token that expires in the year 2286 (or never, written as a huge number) is valid.
  json claims = provider_.Claims();
  // exp 10000000000 and 1e300 both verify and give an expiry over a century ahead; -1e300 is
  // refused.
  for (const json& exp : {json(10000000000LL), json(1e300)}) {
    claims["exp"] = exp;
    auto token = Verify(provider_.key.Sign(claims));
    ASSERT_TRUE(token) << exp.dump() << ": " << token.error().Message();
    EXPECT_GT(token->expiry, SystemClock::now() + std::chrono::hours(24 * 365 * 100));
  }
  claims["exp"] = -1e300;
  EXPECT_FALSE(Verify(provider_.key.Sign(claims)));
}

// A transport that answers every request with one discovery document.
class DocumentTransport : public http::RoundTripper {
 public:
  // Serves every request, whatever its URL, with status 200 and the document as body.
  explicit DocumentTransport(json doc) : doc_(std::move(doc)) {}
  Result<http::Response> RoundTrip(const http::Request&) override {
    http::Response r;
    r.status = 200;
    r.body = doc_.dump();
    return r;
  }

 private:
  json doc_;
};

// Under an https issuer, an endpoint in clear text would carry passwords, codes, refresh
// tokens or the keys that tokens are checked with over plain http.
TEST(DiscoveryTest, HttpEndpointsUnderAnHttpsIssuerAreRefused) {
  const std::string issuer = "https://authn.example/realms/talvo-customer";
  // Every endpoint is https under the https issuer, so discovery succeeds.
  const json good{{"issuer", issuer},
                  {"authorization_endpoint", issuer + "/auth"},
                  {"token_endpoint", issuer + "/token"},
                  {"jwks_uri", issuer + "/certs"}};
  auto discover = [&](const json& doc, const std::string& iss) {
    return Provider::Discover(
        Context::Background(),
        std::make_shared<http::Client>(std::make_shared<DocumentTransport>(doc)), iss);
  };
  EXPECT_TRUE(discover(good, issuer));
  // Each of the three endpoints made plain http in turn must fail with the message naming that
  // member and URL.
  for (const char* member : {"token_endpoint", "jwks_uri", "authorization_endpoint"}) {
    json doc = good;
    doc[member] = "http://authn.example/realms/talvo-customer/x";
    auto p = discover(doc, issuer);
    ASSERT_FALSE(p) << member;
    EXPECT_EQ(
        p.error().Message(),
        fmt::format("oidc: the provider's {} \"http://authn.example/realms/talvo-customer/x\" "
                    "is not https although the issuer is; refusing to send credentials or "
                    "fetch keys in clear text",
                    member));
  }
  // A plain-http issuer (a local test provider) may name plain-http endpoints.
  json local = good;
  // The issuer and token endpoint are plain http while the others stay https, and discovery still
  // succeeds.
  local["issuer"] = "http://127.0.0.1:1/realms/x";
  local["token_endpoint"] = "http://127.0.0.1:1/realms/x/token";
  EXPECT_TRUE(discover(local, "http://127.0.0.1:1/realms/x"));
}

TEST(TokenTest, ValidityHonoursTheExpiryMargin) {
  auto now = SystemClock::now();
  Token t;
  // No access token is never valid.
  EXPECT_FALSE(t.Valid(now));
  t.access_token = "a";
  EXPECT_TRUE(t.Valid(now));  // no expiry set
  // 11 seconds ahead is outside the 10-second margin and valid; 9 seconds ahead is inside it and
  // counts as expired.
  t.expiry = now + std::chrono::seconds(11);
  EXPECT_TRUE(t.Valid(now));
  t.expiry = now + std::chrono::seconds(9);
  EXPECT_FALSE(t.Valid(now));
}

}  // namespace
}  // namespace talvo::oidc
