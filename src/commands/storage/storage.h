// The "storage" command group.
#pragma once

#include <memory>

#include "internal/global_options.h"
#include "platform/cli/command.h"

namespace talvo::commands::storage {

// The group command; its sub-commands, in this order: bucket, bucketserviceaccount,
// bucketserviceaccountsecret, filestore.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options);

}  // namespace talvo::commands::storage
