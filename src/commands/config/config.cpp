#include "commands/config/config.h"

namespace talvo::commands::config {

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  (void)options;  // handed to the sub-commands as they are added
  auto cmd = cli::New({
      .Use = "config",
      .Short = "Configuration parameters",
      .Long = "Read and change configuration parameters",
  });
  return cmd;
}

}  // namespace talvo::commands::config
