// The program's OpenID Connect client: browser and password login, verification of the ID
// token, refreshing with the stored refresh token, and an HTTP client that sends the access
// token. Tokens live in memory only; nothing here writes the configuration file.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/http.h"

namespace talvo::oidc {
class Provider;
struct Config;
struct Token;
}  // namespace talvo::oidc

namespace talvo::auth {

// The client identifier of the program at the identity provider (a public client).
inline constexpr std::string_view kClientID = "talvo-cli";

// The claims of a verified ID token that the program uses.
struct IDTokenClaims {
  std::string Username;             // "preferred_username"
  std::string Subject;              // "sub"
  std::vector<std::string> Groups;  // "groups"
};

// What a successful login or refresh yields: the verified claims and the access token.
struct ClaimsAndToken {
  IDTokenClaims claims;
  std::string access_token;
};

class OIDCClient {
 public:
  // A client for issuer_url holding refresh_token (may be empty). It talks to the identity
  // provider through http (the process-wide client when null); an injected client's transport
  // also carries the requests of HTTPClient.
  OIDCClient(std::string issuer_url, std::string refresh_token,
             std::shared_ptr<http::Client> http = nullptr);

  // Browser login: prints a link to out, waits for the identity provider's redirect to the
  // loopback listener at redirect_url ("http://localhost:8000"), exchanges the code (PKCE) and
  // verifies the ID token. The listener is closed when this returns. Port 0 in redirect_url
  // takes any free port, and the redirect address sent to the provider names that port. When
  // another program holds the port, the error wraps ErrCallbackPortInUse().
  Result<ClaimsAndToken> LoginAuthorizationCodeFlow(const Context& ctx,
                                                    const std::string& redirect_url,
                                                    std::ostream& out);
  // Login with the password grant.
  Result<ClaimsAndToken> LoginPasswordGrantFlow(const Context& ctx, const std::string& username,
                                                const std::string& password);
  // The cached tokens when still valid for more than 10 seconds, otherwise refreshed ones; the
  // ID token is verified either way.
  Result<ClaimsAndToken> GetValidTokens(const Context& ctx);
  // An HTTP client that sends "Authorization: Bearer <access token>", refreshing the token
  // lazily (under ctx) when it is missing or about to expire. It has no timeout of its own.
  Result<std::shared_ptr<http::Client>> HTTPClient(const Context& ctx);
  // The current refresh token.
  const std::string& RefreshToken() const { return refresh_token_; }
  // Revokes the refresh token at the identity provider; false (and nothing sent) when its
  // discovery names no revocation endpoint.
  Result<bool> RevokeRefreshToken(const Context& ctx);

 private:
  struct ProviderAndConfig;
  Result<ProviderAndConfig> configAndProvider(const Context& ctx, const std::string& redirect_url);
  Result<ClaimsAndToken> parseAndSaveTokens(const Context& ctx, const oidc::Token& token,
                                            oidc::Provider& provider);
  oidc::Token cachedToken() const;

  // The transport under HTTPClient's bearer tokens: the injected client's, or the process-wide
  // one (not the default client's, which tracing may wrap).
  std::shared_ptr<http::RoundTripper> bearer_base_;
  std::shared_ptr<http::Client> http_;
  std::string client_id_;
  std::string issuer_url_;
  std::string refresh_token_;
  std::string access_token_;
  std::string id_token_;
  std::chrono::system_clock::time_point token_expiry_{};  // zero: no expiry set
};

// The client of the configuration's current profile (its issuer and stored refresh token).
Result<OIDCClient> OIDCClientFromConfig(const config::Config& cfg,
                                        std::shared_ptr<http::Client> http = nullptr);
// A client for issuer_url with no tokens (used by login).
OIDCClient NewEmptyOIDCClient(const std::string& issuer_url,
                              std::shared_ptr<http::Client> http = nullptr);

// Wrapped by the browser login's error when another program listens on the callback port.
const Error& ErrCallbackPortInUse();

// 44 characters of standard base64 over 32 bytes of the system's secure random source.
Result<std::string> generateRandomState();

}  // namespace talvo::auth
