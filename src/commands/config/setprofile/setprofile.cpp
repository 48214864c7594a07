#include "commands/config/setprofile/setprofile.h"

namespace talvo::commands::config::setprofile {

namespace {

Status setProfile(cli::Command& cmd, const currentProfileProvider& provider,
                  const std::string& name) {
  if (auto st = provider.SetProfile(name); !st) {
    return Fail(Wrap("failed to set profile", st.error()));
  }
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
        return setProfile(cmd, provider, args[0]);
      },
      .ArgsCompletion =
          [provider](const cli::CompletionRequest& req) {
            cli::Completions out;
            if (!provider.ProfileNames) return out;
            auto names = provider.ProfileNames();
            if (!names) return out;
            for (const auto& name : *names) {
              if (name.starts_with(req.typed)) out.candidates.push_back(name);
            }
            return out;
          },
  });
}

}  // namespace talvo::commands::config::setprofile
