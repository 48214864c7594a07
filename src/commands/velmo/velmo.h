// The "velmo" command group.
#pragma once

#include <memory>

#include "internal/global_options.h"
#include "platform/cli/command.h"

namespace talvo::commands::velmo {

// The group command; its sub-commands, in this order: apikey, instance, model, sharedmodel, size.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options);

}  // namespace talvo::commands::velmo
