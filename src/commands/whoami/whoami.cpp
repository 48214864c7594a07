/*
 * Implements whoami. It loads the current profile, tolerating only the no-project error, asks the
 * provider for tokens, and reads the access token's expiry from its JWT payload when it has one.
 * The result goes out as JSON or YAML when an output form is chosen, otherwise as padded label
 * lines with the time left. A failure in getting the profile or the tokens returns before anything
 * is written.
 */
#include "commands/whoami/whoami.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "internal/cliutil/outputoptions/outputoptions.h"
#include "internal/config/config.h"
#include "pkg/printer/printer.h"
#include "platform/oidc/jwt.h"

namespace talvo::commands::whoami {

namespace outputoptions = internal::cliutil::outputoptions;
using Clock = std::chrono::system_clock;

namespace {

// The expiry an access token states in its "exp" claim, when it is a JWT that states one. The
// token comes straight from the identity provider; it is read here, not trusted for anything.
std::optional<Clock::time_point> expiryOf(const std::string& access_token) {
  auto jwt = oidc::ParseJWT(access_token);
  if (!jwt) return std::nullopt;
  // Parsing without exceptions turns bad JSON into a discarded value, which the object check below
  // rejects.
  auto claims = nlohmann::json::parse(jwt->payload, nullptr, false);
  if (!claims.is_object()) return std::nullopt;
  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return std::nullopt;
  const double seconds = exp->get<double>();
  // Written negated so a NaN is rejected too; 1e300 fails the upper bound. The cast below
  // truncates fractional seconds.
  if (!(seconds > 0 && seconds < 253402300800.0)) return std::nullopt;  // before year 10000
  return Clock::time_point(std::chrono::seconds(static_cast<int64_t>(seconds)));
}

std::string rfc3339(Clock::time_point t) {
  // Floors to whole seconds, so the printed time never runs past the expiry.
  return cli::FormatRFC3339({.Seconds = std::chrono::floor<std::chrono::seconds>(t)});
}

// "in 4m59s", "in 1h2m", "expired".
std::string timeLeft(Clock::duration left) {
  // duration_cast truncates toward zero, so less than a second left counts as expired. From an
  // hour on the seconds are dropped: 3720 s gives in 1h2m.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left).count();
  if (secs <= 0) return "expired";
  if (secs < 60) return fmt::format("in {}s", secs);
  if (secs < 3600) return fmt::format("in {}m{}s", secs / 60, secs % 60);
  return fmt::format("in {}h{}m", secs / 3600, secs % 3600 / 60);
}

Status whoami(cli::Command& cmd, const signInProvider& provider) {
  // An empty form means the text lines.
  ASSIGN_OR_RETURN(const std::string form, outputoptions::DataForm(cmd));
  ASSIGN_OR_RETURN(const auto current, provider.CurrentProfile());
  // A profile that has no project yet still signs in.
  if (current.error && !Is(*current.error, talvo::config::ErrNoProjectSelected())) {
    return Fail(Wrap("failed to get current profile", *current.error));
  }
  const talvo::config::NamedProfile& profile = current.profile;
  ASSIGN_OR_RETURN(auto tokens, provider.Tokens(cmd.Context()));
  const auto expires = expiryOf(tokens.access_token);

  if (!form.empty()) {
    nlohmann::ordered_json doc = {
        {"profile", profile.Name},     {"user", tokens.claims.Username},
        {"domain", profile->Domain},   {"organization", profile->Organization},
        {"project", profile->Project}, {"accessTokenExpires", nullptr}};
    if (expires) doc["accessTokenExpires"] = rfc3339(*expires);
    // ordered_json keeps the keys in the order above; accessTokenExpires stays null when no expiry
    // was read.
    return form == "json" ? printer::JSONTo(cmd.Out(), doc) : printer::YAMLTo(cmd.Out(), doc);
  }
  const std::string expiry =
      expires ? rfc3339(*expires) + " (" + timeLeft(*expires - provider.Now()) + ")" : "unknown";
  const std::pair<const char*, std::string> lines[] = {
      {"Profile:", profile.Name},
      {"User:", tokens.claims.Username},
      {"Domain:", profile->Domain},
      {"Organization:", profile->Organization},
      {"Project:", profile->Project.empty() ? "(none)" : profile->Project},
      {"Token expires:", expiry},
  };
  // Labels are padded to 15 columns, one past the longest, Token expires:, so the values line up.
  for (const auto& [name, value] : lines) cmd.Out() << fmt::format("{:<15}{}\n", name, value);
  return Ok();
}

}  // namespace

std::unique_ptr<cli::Command> NewCommand(signInProvider provider) {
  auto cmd = cli::New({
      .Use = "whoami",
      .Short = "Show who the profile is signed in as",
      .Long = "Show who the profile is signed in as, its domain, organization and project, and "
              "when the access token of a fresh sign-in expires. Exits with a failure when the "
              "profile cannot sign in (no refresh token stored, or one the identity provider "
              "no longer accepts).",
      .Example = "\n\t# Sign in again only when needed\n\t$ talvo whoami >/dev/null || talvo "
                 "login\n\t",
      .Args = cli::NoArgs(),
      .Run = [provider = std::move(provider)](cli::Command& c, const std::vector<std::string>&)
          -> Status { return whoami(c, provider); },
  });
  // Binds the output-form option that DataForm reads back; the text describes the form used when
  // none is chosen.
  outputoptions::BindDataForms(*cmd, "lines of text");
  return cmd;
}

}  // namespace talvo::commands::whoami
