// The "loadbalancer" command group.
#pragma once

#include <memory>

#include "internal/global_options.h"
#include "platform/cli/command.h"

namespace talvo::commands::loadbalancer {

// The group command; its sub-commands, in this order: loadbalancer, backendpool, backendservice,
// l4route.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options);

}  // namespace talvo::commands::loadbalancer
