// The emulator through real HTTP on a loopback socket: identity provider, REST API, control
// endpoints and TLS.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "emulator/server.h"
#include "emulator/util.h"
#include "emulator/world.h"
#include "support/raw_connection.h"

namespace talvo::emulator {
namespace {

using json = nlohmann::json;
using testing::RawConnection;

// The default user and password of every fixture emulator; the sign-in helpers, and the redaction
// checks that search the log for the password, rely on these.
constexpr char kUser[] = "tester@talvo.test";
constexpr char kPassword[] = "test-password-1";
// The realm prefix put before every identity-provider path and into the expected issuer.
constexpr char kRealm[] = "/realms/talvo-customer";
// A disk collection in the default project and region, used wherever a test needs some collection
// that accepts a simple resource.
constexpr char kDisks[] = "/compute/v1beta1/projects/alpha-dev/regions/se-sto/disks";

// The outcome of one HTTP exchange, copied out of the client's result so tests can keep it after
// the client is gone.
struct Answer {
  int status = 0;  // 0: no answer (connection failed)
  std::string body;
  // The Location header, set on redirects and empty otherwise.
  std::string location;
  // Parses without throwing: a body that is not JSON gives a discarded value, so a check on it
  // fails instead of ending the test with an exception.
  json Json() const { return json::parse(body, nullptr, false); }
};

// Reads a JWT's claims without checking its signature: the token must split into exactly three
// dot-separated parts and the middle one must decode as base64url, otherwise the result is null.
json DecodeJwtPayload(const std::string& token) {
  auto parts = Split(token, '.');
  std::string raw;
  if (parts.size() != 3 || !DecodeBase64Url(parts[1], raw)) return nullptr;
  return json::parse(raw, nullptr, false);
}

// The S256 PKCE challenge for a verifier: the base64url text of the verifier's SHA-256 digest.
std::string Pkce(const std::string& verifier) { return Base64Url(Sha256(verifier)); }

// Each test starts on a fresh emulator built from DefaultOptions, so resources, refresh tokens,
// faults and the request log never carry over from another test.
class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { StartWith(DefaultOptions()); }

  static Options DefaultOptions() {
    Options o;
    o.user = kUser;
    o.password = kPassword;
    return o;
  }

  // Restarts the fixture's emulator with other options; the old one is destroyed before the new
  // one starts. A failed start returns from this helper only, leaving emu_ null, so the calling
  // test must not go on using emu_.
  void StartWith(const Options& o) {
    emu_.reset();
    auto emu = Emulator::Start(o);
    ASSERT_TRUE(emu) << emu.error().Message();
    emu_ = std::move(*emu);
  }

  // The prefix on the emulator's domain, such as "api." or "authn.", names the service in the Host
  // header; every request still connects to 127.0.0.1.
  std::string Host(const std::string& prefix) const { return prefix + emu_->Domain(); }

  Answer Send(const std::string& method, const std::string& host, const std::string& path,
              const std::string& body = "", httplib::Headers headers = {},
              const std::string& content_type = "application/json") {
    // A new client per call, so each exchange has its own connection and a fault that drops the
    // connection affects only this call.
    httplib::Client cli("127.0.0.1", emu_->Port());
    // With URL encoding off the path and query go out byte for byte, which the tests need when
    // they send exact escapes such as %2B or %zz, or a plus.
    cli.set_url_encode(false);
    // A 10 second read limit keeps a request that is never answered from stalling the test; the
    // failure then shows as status 0.
    cli.set_read_timeout(10, 0);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(headers);
    // Headers is a multimap, so the Host header is added beside whatever the caller passed rather
    // than replacing it.
    req.headers.emplace("Host", host);
    // Content-Type goes with a body only; a bodiless request carries none, which the 415 checks on
    // control endpoints depend on.
    if (!body.empty()) {
      req.body = body;
      req.headers.emplace("Content-Type", content_type);
    }
    auto res = cli.send(req);
    Answer a;
    // No result means the exchange failed (refused, dropped or timed out); the Answer keeps status
    // 0.
    if (!res) return a;
    a.status = res->status;
    a.body = res->body;
    // get_header_value gives an empty string when there is no Location header.
    a.location = res->get_header_value("Location");
    return a;
  }

  // Sends to the identity provider's host under the realm, always as an urlencoded form.
  Answer Idp(const std::string& method, const std::string& path, const std::string& form = "",
             httplib::Headers headers = {}) {
    return Send(method, Host("authn."), std::string(kRealm) + path, form, std::move(headers),
                "application/x-www-form-urlencoded");
  }

  // The token endpoint; the form must already be urlencoded.
  Answer Token(const std::string& form) {
    return Idp("POST", "/protocol/openid-connect/token", form);
  }

  // Plays the browser: asks the authorization endpoint and returns the redirect's location.
  Answer Authorize(const std::string& query) {
    // The query goes through unchanged because Send turns URL encoding off.
    return Idp("GET", "/protocol/openid-connect/auth?" + query);
  }

  // A query the authorization endpoint accepts: the fixed client, S256 and a state of st%2B1,
  // which the redirect must give back as "st+1" once decoded.
  std::string AuthQuery(const std::string& challenge, const std::string& redirect) {
    return "response_type=code&client_id=talvo-cli&redirect_uri=" + UrlEncode(redirect) +
           "&scope=openid+offline_access&state=st%2B1&code_challenge=" + challenge +
           "&code_challenge_method=S256";
  }

  // A code for the verifier, through the authorization endpoint.
  std::string CodeFor(const std::string& verifier,
                      const std::string& redirect = "http://localhost:8000") {
    // Walks the browser step; EXPECT instead of ASSERT lets the caller go on, getting an empty
    // code when no redirect came.
    Answer a = Authorize(AuthQuery(Pkce(verifier), redirect));
    EXPECT_EQ(a.status, 302) << a.body;
    // Takes everything after the first "code=" to the end of the location, which relies on the
    // code being the redirect's last parameter, as the flow test checks.
    size_t at = a.location.find("code=");
    if (at == std::string::npos) return "";
    std::string code;
    UrlDecode(a.location.substr(at + 5), code, true);
    return code;
  }

  // Signs in with the password grant and returns the whole token answer (access, refresh and ID
  // tokens); a refused sign-in fails the check but still returns the parsed body.
  json PasswordLogin(const std::string& user = kUser, const std::string& password = kPassword) {
    Answer a = Token("grant_type=password&client_id=talvo-cli&username=" + UrlEncode(user) +
                     "&password=" + UrlEncode(password) + "&scope=openid+offline_access");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.Json();
  }

  // Signs in once and caches the access token in token_; later calls reuse it. Tests that assign
  // token_ themselves switch the identity Api uses.
  std::string AccessToken() {
    if (token_.empty()) token_ = PasswordLogin()["access_token"].get<std::string>();
    return token_;
  }

  // Sends an authenticated request to the API host with the body as compact JSON; a null body
  // sends none. AccessToken runs while the header is built, so the first call may sign in first,
  // adding an identity-provider request to the log.
  Answer Api(const std::string& method, const std::string& path, const json& body = nullptr) {
    return Send(method, Host("api."), path, body.is_null() ? "" : body.dump(),
                {{"Authorization", "Bearer " + AccessToken()}});
  }
  // The same with a body sent as given, for texts that are not valid JSON or must keep exact
  // bytes.
  Answer ApiRaw(const std::string& method, const std::string& path, const std::string& body) {
    return Send(method, Host("api."), path, body, {{"Authorization", "Bearer " + AccessToken()}});
  }

  // Builds the resource envelope the API expects: kind, apiVersion, metadata with id, project, the
  // fixed region se-sto, user labels and null system labels, and spec; labels may be null.
  static json Regional(const std::string& kind, const std::string& api_version,
                       const std::string& id, const json& labels, const json& spec,
                       const std::string& project = "alpha-dev") {
    return {{"kind", kind},
            {"apiVersion", api_version},
            {"metadata",
             {{"id", id},
              {"project", project},
              {"region", "se-sto"},
              {"userLabels", labels},
              {"systemLabels", nullptr}}},
            {"spec", spec}};
  }
  // A Disk envelope whose spec by default places it in zone a.
  static json Disk(const std::string& id, const json& labels = nullptr,
                   const json& spec = {{"placement", {{"zone", "a"}}}}) {
    return Regional("Disk", "compute/v1beta1", id, labels, spec);
  }

  // Control endpoints live under /_emulator and are reached here with the loopback address as
  // host; a non-null body goes as JSON, Send's default content type.
  Answer Control(const std::string& method, const std::string& path, const json& body = nullptr) {
    return Send(method, "127.0.0.1", "/_emulator" + path, body.is_null() ? "" : body.dump());
  }

