/*
 * Signs a profile in against an OIDC issuer and keeps its tokens. Each public method first
 * discovers the provider and builds an OAuth configuration. It then gets a token by a browser
 * callback with PKCE, by the password grant, or by refreshing the cached token. parseAndSaveTokens
 * verifies the ID token and decodes its claims, and only then replaces the cached tokens. The
 * browser flow runs a local listener whose handler thread shares a CallbackOutcome and a
 * LockedConfig with the waiting flow; the first posted result ends the wait.
 */
#include "internal/auth/auth.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/auth/callback_server.h"
#include "platform/crypto/crypto.h"
#include "platform/json/read.h"
#include "platform/oidc/oidc.h"
#include "platform/url/url.h"

namespace talvo::auth {
namespace {

using nlohmann::json;

const std::vector<std::string>& Scopes() {
  // offline_access asks the issuer for a refresh token alongside the ID token.
  static const std::vector<std::string> scopes{"openid", "offline_access"};
  return scopes;
}

// Served to the browser after a successful code exchange.
constexpr std::string_view kSuccessPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>talvo Cloud</title>
<style>
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         background: #f0f1f3; font-family: system-ui, sans-serif; color: #1d1f23; }
  .box { background: #ffffff; border-radius: 12px; padding: 2.5rem 3rem; text-align: center;
         box-shadow: 0 2px 12px rgba(0, 0, 0, 0.08); }
  h1 { margin: 0 0 0.75rem; font-size: 1.6rem; }
  p { margin: 0; }
</style>
</head>
<body>
<div class="box">
<h1>Authenticated</h1>
<p>You have logged in. You can close this window.</p>
</div>
</body>
</html>
)";

// A missing or null claim leaves its field empty, while a claim of the wrong type fails the whole
// decode. The depth check runs before parsing to bound nesting.
Result<IDTokenClaims> DecodeClaims(const std::string& claims_json) {
  if (claims_json.empty()) return Fail("oidc: claims not set");
  if (auto deep = talvo::json::CheckDepth(claims_json); !deep) {
    return Fail("invalid claims: " + deep.error().Message());
  }
  json doc = json::parse(claims_json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("claims are not a JSON object");
  IDTokenClaims claims;
  auto text = [&](const char* name, std::string& into) -> Status {
    auto it = doc.find(name);
    if (it == doc.end() || it->is_null()) return Ok();
    if (!it->is_string()) return Fail(fmt::format("claim {:?} is not a string", name));
    into = it->get<std::string>();
    return Ok();
  };
  TRY(text("preferred_username", claims.Username));
  TRY(text("sub", claims.Subject));
  // groups must hold only strings; one non-string element fails the decode, and no partial list is
  // returned.
  if (auto it = doc.find("groups"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return Fail("claim \"groups\" is not a list of strings");
    for (const json& g : *it) {
      if (!g.is_string()) return Fail("claim \"groups\" is not a list of strings");
      claims.Groups.push_back(g.get<std::string>());
    }
  }
  return claims;
}

// The first result of the callback handlers: a token response or an error. Later results are
// dropped, so no handler ever waits for the login to take its result.
struct CallbackOutcome {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<oidc::Token>> result;
  // Set by the done hook in waitForCallback when the context ends; the wait stops on this or on a
  // result.
  bool cancelled = false;

  // The first call wins; later ones return without touching the stored result. Notifying after the
  // lock is released lets the woken waiter take the lock at once.
  void Post(Result<oidc::Token> r) {
    {
      std::lock_guard lock(mu);
      if (result) return;
      result = std::move(r);
    }
    cv.notify_all();
  }
};

// Plain-text answer for the browser when the callback is refused or the exchange fails.
CallbackAnswer Plain(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text)};
}

}  // namespace

struct OIDCClient::ProviderAndConfig {
  std::shared_ptr<oidc::Provider> provider;
  oidc::Config config;
};

// Without a client, the default client and default transport are used; bearer_base_ is the
// transport that HTTPClient wraps with bearer tokens.
OIDCClient::OIDCClient(std::string issuer_url, std::string refresh_token,
                       std::shared_ptr<http::Client> http)
    : bearer_base_(http ? http->transport : http::DefaultTransport()),
      http_(http ? std::move(http) : http::DefaultClient()),
      client_id_(kClientID),
      issuer_url_(std::move(issuer_url)),
      refresh_token_(std::move(refresh_token)) {}

