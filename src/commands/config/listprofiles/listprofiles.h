// The "config list-profiles" command: every profile of the configuration file, the current one
// marked, with where it works and whether it holds a sign-in.
#pragma once

#include <functional>
#include <memory>

#include "internal/config/config.h"
#include "platform/cli/command.h"
#include "platform/error.h"

namespace talvo::commands::config::listprofiles {

// What the command needs of the configuration.
struct configProvider {
  // The configuration file, read and validated.
  std::function<Result<talvo::config::Config>()> LoadConfig;
};

// The command: a table by default, or its JSON or YAML form (--out, --jq). Refresh tokens are
// never shown, only whether one is stored.
std::unique_ptr<cli::Command> NewCommand(configProvider provider);

}  // namespace talvo::commands::config::listprofiles