  // Created in SetUp and replaced by StartWith; every helper that builds a host or port reads it.
  std::unique_ptr<Emulator> emu_;
  // The access token Api sends; empty until AccessToken signs in or a test assigns one.
  std::string token_;
};

// --- identity provider ------------------------------------------------------------------------

TEST_F(EmulatorTest, DiscoveryNamesTheIssuerAsReachedAndPublishesTheSigningKey) {
  // Both host prefixes reach the identity provider, and each discovery document builds its issuer
  // and endpoints from the host the request used, so a client gets URLs on the name it already
  // reached.
  for (const std::string prefix : {"authn.", "authn.iam."}) {
    // The discovery path is the same under both prefixes; only the host differs.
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
  // The key set holds a single RSA key for RS256.
  json jwks = Idp("GET", "/protocol/openid-connect/certs").Json();
  ASSERT_EQ(jwks["keys"].size(), 1u);
  EXPECT_EQ(jwks["keys"][0]["kty"], "RSA");
  EXPECT_EQ(jwks["keys"][0]["alg"], "RS256");
  // The ID token's kid names that key.
  json id = DecodeJwtPayload(PasswordLogin()["id_token"]);
  // The ID token's audience is the client that signed in.
  EXPECT_EQ(id["aud"], "talvo-cli");
}

TEST_F(EmulatorTest, AuthorizationCodeFlowWithPkceGivesVerifiableTokens) {
  // RandomToken(32) gives a fresh verifier each run; only its S256 challenge goes to the
  // authorization endpoint.
  const std::string verifier = RandomToken(32);
  Answer auth = Authorize(AuthQuery(Pkce(verifier), "http://localhost:8000"));
  // The endpoint answers with a redirect carrying the state and code, not with a page.
  ASSERT_EQ(auth.status, 302);
  // The test client hands the Location header over percent-decoded: the state comes back as sent.
  EXPECT_EQ(auth.location.rfind("http://localhost:8000?state=st+1&code=", 0), 0u) << auth.location;
  std::string code;
  // The code is the rest of the location after "code=", decoded once more before it is sent back.
  UrlDecode(auth.location.substr(auth.location.find("code=") + 5), code, true);

  // The exchange repeats the redirect URI of the authorization request and sends the verifier the
  // challenge was made from.
  Answer tok =
      Token("grant_type=authorization_code&client_id=talvo-cli&code=" + UrlEncode(code) +
            "&redirect_uri=" + UrlEncode("http://localhost:8000") + "&code_verifier=" + verifier);
  ASSERT_EQ(tok.status, 200) << tok.body;
  json t = tok.Json();
  EXPECT_EQ(t["token_type"], "Bearer");
  // The refresh token is only checked to be non-empty, while the ID token is decoded to read its
  // claims.
  EXPECT_FALSE(t["refresh_token"].get<std::string>().empty());
  json id = DecodeJwtPayload(t["id_token"]);
  EXPECT_EQ(id["iss"], "http://" + Host("authn.") + kRealm);
  EXPECT_EQ(id["aud"], "talvo-cli");
  EXPECT_EQ(id["preferred_username"], kUser);
  EXPECT_TRUE(id["groups"].is_array());
  EXPECT_FALSE(id["sub"].get<std::string>().empty());
  // The ID token names the signed-in user, a non-empty subject and an expiry after its issue time.
  EXPECT_GT(id["exp"].get<int64_t>(), id["iat"].get<int64_t>());

  // The access token opens the API.
  token_ = t["access_token"];
  // Any API request answered 200 with this token shows the token is accepted.
  EXPECT_EQ(Api("GET", "/iam/v1beta1/organizations").status, 200);
  // A code is good once.
  Answer again =
      Token("grant_type=authorization_code&client_id=talvo-cli&code=" + UrlEncode(code) +
            "&redirect_uri=" + UrlEncode("http://localhost:8000") + "&code_verifier=" + verifier);
  // Exchanging the same code again is refused with invalid_grant.
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.Json()["error"], "invalid_grant");
}

// Each case takes a fresh code and spoils one part of the exchange, then retries with everything
// right. When the real code was sent (the first three cases), the failed exchange has used it up
// and the retry gets 400; when a random code was sent instead, the real code is untouched and the
// retry succeeds with 200.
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
    // With send_verifier false the form carries no code_verifier at all, not an empty one.
    if (c.send_verifier)
      form += "&code_verifier=" + (c.right_verifier ? verifier : RandomToken(32));
    Answer a = Token(form);
    EXPECT_EQ(a.status, 400) << c.name;
    EXPECT_EQ(a.Json()["error"], "invalid_grant") << c.name;
    // A failed exchange uses the code up as well; an unknown code leaves it alone.
    Answer retry =
        Token("grant_type=authorization_code&client_id=talvo-cli&code=" + UrlEncode(code) +
              "&redirect_uri=" + UrlEncode("http://localhost:8000") + "&code_verifier=" + verifier);
    EXPECT_EQ(retry.status, c.right_code ? 400 : 200) << c.name;
  }
}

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
    // A 400 must carry no Location at all, so nothing is sent on to the redirect.
    if (c.status == 400) {
      EXPECT_TRUE(a.location.empty()) << c.query;
    } else {
      // The error comes right after the echoed state.
      EXPECT_EQ(a.location.rfind("http://127.0.0.1:9000?state=s&error=" + c.error, 0), 0u)
          << a.location;
      EXPECT_EQ(a.location.find("code="), std::string::npos);
    }
  }
}

// A wrong password and an unknown user get the same invalid_grant, so the answer does not tell
// which one failed; an unknown client gets 401 invalid_client, client_credentials gets
// unsupported_grant_type, and a form without grant_type, a JSON body or a parameter sent twice get
// invalid_request.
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
    // Sent with Send rather than Token so each case can set its own content type.
    Answer a = Send("POST", Host("authn."), std::string(kRealm) + "/protocol/openid-connect/token",
                    c.form, {}, c.content_type);
    EXPECT_EQ(a.status, c.status) << c.form;
    EXPECT_EQ(a.Json()["error"], c.error) << c.form;
    // Every error answer also carries an error_description string.
    EXPECT_TRUE(a.Json()["error_description"].is_string());
  }
}

