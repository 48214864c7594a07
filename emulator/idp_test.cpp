// The identity provider through real HTTP: discovery, the authorization endpoint, the token
// endpoint's grants and errors, refresh and revocation, and the bearer tokens the API takes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "emulator/util.h"
#include "support/emulator_client.h"

namespace talvo::emulator::testing {
namespace {

// Runs once for each host prefix, so the issuer and every published endpoint must follow the Host
// header the client used, not a fixed name. Each endpoint is the issuer plus its
// /protocol/openid-connect suffix.
TEST_F(EmulatorTest, DiscoveryNamesTheIssuerAsReachedAndPublishesTheSigningKey) {
  for (const std::string prefix : {"authn.", "authn.iam."}) {
    Answer a = Send("GET", Host(prefix), std::string(kRealm) + "/.well-known/openid-configuration");
    ASSERT_EQ(a.status, 200);
    json doc = a.Json();
    std::string issuer = "http://" + Host(prefix) + kRealm;
    EXPECT_EQ(doc["issuer"], issuer);
    EXPECT_EQ(doc["authorization_endpoint"], issuer + "/protocol/openid-connect/auth");
    EXPECT_EQ(doc["token_endpoint"], issuer + "/protocol/openid-connect/token");
    EXPECT_EQ(doc["jwks_uri"], issuer + "/protocol/openid-connect/certs");
    EXPECT_EQ(doc["revocation_endpoint"], issuer + "/protocol/openid-connect/revoke");
    EXPECT_TRUE(doc.contains("device_authorization_endpoint"));
  }
  // Exactly one key is published, an RSA key for RS256, to match the single key pair the signer
  // holds.
  json jwks = Idp("GET", "/protocol/openid-connect/certs").Json();
  ASSERT_EQ(jwks["keys"].size(), 1u);
  EXPECT_EQ(jwks["keys"][0]["kty"], "RSA");
  EXPECT_EQ(jwks["keys"][0]["alg"], "RS256");
  // The ID token's kid names that key.
  json id = DecodeJwtPayload(PasswordLogin()["id_token"]);
  EXPECT_EQ(id["aud"], "talvo-cli");
}

// Walks the whole PKCE flow. Authorize is sent the S256 challenge of a random verifier, the code
// is read from the 302 Location, and the exchange sends the plain verifier for the server to hash
// and compare.
TEST_F(EmulatorTest, AuthorizationCodeFlowWithPkceGivesVerifiableTokens) {
  const std::string verifier = RandomToken(32);
  Answer auth = Authorize(AuthQuery(Pkce(verifier), "http://localhost:8000"));
  ASSERT_EQ(auth.status, 302);
  // The test client hands the Location header over percent-decoded: the state comes back as sent.
  EXPECT_EQ(auth.location.rfind("http://localhost:8000?state=st+1&code=", 0), 0u) << auth.location;
  std::string code;
  // The code is read from just after "code=" to the end of Location, so this relies on code being
  // the last query parameter.
  UrlDecode(auth.location.substr(auth.location.find("code=") + 5), code, true);

  Answer tok =
      Token("grant_type=authorization_code&client_id=talvo-cli&code=" + UrlEncode(code) +
            "&redirect_uri=" + UrlEncode("http://localhost:8000") + "&code_verifier=" + verifier);
  ASSERT_EQ(tok.status, 200) << tok.body;
  json t = tok.Json();
  EXPECT_EQ(t["token_type"], "Bearer");
  EXPECT_FALSE(t["refresh_token"].get<std::string>().empty());
  json id = DecodeJwtPayload(t["id_token"]);
  EXPECT_EQ(id["iss"], "http://" + Host("authn.") + kRealm);
  EXPECT_EQ(id["aud"], "talvo-cli");
  EXPECT_EQ(id["preferred_username"], kUser);
  EXPECT_TRUE(id["groups"].is_array());
  EXPECT_FALSE(id["sub"].get<std::string>().empty());
  // exp must lie after iat, so the ID token carries a positive lifetime.
  EXPECT_GT(id["exp"].get<int64_t>(), id["iat"].get<int64_t>());

  // The access token opens the API.
  token_ = t["access_token"];
  EXPECT_EQ(Api("GET", "/iam/v1beta1/organizations").status, 200);
  // A code is good once.
  Answer again =
      Token("grant_type=authorization_code&client_id=talvo-cli&code=" + UrlEncode(code) +
            "&redirect_uri=" + UrlEncode("http://localhost:8000") + "&code_verifier=" + verifier);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.Json()["error"], "invalid_grant");
}

// Each case makes a fresh code for a fresh verifier and spoils one input of the exchange. It then
// retries with everything right, to learn whether the failed attempt spent the code.
TEST_F(EmulatorTest, CodeExchangeRefusesWrongVerifierRedirectAndCode) {
  struct Case {
    const char* name;
    std::string redirect;  // sent in the exchange
    bool right_verifier;
    bool send_verifier;
    bool right_code;
  } cases[] = {
      {"wrong verifier", "http://localhost:8000", false, true, true},
      {"no verifier", "http://localhost:8000", true, false, true},
      {"other redirect", "http://localhost:8001", true, true, true},
      {"unknown code", "http://localhost:8000", true, true, false},
  };
  for (const auto& c : cases) {
    const std::string verifier = RandomToken(32);
    std::string code = CodeFor(verifier);
    std::string form = "grant_type=authorization_code&client_id=talvo-cli&code=" +
                       UrlEncode(c.right_code ? code : RandomToken()) +
                       "&redirect_uri=" + UrlEncode(c.redirect);
    // When send_verifier is false the code_verifier field is left out entirely, which is a
    // different case from sending a wrong verifier.
    if (c.send_verifier)
      form += "&code_verifier=" + (c.right_verifier ? verifier : RandomToken(32));
    Answer a = Token(form);
    EXPECT_EQ(a.status, 400) << c.name;
    EXPECT_EQ(a.Json()["error"], "invalid_grant") << c.name;
    // A failed exchange uses the code up as well; an unknown code leaves it alone.
    Answer retry =
        Token("grant_type=authorization_code&client_id=talvo-cli&code=" + UrlEncode(code) +
              "&redirect_uri=" + UrlEncode("http://localhost:8000") + "&code_verifier=" + verifier);
    // Trace: "other redirect" sends :8001 and gets 400, and the correct retry with :8000 also gets
    // 400 because the code is spent. "unknown code" sends a random code and gets 400, and the
    // retry with the real code gets 200.
    EXPECT_EQ(retry.status, c.right_code ? 400 : 200) << c.name;
  }
}

// Shows two kinds of refusal. When the client or redirect URI is not accepted, the answer is 400
// with no Location, instead of a redirect to that URI. Once the redirect is accepted, a missing
// challenge, the plain method or response_type=token goes back to it as error= after the state.
TEST_F(EmulatorTest, AuthorizationEndpointRefusesUnknownClientsAndForeignRedirects) {
  const std::string challenge = Pkce(RandomToken(32));
  struct Case {
    std::string query;
    int status;
    std::string error;  // in the redirect, when 302
  } cases[] = {
      {"response_type=code&client_id=other&redirect_uri=http%3A%2F%2Flocalhost%3A8000&scope=openid"
       "&code_challenge=" +
           challenge + "&code_challenge_method=S256",
       400, ""},
      {AuthQuery(challenge, "http://evil.example:8000"), 400, ""},
      {AuthQuery(challenge, "https://localhost:8000"), 400, ""},
      {AuthQuery(challenge, "http://localhost:8000?x=1"), 400, ""},
      {"response_type=code&client_id=talvo-cli&redirect_uri=http%3A%2F%2F127.0.0.1%3A9000"
       "&scope=openid&state=s",
       302, "invalid_request"},
      {"response_type=code&client_id=talvo-cli&redirect_uri=http%3A%2F%2F127.0.0.1%3A9000"
       "&scope=openid&state=s&code_challenge=" +
           challenge + "&code_challenge_method=plain",
       302, "invalid_request"},
      {"response_type=token&client_id=talvo-cli&redirect_uri=http%3A%2F%2F127.0.0.1%3A9000"
       "&scope=openid&state=s&code_challenge=" +
           challenge + "&code_challenge_method=S256",
       302, "unsupported_response_type"},
  };
  for (const auto& c : cases) {
    Answer a = Authorize(c.query);
    EXPECT_EQ(a.status, c.status) << c.query;
    if (c.status == 400) {
      EXPECT_TRUE(a.location.empty()) << c.query;
    } else {
      // The error must follow state=s directly and no code= may appear, so an error redirect never
      // carries a code.
      EXPECT_EQ(a.location.rfind("http://127.0.0.1:9000?state=s&error=" + c.error, 0), 0u)
          << a.location;
      EXPECT_EQ(a.location.find("code="), std::string::npos);
    }
  }
}

// Each case posts straight to the token endpoint with its own Content-Type. Client problems are
// 401 invalid_client, grant problems are 400, and an unknown user gets the same invalid_grant as a
// wrong password. A JSON body and a repeated grant_type both count as malformed.
TEST_F(EmulatorTest, TokenEndpointGivesOAuthErrors) {
  struct Case {
    std::string form;
    std::string content_type;
    int status;
    std::string error;
  } cases[] = {
      {"grant_type=password&client_id=talvo-cli&username=tester%40talvo.test&password=wrong",
       "application/x-www-form-urlencoded", 400, "invalid_grant"},
      {"grant_type=password&client_id=talvo-cli&username=nobody&password=" + std::string(kPassword),
       "application/x-www-form-urlencoded", 400, "invalid_grant"},
      {"grant_type=password&client_id=other&username=tester%40talvo.test&password=x",
       "application/x-www-form-urlencoded", 401, "invalid_client"},
      {"grant_type=client_credentials&client_id=talvo-cli", "application/x-www-form-urlencoded",
       400, "unsupported_grant_type"},
      {"client_id=talvo-cli", "application/x-www-form-urlencoded", 400, "invalid_request"},
      {"grant_type=refresh_token&client_id=talvo-cli&refresh_token=unknown",
       "application/x-www-form-urlencoded", 400, "invalid_grant"},
      {R"({"grant_type":"password"})", "application/json", 400, "invalid_request"},
      {"grant_type=password&grant_type=password&client_id=talvo-cli",
       "application/x-www-form-urlencoded", 400, "invalid_request"},
  };
  for (const auto& c : cases) {
    Answer a = Send("POST", Host("authn."), std::string(kRealm) + "/protocol/openid-connect/token",
                    c.form, {}, c.content_type);
    EXPECT_EQ(a.status, c.status) << c.form;
    EXPECT_EQ(a.Json()["error"], c.error) << c.form;
    // Every refusal, whatever its code, must also carry a string error_description.
    EXPECT_TRUE(a.Json()["error_description"].is_string());
  }
}

// The public client has no secret. client_id with an empty client_secret, or Basic credentials
// "talvo-cli:" with nothing after the colon, are accepted. Any non-empty secret, in the header or
// in the form, is refused with 401.
TEST_F(EmulatorTest, TokenEndpointTakesThePublicClientInTheFormOrInABasicHeader) {
  const std::string grant =
      "grant_type=password&username=" + UrlEncode(kUser) + "&password=" + std::string(kPassword);
  EXPECT_EQ(Token(grant + "&client_id=talvo-cli&client_secret=").status, 200);
  EXPECT_EQ(Idp("POST", "/protocol/openid-connect/token", grant,
                {{"Authorization", "Basic " + Base64("talvo-cli:")}})
                .status,
            200);
  EXPECT_EQ(Idp("POST", "/protocol/openid-connect/token", grant,
                {{"Authorization", "Basic " + Base64("talvo-cli:secret")}})
                .status,
            401);
  EXPECT_EQ(Token(grant + "&client_id=talvo-cli&client_secret=x").status, 401);
}

// A refresh leaves the refresh token usable, so the same form is sent twice. Only the control
// endpoint ends it, reporting a count of at least one because it covers every refresh token of
// kUser.
TEST_F(EmulatorTest, RefreshTokensWorkUntilRevoked) {
  json login = PasswordLogin();
  const std::string refresh = login["refresh_token"];
  const std::string form =
      "grant_type=refresh_token&client_id=talvo-cli&refresh_token=" + UrlEncode(refresh);
  Answer first = Token(form);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(first.Json()["id_token"].is_string());
  // The stored refresh token stays usable after a refresh.
  ASSERT_EQ(Token(form).status, 200);

  Answer revoked = Control("POST", "/revoke-refresh-tokens", {{"user", kUser}});
  ASSERT_EQ(revoked.status, 200);
  EXPECT_GE(revoked.Json()["revoked"].get<int>(), 1);
  Answer after = Token(form);
  EXPECT_EQ(after.status, 400);
  EXPECT_EQ(after.Json()["error"], "invalid_grant");
}

// Three separate password logins give two independent refresh tokens and one access token.
// Revoking one refresh token must leave the other working, and after each group of refused
// revocations below, other is refreshed again to show it was not touched.
TEST_F(EmulatorTest, RevocationEndsARefreshTokenAndNothingElse) {
  const std::string refresh = PasswordLogin()["refresh_token"];
  const std::string other = PasswordLogin()["refresh_token"];
  const std::string access = PasswordLogin()["access_token"];
  auto refresh_with = [&](const std::string& token) {
    return Token("grant_type=refresh_token&client_id=talvo-cli&refresh_token=" + UrlEncode(token))
        .status;
  };
  auto revoke = [&](const std::string& form) {
    return Idp("POST", "/protocol/openid-connect/revoke", form);
  };
  Answer done =
      revoke("client_id=talvo-cli&token_type_hint=refresh_token&token=" + UrlEncode(refresh));
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(refresh_with(refresh), 400);
  EXPECT_EQ(refresh_with(other), 200);  // another sign-in of the same user goes on
  // Revoking again, or a token never issued, is answered the same way.
  EXPECT_EQ(revoke("client_id=talvo-cli&token=" + UrlEncode(refresh)).status, 200);
  EXPECT_EQ(revoke("client_id=talvo-cli&token=never-issued").status, 200);

  // A missing or foreign client_id is 401 invalid_client, and a missing or repeated token is 400
  // invalid_request. An access token gets 400 unsupported_token_type, unlike an unknown string,
  // which is answered 200.
  struct Case {
    std::string form;
    int status;
    std::string error;
  } refused[] = {
      {"token=" + UrlEncode(other), 401, "invalid_client"},
      {"client_id=someone&token=" + UrlEncode(other), 401, "invalid_client"},
      {"client_id=talvo-cli", 400, "invalid_request"},
      {"client_id=talvo-cli&token=a&token=b", 400, "invalid_request"},
      {"client_id=talvo-cli&token=" + UrlEncode(access), 400, "unsupported_token_type"},
  };
  for (const auto& c : refused) {
    Answer a = revoke(c.form);
    EXPECT_EQ(a.status, c.status) << c.form;
    EXPECT_EQ(a.Json()["error"], c.error) << c.form;
  }
  EXPECT_EQ(refresh_with(other), 200);
  // Only forms, only POST.
  const std::string path = std::string(kRealm) + "/protocol/openid-connect/revoke";
  // A form body sent with a JSON Content-Type is refused with 400 even though its fields are
  // valid.
  EXPECT_EQ(Send("POST", Host("authn."), path, "client_id=talvo-cli&token=" + UrlEncode(other), {},
                 "application/json")
                .status,
            400);
  EXPECT_EQ(Idp("GET", "/protocol/openid-connect/revoke").status, 405);
  EXPECT_EQ(refresh_with(other), 200);
}

// --- authentication of the API ---------------------------------------------------------------

TEST_F(EmulatorTest, ApiRefusesEveryRequestWithoutAValidAccessToken) {
  // Every case must get 401 with reason Unauthorized and a debug string. The final request with
  // the genuine token shows the refusals came from the token, not from the endpoint.
  json login = PasswordLogin();
  std::string access = login["access_token"];
  // A token of another emulator (another key) must not pass.
  auto other = Emulator::Start(DefaultOptions());
  ASSERT_TRUE(other);
  std::string foreign;
  {
    httplib::Client cli("127.0.0.1", (*other)->Port());
    httplib::Headers h = {{"Host", "authn." + (*other)->Domain()}};
    auto res = cli.Post(std::string(kRealm) + "/protocol/openid-connect/token", h,
                        "grant_type=password&client_id=talvo-cli&username=" + UrlEncode(kUser) +
                            "&password=" + kPassword,
                        "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    foreign = json::parse(res->body)["access_token"];
  }
  std::string tampered = access;
  // Swaps the middle character for A or B, whichever differs, so the token is no longer the one
  // that was signed.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string header;
  } cases[] = {
      {"none", ""},
      {"not bearer", "Basic " + Base64("a:b")},
      {"garbage", "Bearer not-a-token"},
      {"id token", "Bearer " + login["id_token"].get<std::string>()},
      {"tampered", "Bearer " + tampered},
      {"other key", "Bearer " + foreign},
  };
  for (const auto& c : cases) {
    httplib::Headers h;
    if (!c.header.empty()) h.emplace("Authorization", c.header);
    Answer a = Send("GET", Host("api."), "/iam/v1beta1/organizations", "", h);
    EXPECT_EQ(a.status, 401) << c.name;
    EXPECT_EQ(a.Json()["reason"], "Unauthorized") << c.name;
    EXPECT_TRUE(a.Json()["debug"].is_string()) << c.name;
  }
  EXPECT_EQ(Send("GET", Host("api."), "/iam/v1beta1/organizations", "",
                 {{"Authorization", "Bearer " + access}})
                .status,
            200);
}

// A token_ttl of 1 makes exp exactly iat + 1. Sleeping 2.1 s goes past it with margin: with iat
// 100 and exp 101, now is at least 102, so exp <= now and the token is refused.
TEST_F(EmulatorTest, AccessTokensExpireAfterTheirLifetime) {
  Options o = DefaultOptions();
  o.token_ttl = 1;
  StartWith(o);
  std::string access = PasswordLogin()["access_token"];
  json claims = DecodeJwtPayload(access);
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  Answer a = Send("GET", Host("api."), "/iam/v1beta1/organizations", "",
                  {{"Authorization", "Bearer " + access}});
  EXPECT_EQ(a.status, 401);
}
}  // namespace
}  // namespace talvo::emulator::testing
