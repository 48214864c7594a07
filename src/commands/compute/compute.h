// The "compute" command group.
#pragma once

#include <memory>

#include "internal/global_options.h"
#include "platform/cli/command.h"

namespace talvo::commands::compute {

// The group command; its sub-commands, in this order: disk, hotswapdiskattachment, placementgroup,
// virtualmachine.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options);

}  // namespace talvo::commands::compute
