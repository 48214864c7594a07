/*
 * Implements current-profile. The Run closure owns the provider and calls getProfile, which reads
 * the current profile once, tolerates only the no-project sentinel among validation errors, and
 * prints the profile's name.
 */
#include "commands/config/currentprofile/currentprofile.h"

#include "internal/config/config.h"

namespace talvo::commands::config::currentprofile {

namespace {

Status getProfile(cli::Command& cmd, const currentProfileProvider& provider) {
  auto current = provider.CurrentProfile();
  // A failure to read the profile at all, such as a missing file, is wrapped; Is still finds the
  // sentinel inside it.
  if (!current) return Fail(Wrap("failed to get current profile", current.error()));
  // Which profile is current does not depend on whether it has a project yet.
  if (current->error && !Is(*current->error, talvo::config::ErrNoProjectSelected())) {
    // Any other validation error, such as a missing required field, fails before anything is
    // printed.
    return Fail(Wrap("failed to get current profile", *current->error));
  }
  cmd.Out() << "Current profile: " << current->profile.Name << '\n';
  return Ok();
}

}  // namespace

std::unique_ptr<cli::Command> NewCommand(currentProfileProvider provider) {
  return cli::New({
      .Use = "current-profile",
      .Short = "Get current profile",
      .Example = "\n\t# Get current profile\n\t$ talvo config current-profile\n\t",
      .Args = cli::NoArgs(),
      .Run = [provider = std::move(provider)](cli::Command& cmd, const std::vector<std::string>&)
          -> Status { return getProfile(cmd, provider); },
  });
}

}  // namespace talvo::commands::config::currentprofile
