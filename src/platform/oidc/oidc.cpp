/*
 * Implements the OpenID Connect provider side and the OAuth 2.0 grants on top of the HTTP client.
 * Provider::Discover fetches and checks the discovery document; Provider::Verify checks a token's
 * signature with keys it caches under its mutex, then parses and checks the claims. The Config
 * grants each build a form and send it through TokenRequest, which parses the JSON answer into a
 * Token and maps failures through TokenEndpointError. RefreshingTokenSource keeps one Token and
 * calls Config::Refresh when it stops being Valid, and BearerTransport asks a TokenSource for each
 * request it forwards.
 */
#include "platform/oidc/oidc.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/json/read.h"
#include "platform/text/quote.h"
#include "platform/url/url.h"

namespace talvo::oidc {
namespace {

using nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

// Formats as UTC to the second, e.g. 1970-01-01T00:00:00Z for the epoch; gmtime_r fills the local
// tm rather than a shared buffer.
std::string FormatTime(SystemClock::time_point t) {
  std::time_t secs = SystemClock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The provider's text as an error message may quote it: control characters escaped, cut short.
std::string Shorten(std::string_view text, size_t max) { return text::Escaped(text, max); }

// The longest lifetime an access token is taken to have: far beyond any real one, and far
// within what the clock can add.
constexpr long long kMaxExpiresIn = 10LL * 365 * 24 * 3600;
// The latest time a token's exp or nbf may name, in seconds since 1970 (the year 2200): later
// values are taken as this one, as the clock cannot hold times much past 2262.
constexpr long long kMaxUnixSeconds = 7258118400LL;

// A number of seconds from a JSON number or numeric string, limited to [low, high]; anything
// else (or NaN) gives low.
long long ClampedSeconds(const json& v, long long low, long long high) {
  double d = 0;
  if (v.is_number_integer()) {
    // Integers skip the double path. An unsigned value is compared as unsigned before any cast,
    // since above LLONG_MAX the cast would turn negative; 2^64-1 thus gives high, and -5 gives low
    // through clamp.
    if (v.is_number_unsigned()) {
      const auto u = v.get<unsigned long long>();
      return u > static_cast<unsigned long long>(high) ? high
                                                       : std::max(low, static_cast<long long>(u));
    }
    return std::clamp(v.get<long long>(), low, high);
  }
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string text = v.get<std::string>();
    char* end = nullptr;
    // A numeric string is read with strtod, so "1.5e3" gives 1500 and trailing text after the
    // number is ignored; text that starts with no number gives low.
    d = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return low;
  } else {
    return low;
  }
  if (!(d >= static_cast<double>(low))) return low;  // also NaN
  if (d >= static_cast<double>(high)) return high;
  // Fractions truncate toward zero: 59.9 gives 59.
  return static_cast<long long>(d);
}

// The most bytes of a provider's answer (a discovery document, a token answer, a key set): real
// ones are a few KiB, an ID token with many claims some tens of KiB.
constexpr size_t kMaxAnswer = 1 << 20;

std::shared_ptr<http::Client> OrDefault(const std::shared_ptr<http::Client>& client) {
  return client ? client : http::DefaultClient();
}

// Shared by every grant: adds client_id to the form, posts it form-encoded with the answer capped
// at kMaxAnswer bytes, and turns a status outside 2xx into the provider's error via
// TokenEndpointError.
Result<Token> TokenRequest(const Config& config, const Context& ctx, url::Values form) {
  form.Set("client_id", config.client_id);
  http::Request req;
  req.method = "POST";
  req.url = config.token_url;
  req.ctx = ctx;
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.headers.Set("Accept", "application/json");
  req.body = form.Encode();
  req.max_body_size = kMaxAnswer;
  ASSIGN_OR_RETURN(auto resp, OrDefault(config.client)->Do(std::move(req)));
  if (resp.status < 200 || resp.status > 299) return Fail(TokenEndpointError(resp));
  if (auto deep = talvo::json::CheckDepth(resp.body); !deep) {
    return Fail("oauth2: cannot parse the token endpoint's answer: " + deep.error().Message());
  }
  json doc = json::parse(resp.body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Fail(
        fmt::format("oauth2: cannot parse the token endpoint's answer (status {}, content "
                    "type {:?})",
                    resp.status, resp.headers.Get("Content-Type").value_or("")));
  }
  // A 2xx body that still carries an "error" member is treated as an error answer too.
  if (doc.contains("error")) return Fail(TokenEndpointError(resp));
  Token token;
  token.access_token = talvo::json::StringMember(doc, "access_token");
  token.token_type = talvo::json::StringMember(doc, "token_type");
  token.refresh_token = talvo::json::StringMember(doc, "refresh_token");
  if (auto it = doc.find("id_token"); it != doc.end() && it->is_string()) {
    token.id_token = it->get<std::string>();
  }
  if (auto it = doc.find("expires_in"); it != doc.end()) {
    // Clamped, so that a huge value cannot overflow the clock (the token would then look
    // expired and be refreshed on every request).
    const long long secs = ClampedSeconds(*it, 0, kMaxExpiresIn);
    // Both 3600 and "3600" give now plus an hour; 0, a negative or a non-numeric value leaves
    // expiry zero, which Valid reads as no known expiry.
    if (secs > 0) token.expiry = SystemClock::now() + std::chrono::seconds(secs);
  }
  // Checked last, so even a well-formed 2xx answer without access_token fails.
  if (token.access_token.empty()) return Fail("oauth2: server response missing access_token");
  return token;
}

class RefreshingTokenSource final : public TokenSource {
 public:
  RefreshingTokenSource(Context ctx, Config config, Token token)
      : ctx_(std::move(ctx)), config_(std::move(config)), token_(std::move(token)) {}