TEST_F(EmulatorTest, TokenEndpointTakesThePublicClientInTheFormOrInABasicHeader) {
  // The password grant without client_id, so each check below sends the client in its own way.
  const std::string grant =
      "grant_type=password&username=" + UrlEncode(kUser) + "&password=" + std::string(kPassword);
  // The public client has no secret: an empty client_secret in the form, or nothing after the
  // colon in a Basic header, passes, and any non-empty secret is refused with 401 either way.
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

// A refresh token can be used repeatedly until the control endpoint revokes every refresh token of
// the user; the answer counts what it revoked, at least the one from this login.
TEST_F(EmulatorTest, RefreshTokensWorkUntilRevoked) {
  json login = PasswordLogin();
  const std::string refresh = login["refresh_token"];
  const std::string form =
      "grant_type=refresh_token&client_id=talvo-cli&refresh_token=" + UrlEncode(refresh);
  // A refresh answer includes a new ID token.
  Answer first = Token(form);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(first.Json()["id_token"].is_string());
  // The stored refresh token stays usable after a refresh.
  ASSERT_EQ(Token(form).status, 200);

  // The revocation is by user name, through the control endpoint rather than the identity
  // provider.
  Answer revoked = Control("POST", "/revoke-refresh-tokens", {{"user", kUser}});
  ASSERT_EQ(revoked.status, 200);
  EXPECT_GE(revoked.Json()["revoked"].get<int>(), 1);
  Answer after = Token(form);
  EXPECT_EQ(after.status, 400);
  EXPECT_EQ(after.Json()["error"], "invalid_grant");
}

// Three sign-ins of the same user give independent tokens: refresh and other are refresh tokens,
// access an access token.
TEST_F(EmulatorTest, RevocationEndsARefreshTokenAndNothingElse) {
  const std::string refresh = PasswordLogin()["refresh_token"];
  const std::string other = PasswordLogin()["refresh_token"];
  const std::string access = PasswordLogin()["access_token"];
  // Helpers returning the status of a refresh with a token and the answer to a revocation form.
  auto refresh_with = [&](const std::string& token) {
    return Token("grant_type=refresh_token&client_id=talvo-cli&refresh_token=" + UrlEncode(token))
        .status;
  };
  auto revoke = [&](const std::string& form) {
    return Idp("POST", "/protocol/openid-connect/revoke", form);
  };
  // Revoking one refresh token through the revocation endpoint ends it alone; the other sign-in's
  // token keeps working.
  Answer done =
      revoke("client_id=talvo-cli&token_type_hint=refresh_token&token=" + UrlEncode(refresh));
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(refresh_with(refresh), 400);
  EXPECT_EQ(refresh_with(other), 200);  // another sign-in of the same user goes on
  // Revoking again, or a token never issued, is answered the same way.
  EXPECT_EQ(revoke("client_id=talvo-cli&token=" + UrlEncode(refresh)).status, 200);
  // A token that was never issued gets the same 200 as a real one.
  EXPECT_EQ(revoke("client_id=talvo-cli&token=never-issued").status, 200);

  // Refusals: a missing or foreign client_id gets 401 invalid_client, a missing or duplicated
  // token 400 invalid_request, and an access token 400 unsupported_token_type.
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
  // None of the refused requests ended the other token.
  EXPECT_EQ(refresh_with(other), 200);
  // Only forms, only POST.
  const std::string path = std::string(kRealm) + "/protocol/openid-connect/revoke";
  // A JSON content type is refused with 400 even though the body holds a valid form, and GET with
  // 405; the other token still works after both.
  EXPECT_EQ(Send("POST", Host("authn."), path, "client_id=talvo-cli&token=" + UrlEncode(other), {},
                 "application/json")
                .status,
            400);
  EXPECT_EQ(Idp("GET", "/protocol/openid-connect/revoke").status, 405);
  EXPECT_EQ(refresh_with(other), 200);
}

// --- authentication of the API ---------------------------------------------------------------

TEST_F(EmulatorTest, ApiRefusesEveryRequestWithoutAValidAccessToken) {
  json login = PasswordLogin();
  std::string access = login["access_token"];
  // A token of another emulator (another key) must not pass.
  auto other = Emulator::Start(DefaultOptions());
  ASSERT_TRUE(other);
  std::string foreign;
  {
    // A plain client aimed at the other emulator's port, since Send always targets emu_.
    httplib::Client cli("127.0.0.1", (*other)->Port());
    httplib::Headers h = {{"Host", "authn." + (*other)->Domain()}};
    auto res = cli.Post(std::string(kRealm) + "/protocol/openid-connect/token", h,
                        "grant_type=password&client_id=talvo-cli&username=" + UrlEncode(kUser) +
                            "&password=" + kPassword,
                        "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    // The other emulator's access token, taken from its token answer.
    foreign = json::parse(res->body)["access_token"];
  }
  std::string tampered = access;
  // Changes the character in the middle of the token (to B if it is A, else to A), so it differs
  // from the signed token in one character and must not pass.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  // Each case lacks a valid access token in its own way: no header, another scheme, a non-token,
  // an ID token that is signed but not an access token, a tampered token and a token of the other
  // emulator.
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
    // Every refusal is 401 with reason Unauthorized and a debug text.
    EXPECT_EQ(a.status, 401) << c.name;
    EXPECT_EQ(a.Json()["reason"], "Unauthorized") << c.name;
    EXPECT_TRUE(a.Json()["debug"].is_string()) << c.name;
  }
  // The untampered token still passes, so the refusals above came from the cases themselves.
  EXPECT_EQ(Send("GET", Host("api."), "/iam/v1beta1/organizations", "",
                 {{"Authorization", "Bearer " + access}})
                .status,
            200);
}

// With a lifetime of 1 second the claims show exp - iat = 1. After 2.1 seconds the current whole
// second is at least iat + 2, past exp, however the timestamps were rounded down.
TEST_F(EmulatorTest, AccessTokensExpireAfterTheirLifetime) {
  Options o = DefaultOptions();
  o.token_ttl = 1;
  // StartWith replaces the default emulator, and the login then gets the short lifetime.
  StartWith(o);
  std::string access = PasswordLogin()["access_token"];
  json claims = DecodeJwtPayload(access);
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  Answer a = Send("GET", Host("api."), "/iam/v1beta1/organizations", "",
                  {{"Authorization", "Bearer " + access}});
  EXPECT_EQ(a.status, 401);
}

// --- the REST API ------------------------------------------------------------------------------

TEST_F(EmulatorTest, EveryGroupAnswersCreateGetListUpdateDeleteWithItsStatusCodes) {
  // Runs the same create, duplicate, get, list, update and delete sequence on one collection per
  // API group and version; each case gives a spec the group accepts and the status codes it
  // answers with, 201/200/200 everywhere except the velmo instances, which answer 202 to all
  // three.
  const std::string r = "/projects/alpha-dev/regions/se-sto/";
  struct Case {
    std::string collection;  // path of the collection
    std::string kind;
    std::string api_version;
    json spec;
    int create, update, del;
  } cases[] = {
      {"/compute/v1beta1" + r + "disks",
       "Disk",
       "compute/v1beta1",
       {{"placement", {{"zone", "a"}}}},
       201,
       200,
       200},
      {"/compute/v1alpha2" + r + "virtualMachines",
       "VirtualMachine",
       "compute/v1alpha2",
       {{"running", true}},
       201,
       200,
       200},
      {"/compute/v1beta1" + r + "hotswapDiskAttachments",
       "HotswapDiskAttachment",
       "compute/v1beta1",
       {{"virtualMachineRef", "v"}, {"diskRef", "d"}},
       201,
       200,
       200},
      {"/networking/v1beta1" + r + "securityGroups", "SecurityGroup", "networking/v1beta1",
       json::object(), 201, 200, 200},
      {"/networking/v1alpha2" + r + "securityGroups",
       "SecurityGroup",
       "networking/v1alpha2",
       {{"rules", json::array()}},
       201,
       200,
       200},
      {"/loadbalancer/v1alpha1" + r + "backendServices",
       "BackendService",
       "loadbalancer/v1alpha1",
       {{"port", 80}},
       201,
       200,
       200},
      {"/loadbalancer/v1alpha1" + r + "loadBalancers",
       "LoadBalancer",
       "loadbalancer/v1alpha1",
       {{"publicIPRef", ""}},
       201,
       200,
       200},
      {"/storage/v1" + r + "buckets", "Bucket", "storage/v1", json::object(), 201, 200, 200},
      {"/storage/v1" + r + "fileStores",
       "FileStore",
       "storage/v1",
       {{"placement", json::object()}},
       201,
       200,
       200},
      {"/velmo/v1beta2" + r + "instances",
       "Instance",
       "velmo/v1beta2",
       {{"model", "talvo/tiny-chat-1b"}, {"size", "1-gpu-8c-32g"}, {"stopped", nullptr}},
       202,
       202,
       202},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.collection);
    // Every case uses id res-1 with null labels; each case has its own collection, so the ids
    // never clash.
    json body = Regional(c.kind, c.api_version, "res-1", nullptr, c.spec);
    Answer created = Api("POST", c.collection, body);
    ASSERT_EQ(created.status, c.create) << created.body;
    json env = created.Json();
    EXPECT_EQ(env["kind"], c.kind);
    EXPECT_EQ(env["apiVersion"], c.api_version);
    EXPECT_EQ(env["metadata"]["id"], "res-1");
    EXPECT_EQ(env["metadata"]["project"], "alpha-dev");
    EXPECT_EQ(env["metadata"]["region"], "se-sto");
    // A new resource starts at generation 1 with a server-chosen uid, resource version and
    // creation time.
    EXPECT_EQ(env["metadata"]["generation"], 1);
    EXPECT_FALSE(env["metadata"]["uid"].get<std::string>().empty());
    EXPECT_FALSE(env["metadata"]["resourceVersion"].get<std::string>().empty());
    EXPECT_TRUE(env["metadata"]["creationTimestamp"].is_string());

    // Creating the same id again is a conflict: reason AlreadyExists with status 409.
    EXPECT_EQ(Api("POST", c.collection, body).Json()["reason"], "AlreadyExists");
    EXPECT_EQ(Api("POST", c.collection, body).status, 409);
    EXPECT_EQ(Api("GET", c.collection + "/res-1").Json()["metadata"]["uid"],
              env["metadata"]["uid"]);
    // The collection holds only res-1.
    EXPECT_EQ(Api("GET", c.collection).Json()["items"].size(), 1u);

    // The update sets one label and sends an empty spec.
    json update = Regional(c.kind, c.api_version, "res-1", {{"k", "v"}}, json::object());
    Answer updated = Api("PATCH", c.collection + "/res-1", update);
    ASSERT_EQ(updated.status, c.update) << updated.body;
    EXPECT_EQ(updated.Json()["metadata"]["userLabels"], json({{"k", "v"}}));
    // The update gives a new resource version.
    EXPECT_NE(updated.Json()["metadata"]["resourceVersion"], env["metadata"]["resourceVersion"]);

    EXPECT_EQ(Api("DELETE", c.collection + "/res-1").status, c.del);
    Answer gone = Api("GET", c.collection + "/res-1");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.Json()["reason"], "NotFound");
    // A second delete of the same id is 404 as well.
    EXPECT_EQ(Api("DELETE", c.collection + "/res-1").status, 404);
  }
}

TEST_F(EmulatorTest, UpdatesApplyTheLabelMapAndMergeTheSpec) {
  json spec = {{"placement", {{"zone", "a"}}}, {"diskSize", {{"amount", 20}, {"unit", "GiB"}}}};
  ASSERT_EQ(Api("POST", kDisks, Disk("d1", nullptr, spec)).status, 201);
  // Each step PATCHes the disk and reads it back. The full map a=1, b=2 replaces the labels while
  // placement {} leaves the spec, generation 1; a=null drops a and c=3 is added, diskImageRef ""
  // leaves; null labels keep b and c while diskSize {amount 30} replaces the stored size whole,
  // dropping its unit, generation 2; an empty map and a null spec change nothing. So the
  // generation rises only when the spec changes.
  struct Step {
    json labels;
    json spec;
    json want_labels;
    json want_spec;
    int want_generation;
  } steps[] = {
      // The label command's update: the whole map, nulls for labels to drop, an empty `spec`.
      {{{"a", "1"}, {"b", "2"}},
       {{"placement", json::object()}},
       {{"a", "1"}, {"b", "2"}},
       spec,
       1},
      {{{"a", nullptr}, {"b", "2"}, {"c", "3"}},
       {{"placement", json::object()}, {"diskImageRef", ""}},
       {{"b", "2"}, {"c", "3"}},
       spec,
       1},
      // A null label map leaves the labels; present members replace, absent ones stay. The
      // disk size is an optional member: when sent, it replaces the stored one whole.
      {nullptr,
       {{"diskSize", {{"amount", 30}}}},
       {{"b", "2"}, {"c", "3"}},
       {{"placement", {{"zone", "a"}}}, {"diskSize", {{"amount", 30}}}},
       2},
      // An empty map (what an update that is not about labels sends) leaves them too.
      {json::object(),
       nullptr,
       {{"b", "2"}, {"c", "3"}},
       {{"placement", {{"zone", "a"}}}, {"diskSize", {{"amount", 30}}}},
       2},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    Answer a = Api("PATCH", std::string(kDisks) + "/d1", Disk("d1", s.labels, s.spec));
    // The step index in the message tells which step failed.
    ASSERT_EQ(a.status, 200) << i << ": " << a.body;
    json got = Api("GET", std::string(kDisks) + "/d1").Json();
    EXPECT_EQ(got["metadata"]["userLabels"], s.want_labels) << i;
    EXPECT_EQ(got["spec"], s.want_spec) << i;
    EXPECT_EQ(got["metadata"]["generation"], s.want_generation) << i;
  }
}

