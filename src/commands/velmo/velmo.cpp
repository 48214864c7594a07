#include "commands/velmo/velmo.h"

namespace talvo::commands::velmo {

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  (void)options;  // handed to the sub-commands as they are added
  auto cmd = cli::New({
      .Use = "velmo",
  });
  return cmd;
}

}  // namespace talvo::commands::velmo
