/*
 * Implements current-project. printProject reads the current profile once, accepts it with or
 * without a selected project, and prints its Project field followed by a newline.
 */
#include "commands/config/currentproject/currentproject.h"

#include "internal/config/config.h"

namespace talvo::commands::config::currentproject {

namespace {

Status printProject(cli::Command& cmd, const currentProfileProvider& provider) {
  auto current = provider.CurrentProfile();
  // A failure to read the profile is wrapped under "failed to get profile", which is a shorter
  // prefix than current-profile uses.
  if (!current) return Fail(Wrap("failed to get profile", current.error()));
  // No project selected is an answer here (the empty line), not a failure.
  if (current->error && !Is(*current->error, talvo::config::ErrNoProjectSelected())) {
    return Fail(Wrap("failed to get profile", *current->error));
  }
  // Project is printed as stored. When it is empty, as the tests pair it with the sentinel, the
  // output is just "\n".
  cmd.Out() << current->profile->Project << '\n';
  return Ok();
}

}  // namespace

std::unique_ptr<cli::Command> NewCommand(currentProfileProvider provider) {
  return cli::New({
      .Use = "current-project",
      .Short = "Get current project",
      .Example = "\n\t# Set current project\n\t$ talvo config current-project\n\t",
      .Args = cli::NoArgs(),
      .Run = [provider = std::move(provider)](cli::Command& cmd, const std::vector<std::string>&)
          -> Status { return printProject(cmd, provider); },
  });
}

}  // namespace talvo::commands::config::currentproject
