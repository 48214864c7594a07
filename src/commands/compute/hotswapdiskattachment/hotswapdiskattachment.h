// The "compute hotswapdiskattachment" (hda) family: list, get, create, update, delete, label.
#pragma once

#include <memory>

#include "commands/compute/family.h"
#include "platform/cli/command.h"

namespace talvo::commands::compute::hotswapdiskattachment {

// The group command with its verbs.
std::unique_ptr<cli::Command> NewCommand(serviceFactory factory, currentProfileProvider profile);

// The spec of "create" and "update": each reference built from its flag's name when the flag is
// on the command line (always on create, where both are required), else left empty.
Result<sdk::api::compute::v1beta1::HotswapDiskAttachmentSpec> specFromFlags(
    const cli::Command& cmd, const std::string& project, const std::string& region);

}  // namespace talvo::commands::compute::hotswapdiskattachment
