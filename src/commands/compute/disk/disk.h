// The "compute disk" family: list, get, create, delete, label.
#pragma once

#include <memory>

#include "commands/compute/family.h"
#include "platform/cli/command.h"
#include "private/pkg/sdk/api/compute/v1beta1/disk.h"

namespace talvo::commands::compute::disk {

// The group command with its verbs.
std::unique_ptr<cli::Command> NewCommand(serviceFactory factory, currentProfileProvider profile);

// The spec sent by "create", from its flags: a size only when the amount is above 0, the image
// as /compute/global/diskImages/talvo/<name> only when given, the zone unchanged.
Result<sdk::api::compute::v1beta1::DiskSpec> specFromFlags(const cli::Command& cmd);

}  // namespace talvo::commands::compute::disk