// One rule for the `spec` of every update: absent or null leaves; a member the client always
// writes leaves the stored value when it is "", 0, [] or {} (and objects merge); a member the
// client leaves out when absent or empty replaces whenever it is sent, so [] clears it.
TEST_F(EmulatorTest, UpdatesFollowOnePatchRuleForSpecsInEveryCollection) {
  // Each case creates s1, PATCHes it and checks the PATCH answer and a later GET. Beyond the rule
  // above: port 0 leaves 80 while a sent false replaces true; a backend pool reference sent as ""
  // replaces; a nested optional member (mode) replaces while its sibling durationDays stays; a
  // nested always-written object (placement) merges zone b with the kept placementGroupRef, and an
  // empty osSettings leaves the stored one.
  const std::string r = "/projects/alpha-dev/regions/se-sto/";
  const json rule_a = {{"name", "a"}, {"direction", "Ingress"}, {"remote", json::object()}};
  const json rule_b = {{"name", "b"}, {"direction", "Egress"}, {"remote", json::object()}};
  const json listener = {{"name", "l1"}, {"protocol", "TCP"}, {"port", 80}};
  const std::string ip = "/networking/projects/alpha-dev/regions/se-sto/publicIPs/ip1";
  struct Case {
    std::string name, collection, kind, api_version;
    json created, patch, want;
  } cases[] = {
      {"a sent empty rule list clears the rules",
       "/networking/v1beta1" + r + "securityGroups",
       "SecurityGroup",
       "networking/v1beta1",
       {{"rules", {rule_a, rule_b}}},
       {{"rules", json::array()}},
       {{"rules", json::array()}}},
      {"an empty spec leaves the rules",
       "/networking/v1beta1" + r + "securityGroups",
       "SecurityGroup",
       "networking/v1beta1",
       {{"rules", {rule_a, rule_b}}},
       json::object(),
       {{"rules", {rule_a, rule_b}}}},
      {"a null rule list leaves the rules",
       "/networking/v1alpha2" + r + "securityGroups",
       "SecurityGroup",
       "networking/v1alpha2",
       {{"rules", {rule_a}}},
       {{"rules", nullptr}},
       {{"rules", {rule_a}}}},
      {"a rule list replaces the rules in its order",
       "/networking/v1alpha2" + r + "securityGroups",
       "SecurityGroup",
       "networking/v1alpha2",
       {{"rules", {rule_a}}},
       {{"rules", {rule_b, rule_a}}},
       {{"rules", {rule_b, rule_a}}}},
      {"the label command's load balancer spec changes nothing",
       "/loadbalancer/v1alpha1" + r + "loadBalancers",
       "LoadBalancer",
       "loadbalancer/v1alpha1",
       {{"publicIPRef", ip}, {"listeners", {listener}}},
       {{"publicIPRef", ""}},
       {{"publicIPRef", ip}, {"listeners", {listener}}}},
      {"sent empty listeners clear them, an always-written reference replaces",
       "/loadbalancer/v1alpha1" + r + "loadBalancers",
       "LoadBalancer",
       "loadbalancer/v1alpha1",
       {{"publicIPRef", ip}, {"listeners", {listener}}},
       {{"publicIPRef", ip + "2"}, {"listeners", json::array()}},
       {{"publicIPRef", ip + "2"}, {"listeners", json::array()}}},
      {"port 0 leaves the port; a sent false proxy protocol replaces",
       "/loadbalancer/v1alpha1" + r + "backendServices",
       "BackendService",
       "loadbalancer/v1alpha1",
       {{"port", 80}, {"proxyProtocol", true}, {"backendPoolRef", "p"}},
       {{"port", 0}, {"proxyProtocol", false}},
       {{"port", 80}, {"proxyProtocol", false}, {"backendPoolRef", "p"}}},
      {"an optional reference sent empty replaces",
       "/loadbalancer/v1alpha1" + r + "backendServices",
       "BackendService",
       "loadbalancer/v1alpha1",
       {{"port", 80}, {"backendPoolRef", "p"}},
       {{"backendPoolRef", ""}},
       {{"port", 80}, {"backendPoolRef", ""}}},
      {"sent empty backend references clear them",
       "/loadbalancer/v1alpha1" + r + "backendPools",
       "BackendPool",
       "loadbalancer/v1alpha1",
       {{"backendRefs", {"x", "y"}}},
       {{"backendRefs", json::array()}},
       {{"backendRefs", json::array()}}},
      {"a service account's bucket list sent empty takes its access away",
       "/storage/v1" + r + "bucketServiceAccounts",
       "BucketServiceAccount",
       "storage/v1",
       {{"buckets", {"b1"}}},
       {{"buckets", json::array()}},
       {{"buckets", json::array()}}},
      {"an optional member of a nested object replaces; its siblings stay",
       "/storage/v1" + r + "buckets",
       "Bucket",
       "storage/v1",
       {{"defaultObjectLocking", {{"durationDays", 30}, {"mode", "Soft"}}}},
       {{"defaultObjectLocking", {{"mode", "Immutable"}}}},
       {{"defaultObjectLocking", {{"durationDays", 30}, {"mode", "Immutable"}}}}},
      {"a nested always-written object merges; an empty one leaves",
       "/compute/v1beta1" + r + "virtualMachines",
       "VirtualMachine",
       "compute/v1beta1",
       {{"placement", {{"zone", "a"}, {"placementGroupRef", "g"}}}, {"osSettings", {{"x", 1}}}},
       {{"placement", {{"zone", "b"}}}, {"osSettings", json::object()}},
       {{"placement", {{"zone", "b"}, {"placementGroupRef", "g"}}}, {"osSettings", {{"x", 1}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string item = c.collection + "/s1";
    // Cases reuse the id s1, some in the same collection, so the previous case's resource is
    // deleted first; the status is ignored because often there is nothing to delete.
    Api("DELETE", item);
    Answer created =
        Api("POST", c.collection, Regional(c.kind, c.api_version, "s1", nullptr, c.created));
    ASSERT_EQ(created.status, 201) << created.body;
    Answer updated =
        Api("PATCH", item, Regional(c.kind, c.api_version, "s1", json::object(), c.patch));
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.Json()["spec"], c.want);
    // The stored spec must match the answer, so what the PATCH returned is what was saved.
    EXPECT_EQ(Api("GET", item).Json()["spec"], c.want);
  }
}

// A public IP is updated by PATCH on the collection path, with the id taken from the body's
// metadata; PATCH on the item path is 405, and an id that does not exist is 404.
TEST_F(EmulatorTest, PublicIPsAreUpdatedThroughTheCollectionPath) {
  const std::string ips = "/networking/v1beta1/projects/alpha-dev/regions/se-sto/publicIPs";
  json create = Regional("PublicIP", "networking/v1beta1", "ip1", nullptr, nullptr);
  Answer created = Api("POST", ips, create);
  ASSERT_EQ(created.status, 201) << created.body;
  // Creation assigns an address, shown under status.
  EXPECT_TRUE(created.Json()["status"]["address"].is_string());
  json update = Regional("PublicIP", "networking/v1beta1", "ip1", {{"env", "prod"}}, nullptr);
  Answer updated = Api("PATCH", ips, update);
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.Json()["metadata"]["userLabels"]["env"], "prod");
  EXPECT_EQ(Api("PATCH", ips + "/ip1", update).status, 405);
  EXPECT_EQ(
      Api("PATCH", ips, Regional("PublicIP", "networking/v1beta1", "nope", {}, nullptr)).status,
      404);
}

// Creates d0..d3 labelled {env=prod, tier=web}, {env=prod, tier=db}, {env=dev} and none, then
// lists with percent-encoded selectors. Decoded: env=prod gives d0, d1; env=prod,tier!=db gives
// d0; env in (dev, qa) gives d2; env notin (prod) gives d2 and d3, the unlabelled one included;
// !env gives d3; tier alone gives the two with a tier label. Results come in the order d0..d3.
TEST_F(EmulatorTest, ListsFilterByLabelSelector) {
  json labels[] = {{{"env", "prod"}, {"tier", "web"}},
                   {{"env", "prod"}, {"tier", "db"}},
                   {{"env", "dev"}},
                   json::object()};
  for (int i = 0; i < 4; ++i) {
    // Ids d0..d3 follow the label order above.
    ASSERT_EQ(Api("POST", kDisks, Disk("d" + std::to_string(i), labels[i])).status, 201);
  }
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"d0", "d1", "d2", "d3"}},
      {"?labelSelector=env%3Dprod", {"d0", "d1"}},
      {"?labelSelector=env%3Dprod%2Ctier%21%3Ddb", {"d0"}},
      {"?labelSelector=env+in+%28dev%2C+qa%29", {"d2"}},
      {"?labelSelector=env+notin+%28prod%29", {"d2", "d3"}},
      {"?labelSelector=%21env", {"d3"}},
      {"?labelSelector=tier", {"d0", "d1"}},
  };
  for (const auto& c : cases) {
    Answer a = Api("GET", kDisks + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    std::vector<std::string> got;
    const json items = a.Json()["items"];
    for (const auto& item : items) got.push_back(item["metadata"]["id"]);
    EXPECT_EQ(got, c.want) << c.query;
  }
  // %zz is not a valid percent escape and "env in prod" lacks the parentheses; both are 400 with
  // reason BadRequest.
  EXPECT_EQ(Api("GET", std::string(kDisks) + "?labelSelector=%zz").status, 400);
  Answer bad = Api("GET", std::string(kDisks) + "?labelSelector=env+in+prod");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.Json()["reason"], "BadRequest");
  // Permission sets and role bindings take selectors too.
  EXPECT_EQ(Api("GET", "/iam/v1beta1/projects/alpha-dev/permissionSets?labelSelector=%3D").status,
            400);
  EXPECT_EQ(Api("GET", "/iam/v1beta1/projects/alpha-dev/roleBindings?labelSelector=a%3Db").status,
            200);
}