  // The mutex is held across the refresh, so concurrent callers wait for one refresh and then
  // reuse its token rather than each sending their own. A successful refresh replaces the whole
  // stored token, expiry included.
  Result<Token> GetToken() override {
    std::lock_guard lock(mu_);
    if (token_.Valid()) return token_;
    if (token_.refresh_token.empty()) {
      return Fail(ErrNoRefreshToken());
    }
    ASSIGN_OR_RETURN(token_, config_.Refresh(ctx_, token_.refresh_token));
    return token_;
  }

 private:
  std::mutex mu_;
  Context ctx_;
  Config config_;
  Token token_;
};

class BearerTransport final : public http::RoundTripper {
 public:
  BearerTransport(std::shared_ptr<TokenSource> source, std::shared_ptr<http::RoundTripper> base)
      : source_(std::move(source)), base_(std::move(base)) {}

  // A token is asked for on every request, so the source refreshes whenever needed. A failure is
  // wrapped with the method and the redacted URL, and nothing is sent. The header goes on a copy,
  // leaving the caller's request unchanged.
  Result<http::Response> RoundTrip(const http::Request& req) override {
    auto token = source_->GetToken();
    if (!token) {
      return Fail(
          Wrap(fmt::format("{} \"{}\"", http::MethodName(req.method), http::RedactURL(req.url)),
               token.error()));
    }
    http::Request authed = req;
    authed.headers.Set("Authorization", "Bearer " + token->access_token);
    return base_->RoundTrip(authed);
  }

