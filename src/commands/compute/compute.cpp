#include "commands/compute/compute.h"

namespace talvo::commands::compute {

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  (void)options;  // handed to the sub-commands as they are added
  auto cmd = cli::New({
      .Use = "compute",
  });
  return cmd;
}

}  // namespace talvo::commands::compute