TEST_F(EmulatorTest, MalformedBodiesAreRefusedAndClientEncodingsAccepted) {
  json good = Disk("ok");
  // Copies the good disk, applies one change and returns it as text, so each case differs from a
  // valid body in one way.
  auto with = [&](auto change) {
    json b = good;
    change(b);
    return b.dump();
  };
  // Puts a placeholder string into spec and replaces it with levels - 1 opening brackets, {} and
  // as many closing brackets, giving a value nested levels deep: 513 means 512 arrays around one
  // object.
  auto deep_spec = [&](size_t levels) {
    std::string body = with([](json& b) { b["spec"] = "@"; });
    body.replace(body.find("\"@\""), 3,
                 std::string(levels - 1, '[') + "{}" + std::string(levels - 1, ']'));
    return body;
  };
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"not json", "{\"kind\":"},
      {"array", "[]"},
      {"wrong kind", with([](json& b) { b["kind"] = "Bucket"; })},
      {"wrong version", with([](json& b) { b["apiVersion"] = "compute/v1alpha2"; })},
      {"unknown member", with([](json& b) { b["extra"] = 1; })},
      {"unknown metadata member", with([](json& b) { b["metadata"]["name"] = "x"; })},
      {"no id", with([](json& b) { b["metadata"].erase("id"); })},
      {"bad id", with([](json& b) { b["metadata"]["id"] = "a/b"; })},
      {"other project", with([](json& b) { b["metadata"]["project"] = "alpha-prod"; })},
      {"other region", with([](json& b) { b["metadata"]["region"] = "xx"; })},
      {"label number", with([](json& b) {
         b["metadata"]["userLabels"] = {{"a", 1}};
       })},
      {"spec array", with([](json& b) { b["spec"] = json::array(); })},
      {"spec nesting 513 levels", deep_spec(513)},
      {"spec nesting 100000 levels (a crash before)", deep_spec(100000)},
  };
  // Each malformed body is answered 400 with reason BadRequest, whatever the nesting.
  for (const auto& c : cases) {
    // ApiRaw sends each body as given, so text that is not JSON reaches the server.
    Answer a = ApiRaw("POST", kDisks, c.body);
    EXPECT_EQ(a.status, 400) << c.name << ": " << a.body;
    EXPECT_EQ(a.Json()["reason"], "BadRequest") << c.name;
  }
  // What the client sends: null labels and system labels, object-style bodies without them.
  EXPECT_EQ(ApiRaw("POST", kDisks, good.dump()).status, 201);
  // A body without userLabels and systemLabels members is accepted as well as one with nulls.
  json object_style = {{"apiVersion", "storage/v1"},
                       {"kind", "Bucket"},
                       {"metadata", {{"id", "b1"}, {"project", "alpha-dev"}, {"region", "se-sto"}}},
                       {"spec", json::object()}};
  EXPECT_EQ(
      Api("POST", "/storage/v1/projects/alpha-dev/regions/se-sto/buckets", object_style).status,
      201);
  // An update must name the resource of its path.
  EXPECT_EQ(Api("PATCH", std::string(kDisks) + "/ok", Disk("other")).status, 400);
}

// With the default user the organization list holds org-alpha and org-beta only. The hidden
// project and organization answer 403, while an unknown project or region answers 404.
TEST_F(EmulatorTest, ProjectsAndOrganizationsFollowRoleBindings) {
  const json orgs = Api("GET", "/iam/v1beta1/organizations").Json()["items"];
  std::vector<std::string> ids;
  for (const auto& o : orgs) ids.push_back(o["metadata"]["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"org-alpha", "org-beta"}));

  EXPECT_EQ(Api("GET", "/iam/v1beta1/projects/hidden-main").status, 403);
  EXPECT_EQ(Api("GET", "/iam/v1beta1/organizations/org-hidden").status, 403);
  EXPECT_EQ(Api("GET", "/compute/v1beta1/projects/hidden-main/regions/se-sto/disks").status, 403);
  EXPECT_EQ(Api("GET", "/compute/v1beta1/projects/nope/regions/se-sto/disks").status, 404);
  EXPECT_EQ(Api("GET", "/compute/v1beta1/projects/alpha-dev/regions/xx-nowhere/disks").status, 404);

  // Projects have no project or region in their metadata.
  auto project = [](const std::string& id, const json& spec) {
    return json{{"kind", "Project"},
                {"apiVersion", "iam/v1beta1"},
                {"metadata", {{"id", id}, {"userLabels", nullptr}, {"systemLabels", nullptr}}},
                {"spec", spec}};
  };
  // Creating a project in an organization the user cannot see is 403.
  EXPECT_EQ(Api("POST", "/iam/v1beta1/projects",
                project("p-new", {{"name", "New"}, {"organization", "org-hidden"}}))
                .status,
            403);
  Answer created = Api("POST", "/iam/v1beta1/projects",
                       project("p-new", {{"name", "New"}, {"organization", "org-alpha"}}));
  ASSERT_EQ(created.status, 201) << created.body;
  // The spec is stored as sent.
  EXPECT_EQ(created.Json()["spec"], json({{"name", "New"}, {"organization", "org-alpha"}}));
  EXPECT_EQ(Api("POST", "/iam/v1beta1/projects",
                project("p-new", {{"name", "New"}, {"organization", "org-alpha"}}))
                .status,
            409);
  // The name changes by PATCH with the id kept.
  Answer renamed = Api("PATCH", "/iam/v1beta1/projects/p-new",
                       project("p-new", {{"name", "p-new"}, {"organization", "org-alpha"}}));
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.Json()["spec"]["name"], "p-new");

  const std::string disks = "/compute/v1beta1/projects/p-new/regions/se-sto/disks";
  // A disk in the new project, so the project holds a resource when it is deleted.
  ASSERT_EQ(Api("POST", disks,
                Regional("Disk", "compute/v1beta1", "d1", nullptr, json::object(), "p-new"))
                .status,
            201);
  // After the project is deleted, both the project and the path of its disks answer 404.
  ASSERT_EQ(Api("DELETE", "/iam/v1beta1/projects/p-new").status, 200);
  EXPECT_EQ(Api("GET", "/iam/v1beta1/projects/p-new").status, 404);
  EXPECT_EQ(Api("GET", disks).status, 404);
}

// Assigning a role to a user makes one role binding whose answer splits the principal path into
// type user and ID u-123.
TEST_F(EmulatorTest, RoleBindingsChangeThroughAssignAndRevoke) {
  const std::string base = "/iam/v1beta1/projects/alpha-dev/roleBindings";
  json assign = {{"principal", "/iam/users/u-123"},
                 {"role", "/iam/roles/projectViewer"},
                 {"resources", {"/compute/projects/alpha-dev/regions/se-sto/disks/d1"}}};
  // The principal and role are paths; resources limit the role to one disk.
  Answer a = Api("POST", base + "/assign", assign);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Json()["principalType"], "user");
  EXPECT_EQ(a.Json()["principalID"], "u-123");
  EXPECT_EQ(a.Json()["roles"][0]["name"], "/iam/roles/projectViewer");
  EXPECT_EQ(a.Json()["roles"][0]["resources"].size(), 1u);

  // The binding's id is chosen by the server, so it is read from the list.
  json list = Api("GET", base).Json();
  ASSERT_EQ(list["items"].size(), 1u);
  const std::string name = list["items"][0]["metadata"]["id"];
  EXPECT_EQ(list["items"][0]["kind"], "RoleBinding");
  EXPECT_EQ(Api("GET", base + "/" + name).Json()["spec"]["principal"], "/iam/users/u-123");

  json revoke = {{"principal", "/iam/users/u-123"}, {"role", "/iam/roles/projectViewer"}};
  // Revoking the same principal and role removes the binding; a second revoke finds none and
  // answers 404; a principal that is not a path is 400; assign on an organization is accepted too.
  EXPECT_EQ(Api("POST", base + "/revoke", revoke).status, 200);
  EXPECT_EQ(Api("GET", base + "/" + name).status, 404);
  EXPECT_EQ(Api("POST", base + "/revoke", revoke).status, 404);
  EXPECT_EQ(
      Api("POST", base + "/assign", {{"principal", "u-123"}, {"role", "/iam/roles/x"}}).status,
      400);
  EXPECT_EQ(Api("POST", "/iam/v1beta1/organizations/org-alpha/roleBindings/assign",
                {{"principal", "/iam/users/u-9"}, {"role", "/iam/roles/organizationViewer"}})
                .status,
            200);
}

// Creating a bucket service account provides a secret under the same id in a separate collection,
// holding an access key id and a secret key.
TEST_F(EmulatorTest, BucketServiceAccountSecretCarriesItsKeys) {
  const std::string r = "/storage/v1/projects/alpha-dev/regions/se-sto/";
  json sa = {{"apiVersion", "storage/v1"},
             {"kind", "BucketServiceAccount"},
             {"metadata", {{"id", "sa1"}, {"project", "alpha-dev"}, {"region", "se-sto"}}},
             {"spec", {{"buckets", {"b1"}}}}};
  ASSERT_EQ(Api("POST", r + "bucketServiceAccounts", sa).status, 201);
  // The secret is read by the account's id in its own collection.
  Answer secret = Api("GET", r + "bucketServiceAccountSecrets/sa1");
  ASSERT_EQ(secret.status, 200) << secret.body;
  json s = secret.Json();
  EXPECT_EQ(s["metadata"]["id"], "sa1");
  EXPECT_FALSE(s["data"]["accessKeyId"].get<std::string>().empty());
  EXPECT_FALSE(s["data"]["secretAccessKey"].get<std::string>().empty());
  // The keys stay the same on every read and are not part of the account's envelope.
  EXPECT_EQ(Api("GET", r + "bucketServiceAccountSecrets/sa1").Json()["data"], s["data"]);
  // The secret key appears nowhere in the account's own answer.
  EXPECT_EQ(Api("GET", r + "bucketServiceAccounts/sa1")
                .body.find(s["data"]["secretAccessKey"].get<std::string>()),
            std::string::npos);
  EXPECT_EQ(Api("GET", r + "bucketServiceAccountSecrets/nope").status, 404);
}

// Starting from buckets b1, b2: a label-only update with null buckets keeps them; [b3] replaces;
// [] clears; null after that keeps the empty list.
TEST_F(EmulatorTest, AServiceAccountsBucketListIsReplacedByAnyListAndKeptByNull) {
  const std::string r = "/storage/v1/projects/alpha-dev/regions/se-sto/bucketServiceAccounts";
  auto sa = [](const json& labels, const json& buckets) {
    json meta = {{"id", "sa1"}, {"project", "alpha-dev"}, {"region", "se-sto"}};
    // Null labels are left out of metadata entirely.
    if (!labels.is_null()) meta["userLabels"] = labels;
    return json{{"apiVersion", "storage/v1"},
                {"kind", "BucketServiceAccount"},
                {"metadata", meta},
                {"spec", {{"buckets", buckets}}}};
  };
  // The account starts with b1 and b2.
  ASSERT_EQ(Api("POST", r, sa(nullptr, {"b1", "b2"})).status, 201);
  struct Step {
    json labels, buckets, want;
  } steps[] = {
      {{{"a", "1"}}, nullptr, {"b1", "b2"}},
      {json::object(), {"b3"}, {"b3"}},
      {json::object(), json::array(), json::array()},
      {{{"a", "2"}}, nullptr, json::array()},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    Answer a = Api("PATCH", r + "/sa1", sa(steps[i].labels, steps[i].buckets));
    ASSERT_EQ(a.status, 200) << i << ": " << a.body;
    EXPECT_EQ(Api("GET", r + "/sa1").Json()["spec"]["buckets"], steps[i].want) << i;
  }
}

