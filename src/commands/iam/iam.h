// The "iam" command group.
#pragma once

#include <memory>

#include "internal/global_options.h"
#include "platform/cli/command.h"

namespace talvo::commands::iam {

// The group command; its sub-commands, in this order: project, permissionset, rolebinding,
// get-access-token.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options);

}  // namespace talvo::commands::iam
