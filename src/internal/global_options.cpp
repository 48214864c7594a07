/*
 * Connects a command's options to the configuration file and to the identity provider. LoadConfig
 * reads, decodes and validates the file, and ProfileOf picks the profile a command uses:
 * --profile, else TALVO_PROFILE, else the file's current one. Editing operations load the whole
 * file and change one profile or the current name in memory. They then write the whole file back
 * to Config. Nothing is cached between calls, so each one rereads the file. Token operations build
 * an OIDC client from the configuration with the chosen profile made current, and failures that
 * need a new sign-in get a hint naming the login command.
 */
#include "internal/global_options.h"

#include <fmt/format.h>

#include <functional>

#include "platform/oidc/oidc.h"
#include "platform/text/quote.h"
#include "private/pkg/sdk/client.h"

namespace talvo::internal {

Result<std::string> GlobalOptions::UsableConfigPath() const {
  // A path given explicitly wins even when ConfigPathError is set; the error is returned only when
  // there is no path to read.
  if (Config.empty() && ConfigPathError) return Fail(*ConfigPathError);
  return Config;
}

Result<config::Config> GlobalOptions::LoadConfig() const {
  ASSIGN_OR_RETURN(auto path, UsableConfigPath());
  auto cfg = config::FromFile(RunContext(), *Files, path);
  if (!cfg) {
    // A missing file becomes an error that matches both ErrConfigFileNotFound and the underlying
    // not-exist error, with a message such as "config file not found: open <path>: no such file or
    // directory".
    if (Is(cfg.error(), ErrNotExist())) {
      const Error& sentinel = config::ErrConfigFileNotFound();
      return Fail(
          Error(sentinel.Message() + ": " + cfg.error().Message(), {sentinel, cfg.error()}));
    }
    return Fail(cfg.error());
  }
  // Checks the whole file's structure, such as its format version; a profile without a project
  // still loads and is reported later by CurrentProfile.
  if (auto valid = cfg->Valid(); !valid) {
    return Fail(Wrap(fmt::format("invalid config at {}, consider logging in again", Config),
                     valid.error()));
  }
  return cfg;
}

Result<config::NamedProfile> GlobalOptions::ProfileOf(const config::Config& cfg) const {
  const std::string chosen = ChosenProfile();
  // With nothing chosen, the file's current profile is used, and its lookup error (a
  // currentProfile naming no profile) is returned as is.
  if (chosen.empty()) return cfg.CurrentProfile();
  auto it = cfg.Profiles.find(chosen);
  // A name that is present but maps to a null profile counts as missing.
  if (it != cfg.Profiles.end() && it->second) return config::NamedProfile{chosen, it->second};
  // The flag is named whenever it was given, since ChosenProfile prefers it; e.g. --profile
  // staging with profiles dev and prod gives "profile "staging" named by --profile does not exist
  // in <path>; its profiles are: dev, prod".
  return Fail(fmt::format("profile {} named by {} does not exist in {}; its profiles are: {}",
                          text::Quote(chosen), Profile.empty() ? "TALVO_PROFILE" : "--profile",
                          Config, cfg.ProfileList()));
}

Result<CurrentProfileResult> GlobalOptions::CurrentProfile() const {
  ASSIGN_OR_RETURN(auto cfg, LoadConfig());
  auto profile = ProfileOf(cfg);
  if (!profile) return Fail(Wrap("failed to get current profile", profile.error()));
  CurrentProfileResult result{*profile, std::nullopt};
  // A failed validation does not fail the call: dev with an empty project returns the profile plus
  // ErrNoProjectSelected, so callers that need no project can go on.
  if (auto valid = profile->Valid(); !valid) result.error = valid.error();
  return result;
}

Result<std::vector<std::string>> GlobalOptions::ProfileNames() const {
  ASSIGN_OR_RETURN(auto cfg, LoadConfig());
  std::vector<std::string> names;
  for (const auto& [name, profile] : cfg.Profiles) names.push_back(name);
  return names;
}

Status GlobalOptions::SetProfile(const std::string& name) const {
  // Only the flag is refused: a TALVO_PROFILE exported in the shell must not break this.
  if (!Profile.empty()) {
    return Fail(
        "--profile does not apply here: this command chooses the current profile; run it "
        "without --profile");
  }
  ASSIGN_OR_RETURN(auto cfg, LoadConfig());
  // Checked before anything is written, so an unknown name leaves the file byte-for-byte
  // unchanged.
  if (!cfg.Profiles.contains(name)) return Fail(fmt::format("{} not found", name));
  // Only the current name changes; ProfileEnv is not consulted, so a stale TALVO_PROFILE cannot
  // block the switch.
  cfg.CurrentProfileName = name;
  if (auto s = cfg.ToFile(*Files, Config); !s) return Fail(Wrap("writing to file", s.error()));
  return Ok();
}

namespace {

// Loads the file, lets change edit the current profile and writes the file back.
Status UpdateCurrentProfile(const GlobalOptions& opts,
                            const std::function<void(config::Profile&)>& change) {
  ASSIGN_OR_RETURN(auto cfg, opts.LoadConfig());
  // A chosen profile is changed in place; the file's current profile stays what it was.
  auto profile = opts.ProfileOf(cfg);
  if (!profile) return Fail(Wrap("failed to get current profile", profile.error()));
  // The edit reaches the profile inside cfg, which is what ToFile then writes; the other profiles
  // and CurrentProfileName stay as loaded.
  change(**profile);
  if (auto s = cfg.ToFile(*opts.Files, opts.Config); !s)
    return Fail(Wrap("writing to file", s.error()));
  return Ok();
}

}  // namespace

Status GlobalOptions::SetOrganization(const std::string& organization) const {
  return UpdateCurrentProfile(*this, [&](config::Profile& p) { p.Organization = organization; });
}

Status GlobalOptions::SetProject(const std::string& project) const {
  return UpdateCurrentProfile(*this, [&](config::Profile& p) { p.Project = project; });
}

Status GlobalOptions::ForgetTokens() const {
  // Clears only the refresh token, keeping the profile and the rest of its user entry.
  return UpdateCurrentProfile(*this, [](config::Profile& p) { p.User.RefreshToken.clear(); });
}

Status GlobalOptions::CanDeleteProfile(const std::string& name) const {
  ASSIGN_OR_RETURN(auto cfg, LoadConfig());
  // Runs the deletion on the loaded copy and discards the result, so it fails for the same reasons
  // DeleteProfile's deletion step would, and nothing is written.
  return cfg.DeleteProfile(name);
}

Status GlobalOptions::DeleteProfile(const std::string& name) const {
  ASSIGN_OR_RETURN(auto cfg, LoadConfig());
  // A refused deletion returns before the file is touched.
  TRY(cfg.DeleteProfile(name));
  if (auto s = cfg.ToFile(*Files, Config); !s) return Fail(Wrap("writing to file", s.error()));
  return Ok();
}

namespace {

// The configuration as the command sees it: the chosen profile as the current one. Only ever
// read, never written back.
Result<config::Config> asUsed(const GlobalOptions& opts, config::Config cfg) {
  // With nothing chosen, the configuration is returned unchanged, even when its current name
  // points at no profile.
  if (opts.ChosenProfile().empty()) return cfg;
  ASSIGN_OR_RETURN(auto profile, opts.ProfileOf(cfg));
  // Only this in-memory copy is retargeted; none of its callers writes it back.
  cfg.CurrentProfileName = profile.Name;
  return cfg;
}

// Whether err says that the profile's sign-in is over: the identity provider refuses its
// refresh token, or it holds none (after a logout).
bool signInEnded(const Error& err) {
  if (Is(err, oidc::ErrNoRefreshToken())) return true;
  const auto* oauth = As<oidc::OAuthError>(err);
  // invalid_grant is the OAuth 2.0 error code a token endpoint returns when it refuses a grant
  // such as a refresh token.
  return oauth != nullptr && oauth->code == "invalid_grant";
}

// A word as a shell reads it back: quoted when it holds anything but plain characters.
std::string shellWord(const std::string& word) {
  // An empty word is never plain, so it comes out as ''.
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789._-@:/+=,%") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  // Each single quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// err with the way to sign the profile in again, when that is what it needs.
Error withSignInHint(const Error& err, const config::NamedProfile& profile) {
  // Errors that do not need a new sign-in are returned unchanged.
  if (!signInEnded(err)) return err;
  std::string login = "talvo login --profile-name " + shellWord(profile.Name);
  // For example, a profile named dev on the default domain gives "talvo login --profile-name dev",
  // with no --domain.
  if (profile->Domain != config::kDefaultDomain) login += " --domain " + shellWord(profile->Domain);
  const std::string name = text::Quote(profile.Name);
  const std::string why =
      Is(err, oidc::ErrNoRefreshToken())
          ? "profile " + name + " is not signed in"
          : "the identity provider no longer accepts the sign-in of profile " + name;
  // The hint is attached to err, so the original error stays in the result.
  return WithHint(err, "Hint: " + why + "; sign in again with: " + login);
}

// Adds the sign-in hint to the failures of the requests it passes on.
class signInHintTransport final : public http::RoundTripper {
 public:
  signInHintTransport(std::shared_ptr<http::RoundTripper> base, config::NamedProfile profile)
      : base_(std::move(base)), profile_(std::move(profile)) {}
  Result<http::Response> RoundTrip(const http::Request& req) override {
    auto resp = base_->RoundTrip(req);
    // Only a failed round trip gets the hint; a response that arrives, whatever its status, passes
    // through as is.
    if (!resp) return Fail(withSignInHint(resp.error(), profile_));
    return resp;
  }

 private:
  std::shared_ptr<http::RoundTripper> base_;
  config::NamedProfile profile_;
};

}  // namespace

Result<auth::ClaimsAndToken> GlobalOptions::getFreshTokens(const Context& ctx) const {
  ASSIGN_OR_RETURN(auto loaded, LoadConfig());
  // The chosen profile becomes current in this copy, so the OIDC client is built for it rather
  // than for the file's current profile.
  auto cfg = asUsed(*this, std::move(loaded));
  if (!cfg) return Fail(Wrap("cannot instantiate OIDCClient from config", cfg.error()));
  // The profile's project is not needed for tokens, so it is not validated here.
  auto client = auth::OIDCClientFromConfig(*cfg);
  if (!client) return Fail(Wrap("cannot instantiate OIDCClient from config", client.error()));
  auto tokens = client->GetValidTokens(ctx);
  if (!tokens) {
    // The hint names the profile that was actually used, read back from the retargeted copy.
    return Fail(
        withSignInHint(Wrap("cannot get valid tokens", tokens.error()), *cfg->CurrentProfile()));
  }
  return tokens;
}

Result<auth::ClaimsAndToken> GlobalOptions::Tokens(const Context& ctx) const {
  // Each call does its own refresh; nothing is shared with AccessToken or UserInfo.
  return getFreshTokens(ctx);
}

Result<bool> GlobalOptions::RevokeRefreshToken(const Context& ctx) const {
  ASSIGN_OR_RETURN(auto loaded, LoadConfig());
  // Same profile selection as getFreshTokens, but failures come back without its wrapping or a
  // sign-in hint.
  ASSIGN_OR_RETURN(auto cfg, asUsed(*this, std::move(loaded)));
  ASSIGN_OR_RETURN(auto client, auth::OIDCClientFromConfig(cfg));
  return client.RevokeRefreshToken(ctx);
}

Result<std::string> GlobalOptions::AccessToken(const Context& ctx) const {
  ASSIGN_OR_RETURN(auto tokens, getFreshTokens(ctx));
  // The claims are dropped, so a caller that also needs UserInfo pays for a second refresh.
  return std::move(tokens.access_token);
}

Result<auth::IDTokenClaims> GlobalOptions::UserInfo(const Context& ctx) const {
  ASSIGN_OR_RETURN(auto tokens, getFreshTokens(ctx));
  return std::move(tokens.claims);
}

Result<std::shared_ptr<sdk::Client>> GlobalOptions::NewTalvoSDKClient(const Context& ctx) const {
  ASSIGN_OR_RETURN(auto cfg, LoadConfig());
  auto profile = ProfileOf(cfg);
  if (!profile) return Fail(Wrap("failed to get current profile", profile.error()));
  // Set even when nothing is chosen; ProfileOf then returned the file's current profile, so the
  // name stays the same.
  cfg.CurrentProfileName = profile->Name;
  auto oidc = auth::OIDCClientFromConfig(cfg);
  if (!oidc) return Fail(Wrap("failed to create OIDC client", oidc.error()));
  auto http_client = oidc->HTTPClient(ctx);
  // Once built, the client's transport is wrapped in signInHintTransport, so failures raised by
  // the OIDC client's own transport gain the sign-in hint too.
  if (!http_client) {
    return Fail(Wrap("failed to create HTTP client from OIDC config", http_client.error()));
  }
  (*http_client)->transport =
      std::make_shared<signInHintTransport>((*http_client)->transport, *profile);
  auto client = sdk::NewClient((*profile)->APIURL, kUserAgent, std::move(*http_client));
  if (!client) return Fail(Wrap("failed to create SDK client", client.error()));
  (*client)->WithTimeout(kCommandRequestTimeout);
  return client;
}

}  // namespace talvo::internal