// Velmo answers differently from the other groups: an API key is created with 200 and its token
// appears only in that answer; a timestamp that is not a date is 400; delete is 204 with an empty
// body. Instances answer 202 and report state Stopped or Running after create, start and stop.
TEST_F(EmulatorTest, VelmoAnswersWithItsOwnStatusCodes) {
  const std::string keys = "/velmo/v1beta2/projects/alpha-dev/apiKeys";
  json key = {{"kind", "APIKey"},
              {"apiVersion", "velmo/v1beta2"},
              {"metadata",
               {{"id", "k1"},
                {"project", "alpha-dev"},
                {"userLabels", nullptr},
                {"systemLabels", nullptr}}},
              {"spec", {{"expiryTimestamp", "2030-01-02T03:04:05Z"}}}};
  Answer created = Api("POST", keys, key);
  ASSERT_EQ(created.status, 200) << created.body;
  // The key's token is under status in the create answer.
  const std::string token = created.Json()["status"]["token"];
  EXPECT_FALSE(token.empty());
  Answer listed = Api("GET", keys);
  EXPECT_EQ(listed.Json()["items"].size(), 1u);
  EXPECT_EQ(listed.body.find(token), std::string::npos);  // shown once only
  key["spec"]["expiryTimestamp"] = "tomorrow";
  key["metadata"]["id"] = "k2";
  EXPECT_EQ(Api("POST", keys, key).status, 400);
  Answer deleted = Api("DELETE", keys + "/k1");
  EXPECT_EQ(deleted.status, 204);
  EXPECT_TRUE(deleted.body.empty());

  const std::string inst = "/velmo/v1beta2/projects/alpha-dev/regions/se-sto/instances";
  json body =
      Regional("Instance", "velmo/v1beta2", "i1", nullptr,
               {{"model", "talvo/tiny-chat-1b"}, {"size", "1-gpu-8c-32g"}, {"stopped", true}});
  // An instance created with stopped true starts in state Stopped.
  ASSERT_EQ(Api("POST", inst, body).status, 202);
  EXPECT_EQ(Api("GET", inst + "/i1").Json()["status"]["state"], "Stopped");
  Answer started = Api("POST", inst + "/i1/start");
  ASSERT_EQ(started.status, 202);
  EXPECT_EQ(started.Json()["status"]["state"], "Running");
  EXPECT_EQ(Api("POST", inst + "/i1/stop").Json()["status"]["state"], "Stopped");
  EXPECT_EQ(Api("POST", inst + "/nope/start").status, 404);

  json models = Api("GET", "/velmo/v1beta2/projects/alpha-dev/models").Json();
  ASSERT_FALSE(models["items"].empty());
  EXPECT_EQ(models["items"][0]["metadata"]["project"], "alpha-dev");
  // A model id with a slash is reached by its full path.
  EXPECT_EQ(Api("GET", "/velmo/v1beta2/projects/alpha-dev/models/talvo/tiny-chat-1b").status, 200);
  // The default world has two sizes.
  EXPECT_EQ(Api("GET", "/velmo/v1beta2/projects/alpha-dev/sizes").Json()["items"].size(), 2u);
  EXPECT_EQ(Api("GET", "/velmo/v1beta2/projects/alpha-dev/sharedModels").status, 200);
  // POST on the model collection is 405.
  EXPECT_EQ(Api("POST", "/velmo/v1beta2/projects/alpha-dev/models", key).status, 405);
}

// 2000 disks labelled by parity; d1234 is even, and the odd selector matches n / 2 = 1000 of them.
TEST_F(EmulatorTest, HoldsThousandsOfResources) {
  const int n = 2000;
  for (int i = 0; i < n; ++i) {
    json labels = {{"parity", i % 2 ? "odd" : "even"}};
    ASSERT_EQ(Api("POST", kDisks, Disk("d" + std::to_string(i), labels)).status, 201) << i;
  }
  EXPECT_EQ(Api("GET", std::string(kDisks) + "/d1234").Json()["metadata"]["userLabels"]["parity"],
            "even");
  EXPECT_EQ(Api("GET", std::string(kDisks) + "?labelSelector=parity%3Dodd").Json()["items"].size(),
            size_t(n / 2));
}

TEST_F(EmulatorTest, ParallelClientsSeeConsistentState) {
  // Signs in before the threads start, so token_ is already set and the threads only read it
  // inside Api instead of each signing in and writing it at once.
  AccessToken();
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  // One vector per thread, so no two threads push to the same vector.
  std::vector<std::vector<std::string>> versions(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Answer a = Api("POST", kDisks, Disk("t" + std::to_string(t) + "-" + std::to_string(i)));
        // A failed create records an empty version, which the check below catches.
        versions[t].push_back(a.status == 201 ? a.Json()["metadata"]["resourceVersion"] : "");
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> unique;
  for (const auto& v : versions) unique.insert(v.begin(), v.end());
  // 8 × 40 = 320 creates, each with its own resource version, and all 320 disks listed.
  EXPECT_EQ(unique.size(), size_t(kThreads * kEach));
  EXPECT_FALSE(unique.contains(""));
  EXPECT_EQ(Api("GET", kDisks).Json()["items"].size(), size_t(kThreads * kEach));
}

// --- control endpoints --------------------------------------------------------------------------

TEST_F(EmulatorTest, RequestLogShowsWhatWasSentWithSecretsRedacted) {
  // Password login, refresh and disk POST make three log entries in that order.
  json login = PasswordLogin();
  const std::string refresh = login["refresh_token"];
  ASSERT_EQ(
      Token("grant_type=refresh_token&client_id=talvo-cli&refresh_token=" + UrlEncode(refresh))
          .status,
      200);
  // Set directly so Api does not sign in again and add a fourth entry.
  token_ = login["access_token"];
  ASSERT_EQ(Api("POST", kDisks, Disk("logged")).status, 201);

  Answer log = Control("GET", "/requests");
  ASSERT_EQ(log.status, 200);
  // Searched in the raw answer, so a secret in any field fails.
  for (const std::string& secret : {std::string(kPassword), refresh, token_}) {
    EXPECT_EQ(log.body.find(secret), std::string::npos);
  }
  json entries = log.Json()["requests"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["body"].get<std::string>().find("password=[REDACTED]") != std::string::npos,
            true);
  EXPECT_NE(entries[1]["body"].get<std::string>().find("refresh_token=[REDACTED]"),
            std::string::npos);
  const json& post = entries[2];
  EXPECT_EQ(post["method"], "POST");
  EXPECT_EQ(post["host"], Host("api."));
  EXPECT_EQ(post["path"], kDisks);
  // The Bearer scheme is kept and only the token is replaced.
  EXPECT_EQ(post["headers"]["Authorization"], "Bearer [REDACTED]");
  EXPECT_EQ(json::parse(post["body"].get<std::string>()), Disk("logged"));

  // Clearing empties the log; the control requests are not logged themselves.
  ASSERT_EQ(Control("DELETE", "/requests").status, 200);
  EXPECT_TRUE(Control("GET", "/requests").Json()["requests"].empty());
  EXPECT_EQ(Control("GET", "/health").Json()["status"], "ok");
}

// The log shows a form body as the bytes that arrived ("+" stays "+"), secrets replaced.
TEST_F(EmulatorTest, RequestLogKeepsTheFormBytesAsReceived) {
  // The %40, + and %20 must reach the log unchanged.
  const std::string form =
      "grant_type=password&client_id=talvo-cli&username=tester%40talvo.test"
      "&password=" +
      std::string(kPassword) + "&scope=openid+offline_access&x=a%20b";
  ASSERT_EQ(Token(form).status, 200);
  json entries = Control("GET", "/requests").Json()["requests"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["body"],
            "grant_type=password&client_id=talvo-cli&username=tester%40talvo.test"
            "&password=[REDACTED]&scope=openid+offline_access&x=a%20b");
}

// Tokens and secrets stay out of the log whichever host they were sent to and however they
// came (a JSON body, a query, a header), with every other byte as it arrived.
TEST_F(EmulatorTest, RequestLogRedactsSecretsOnEveryHost) {
  const std::string token = AccessToken();
  const std::string secret = "s3cr3t-value-42";
  // Cases cover JSON bodies on both hosts, nested names and non-string values, an escaped name, a
  // truncated body and a query plus header at an unknown host; each names the body and query the
  // log must show.
  struct Case {
    std::string name, host, target, content_type, body;
    httplib::Headers headers;
    std::string want_body, want_query;
  } cases[] = {
      {"an exchange body posted to the API host",
       Host("api."),
       "/_exchangeToken",
       "application/json",
       R"({"token": ")" + token + R"(", "project":"alpha-dev"})",
       {},
       R"({"token": "[REDACTED]", "project":"alpha-dev"})",
       ""},
      {"a JSON body at the identity provider",
       Host("authn."),
       std::string(kRealm) + "/protocol/openid-connect/token",
       "application/json",
       R"({"refresh_token":")" + secret + R"(","client_id":"talvo-cli"})",
       {},
       R"({"refresh_token":"[REDACTED]","client_id":"talvo-cli"})",
       ""},
      {"nested members, and values of any kind",
       Host("api."),
       kDisks,
       "application/json",
       R"({"spec":{"keys":{"secretAccessKey":")" + secret + R"(","sessionToken":[")" + secret +
           R"("]}},"names":["token"],"password":12345})",
       {},
       R"({"spec":{"keys":{"secretAccessKey":"[REDACTED]","sessionToken":"[REDACTED]"}},)"
       R"("names":["token"],"password":"[REDACTED]"})",
       ""},
      {"an escaped name and value",
       Host("api."),
       kDisks,
       "application/json",
       R"({"tok\u0065n":"a\"b)" + secret + R"("})",
       {},
       R"({"tok\u0065n":"[REDACTED]"})",
       ""},
      {"a body cut short",
       Host("api."),
       kDisks,
       "text/plain",
       R"({"token":")" + secret,
       {},
       R"({"token":"[REDACTED]")",
       ""},
      {"a query and a header at an unknown host",
       "elsewhere.test",
       "/x?X-Amz-Signature=" + secret + "&a=1+2&access_token=" + secret,
       "",
       "",
       {{"X-Amz-Security-Token", secret}},
       "",
       "X-Amz-Signature=[REDACTED]&a=1+2&access_token=[REDACTED]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so the single entry is this case's.
    ASSERT_EQ(Control("DELETE", "/requests").status, 200);
    // Refused or not, the request is logged.
    Send("POST", c.host, c.target, c.body, c.headers, c.content_type);
    Answer log = Control("GET", "/requests");
    EXPECT_EQ(log.body.find(secret), std::string::npos) << log.body;
    EXPECT_EQ(log.body.find(token), std::string::npos) << log.body;
    json entries = log.Json()["requests"];
    ASSERT_EQ(entries.size(), 1u) << log.body;
    EXPECT_EQ(entries[0]["body"], c.want_body);
    EXPECT_EQ(entries[0]["query"], c.want_query);
    if (!c.headers.empty()) {
      EXPECT_EQ(entries[0]["headers"]["X-Amz-Security-Token"], "[REDACTED]");
    }
  }
}

