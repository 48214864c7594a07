// The "compute placementgroup" (pg) family: list, get, create, delete, label.
#pragma once

#include <memory>

#include "commands/compute/family.h"
#include "platform/cli/command.h"

namespace talvo::commands::compute::placementgroup {

// The group command with its verbs.
std::unique_ptr<cli::Command> NewCommand(serviceFactory factory, currentProfileProvider profile);

}  // namespace talvo::commands::compute::placementgroup
