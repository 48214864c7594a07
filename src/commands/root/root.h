// The root of the command tree: the "talvo" command with its groups and the --config flag.
#pragma once

#include <memory>

#include "platform/cli/command.h"
#include "platform/error.h"

namespace talvo::commands::root {

// The whole command tree. Without a home folder it is still built: the commands that need the
// default configuration path then fail with "failed to expand path: %w".
Result<std::unique_ptr<cli::Command>> NewCommand();

}  // namespace talvo::commands::root