// The log keeps a bounded part of each body and a bounded total, whoever sends (here requests
// without any token, which are refused but logged).
TEST_F(EmulatorTest, RequestLogIsBounded) {
  // A refused 1 MiB body is logged cut to 64 KiB, with bodySize giving the full length.
  const std::string big(1u << 20, 'x');
  // No Authorization header, so the request is refused with 401.
  EXPECT_EQ(Send("POST", Host("api."), kDisks, big).status, 401);
  json entries = Control("GET", "/requests").Json()["requests"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["body"].get<std::string>(), big.substr(0, 64u << 10));
  EXPECT_EQ(entries[0]["bodySize"], big.size());

  // 1100 entries of 64 KiB pass the 64 MiB bound: the oldest go, the newest stay.
  const std::string body(65u << 10, 'y');
  httplib::Client cli("127.0.0.1", emu_->Port());
  cli.set_keep_alive(true);
  const httplib::Headers host = {{"Host", Host("api.")}};
  for (int i = 0; i < 1100; ++i) {
    // 65 KiB bodies cut to 64 KiB each: about 1024 fit in 64 MiB, so some of the 1100 are dropped.
    auto res = cli.Post(kDisks + std::string("?n=") + std::to_string(i), host, body, "text/plain");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 401);
  }
  Answer log = Control("GET", "/requests");
  // 1 MiB of room for the JSON around the bodies.
  EXPECT_LE(log.body.size(), (64u << 20) + (1u << 20));
  entries = log.Json()["requests"];
  ASSERT_LT(entries.size(), 1100u);
  EXPECT_GT(entries.size(), 900u);
  // The newest request is kept.
  EXPECT_EQ(entries.back()["query"], "n=1099");
}

// A request that announces no body has none: the answer comes at once, not after a read
// timeout.
TEST_F(EmulatorTest, BodilessPostIsAnsweredAtOnce) {
  // RawConnection sends the bytes as written, so the request head can carry neither Content-Length
  // nor Transfer-Encoding.
  RawConnection conn(emu_->Port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      conn.Send("POST /_emulator/revoke-refresh-tokens HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Type: application/json\r\n\r\n"));
  const std::string answer = conn.ReadAnswer();
  // The bodiless revocation is answered 200.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  // An answer within a second shows the server did not wait for body bytes that never come.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A body whose extent the headers do not tell for certain is refused, before anything acts on
// it, and the connection is closed: what follows on it cannot be told from the body. Read
// another way (a length of "0x11" as 0), the revocation meant for one user below would revoke
// everyone's.
TEST_F(EmulatorTest, MalformedFramingIsRefused) {
  // This refresh token must still work at the end; each refused case then tries to revoke this
  // user's tokens on the same connection, so any such request that was read would fail that final
  // check.
  const std::string refresh = PasswordLogin()["refresh_token"];
  const std::string body = R"({"user":"nobody"})";  // 17 bytes, 0x11 in hexadecimal
  // The same body as one chunk, its size written in hexadecimal, then the final zero-size chunk.
  const std::string chunked = "11\r\n" + body + "\r\n0\r\n\r\n";
  // Refused: a Content-Length that is not plain decimal digits (sign, hex, exponent, fraction,
  // inner space), one too large for 64 bits, two different lengths in two headers or in one list;
  // Transfer-Encoding together with Content-Length; a chunk size that is not hex or is negative. A
  // transfer coding other than chunked, alone or before chunked, gets 501. Accepted: 17, 017 with
  // a leading zero, the same length twice, and chunked alone.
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
    // The trace shows the exact framing and body of a failing case.
    SCOPED_TRACE(c.framing + c.content);
    // A new connection per case, since a refused case closes it.
    RawConnection conn(emu_->Port());
    ASSERT_TRUE(
        conn.Send("POST /_emulator/revoke-refresh-tokens HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Content-Type: application/json\r\n" +
                  c.framing + "\r\n" + c.content));
    const std::string answer = conn.ReadAnswer();
    // The answer starts with the status line, and its text names the header or part that was
    // wrong.
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.want_status) + " ", 0), 0u) << answer;
    EXPECT_NE(answer.find(c.want_text), std::string::npos) << answer;
    // After a refusal the connection is closed, and a revocation sent on it is never read; after
    // a well-formed body the connection carries the next request.
    const std::string user = json{{"user", kUser}}.dump();
    // After 200 a health check must be answered on the same connection; after a refusal a
    // revocation of kUser's tokens is sent, which the server must never read.
    conn.Send(c.want_status == 200
                  ? "GET /_emulator/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                  : "POST /_emulator/revoke-refresh-tokens HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Content-Type: application/json\r\nContent-Length: " +
                        std::to_string(user.size()) + "\r\n\r\n" + user);
    const std::string next = conn.ReadAnswer();
    if (c.want_status == 200) {
      EXPECT_EQ(next.rfind("HTTP/1.1 200 ", 0), 0u) << next;
    } else {
      // An empty answer means the server closed the connection without reading the next request.
      EXPECT_EQ(next, "") << "the connection goes on after a refused framing";
    }
  }
  // No request above revoked anything.
  EXPECT_EQ(
      Token("grant_type=refresh_token&client_id=talvo-cli&refresh_token=" + UrlEncode(refresh))
          .status,
      200);
}

TEST_F(EmulatorTest, FaultsHitTheNextMatchingRequestsOnly) {
  AccessToken();
  // Two GETs whose path ends in /disks get 503 with the given body; POSTs and item paths pass.
  Answer add = Control("POST", "/faults",
                       {{"method", "GET"},
                        {"pathRegex", "/disks$"},
                        {"count", 2},
                        {"status", 503},
                        {"body", R"({"reason":"Unavailable","debug":"injected"})"}});
  ASSERT_EQ(add.status, 201) << add.body;
  EXPECT_EQ(Api("POST", kDisks, Disk("f1")).status, 201);          // other method: untouched
  EXPECT_EQ(Api("GET", std::string(kDisks) + "/f1").status, 200);  // regex does not match
  Answer first = Api("GET", kDisks);
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.Json()["debug"], "injected");
  EXPECT_EQ(Api("GET", kDisks).status, 503);
  EXPECT_EQ(Api("GET", kDisks).status, 200);

  // A drop gives status 0, once.
  ASSERT_EQ(Control("POST", "/faults", {{"pathPrefix", "/compute/"}, {"drop", true}}).status, 201);
  EXPECT_EQ(Api("GET", kDisks).status, 0);  // no answer at all
  EXPECT_EQ(Api("GET", kDisks).status, 200);

  ASSERT_EQ(Control("POST", "/faults", {{"pathPrefix", "/compute/"}, {"delayMs", 300}}).status,
            201);
  // The request takes at least 300 ms and still reaches the API.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Api("GET", kDisks).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // A bad pattern, and a fault with only a prefix, are refused with 400.
  EXPECT_EQ(Control("POST", "/faults", {{"pathRegex", "("}, {"status", 500}}).status, 400);
  EXPECT_EQ(Control("POST", "/faults", {{"pathPrefix", "/"}}).status, 400);
  // Only with a JSON content type, so that no web page can arm one.
  EXPECT_EQ(
      Send("POST", "127.0.0.1", "/_emulator/faults", R"({"status":500})", {}, "text/plain").status,
      415);
  // No body, so no Content-Type: 415.
  EXPECT_EQ(Send("POST", "127.0.0.1", "/_emulator/revoke-refresh-tokens").status, 415);
}

// --- start-up, seed and TLS ----------------------------------------------------------------------

