#include "commands/iam/iam.h"

namespace talvo::commands::iam {

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  (void)options;  // handed to the sub-commands as they are added
  auto cmd = cli::New({
      .Use = "iam",
  });
  return cmd;
}

}  // namespace talvo::commands::iam
