// The "loadbalancer" command group (hidden, beta) and its families.
#pragma once

#include <memory>
#include <vector>

#include "internal/cliutil/family/family.h"
#include "platform/cli/command.h"

namespace talvo::internal {
class GlobalOptions;
}

namespace talvo::commands::loadbalancer {

// Load balancers and their listeners ("loadbalancer", alias "lb").
namespace lb {
const internal::cliutil::family::Family& Family();
}
namespace backendpool {
const internal::cliutil::family::Family& Family();
}
namespace backendservice {
const internal::cliutil::family::Family& Family();
}
namespace l4route {
const internal::cliutil::family::Family& Family();
}

// The group's families, in this order: loadbalancer, backendpool, backendservice, l4route.
std::vector<const internal::cliutil::family::Family*> Families();

// The group command with its families' commands.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options);

}  // namespace talvo::commands::loadbalancer
