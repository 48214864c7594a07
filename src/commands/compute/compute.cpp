/*
 * Builds the "compute" command group by handing AddFamiliesLater the Families function itself, not
 * its result, so the four families' commands attach through that call.
 */
#include "commands/compute/compute.h"

namespace talvo::commands::compute {

std::vector<const internal::cliutil::family::Family*> Families() {
  return {&disk::Family(), &hotswapdiskattachment::Family(), &placementgroup::Family(),
          &virtualmachine::Family()};
}

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({.Use = "compute"});
  internal::cliutil::family::AddFamiliesLater(*cmd, options, Families);
  return cmd;
}

}  // namespace talvo::commands::compute