 private:
  std::shared_ptr<TokenSource> source_;
  std::shared_ptr<http::RoundTripper> base_;
};

}  // namespace

const Error& ErrNoRefreshToken() {
  // Allocated once and never destroyed, so the returned reference stays valid even during static
  // destruction.
  static const Error* err = new Error("oauth2: token expired and refresh token is not set");
  return *err;
}

Error TokenEndpointError(const http::Response& resp) {
  // A body nesting too deep is no error document; it is reported like any other text.
  json doc = talvo::json::CheckDepth(resp.body) ? json::parse(resp.body, nullptr, false)
                                                : json(json::value_t::discarded);
  // Only an object with a non-empty "error" yields an OAuth error, built from the escaped code and
  // escaped description; any other body, including one the depth check rejects, gives a message
  // naming only status and content type.
  if (!doc.is_discarded() && doc.is_object()) {
    std::string code = talvo::json::StringMember(doc, "error");
    if (!code.empty()) {
      std::string description = talvo::json::StringMember(doc, "error_description");
      std::string message = text::Escaped(code);
      if (!description.empty()) message += ": " + text::Escaped(description);
      return Error::WithDetail(std::move(message), OAuthError{code});
    }
  }
  return Error(
      fmt::format("oauth2: the token endpoint answered with status {} and no OAuth error "
                  "(content type {:?})",
                  resp.status, resp.headers.Get("Content-Type").value_or("")));
}

// kExpiryDelta makes a token expire early: with expiry at 12:00:00 and now 11:59:55, 11:59:50 is
// not after now, so the token is invalid. A zero expiry means no known expiry, so any non-empty
// access token is valid.
bool Token::Valid(SystemClock::time_point now) const {
  if (access_token.empty()) return false;
  if (expiry == SystemClock::time_point{}) return true;
  return expiry - kExpiryDelta > now;
}

Result<std::shared_ptr<Provider>> Provider::Discover(const Context& ctx,
                                                     std::shared_ptr<http::Client> client,
                                                     const std::string& issuer) {
  client = OrDefault(client);
  // Trailing slashes are dropped only to build the URL, avoiding a double slash; the issuer check
  // below compares the string as passed, so its slash must match the document's.
  std::string base = issuer;
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::Request req;
  req.url = base + "/.well-known/openid-configuration";
  req.ctx = ctx;
  req.headers.Set("Accept", "application/json");
  req.max_body_size = kMaxAnswer;
  ASSIGN_OR_RETURN(auto resp, client->Do(std::move(req)));
  // Only 200 is accepted; the body quoted in the error is escaped and cut to 200.
  if (resp.status != 200) {
    return Fail(fmt::format("{}: {}", resp.status, Shorten(resp.body, 200)));
  }
  if (auto deep = talvo::json::CheckDepth(resp.body); !deep) {
    return Fail("oidc: failed to decode provider discovery object: " + deep.error().Message());
  }
  json doc = json::parse(resp.body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Fail("oidc: failed to decode provider discovery object: not a JSON object");
  }
  ProviderMetadata m;
  m.issuer = talvo::json::StringMember(doc, "issuer");
  m.authorization_endpoint = talvo::json::StringMember(doc, "authorization_endpoint");
  m.token_endpoint = talvo::json::StringMember(doc, "token_endpoint");
  m.device_authorization_endpoint = talvo::json::StringMember(doc, "device_authorization_endpoint");
  m.jwks_uri = talvo::json::StringMember(doc, "jwks_uri");
  m.userinfo_endpoint = talvo::json::StringMember(doc, "userinfo_endpoint");
  m.revocation_endpoint = talvo::json::StringMember(doc, "revocation_endpoint");
  if (m.issuer != issuer) {
    return Fail(
        fmt::format("oidc: issuer did not match the issuer returned by provider, "
                    "expected {:?} got {:?}",
                    issuer, m.issuer));
  }
  // Under an https issuer, the endpoints that receive passwords, codes and refresh tokens, and
  // the keys that tokens are checked with, must be https too.
  if (issuer.starts_with("https://")) {
    for (const auto& [name, value] :
         {std::pair{"authorization_endpoint", &m.authorization_endpoint},
          std::pair{"token_endpoint", &m.token_endpoint}, std::pair{"jwks_uri", &m.jwks_uri},
          std::pair{"revocation_endpoint", &m.revocation_endpoint}}) {
      if (!value->empty() && !value->starts_with("https://")) {
        return Fail(fmt::format(
            "oidc: the provider's {} {:?} is not https although the issuer is; refusing to "
            "send credentials or fetch keys in clear text",
            name, *value));
      }
    }
  }
  // Built with new rather than make_shared, because the constructor is private.
  return std::shared_ptr<Provider>(new Provider(std::move(m), std::move(client)));
}

Result<KeySet> Provider::FetchKeys(const Context& ctx) {
  if (metadata_.jwks_uri.empty()) return Fail("oidc: provider publishes no jwks_uri");
  http::Request req;
  req.url = metadata_.jwks_uri;
  req.ctx = ctx;
  req.headers.Set("Accept", "application/json");
  req.max_body_size = kMaxAnswer;
  auto resp = client_->Do(std::move(req));
  if (!resp) return Fail(Wrap("fetching keys", resp.error()));
  if (resp->status != 200) {
    return Fail(fmt::format("fetching keys: {}: {}", resp->status, Shorten(resp->body, 200)));
  }
  auto keys = ParseKeySet(resp->body);
  if (!keys) return Fail(Wrap("fetching keys", keys.error()));
  return keys;
}

Result<IDToken> Provider::Verify(const Context& ctx, std::string_view raw,
                                 const VerifyOptions& options) {
  // The token's form is checked before taking the lock, so a malformed token never causes a key
  // fetch.
  auto jwt = ParseJWT(raw);
  if (!jwt) return Fail(Wrap("oidc", jwt.error()));
  {
    // The lock is held through fetching and verifying, so concurrent verifications share one fetch
    // and never see keys_ replaced midway.
    std::lock_guard lock(mu_);
    bool fetched_now = false;
    if (!keys_) {
      ASSIGN_OR_RETURN(keys_, FetchKeys(ctx));
      fetched_now = true;
    }
    bool kid_found = true;
    Status st = VerifySignature(*jwt, *keys_, &kid_found);
    // Refetches at most once per call, and only when the cached set held no key for the token's
    // kid and was not fetched in this call; the retry passes no kid_found, so its result is final.
    if (!st && !kid_found && !fetched_now) {
      // The provider may have rotated its keys since they were fetched.
      ASSIGN_OR_RETURN(keys_, FetchKeys(ctx));
      st = VerifySignature(*jwt, *keys_);
    }
    TRY(st);
  }

  // Claims are parsed only after the signature has verified.
  if (auto deep = talvo::json::CheckDepth(jwt->payload); !deep) {
    return Fail("oidc: malformed jwt payload: " + deep.error().Message());
  }
  json claims = json::parse(jwt->payload, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) {
    return Fail("oidc: malformed jwt payload: not a JSON object");
  }
  IDToken out;
  out.issuer = talvo::json::StringMember(claims, "iss");
  out.subject = talvo::json::StringMember(claims, "sub");
  out.claims_json = jwt->payload;
  if (out.issuer != metadata_.issuer) {
    return Fail(fmt::format("oidc: id token issued by a different provider, expected {:?} got {:?}",
                            metadata_.issuer, out.issuer));
  }
  // "aud" may be a string or a list; non-string list entries are dropped, and a missing or
  // other-typed aud leaves the list empty, which the check below rejects.
  if (auto aud = claims.find("aud"); aud != claims.end()) {
    if (aud->is_string()) {
      out.audience.push_back(aud->get<std::string>());
    } else if (aud->is_array()) {
      for (const json& a : *aud) {
        if (a.is_string()) out.audience.push_back(a.get<std::string>());
      }
    }
  }
  if (std::find(out.audience.begin(), out.audience.end(), options.client_id) ==
      out.audience.end()) {
    std::string got;
    for (const auto& a : out.audience) got += (got.empty() ? "" : " ") + a;
    // The audiences are listed space-separated, e.g. [a b].
    return Fail(fmt::format("oidc: expected audience {:?} got [{}]", options.client_id, got));
  }
  const SystemClock::time_point now = options.now();
  auto exp = claims.find("exp");
  // exp must be a JSON number; a numeric string is rejected here even though ClampedSeconds could
  // read it.
  if (exp == claims.end() || !exp->is_number()) return Fail("oidc: id token has no expiry");
  out.expiry =
      SystemClock::time_point(std::chrono::seconds(ClampedSeconds(*exp, 0, kMaxUnixSeconds)));
  // The skew extends the expiry: with exp 1000 and skew 30, a token is accepted until second 1030
  // and rejected after it.
  if (now > out.expiry + options.clock_skew) {
    return Fail(fmt::format("oidc: token is expired (Token Expiry: {})", FormatTime(out.expiry)));
  }
  // nbf is optional and ignored unless numeric; the skew moves it earlier, so nbf 1000 with skew
  // 30 is accepted from second 970.
  if (auto nbf = claims.find("nbf"); nbf != claims.end() && nbf->is_number()) {
    SystemClock::time_point not_before(
        std::chrono::seconds(ClampedSeconds(*nbf, 0, kMaxUnixSeconds)));
    if (now + options.clock_skew < not_before) {
      return Fail(fmt::format("oidc: current time {} before the nbf (not before) time: {}",
                              FormatTime(now), FormatTime(not_before)));
    }
  }
  return out;
}

// Parameters are omitted when empty, and scopes are joined with single spaces; extra is set last,
// after the standard parameters.
std::string Config::AuthCodeURL(const std::string& state, const Params& extra) const {
  url::Values v;
  v.Set("response_type", "code");
  v.Set("client_id", client_id);
  if (!redirect_url.empty()) v.Set("redirect_uri", redirect_url);
  std::string scope;
  for (const auto& s : scopes) scope += (scope.empty() ? "" : " ") + s;
  if (!scope.empty()) v.Set("scope", scope);
  if (!state.empty()) v.Set("state", state);
  for (const auto& [k, val] : extra) v.Set(k, val);
  std::string out = auth_url;
  // Uses & when auth_url already holds a query, ? otherwise.
  out += auth_url.find('?') == std::string::npos ? '?' : '&';
  return out + v.Encode();
}

Result<Token> Config::Exchange(const Context& ctx, const std::string& code,
                               const Params& extra) const {
  url::Values form;
  form.Set("grant_type", "authorization_code");
  form.Set("code", code);
  if (!redirect_url.empty()) form.Set("redirect_uri", redirect_url);
  for (const auto& [k, v] : extra) form.Set(k, v);
  return TokenRequest(*this, ctx, std::move(form));
}

Result<Token> Config::PasswordCredentialsToken(const Context& ctx, const std::string& username,
                                               const std::string& password) const {
  url::Values form;
  form.Set("grant_type", "password");
  form.Set("username", username);
  form.Set("password", password);
  std::string scope;
  for (const auto& s : scopes) scope += (scope.empty() ? "" : " ") + s;
  if (!scope.empty()) form.Set("scope", scope);
  return TokenRequest(*this, ctx, std::move(form));
}

Result<Token> Config::Refresh(const Context& ctx, const std::string& refresh_token) const {
  // Fails before sending anything when no refresh token is given.
  if (refresh_token.empty()) return Fail(ErrNoRefreshToken());
  url::Values form;
  form.Set("grant_type", "refresh_token");
  form.Set("refresh_token", refresh_token);
  auto token = TokenRequest(*this, ctx, std::move(form));
  if (token && token->refresh_token.empty()) token->refresh_token = refresh_token;
  return token;
}

// Posts the same form-encoded shape as TokenRequest but expects no token, and status 200 alone
// counts as success. Other answers give the provider's OAuth error when the body carries one and
// otherwise just the status, so no body text is quoted.
Status Config::Revoke(const Context& ctx, const std::string& token,
                      const std::string& type_hint) const {
  if (revocation_url.empty()) return Fail("oauth2: the provider offers no token revocation");
  url::Values form;
  form.Set("token", token);
  if (!type_hint.empty()) form.Set("token_type_hint", type_hint);
  form.Set("client_id", client_id);
  http::Request req;
  req.method = "POST";
  req.url = revocation_url;
  req.ctx = ctx;
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.headers.Set("Accept", "application/json");
  req.body = form.Encode();
  ASSIGN_OR_RETURN(auto resp, OrDefault(client)->Do(std::move(req)));
  if (resp.status == 200) return Ok();
  Error err = TokenEndpointError(resp);
  if (As<OAuthError>(err) != nullptr) return Fail(err);
  return Fail(fmt::format("oauth2: the revocation endpoint answered with status {}", resp.status));
}

std::shared_ptr<TokenSource> NewRefreshingTokenSource(const Context& ctx, Config config,
                                                      Token initial) {
  return std::make_shared<RefreshingTokenSource>(ctx, std::move(config), std::move(initial));
}

std::shared_ptr<http::RoundTripper> NewBearerTransport(std::shared_ptr<TokenSource> source,
                                                       std::shared_ptr<http::RoundTripper> base) {
  return std::make_shared<BearerTransport>(std::move(source), std::move(base));
}

}  // namespace talvo::oidc