// Fails when the config has no current profile; otherwise takes that profile's issuer and stored
// refresh token.
Result<OIDCClient> OIDCClientFromConfig(const config::Config& cfg,
                                        std::shared_ptr<http::Client> http) {
  auto profile = cfg.CurrentProfile();
  if (!profile) return Fail(Wrap("getting current profile", profile.error()));
  return OIDCClient((*profile)->IssuerURL, (*profile)->User.RefreshToken, std::move(http));
}

// A client with no refresh token, for the login flows that obtain one.
OIDCClient NewEmptyOIDCClient(const std::string& issuer_url, std::shared_ptr<http::Client> http) {
  return OIDCClient(issuer_url, "", std::move(http));
}

// 32 random bytes, base64-encoded, so each flow sends a fresh state.
Result<std::string> generateRandomState() {
  auto bytes = crypto::RandomBytes(32);
  if (!bytes) return Fail(Wrap("generating the login state", bytes.error()));
  return crypto::Base64Encode(*bytes);
}

// Every public method begins here, so each call runs provider discovery against the issuer. An
// empty redirect_url suits the flows that never send the browser back.
Result<OIDCClient::ProviderAndConfig> OIDCClient::configAndProvider(
    const Context& ctx, const std::string& redirect_url) {
  auto provider = oidc::Provider::Discover(ctx, http_, issuer_url_);
  if (!provider) return Fail(Wrap("failed to create OIDC provider", provider.error()));
  ProviderAndConfig out;
  out.provider = *provider;
  const oidc::ProviderMetadata& m = out.provider->Metadata();
  out.config.client_id = client_id_;
  out.config.auth_url = m.authorization_endpoint;
  out.config.token_url = m.token_endpoint;
  out.config.device_auth_url = m.device_authorization_endpoint;
  out.config.revocation_url = m.revocation_endpoint;
  out.config.redirect_url = redirect_url;
  out.config.scopes = Scopes();
  out.config.client = http_;
  return out;
}

// Rebuilds a token from the cached fields; the ID token stays unset when none is cached.
oidc::Token OIDCClient::cachedToken() const {
  oidc::Token token;
  token.access_token = access_token_;
  token.refresh_token = refresh_token_;
  token.expiry = token_expiry_;
  if (!id_token_.empty()) token.id_token = id_token_;
  return token;
}

// The cache is written only after verification and claim decoding both succeed, so a rejected
// response leaves the earlier tokens in place.
Result<ClaimsAndToken> OIDCClient::parseAndSaveTokens(const Context& ctx, const oidc::Token& token,
                                                      oidc::Provider& provider) {
  if (!token.id_token) return Fail("no id_token found in oauth token response");
  oidc::VerifyOptions options;
  options.client_id = client_id_;
  auto verified = provider.Verify(ctx, *token.id_token, options);
  if (!verified) return Fail(Wrap("ID token verification failed", verified.error()));
  auto claims = DecodeClaims(verified->claims_json);
  if (!claims) return Fail(Wrap("failed to parse ID token claims", claims.error()));
  access_token_ = token.access_token;
  refresh_token_ = token.refresh_token;
  token_expiry_ = token.expiry;
  id_token_ = *token.id_token;
  return ClaimsAndToken{std::move(*claims), token.access_token};
}

