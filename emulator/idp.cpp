/*
 * Emulates an OpenID Connect identity provider for one realm: Handle matches the path after the
 * realm segments and hands each endpoint to Authorize, Token, Revoke or UserInfo. Authorize checks
 * the client, the redirect URI and a PKCE S256 challenge, then stores a one-minute code under its
 * SHA-256 hash. Token redeems that code, a password or a refresh token, and each grant ends in
 * IssueTokens, which signs an access token and an ID token with the shared signer. Codes and
 * refresh tokens live in maps keyed by their hashes and guarded by mu_. Access tokens are never
 * stored, so Authenticate checks them by signature, type, issuer and a still-known user.
 */
#include "emulator/idp.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "emulator/util.h"

namespace talvo::emulator {

namespace {
// Seconds an authorization code may wait before CodeGrant redeems it.
constexpr int64_t kCodeLifetime = 60;
// 30 days, that is 2,592,000 seconds; the same number is reported to clients as
// refresh_expires_in.
constexpr int64_t kRefreshLifetime = 30 * 24 * 3600;

// An empty request yields "openid"; any other scope string is passed on unchanged, without
// checking that it holds openid.
std::string JoinScopes(const std::string& requested) {
  // Every token carries openid; offline_access is granted when asked for.
  return requested.empty() ? "openid" : requested;
}

// Plain-text answers for failures that must not redirect, such as an unknown client or redirect
// URI at the authorization endpoint.
HttpResponse PlainError(int status, const std::string& text) {
  HttpResponse res;
  res.status = status;
  res.content_type = "text/plain; charset=utf-8";
  res.body = text + "\n";
  return res;
}

// The value of a parameter given exactly once; duplicates are refused by the callers.
struct Params {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Linear scans that use the first pair with the key; Get gives "" both for a missing key and an
  // empty value, so only Has tells them apart.
  std::string Get(const std::string& key) const {
    for (const auto& [k, v] : pairs) {
      if (k == key) return v;
    }
    return {};
  }
  bool Has(const std::string& key) const {
    for (const auto& [k, v] : pairs) {
      if (k == key) return true;
    }
    return false;
  }
  // Compares every pair with each later one and gives the first key seen twice, or "" when all
  // keys differ.
  std::string Duplicate() const {
    for (size_t i = 0; i < pairs.size(); ++i) {
      for (size_t j = i + 1; j < pairs.size(); ++j) {
        if (pairs[i].first == pairs[j].first) return pairs[i].first;
      }
    }
    return {};
  }
};
// Reads the form body of a request to an OAuth endpoint (what names it in messages); the answer
// that refuses it when it is no form, does not parse or names a parameter twice.
std::optional<HttpResponse> ReadForm(const HttpRequest& req, const std::string& what, Params& p) {
  // The media type is lowercased and matched as a prefix, so "application/x-www-form-urlencoded;
  // charset=UTF-8" is accepted too.
  if (ToLower(req.Header("Content-Type")).rfind("application/x-www-form-urlencoded", 0) != 0) {
    return OAuthError(400, "invalid_request",
                      "the " + what + " request must be application/x-www-form-urlencoded");
  }
  if (!ParseForm(req.body, p.pairs)) return OAuthError(400, "invalid_request", "malformed form");
  if (std::string dup = p.Duplicate(); !dup.empty()) {
    return OAuthError(400, "invalid_request", "duplicate parameter: " + dup);
  }
  // No answer means the form was accepted and p.pairs holds its parameters.
  return std::nullopt;
}
}  // namespace

bool ValidRedirectUri(const std::string& uri) {
  static const Regex re(R"(http://(localhost|127\.0\.0\.1):[0-9]{1,5}(/[^?#]*)?)");
  if (!re.Match(uri)) return false;
  size_t colon = uri.find(':', 7);
  // std::stoi reads only the leading digits, so "8400/callback" gives 8400.
  int port = std::stoi(uri.substr(colon + 1));
  // The pattern allows up to five digits, so 0 and values such as 70000 are refused here.
  return port > 0 && port < 65536;
}

IdentityProvider::IdentityProvider(const TokenSigner& signer, std::vector<User> users,
                                   std::string approved_user, int64_t token_ttl)
    : signer_(signer),
      users_(std::move(users)),
      approved_user_(std::move(approved_user)),
      token_ttl_(token_ttl) {}

const User* IdentityProvider::FindUser(const std::string& name) const {
  for (const auto& u : users_) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

HttpResponse IdentityProvider::Handle(const HttpRequest& req, const std::string& issuer) {
  // segments: realms, talvo-customer, ...
  std::vector<std::string> rest(req.segments.begin() + 2, req.segments.end());
  // True only when length and every segment match exactly, so a path with an extra segment falls
  // through to the 404.
  auto is = [&](std::initializer_list<const char*> want) {
    if (rest.size() != want.size()) return false;
    size_t i = 0;
    for (const char* w : want) {
      if (rest[i++] != w) return false;
    }
    return true;
  };
  // Every endpoint URL in the discovery document is built from issuer, so clients follow whatever
  // issuer the caller passes in.
  const std::string oidc = issuer + "/protocol/openid-connect";
  if (is({".well-known", "openid-configuration"})) {
    if (req.method != "GET") return OAuthError(405, "invalid_request", "method not allowed");
    nlohmann::json doc = {
        {"issuer", issuer},
        {"authorization_endpoint", oidc + "/auth"},
        {"token_endpoint", oidc + "/token"},
        {"jwks_uri", oidc + "/certs"},
        {"userinfo_endpoint", oidc + "/userinfo"},
        {"device_authorization_endpoint", oidc + "/auth/device"},
        {"revocation_endpoint", oidc + "/revoke"},
        {"revocation_endpoint_auth_methods_supported", {"none"}},
        {"response_types_supported", {"code"}},
        {"response_modes_supported", {"query"}},
        {"grant_types_supported", {"authorization_code", "password", "refresh_token"}},
        {"subject_types_supported", {"public"}},
        {"id_token_signing_alg_values_supported", {"RS256"}},
        {"token_endpoint_auth_methods_supported", {"none"}},
        {"code_challenge_methods_supported", {"S256"}},
        {"scopes_supported", {"openid", "offline_access", "profile", "email"}},
        {"claims_supported",
         {"iss", "sub", "aud", "exp", "iat", "preferred_username", "email", "groups"}}};
    return JsonResponse(200, doc);
  }
  // The key set is answered for any method, with the default status 200.
  if (is({"protocol", "openid-connect", "certs"})) {
    HttpResponse res;
    res.content_type = "application/json";
    res.body = signer_.JwksJson();
    return res;
  }
  if (is({"protocol", "openid-connect", "auth"})) {
    if (req.method != "GET") return PlainError(405, "method not allowed");
    return Authorize(req);
  }
  if (is({"protocol", "openid-connect", "token"})) {
    if (req.method != "POST") return OAuthError(405, "invalid_request", "use POST");
    return Token(req, issuer);
  }
  if (is({"protocol", "openid-connect", "revoke"})) {
    if (req.method != "POST") return OAuthError(405, "invalid_request", "use POST");
    return Revoke(req);
  }
  // Although discovery lists this endpoint, the device grant is refused for every method.
  if (is({"protocol", "openid-connect", "auth", "device"})) {
    return OAuthError(400, "unauthorized_client",
                      "the client is not allowed to use the device authorization grant");
  }
  if (is({"protocol", "openid-connect", "userinfo"})) return UserInfo(req, issuer);
  return OAuthError(404, "not_found", "no such endpoint in this realm");
}

HttpResponse IdentityProvider::Authorize(const HttpRequest& req) {
  Params p;
  if (!ParseForm(req.query, p.pairs)) return PlainError(400, "Malformed query.");
  // Without a known client and a registered redirect URI nothing may be sent anywhere.
  if (p.Get("client_id") != kClientId) return PlainError(400, "Client not found.");
  const std::string redirect = p.Get("redirect_uri");
  if (!ValidRedirectUri(redirect)) return PlainError(400, "Invalid parameter: redirect_uri");

  const std::string state = p.Get("state");
  auto redirect_with = [&](const std::string& query) {
    HttpResponse res;
    res.status = 302;
    std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
    if (p.Has("state")) location += "state=" + UrlEncode(state) + "&";
    location += query;
    res.headers.emplace_back("Location", location);
    return res;
  };
  auto error = [&](const std::string& err, const std::string& desc) {
    return redirect_with("error=" + err + "&error_description=" + UrlEncode(desc));
  };
  // Duplicates are refused only here, after the redirect URI has been validated, so this error can
  // be redirected; the checks above used the first value of each name.
  if (std::string dup = p.Duplicate(); !dup.empty()) {
    return error("invalid_request", "duplicate parameter: " + dup);
  }
  if (p.Get("response_type") != "code") {
    return error("unsupported_response_type", "response_type must be code");
  }
  std::string scope = p.Get("scope");
  bool has_openid = false;
  // The scope is split on spaces and openid must be one whole word of it, so "openid2" alone does
  // not count.
  for (const auto& s : Split(scope, ' ')) has_openid = has_openid || s == "openid";
  if (!has_openid) return error("invalid_scope", "the openid scope is required");
  const std::string challenge = p.Get("code_challenge");
  if (challenge.empty()) return error("invalid_request", "Missing parameter: code_challenge");
  if (p.Get("code_challenge_method") != "S256") {
    return error("invalid_request", "Invalid parameter: code_challenge_method must be S256");
  }
  std::string decoded;
  // An S256 challenge is the unpadded base64url form of a 32-byte SHA-256 digest, which is 43
  // characters long; it must also decode.
  if (challenge.size() != 43 || !DecodeBase64Url(challenge, decoded)) {
    return error("invalid_request", "Invalid parameter: code_challenge");
  }

  // Only the code's hash becomes the map key, so the plain code travels only in the redirect.
  std::string code = RandomToken();
  {
    std::lock_guard lock(mu_);
    int64_t now = NowUnix();
    // Expired codes are purged whenever a new one is issued; CodeGrant still checks expiry for
    // those that remain.
    std::erase_if(codes_, [&](const auto& kv) { return kv.second.expires < now; });
    // The code is issued for approved_user_ with no login step; the record keeps the redirect URI,
    // challenge, nonce and granted scope that CodeGrant checks against.
    codes_[Sha256(code)] = {approved_user_, redirect,          challenge,
                            p.Get("nonce"), JoinScopes(scope), now + kCodeLifetime};
  }
  return redirect_with("code=" + UrlEncode(code));
}

namespace {

// A public client names itself in the form; a Basic header with an empty secret is accepted too,
// as some OAuth libraries send one. The answer that refuses the client, if any.
std::optional<HttpResponse> CheckPublicClient(const HttpRequest& req, const Params& p) {
  const auto refused = [] {
    return OAuthError(401, "invalid_client", "Invalid client or Invalid client credentials");
  };
  std::string client_id = p.Get("client_id");
  std::string auth = req.Header("Authorization");
  // The header is decoded and split at its first colon into a URL-decoded user and a secret, e.g.
  // "abc:" gives user "abc" and an empty secret; with no colon the user stays empty.
  if (auth.rfind("Basic ", 0) == 0) {
    std::string raw;
    std::string user, secret;
    if (DecodeBase64(auth.substr(6), raw)) {
      size_t colon = raw.find(':');
      std::string dec;
      if (colon != std::string::npos && UrlDecode(raw.substr(0, colon), dec, true)) user = dec;
      if (colon != std::string::npos) secret = raw.substr(colon + 1);
    }
    // Refused when no user could be read, when any secret is given, or when the form names a
    // different client; otherwise the header's user stands as client_id.
    if (user.empty() || !secret.empty() || (!client_id.empty() && client_id != user)) {
      return refused();
    }
    client_id = user;
  }
  if (client_id != kClientId) return refused();
  // Only a non-empty client_secret in the form is refused; an empty one is ignored.
  if (!p.Get("client_secret").empty()) {
    return OAuthError(401, "invalid_client", "the public client has no secret");
  }
  return std::nullopt;
}

}  // namespace

HttpResponse IdentityProvider::Token(const HttpRequest& req, const std::string& issuer) {
  Params p;
  // Form and client are checked before grant_type, so a bad client gets 401 whatever the grant.
  if (auto refused = ReadForm(req, "token", p)) return *refused;
  if (auto refused = CheckPublicClient(req, p)) return *refused;
  const std::string grant = p.Get("grant_type");
  if (grant.empty()) {
    return OAuthError(400, "invalid_request", "Missing form parameter: grant_type");
  }
  if (grant == "authorization_code") {
    return CodeGrant(p.Get("code"), p.Get("redirect_uri"), p.Get("code_verifier"), issuer);
  }
  if (grant == "password") {
    // The password must be present but may be empty here; PasswordGrant then refuses users whose
    // stored password is empty.
    if (p.Get("username").empty() || !p.Has("password")) {
      return OAuthError(400, "invalid_request", "Missing parameter: username or password");
    }
    return PasswordGrant(p.Get("username"), p.Get("password"), p.Get("scope"), issuer);
  }
  if (grant == "refresh_token") return RefreshGrant(p.Get("refresh_token"), issuer);
  return OAuthError(400, "unsupported_grant_type", "Unsupported grant_type");
}

std::string IdentityProvider::NewRefreshToken(const User& user, const std::string& scope,
                                              int64_t now) {
  // As with codes, only the hash is kept; the last value, now, is the login time that later
  // refreshes put into ID tokens as auth_time.
  std::string refresh = RandomToken();
  std::lock_guard lock(mu_);
  refreshes_[Sha256(refresh)] = {user.name, scope, now + kRefreshLifetime, now};
  return refresh;
}

HttpResponse IdentityProvider::CodeGrant(const std::string& code, const std::string& redirect_uri,
                                         const std::string& verifier, const std::string& issuer) {
  if (code.empty()) return OAuthError(400, "invalid_request", "Missing parameter: code");
  int64_t now = NowUnix();
  Code entry;
  {
    std::lock_guard lock(mu_);
    auto it = codes_.find(Sha256(code));
    if (it == codes_.end()) return OAuthError(400, "invalid_grant", "Code not valid");
    entry = it->second;
    codes_.erase(it);  // single use, whatever the outcome
  }
  // Expiry is checked after removal, so an expired code is gone once this call returns.
  if (entry.expires < now) return OAuthError(400, "invalid_grant", "Code not valid");
  // Must equal the authorize request's redirect URI exactly; an omitted one reads as "" and fails.
  if (redirect_uri != entry.redirect_uri) {
    return OAuthError(400, "invalid_grant", "Incorrect redirect_uri");
  }
  static const Regex verifier_re(R"([-A-Za-z0-9._~]{43,128})");
  if (verifier.empty()) {
    return OAuthError(400, "invalid_grant", "PKCE code verifier not specified");
  }
  // The verifier must be 43 to 128 unreserved characters, and its SHA-256 digest in base64url must
  // equal the stored challenge, compared with SameSecret.
  if (!verifier_re.Match(verifier) || !SameSecret(Base64Url(Sha256(verifier)), entry.challenge)) {
    return OAuthError(400, "invalid_grant", "PKCE verification failed: Invalid code verifier");
  }
  // The user is looked up again at redemption, so one removed since authorization gets no tokens.
  const User* user = FindUser(entry.user);
  if (!user) return OAuthError(400, "invalid_grant", "User not found");
  std::string refresh = NewRefreshToken(*user, entry.scope, now);
  return IssueTokens(*user, entry.scope, entry.nonce, now, refresh, issuer);
}

HttpResponse IdentityProvider::PasswordGrant(const std::string& username,
                                             const std::string& password, const std::string& scope,
                                             const std::string& issuer) {
  const User* user = FindUser(username);
  // Compare even for unknown users so that timing does not tell which users exist.
  bool ok = SameSecret(password, user ? user->password : std::string("\x01unset"));
  // Users with an empty stored password can never log in this way, whatever password is sent.
  if (!user || user->password.empty() || !ok) {
    return OAuthError(400, "invalid_grant", "Invalid user credentials");
  }
  int64_t now = NowUnix();
  // Unlike Authorize, this grant does not require openid in the scope.
  std::string granted = JoinScopes(scope);
  std::string refresh = NewRefreshToken(*user, granted, now);
  return IssueTokens(*user, granted, "", now, refresh, issuer);
}

HttpResponse IdentityProvider::RefreshGrant(const std::string& token, const std::string& issuer) {
  if (token.empty()) return OAuthError(400, "invalid_request", "Missing parameter: refresh_token");
  int64_t now = NowUnix();
  Refresh entry;
  {
    std::lock_guard lock(mu_);
    auto it = refreshes_.find(Sha256(token));
    // Expired entries are refused but stay in the map until Revoke or RevokeRefreshTokens removes
    // them.
    if (it == refreshes_.end() || it->second.expires < now) {
      return OAuthError(400, "invalid_grant", "Token is not active");
    }
    entry = it->second;
  }
  const User* user = FindUser(entry.user);
  if (!user) return OAuthError(400, "invalid_grant", "Token is not active");
  // The same refresh token stays valid: clients keep the one from their last login.
  return IssueTokens(*user, entry.scope, "", entry.auth_time, token, issuer);
}

HttpResponse IdentityProvider::Revoke(const HttpRequest& req) {
  Params p;
  if (auto refused = ReadForm(req, "revocation", p)) return *refused;
  // Only the form's client_id is checked; unlike Token, a Basic header is not read.
  if (p.Get("client_id") != kClientId) {
    return OAuthError(401, "invalid_client", "Invalid client or Invalid client credentials");
  }
  const std::string token = p.Get("token");
  if (token.empty()) return OAuthError(400, "invalid_request", "Missing parameter: token");
  // Access tokens are signed, not stored: they stay valid until they expire.
  if (signer_.Verify(token)) {
    return OAuthError(400, "unsupported_token_type", "access tokens cannot be revoked");
  }
  {
    std::lock_guard lock(mu_);
    refreshes_.erase(Sha256(token));
  }
  // A token the provider does not know is answered the same way (RFC 7009, 2.2).
  HttpResponse res;
  res.status = 200;
  res.content_type = "application/json";
  res.body = "{}";
  res.headers.emplace_back("Cache-Control", "no-store");
  return res;
}

HttpResponse IdentityProvider::IssueTokens(const User& user, const std::string& scope,
                                           const std::string& nonce, int64_t auth_time,
                                           const std::string& refresh_token,
                                           const std::string& issuer) {
  int64_t now = NowUnix();
  // Both tokens carry the same user claims but differ in aud and typ; Authenticate accepts only
  // typ Bearer, so an ID token cannot serve as an access token.
  nlohmann::json groups = user.groups;
  nlohmann::json access = {{"iss", issuer},           {"sub", user.Id()},
                           {"aud", "talvo-api"},      {"azp", kClientId},
                           {"typ", "Bearer"},         {"iat", now},
                           {"exp", now + token_ttl_}, {"jti", RandomUuid()},
                           {"scope", scope},          {"preferred_username", user.name},
                           {"groups", groups}};
  nlohmann::json id = {{"iss", issuer},
                       {"sub", user.Id()},
                       {"aud", kClientId},
                       {"azp", kClientId},
                       {"typ", "ID"},
                       {"iat", now},
                       {"exp", now + token_ttl_},
                       {"auth_time", auth_time},
                       {"preferred_username", user.name},
                       {"groups", groups}};
  // email and nonce are added only when non-empty.
  if (!user.email.empty()) id["email"] = user.email;
  if (!nonce.empty()) id["nonce"] = nonce;
  // expires_in is token_ttl_ seconds, the same span as exp minus iat in both tokens.
  nlohmann::json body = {{"access_token", signer_.Sign(access)},
                         {"token_type", "Bearer"},
                         {"expires_in", token_ttl_},
                         {"refresh_token", refresh_token},
                         {"refresh_expires_in", kRefreshLifetime},
                         {"id_token", signer_.Sign(id)},
                         {"scope", scope}};
  HttpResponse res = JsonResponse(200, body);
  res.headers.emplace_back("Cache-Control", "no-store");
  res.headers.emplace_back("Pragma", "no-cache");
  return res;
}

HttpResponse IdentityProvider::UserInfo(const HttpRequest& req, const std::string& issuer) {
  // Only this realm's issuer is accepted here.
  auto who = Authenticate(req.Header("Authorization"), {issuer});
  if (!who) {
    HttpResponse res = OAuthError(401, "invalid_token", who.error().Message());
    res.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    return res;
  }
  const User* user = FindUser(who->username);
  nlohmann::json body = {{"sub", who->user_id}, {"preferred_username", who->username}};
  // Email and groups come from the current user record, not from the token.
  if (user && !user->email.empty()) body["email"] = user->email;
  if (user) body["groups"] = user->groups;
  return JsonResponse(200, body);
}

Result<Principal> IdentityProvider::Authenticate(const std::string& authorization,
                                                 const std::vector<std::string>& issuers) const {
  if (authorization.empty()) return Fail("missing bearer token");
  // The scheme is matched case-insensitively over its first seven characters, so "Bearer " and
  // "BEARER " both work; leading spaces before the token are then dropped.
  if (ToLower(authorization.substr(0, 7)) != "bearer ") {
    return Fail("the Authorization header is not a bearer token");
  }
  std::string token = authorization.substr(7);
  while (!token.empty() && token.front() == ' ') token.erase(0, 1);
  auto claims = signer_.Verify(token);
  if (!claims) return Fail("invalid bearer token: " + claims.error().Message());
  if (claims->value("typ", "") != "Bearer")
    return Fail("invalid bearer token: not an access token");
  bool known_issuer = false;
  // The token's iss must equal one of issuers; with an empty list every token is refused.
  for (const auto& iss : issuers) known_issuer = known_issuer || claims->value("iss", "") == iss;
  if (!known_issuer) return Fail("invalid bearer token: issued by another issuer");
  const User* user = FindUser(claims->value("preferred_username", ""));
  // The token must name a user that still exists and whose Id equals sub, so tokens of removed
  // users fail even before exp.
  if (!user || user->Id() != claims->value("sub", "")) {
    return Fail("invalid bearer token: unknown user");
  }
  return Principal{user->Id(), user->name};
}

size_t IdentityProvider::RevokeRefreshTokens(const std::string& user) {
  std::lock_guard lock(mu_);
  // An empty name removes every refresh token; the number of removed entries is returned.
  return std::erase_if(refreshes_,
                       [&](const auto& kv) { return user.empty() || kv.second.user == user; });
}

}  // namespace talvo::emulator
