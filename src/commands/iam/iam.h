// The "iam" command group and its families.
#pragma once

#include <memory>
#include <vector>

#include "internal/cliutil/family/family.h"
#include "internal/global_options.h"
#include "platform/cli/command.h"

namespace talvo::commands::iam {

namespace project {
const internal::cliutil::family::Family& Family();
}
namespace permissionset {
const internal::cliutil::family::Family& Family();
}
namespace rolebinding {
const internal::cliutil::family::Family& Family();
}

// The group's families, in the order the group lists them.
std::vector<const internal::cliutil::family::Family*> Families();

// The group command; its sub-commands, in this order: project, permissionset, rolebinding
// (hidden), get-access-token.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options);

}  // namespace talvo::commands::iam