namespace {
// An OAuth configuration shared between the flow and the callback handler's thread.
struct LockedConfig {
  std::mutex mu;
  // Copied under mu by the handler, because startListener may rewrite redirect_url while a handler
  // thread already runs.
  oidc::Config config;
};

// What binds the browser's callback to this flow: the state sent with the authorization
// request, and the verifier whose digest went with it (PKCE).
struct FlowSecrets {
  std::string state;
  std::string verifier;
};

// The verifier is 32 random bytes in base64url form; the state comes from generateRandomState.
Result<FlowSecrets> newFlowSecrets() {
  auto verifier_bytes = crypto::RandomBytes(32);
  if (!verifier_bytes) return Fail(Wrap("generating the PKCE verifier", verifier_bytes.error()));
  FlowSecrets secrets;
  secrets.verifier = crypto::Base64URLEncode(*verifier_bytes);
  ASSIGN_OR_RETURN(secrets.state, generateRandomState());
  return secrets;
}

// Answers the browser's visit of the redirect address: checks the state, exchanges the code
// for tokens with the verifier, and posts the outcome.
CallbackAnswer answerCallback(const Context& ctx, const std::string& target,
                              const FlowSecrets& secrets, LockedConfig& shared,
                              CallbackOutcome& outcome) {
  // A refused visit also posts a failure, and since the first result wins, it ends the login with
  // that error.
  auto refuse = [&outcome](const char* text) {
    outcome.Post(Fail(text));
    return Plain(400, text);
  };
  url::Values query;
  // An unparsable target leaves the query empty, which then fails as a missing state.
  if (auto u = url::Parse(target)) query = u->Query();
  const std::string got_state = query.Get("state");
  if (got_state.empty()) return refuse("missing 'state' query param in request");
  if (got_state != secrets.state) return refuse("invalid 'state' query param in request");
  const std::string code = query.Get("code");
  if (code.empty()) return refuse("did not receive an authorization code in the query params");
  // Copied under the lock, so the exchange uses the redirect address as startListener last set it.
  oidc::Config config;
  {
    std::lock_guard lock(shared.mu);
    config = shared.config;
  }
  // The verifier matches the challenge derived from it in the authorization URL, tying the code to
  // this flow.
  auto token = config.Exchange(ctx, code, {{"code_verifier", secrets.verifier}});
  if (!token) {
    outcome.Post(Fail(Wrap("failed to exchange token", token.error())));
    return Plain(500, "failed to exchange token");
  }
  outcome.Post(std::move(*token));
  return {200, "text/html; charset=utf-8", std::string(kSuccessPage)};
}

// Starts the callback listener on the port of redirect_url. Port 0 asks for any free one: the
// identity provider must then send the browser to the port the listener got, so the redirect
// address changes in config and in the handler's copy.
Result<std::unique_ptr<CallbackServer>> startListener(const std::string& redirect_url,
                                                      CallbackHandler handler, oidc::Config& config,
                                                      LockedConfig& handler_config) {
  ASSIGN_OR_RETURN(url::URL parsed, url::Parse(redirect_url));
  std::string port_text = parsed.Port();
  // With no explicit port, the scheme's default is used: 443 for https, otherwise 80.
  if (port_text.empty()) port_text = parsed.scheme == "https" ? "443" : "80";
  const int port = std::atoi(port_text.c_str());
  ASSIGN_OR_RETURN(auto server, CallbackServer::Start(port, std::move(handler)));
  if (port == 0) {
    std::string host = parsed.Hostname();
    // An IPv6 host must be bracketed again before the port is appended.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    parsed.host = fmt::format("{}:{}", host, server->Port());
    config.redirect_url = parsed.String();
    std::lock_guard lock(handler_config.mu);
    handler_config.config.redirect_url = config.redirect_url;
  }
  return server;
}

// The tokens the callback brought, or why there are none; gives up when ctx ends first.
Result<oidc::Token> waitForCallback(const Context& ctx, CallbackOutcome& outcome) {
  // The done hook only sets cancelled and wakes the waiter; it never touches the result.
  DoneRegistration wake = ctx.OnDone([&outcome] {
    {
      std::lock_guard lock(outcome.mu);
      outcome.cancelled = true;
    }
    outcome.cv.notify_all();
  });
  std::unique_lock lock(outcome.mu);
  outcome.cv.wait(lock, [&] { return outcome.cancelled || outcome.result.has_value(); });
  // A result that arrived before cancellation is still returned; only an empty outcome counts as
  // interrupted.
  if (!outcome.result) return Fail("context interrupted while waiting for callback");
  Result<oidc::Token> result = std::move(*outcome.result);
  if (!result) return Fail(Wrap("error during OAuth flow", result.error()));
  return result;
}
}  // namespace

