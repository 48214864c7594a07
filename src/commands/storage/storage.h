// The "storage" command group and its families.
#pragma once

#include <memory>
#include <vector>

#include "internal/cliutil/family/family.h"
#include "platform/cli/command.h"

namespace talvo::internal {
class GlobalOptions;
}

namespace talvo::commands::storage {

namespace bucket {
const internal::cliutil::family::Family& Family();
}
namespace bucketserviceaccount {
const internal::cliutil::family::Family& Family();
}
namespace bucketserviceaccountsecret {
const internal::cliutil::family::Family& Family();
}
namespace filestore {
const internal::cliutil::family::Family& Family();
}

// The group's families, in the order the group lists them: bucket, bucketserviceaccount,
// bucketserviceaccountsecret, filestore.
std::vector<const internal::cliutil::family::Family*> Families();

// The group command with its families' commands.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options);

}  // namespace talvo::commands::storage
