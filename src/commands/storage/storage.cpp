#include "commands/storage/storage.h"

namespace talvo::commands::storage {

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  (void)options;  // handed to the sub-commands as they are added
  auto cmd = cli::New({
      .Use = "storage",
  });
  return cmd;
}

}  // namespace talvo::commands::storage
