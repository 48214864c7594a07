/*
 * Builds the hidden beta "loadbalancer" group command and hands it to the family helper, which
 * adds the commands of the four families later through the Families callback.
 */
#include "commands/loadbalancer/loadbalancer.h"

namespace talvo::commands::loadbalancer {

std::vector<const internal::cliutil::family::Family*> Families() {
  return {&lb::Family(), &backendpool::Family(), &backendservice::Family(), &l4route::Family()};
}

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({
      .Use = "loadbalancer",
      .Short = "(beta) Load balancer management commands",
      .Long = "Load balancer management commands.\n\nThis command group is currently in beta.",
      .Hidden = true,
  });
  internal::cliutil::family::AddFamiliesLater(*cmd, options, Families);
  return cmd;
}

}  // namespace talvo::commands::loadbalancer
