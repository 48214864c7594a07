// The "compute" command group and its families.
#pragma once

#include <memory>
#include <vector>

#include "internal/cliutil/family/family.h"
#include "platform/cli/command.h"

namespace talvo::internal {
class GlobalOptions;
}

namespace talvo::commands::compute {

namespace disk {
const internal::cliutil::family::Family& Family();
}
namespace hotswapdiskattachment {
const internal::cliutil::family::Family& Family();
}
namespace placementgroup {
const internal::cliutil::family::Family& Family();
}
namespace virtualmachine {
const internal::cliutil::family::Family& Family();
}

// The group's families, in the order the group lists them.
std::vector<const internal::cliutil::family::Family*> Families();

// The group command with its families' commands.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options);

}  // namespace talvo::commands::compute
