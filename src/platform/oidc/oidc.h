// An OpenID Connect and OAuth 2.0 client for a public client: provider discovery, ID-token
// verification, the authorization URL, the token grants (authorization code with PKCE,
// password, refresh token) and a token source that refreshes by itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/http.h"
#include "platform/oidc/jwt.h"

namespace talvo::oidc {

using SystemClock = std::chrono::system_clock;

// The endpoints of a provider, from its discovery document.
struct ProviderMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string device_authorization_endpoint;
  std::string jwks_uri;
  std::string userinfo_endpoint;
  // Empty when the provider offers no token revocation.
  std::string revocation_endpoint;
};

// The verified content of an ID token.
struct IDToken {
  std::string issuer;
  std::vector<std::string> audience;
  std::string subject;
  SystemClock::time_point expiry;
  std::string claims_json;  // the whole claim set as JSON text
};

struct VerifyOptions {
  std::string client_id;  // must be one of the token's audiences
  std::chrono::seconds clock_skew{30};
  // The current time; tests may fix it.
  std::function<SystemClock::time_point()> now = [] { return SystemClock::now(); };
};

// A discovered provider. Keys are fetched on the first verification and fetched again once when
// a token names a key the cached set does not hold (key rotation).
class Provider {
 public:
  // Reads "<issuer>/.well-known/openid-configuration"; the document must name exactly issuer.
  static Result<std::shared_ptr<Provider>> Discover(const Context& ctx,
                                                    std::shared_ptr<http::Client> client,
                                                    const std::string& issuer);

  const ProviderMetadata& Metadata() const { return metadata_; }

  // Verifies a raw ID token: signature, issuer, audience and expiry.
  Result<IDToken> Verify(const Context& ctx, std::string_view raw, const VerifyOptions& options);

 private:
  Provider(ProviderMetadata metadata, std::shared_ptr<http::Client> client)
      : metadata_(std::move(metadata)), client_(std::move(client)) {}
  Result<KeySet> FetchKeys(const Context& ctx);

  ProviderMetadata metadata_;
  std::shared_ptr<http::Client> client_;
  std::mutex mu_;
  std::optional<KeySet> keys_;
};

// An OAuth 2.0 token.
struct Token {
  std::string access_token;
  std::string token_type;
  std::string refresh_token;
  // Zero: no expiry known.
  SystemClock::time_point expiry{};
  // The "id_token" member of the token response; unset when missing or not a string.
  std::optional<std::string> id_token;

  // True when the access token is set and does not expire within the next 10 seconds.
  bool Valid(SystemClock::time_point now = SystemClock::now()) const;
};

// The margin before expiry at which a token counts as expired.
inline constexpr std::chrono::seconds kExpiryDelta{10};

// An OAuth 2.0 client configuration for a public client (client_id in the form, no secret).
struct Config {
  std::string client_id;
  std::string auth_url;
  std::string token_url;
  std::string device_auth_url;
  // The revocation endpoint; empty when the provider has none.
  std::string revocation_url;
  std::string redirect_url;
  std::vector<std::string> scopes;
  // Sends the token requests; the process-wide default client when null.
  std::shared_ptr<http::Client> client;

  // The authorization endpoint URL with response_type, client_id, redirect_uri, scope, state
  // and the extra parameters.
  std::string AuthCodeURL(const std::string& state,
                          const std::vector<std::pair<std::string, std::string>>& extra) const;
  // Exchanges an authorization code (with the extra parameters, such as code_verifier).
  Result<Token> Exchange(const Context& ctx, const std::string& code,
                         const std::vector<std::pair<std::string, std::string>>& extra) const;
  // The resource owner password grant.
  Result<Token> PasswordCredentialsToken(const Context& ctx, const std::string& username,
                                         const std::string& password) const;
  // The refresh-token grant. A response without a new refresh token keeps the old one.
  Result<Token> Refresh(const Context& ctx, const std::string& refresh_token) const;
  // Revokes token at the revocation endpoint (RFC 7009), naming its kind in type_hint
  // ("refresh_token"). Success means the provider no longer accepts it, also when it did not
  // know it.
  Status Revoke(const Context& ctx, const std::string& token, const std::string& type_hint) const;
};

// Yields a valid token, refreshing it when needed. Safe to use from several threads.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual Result<Token> GetToken() = 0;
};

// A token source that reuses its token while valid and refreshes it with the refresh token
// (under ctx) otherwise.
std::shared_ptr<TokenSource> NewRefreshingTokenSource(const Context& ctx, Config config,
                                                      Token initial);

// A transport that adds "Authorization: Bearer <access token>" from source to every request.
std::shared_ptr<http::RoundTripper> NewBearerTransport(std::shared_ptr<TokenSource> source,
                                                       std::shared_ptr<http::RoundTripper> base);

// The "error_description"/"error" pair of an OAuth error answer as an error message, or a plain
// statement when the answer is not OAuth JSON. Never quotes the answer's other content. The
// error code travels with it as an OAuthError detail.
Error TokenEndpointError(const http::Response& resp);

// The "error" member of an OAuth error answer ("invalid_grant"); As<OAuthError> finds it.
struct OAuthError {
  std::string code;
};

// "oauth2: token expired and refresh token is not set": a refresh was needed without a refresh
// token to do it with.
const Error& ErrNoRefreshToken();

}  // namespace talvo::oidc
