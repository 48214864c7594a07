/*
 * Implements delete-profile. deleteProfile first asks the provider whether deletion is allowed,
 * then asks the user unless --force is set, then deletes and prints a confirmation. The askconfirm
 * helpers supply the flag and the question, but its pre-run step is removed so that the order
 * stays check, question, delete.
 */
#include "commands/config/deleteprofile/deleteprofile.h"

#include "internal/cliutil/askconfirm/askconfirm.h"
#include "internal/cliutil/completion/completion.h"
#include "platform/text/quote.h"

namespace talvo::commands::config::deleteprofile {

namespace askconfirm = internal::cliutil::askconfirm;

namespace {

Status deleteProfile(cli::Command& cmd, const configProvider& provider, const std::string& name) {
  // The refusal comes before any input is read, so a refused name never prompts.
  if (auto st = provider.CanDeleteProfile(name); !st) {
    return Fail(Wrap("failed to delete profile", st.error()));
  }
  // Reads the --force flag that askconfirm::Bind adds; an error reading it is returned as is.
  ASSIGN_OR_RETURN(const bool force, askconfirm::Force(cmd));
  if (!force) {
    // A "no" answer returns AskConfirm's error ("canceled" in the tests), and DeleteProfile is
    // never reached.
    TRY(askconfirm::AskConfirm(
        cmd, "Are you sure you want to delete profile " + text::Quote(name) + " (y/n)?"));
  }
  if (auto st = provider.DeleteProfile(name); !st) {
    return Fail(Wrap("failed to delete profile", st.error()));
  }
  // Quote wraps the name in double quotes, so "old" prints as deleted profile "old".
  cmd.Out() << "deleted profile " << text::Quote(name) << '\n';
  return Ok();
}

}  // namespace

std::unique_ptr<cli::Command> NewCommand(configProvider provider) {
  auto cmd = cli::New({
      .Use = "delete-profile <profile-name>",
      .Short = "Delete a profile",
      .Long = "Delete a profile from the config file. The current profile and the only one "
              "cannot be deleted. The profile's sign-in is not ended at the identity provider: "
              "run 'talvo logout --profile NAME' first for that.",
      .Example = "\n\t# Delete a profile without being asked\n\t$ talvo config delete-profile "
                 "<profile-name> --force\n\t",
      .Args = cli::ExactArgs(1),
      .Run = [provider](cli::Command& c, const std::vector<std::string>& args) -> Status {
        // ExactArgs(1) is checked before Run, so args has exactly one element here.
        return deleteProfile(c, provider, args[0]);
      },
      .ArgsCompletion = internal::cliutil::completion::LocalNames(provider.ProfileNames),
  });
  // The question comes after the checks, so askconfirm's own pre-run step is not used.
  askconfirm::Bind(*cmd);
  // Clearing PreRun after Bind drops what Bind installed there, while the flag it registered
  // stays.
  cmd->PreRun = nullptr;
  return cmd;
}

}  // namespace talvo::commands::config::deleteprofile
