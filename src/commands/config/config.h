// The "config" command group.
#pragma once

#include <memory>

#include "internal/global_options.h"
#include "platform/cli/command.h"

namespace talvo::commands::config {

// The group command; its sub-commands, in this order: current-profile, current-project,
// set-profile, set-project, list-profiles, delete-profile.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options);

}  // namespace talvo::commands::config
