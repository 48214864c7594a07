// The root of the command tree: the "talvo" command with its groups and the flags every command
// takes (--config, --profile, --debug, --jq).
#pragma once

#include <memory>
#include <vector>

#include "platform/cli/command.h"
#include "platform/error.h"

namespace talvo::commands::root {

// The whole command tree. Without a home folder it is still built: the commands that need the
// default configuration path then fail with "failed to expand path: %w".
Result<std::unique_ptr<cli::Command>> NewCommand();

// What every manual page says of the program as a whole: its exit status, the environment
// variables it reads and the files it keeps.
std::vector<cli::ManSection> ManSections();

}  // namespace talvo::commands::root
