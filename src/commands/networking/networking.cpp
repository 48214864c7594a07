#include "commands/networking/networking.h"

namespace talvo::commands::networking {

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  (void)options;  // handed to the sub-commands as they are added
  auto cmd = cli::New({
      .Use = "networking",
      .Aliases = {"net"},
  });
  return cmd;
}

}  // namespace talvo::commands::networking
