/*
 * Implements set-profile. The Run closure copies the provider and passes the single argument to
 * SetProfile, printing a confirmation only when it succeeds.
 */
#include "commands/config/setprofile/setprofile.h"

#include "internal/cliutil/completion/completion.h"

namespace talvo::commands::config::setprofile {

namespace {

Status setProfile(cli::Command& cmd, const currentProfileProvider& provider,
                  const std::string& name) {
  // The provider's error, for example "NAME not found", is wrapped, and the confirmation is not
  // printed.
  if (auto st = provider.SetProfile(name); !st) {
    return Fail(Wrap("failed to set profile", st.error()));
  }
  // The name is echoed exactly as typed, unquoted.
  cmd.Out() << "set profile: " << name << '\n';
  return Ok();
}

}  // namespace

std::unique_ptr<cli::Command> NewCommand(currentProfileProvider provider) {
  return cli::New({
      .Use = "set-profile <profile-name>",
      .Short = "Set current profile",
      .Example = "\n\t# Set current profile\n\t$ talvo config set-profile <profile-name>\n\t",
      .Args = cli::ExactArgs(1),
      .Run = [provider](cli::Command& cmd, const std::vector<std::string>& args) -> Status {
        // ExactArgs(1) has already been checked, so args[0] exists.
        return setProfile(cmd, provider, args[0]);
      },
      .ArgsCompletion = internal::cliutil::completion::LocalNames(provider.ProfileNames),
  });
}

}  // namespace talvo::commands::config::setprofile
