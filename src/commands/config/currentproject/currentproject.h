// The "config current-project" command: prints the current profile's project.
#pragma once

#include <functional>
#include <memory>

#include "internal/global_options.h"
#include "platform/cli/command.h"

namespace talvo::commands::config::currentproject {

// What the command needs of the configuration.
struct currentProfileProvider {
  // The current profile and the outcome of its validation (read from the file on every call).
  std::function<Result<internal::CurrentProfileResult>()> CurrentProfile;
};

// The command; with no project selected it prints an empty line and succeeds.
std::unique_ptr<cli::Command> NewCommand(currentProfileProvider provider);

}  // namespace talvo::commands::config::currentproject
