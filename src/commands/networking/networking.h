// The "networking" command group.
#pragma once

#include <memory>

#include "internal/global_options.h"
#include "platform/cli/command.h"

namespace talvo::commands::networking {

// The group command; its sub-commands, in this order: publicip, securitygroup, subnet,
// virtualprivatecloud.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options);

}  // namespace talvo::commands::networking