Result<ClaimsAndToken> OIDCClient::LoginAuthorizationCodeFlow(const Context& ctx,
                                                              const std::string& redirect_url,
                                                              std::ostream& out) {
  ASSIGN_OR_RETURN(auto pc, configAndProvider(ctx, redirect_url));
  TRY(crypto::Load());  // for the PKCE challenge
  ASSIGN_OR_RETURN(const FlowSecrets secrets, newFlowSecrets());

  // outcome and handler_config are shared with the handler, so they stay alive while a handler
  // thread still holds them after this function returns.
  auto outcome = std::make_shared<CallbackOutcome>();
  // Handlers exchange codes under a context that ends with the flow.
  auto [handler_ctx, cancel_handlers] = WithCancel(ctx);
  struct CancelOnExit {
    CancelFunc& cancel;
    ~CancelOnExit() { cancel(); }
  } cancel_on_exit{cancel_handlers};
  // The handler's copy of the configuration, whose redirect address changes once the listener
  // has its port.
  auto handler_config = std::make_shared<LockedConfig>();
  handler_config->config = pc.config;
  CallbackHandler handler = [outcome, handler_config, secrets, hctx = handler_ctx](
                                const std::string&, const std::string& target) {
    return answerCallback(hctx, target, secrets, *handler_config, *outcome);
  };
  auto server = startListener(redirect_url, std::move(handler), pc.config, *handler_config);
  // A listener that fails to start posts its failure, so the wait below returns at once with it;
  // the link is still printed.
  if (!server) outcome->Post(Fail(Wrap("failed to start server", server.error())));

  const std::string auth_url = pc.config.AuthCodeURL(
      secrets.state, {{"code_challenge", crypto::Base64URLEncode(crypto::Sha256(secrets.verifier))},
                      {"code_challenge_method", "S256"}});
  out << "Please open this link in a browser to complete authentication: " << auth_url << "\n";
  // Flushed so the link shows before the blocking wait.
  out.flush();

  Result<oidc::Token> token = waitForCallback(ctx, *outcome);
  // The listener is closed before the tokens are verified: the login needs nothing more from it.
  cancel_handlers();
  if (server) server->reset();
  // Fails with the wrapped callback error or the interruption.
  TRY(token);
  return parseAndSaveTokens(ctx, *token, *pc.provider);
}

Result<ClaimsAndToken> OIDCClient::LoginPasswordGrantFlow(const Context& ctx,
                                                          const std::string& username,
                                                          const std::string& password) {
  ASSIGN_OR_RETURN(auto pc, configAndProvider(ctx, ""));
  // The password grant needs no redirect address, hence the empty one above.
  auto token = pc.config.PasswordCredentialsToken(ctx, username, password);
  if (!token) return Fail(Wrap("error during Password Credentials Grant", token.error()));
  return parseAndSaveTokens(ctx, *token, *pc.provider);
}

Result<ClaimsAndToken> OIDCClient::GetValidTokens(const Context& ctx) {
  ASSIGN_OR_RETURN(auto pc, configAndProvider(ctx, ""));
  // Seeds a refreshing source with the cached token; whatever it yields is verified and cached
  // again.
  auto source = oidc::NewRefreshingTokenSource(ctx, pc.config, cachedToken());
  auto token = source->GetToken();
  if (!token) return Fail(Wrap("failed to obtain valid tokens", token.error()));
  return parseAndSaveTokens(ctx, *token, *pc.provider);
}

Result<bool> OIDCClient::RevokeRefreshToken(const Context& ctx) {
  ASSIGN_OR_RETURN(auto pc, configAndProvider(ctx, ""));
  // false means the issuer advertises no revocation endpoint, so nothing was sent; true means the
  // revoke succeeded.
  if (pc.config.revocation_url.empty()) return false;
  if (auto st = pc.config.Revoke(ctx, refresh_token_, "refresh_token"); !st) {
    return Fail(Wrap("failed to revoke the refresh token", st.error()));
  }
  return true;
}

Result<std::shared_ptr<http::Client>> OIDCClient::HTTPClient(const Context& ctx) {
  ASSIGN_OR_RETURN(auto pc, configAndProvider(ctx, ""));
  auto source = oidc::NewRefreshingTokenSource(ctx, pc.config, cachedToken());
  // Each request through the returned client gets its bearer token from a refreshing source seeded
  // with the cached token, carried over bearer_base_.
  return std::make_shared<http::Client>(oidc::NewBearerTransport(std::move(source), bearer_base_));
}

}  // namespace talvo::auth
