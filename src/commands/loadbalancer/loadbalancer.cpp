#include "commands/loadbalancer/loadbalancer.h"

namespace talvo::commands::loadbalancer {

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  (void)options;  // handed to the sub-commands as they are added
  auto cmd = cli::New({
      .Use = "loadbalancer",
      .Short = "(beta) Load balancer management commands",
      .Long = "Load balancer management commands.\n\nThis command group is currently in beta.",
      .Hidden = true,
  });
  return cmd;
}

}  // namespace talvo::commands::loadbalancer
