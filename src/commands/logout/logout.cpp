/*
 * Ends a profile's sign-in by calling the injected session-provider callbacks in a fixed order:
 * look up the profile, revoke its refresh token, remove the token from the configuration, then
 * remove the cached object-storage keys. NewCommand builds the command and binds the
 * credentials-path flag into a shared params object. The Run lambda captures the provider by value
 * and forwards each run to logout. Any step that fails returns at once, so the steps after it do
 * not run.
 */
#include "commands/logout/logout.h"

#include <fmt/format.h>

#include "internal/config/config.h"
#include "internal/s3client/s3client.h"
#include "platform/text/quote.h"

namespace talvo::commands::logout {

namespace s3client = internal::s3client;

namespace {

// Flag values filled in by the parser before Run is called; logout reads them through the pointer
// that the Run lambda shares.
struct params {
  std::string s3Credentials;
};

Status logout(cli::Command& cmd, const sessionProvider& provider, const params& p) {
  auto current = provider.CurrentProfile();
  if (!current) return Fail(Wrap("failed to log out", current.error()));
  // Whatever else the profile lacks, its sign-in can be ended.
  const talvo::config::NamedProfile& profile = current->profile;
  const std::string name = text::Quote(profile.Name);

  // An empty refresh token means the profile is not signed in, so revocation and token removal are
  // skipped and only the keys are removed.
  if (!profile->User.RefreshToken.empty()) {
    // The result has three outcomes: an error when the provider cannot be reached, false when
    // there is no revocation, and true when the token was revoked. Revoking before ForgetTokens
    // means a failed revocation leaves the token in place, so logout can be run again.
    auto revoked = provider.RevokeRefreshToken(cmd.Context());
    if (!revoked) {
      return Fail(Wrap(fmt::format("failed to log out of profile {} (nothing was changed; run "
                                   "logout again once the identity provider can be reached)",
                                   name),
                       revoked.error()));
    }
    // A false result is not a failure: the token is still removed locally and the user is told it
    // stays valid.
    if (!*revoked) {
      cmd.Out() << "The identity provider offers no revocation: the refresh token stays valid "
                   "until it expires.\n";
    }
    if (auto st = provider.ForgetTokens(); !st) {
      return Fail(Wrap(fmt::format("failed to remove the tokens of profile {}", name), st.error()));
    }
  }
  // Runs whether or not a token existed. The returned bool is ignored and only a failure matters.
  // The path comes from the flag, whose default is DefaultCredentialsPath().
  if (auto st = provider.ForgetCredentials(cmd.Context(), p.s3Credentials, *profile); !st) {
    return Fail(Wrap(fmt::format("the sign-in of profile {} has ended, but its object-storage "
                                 "keys could not be removed",
                                 name),
                     st.error()));
  }
  // Printed only after every step succeeded, so no failure writes this line.
  cmd.Out() << "logged out of profile " << name << '\n';
  return Ok();
}

}  // namespace

std::unique_ptr<cli::Command> NewCommand(sessionProvider provider) {
  // Shared, so that Bind writes into the same object that the Run lambda reads when the command
  // executes.
  auto p = std::make_shared<params>();
  auto cmd = cli::New({
      .Use = "logout",
      .Short = "End the sign-in of a profile",
      .Long = "End the sign-in of the current profile, or of the one --profile names: its "
              "refresh token is revoked at the identity provider and removed from the config "
              "file, and its cached object-storage keys are removed from the credentials file. "
              "The profile stays; 'talvo login --profile-name NAME' signs it in again.",
      .Example = "\n\t# End the sign-in of another profile than the current one\n\t$ talvo "
                 "logout --profile <profile-name>\n\t",
      .Args = cli::NoArgs(),
      .Run = [provider = std::move(provider), p](cli::Command& c, const std::vector<std::string>&)
          -> Status { return logout(c, provider, *p); },
  });
  cmd->KeepAlive(p);
  cmd->Flags()
      .String(s3client::kCredentialsFlag, s3client::DefaultCredentialsPath(),
              s3client::kCredentialsUsage)
      .Bind(&p->s3Credentials);
  return cmd;
}

}  // namespace talvo::commands::logout
