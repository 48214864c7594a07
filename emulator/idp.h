// The identity provider of the realm /realms/talvo-customer: discovery, keys, the authorization
// endpoint (PKCE S256, approving the configured user at once), the token endpoint
// (authorization-code, password and refresh-token grants), revocation of refresh tokens and
// userinfo. It also checks the
// bearer tokens that the REST API receives.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "emulator/http_types.h"
#include "emulator/jwt.h"
#include "emulator/world.h"
#include "platform/error.h"

namespace talvo::emulator {

inline constexpr char kRealmPath[] = "/realms/talvo-customer";
inline constexpr char kClientId[] = "talvo-cli";

// Who an API request acts for, from its verified access token.
struct Principal {
  std::string user_id;
  std::string username;
};

class IdentityProvider {
 public:
  // users: every known user; approved_user: the one the authorization endpoint signs in;
  // token_ttl: lifetime of access and ID tokens in seconds.
  IdentityProvider(const TokenSigner& signer, std::vector<User> users, std::string approved_user,
                   int64_t token_ttl);

  // Answers a request below the realm path. issuer is the realm URL as reached by the client
  // ("http://authn.localhost:PORT/realms/talvo-customer"), used for every URL it publishes.
  HttpResponse Handle(const HttpRequest& req, const std::string& issuer);

  // Checks an Authorization header: a Bearer access token signed here, unexpired, issued by one
  // of the given issuers, for a user that exists. The error never holds the token.
  Result<Principal> Authenticate(const std::string& authorization,
                                 const std::vector<std::string>& issuers) const;

  // Revokes the refresh tokens of one user, or of everyone when user is empty; returns how many.
  size_t RevokeRefreshTokens(const std::string& user);

 private:
  struct Code {
    std::string user;
    std::string redirect_uri;
    std::string challenge;
    std::string nonce;
    std::string scope;
    int64_t expires;
  };
  struct Refresh {
    std::string user;
    std::string scope;
    int64_t expires;
    int64_t auth_time;
  };

  HttpResponse Authorize(const HttpRequest& req);
  HttpResponse Token(const HttpRequest& req, const std::string& issuer);
  // The grants of the token endpoint, once the client is known.
  HttpResponse CodeGrant(const std::string& code, const std::string& redirect_uri,
                         const std::string& verifier, const std::string& issuer);
  HttpResponse PasswordGrant(const std::string& username, const std::string& password,
                             const std::string& scope, const std::string& issuer);
  HttpResponse RefreshGrant(const std::string& token, const std::string& issuer);
  // A refresh token for the user, kept by its digest.
  std::string NewRefreshToken(const User& user, const std::string& scope, int64_t now);
  HttpResponse Revoke(const HttpRequest& req);
  HttpResponse UserInfo(const HttpRequest& req, const std::string& issuer);
  HttpResponse IssueTokens(const User& user, const std::string& scope, const std::string& nonce,
                           int64_t auth_time, const std::string& refresh_token,
                           const std::string& issuer);
  const User* FindUser(const std::string& name) const;

  const TokenSigner& signer_;
  std::vector<User> users_;
  std::string approved_user_;
  int64_t token_ttl_;

  std::mutex mu_;
  std::map<std::string, Code> codes_;         // by SHA-256 of the code
  std::map<std::string, Refresh> refreshes_;  // by SHA-256 of the refresh token
};

// True for redirect URIs the provider accepts for the client: http://localhost:PORT or
// http://127.0.0.1:PORT, optionally with a path, never with a query or fragment.
bool ValidRedirectUri(const std::string& uri);

}  // namespace talvo::emulator
