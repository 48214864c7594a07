// The "config current-profile" command: prints the name of the current profile.
#pragma once

#include <functional>
#include <memory>

#include "internal/global_options.h"
#include "platform/cli/command.h"

namespace talvo::commands::config::currentprofile {

// What the command needs of the configuration.
struct currentProfileProvider {
  // The current profile and the outcome of its validation (read from the file on every call).
  std::function<Result<internal::CurrentProfileResult>()> CurrentProfile;
};

// The command; a current profile without a project is shown like any other.
std::unique_ptr<cli::Command> NewCommand(currentProfileProvider provider);

}  // namespace talvo::commands::config::currentprofile
