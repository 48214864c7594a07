// The "velmo" command group and its families.
#pragma once

#include <memory>
#include <vector>

#include "internal/cliutil/family/family.h"
#include "platform/cli/command.h"

namespace talvo::internal {
class GlobalOptions;
}

namespace talvo::commands::velmo {

namespace apikey {
const internal::cliutil::family::Family& Family();
}
namespace instance {
const internal::cliutil::family::Family& Family();
}
namespace model {
const internal::cliutil::family::Family& Family();
}
namespace sharedmodel {
const internal::cliutil::family::Family& Family();
}
namespace size {
const internal::cliutil::family::Family& Family();
}

// The group's families, in the order the group lists them.
std::vector<const internal::cliutil::family::Family*> Families();

// The group command with its families' commands.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options);

}  // namespace talvo::commands::velmo