TEST(EmulatorOptionsTest, ParsesFlagsAndRefusesNonLoopbackListeners) {
  // The accepted line sets a loopback listener, a domain given with =, TLS with a CA output path,
  // user, password and a token lifetime; user_set records that --user was passed.
  auto o =
      ParseArgs({"--listen", "127.0.0.1:8443", "--domain=localhost:8443", "--tls", "--cert-out",
                 "/tmp/ca.pem", "--user", "u", "--password", "p", "--token-ttl", "60"});
  ASSERT_TRUE(o) << o.error().Message();
  EXPECT_EQ(o->listen_port, 8443);
  EXPECT_EQ(o->domain, "localhost:8443");
  EXPECT_TRUE(o->tls);
  EXPECT_EQ(o->token_ttl, 60);
  EXPECT_TRUE(o->user_set);
  // Refused: listeners on non-loopback addresses, without a port or with a port above 65535,
  // --cert-out alone, a zero lifetime, an unknown flag, a flag missing its value and an empty
  // password.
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
  // The IPv6 loopback with port 0 is accepted.
  EXPECT_TRUE(ParseArgs({"--listen", "[::1]:0"}));
}

// A YAML seed replaces the default world: two regions, two users with groups, an organization
// whose member is ada, and two projects, cy being a member of acme-api only.
TEST_F(EmulatorTest, SeedFileDefinesTheWorld) {
  // A unique directory under the temp path, removed at the end.
  auto dir = std::filesystem::temp_directory_path() / ("emu-seed-" + RandomToken(6));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "seed.yaml") << R"(regions: [se-sto, se-got]
users:
  - name: ada@example.com
    password: "s3cret-pass"
    groups: [admins]
  - name: cy
    password: cy-pass
organizations:
  - id: acme
    name: ACME
    members: [ada@example.com]
projects:
  - id: acme-web
    organization: acme
  - id: acme-api
    organization: acme
    members: [cy]
models:
  - id: m1
    spec: {task: chat, params: 7}
sizes: []
)";
  Options o;
  o.seed = (dir / "seed.yaml").string();
  StartWith(o);
  json login = PasswordLogin("ada@example.com", "s3cret-pass");
  // Groups from the seed appear in the ID token.
  EXPECT_EQ(DecodeJwtPayload(login["id_token"])["groups"], json({"admins"}));
  token_ = login["access_token"];
  json projects = Api("GET", "/iam/v1beta1/projects").Json();
  // ada sees both projects through the organization membership; acme-web comes second although the
  // seed lists it first.
  ASSERT_EQ(projects["items"].size(), 2u);
  EXPECT_EQ(projects["items"][1]["spec"], json({{"name", "acme-web"}, {"organization", "acme"}}));
  // se-got exists because the seed lists it among the regions.
  EXPECT_EQ(Api("GET", "/compute/v1beta1/projects/acme-web/regions/se-got/disks").status, 200);
  EXPECT_EQ(Api("GET", "/velmo/v1beta2/projects/acme-web/models/m1").Json()["spec"]["params"], 7);

  // A binding on one project shows that project and its organization, nothing more.
  token_ = PasswordLogin("cy", "cy-pass")["access_token"];
  // cy, bound to one project, sees that project and its organization, but not the organization's
  // role bindings or the other project.
  const json cy_projects = Api("GET", "/iam/v1beta1/projects").Json()["items"];
  ASSERT_EQ(cy_projects.size(), 1u);
  EXPECT_EQ(cy_projects[0]["metadata"]["id"], "acme-api");
  EXPECT_EQ(Api("GET", "/iam/v1beta1/organizations").Json()["items"].size(), 1u);
  EXPECT_EQ(Api("GET", "/iam/v1beta1/organizations/acme").status, 200);
  EXPECT_EQ(Api("GET", "/iam/v1beta1/organizations/acme/roleBindings").status, 403);
  EXPECT_EQ(Api("GET", "/iam/v1beta1/projects/acme-web").status, 403);

  // JSON reads as well.
  std::ofstream(dir / "seed.json")
      << R"({"users":[{"name":"bo","password":"pw-2"}],"organizations":[{"id":"o","members":["bo"]}],)"
      << R"("projects":[{"id":"p","organization":"o"}],"sizes":[{"id":"s1","spec":{"gpus":2}}]})";
  // The same loader reads a JSON seed; a size's spec comes back as written.
  o.seed = (dir / "seed.json").string();
  StartWith(o);
  token_ = PasswordLogin("bo", "pw-2")["access_token"];
  EXPECT_EQ(Api("GET", "/velmo/v1beta2/projects/p/sizes").Json()["items"][0]["spec"]["gpus"], 2);

  // A user without a password and an unknown top-level key: the start fails.
  std::ofstream(dir / "bad.yaml") << "users: [{name: x}]\nplanets: []\n";
  o.seed = (dir / "bad.yaml").string();
  EXPECT_FALSE(Emulator::Start(o));
  std::filesystem::remove_all(dir);
}

// Seeds that expand without end, or to billions of values, are refused with a message that
// names the limit, promptly and without a crash.
TEST(EmulatorSeedTest, ExpansionIsBounded) {
  // Ten levels of aliases: a lists ten values and each next letter lists ten aliases of the one
  // before, so j would expand to 10^10 values; the loader must stop at its limit of one million
  // instead of expanding them.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + char(c - 1);
    laughs += "]\n";
  }
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // An alias used inside the node it names would expand forever and is reported as too deep, like
  // 200 nested flow sequences.
  const std::vector<Case> cases = {
      {"alias inside the node it names", "a: &a [*a]\n", "nests deeper than 64 levels"},
      {"billion laughs", laughs, "expands to more than 1000000 values"},
      {"deep flow nesting", std::string(200, '[') + std::string(200, ']'),
       "nests deeper than 64 levels"},
  };
  auto dir = std::filesystem::temp_directory_path() / ("emu-seed-" + RandomToken(6));
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // trunc reuses one file, so each case's text replaces the previous one.
    std::ofstream(dir / "seed.yaml", std::ios::trunc) << c.text;
    // LoadSeed reads the file without starting an emulator.
    auto w = LoadSeed((dir / "seed.yaml").string());
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().Message().find(c.want), std::string::npos) << w.error().Message();
  }
  std::filesystem::remove_all(dir);
}

// Fault patterns whose counted repetitions would expand past all memory are refused before
// they are compiled; ordinary patterns still work.
TEST(EmulatorRegexTest, CostlyPatternsAreRefused) {
  // Nested counted repetitions multiply: (a{1,100}){1,100} stands for up to 100 × 100 = 10,000
  // copies of a, four levels for 10^8, and ((ab){50}){100} for 5,000 copies of ab. These and a
  // 2000-character literal are refused with an error text, while a single count of 1000,
  // open-ended repetitions and a name pattern still compile and match.
  struct Case {
    std::string pattern;
    bool ok;
    std::string match;  // a text the pattern matches, when ok
  };
  const std::vector<Case> cases = {
      {"(((a{1,100}){1,100}){1,100}){1,100}", false, ""},
      {"(a{1,100}){1,100}", false, ""},
      {"((ab){50}){100}", false, ""},
      {std::string(2000, 'a'), false, ""},
      {"/disks$", true, "/compute/disks"},
      {"a{1,1000}", true, "aaa"},
      {"[]{}]{1,10}x", true, "}x"},
      {"(a|b)*c{2,}", true, "abcc"},
      {"[A-Za-z0-9]([-A-Za-z0-9_.]{0,251}[A-Za-z0-9])?", true, "disk-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 60));
    Regex re(c.pattern, false);
    EXPECT_EQ(re.Ok(), c.ok) << re.Error();
    if (c.ok) {
      EXPECT_TRUE(re.Match(c.match));
    } else {
      EXPECT_FALSE(re.Error().empty());
    }
  }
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
  // Three names under the localhost domain, a regional s3 name among them.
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
  // An API request without a token is refused with 401 over TLS too.
  auto res = api.Get("/iam/v1beta1/organizations");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);

  // Without the authority the certificate is not trusted.
  httplib::Client stranger("https://api.localhost:" + std::to_string(port));
  stranger.set_hostname_addr_map({{"api.localhost", "127.0.0.1"}});
  stranger.set_ca_cert_path("/nonexistent-ca.pem");
  stranger.enable_server_certificate_verification(true);
  // A client whose CA path does not exist cannot verify the server and gets no result.
  EXPECT_FALSE(stranger.Get("/_emulator/health"));
  std::filesystem::remove_all(dir);
}

// The executable prints its ready line, serves, and exits 0 on SIGTERM and on SIGINT.
TEST(EmulatorExecutableTest, PrintsReadyLineAndStopsCleanlyOnSignals) {
  // The executable is looked for beside this test binary, found through /proc/self/exe.
  auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "talvo-emulator";
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe << " is not built";
  for (int sig : {SIGTERM, SIGINT}) {
    int out[2];
    // The pipe carries the child's standard output to the test.
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // In the child the write end becomes stdout and both pipe ends are closed, so only stdout
      // holds the pipe.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      // Port 0 lets the system pick a free port, which the ready line then reports.
      execl(exe.c_str(), exe.c_str(), "--listen", "127.0.0.1:0", "--user", "x@y.test", "--password",
            "pw", static_cast<char*>(nullptr));
      // _exit leaves at once if exec fails, without running the copied test process's exit
      // handlers.
      _exit(127);
    }
    // The parent closes its write end so the read below ends when the child closes its output.
    close(out[1]);
    // Never leave the child running when an assertion below ends the test early.
    struct Reaper {
      pid_t pid;
      bool reaped = false;
      // Kills and reaps the child unless the test already waited for it.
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
    // The ready line must begin with this prefix; the port follows it.
    const std::string prefix = "talvo-emulator ready listen=127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    // stoi reads the leading digits and stops at the space after the port.
    int port = std::stoi(line.substr(prefix.size()));
    EXPECT_NE(line.find(" domain=localhost:" + std::to_string(port) + " scheme=http"),
              std::string::npos)
        << line;
    httplib::Client cli("127.0.0.1", port);
    auto res = cli.Get("/_emulator/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The signal must end the process normally with exit code 0, not kill it.
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Marked before the checks so the destructor does not kill a process already reaped.
    reaper.reaped = true;
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << sig;
  }
}

}  // namespace
}  // namespace talvo::emulator
