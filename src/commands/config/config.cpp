#include "commands/config/config.h"

#include "commands/config/currentprofile/currentprofile.h"
#include "commands/config/currentproject/currentproject.h"
#include "commands/config/setprofile/setprofile.h"

namespace talvo::commands::config {

// Each sub-command declares the operations it needs as a record of functions; the adapters
// below bind them to the one GlobalOptions, which the root keeps alive as long as the tree.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({
      .Use = "config",
      .Short = "Configuration parameters",
      .Long = "Read and change configuration parameters",
  });
  const internal::GlobalOptions* opts = &options;
  auto currentProfile = [opts] { return opts->CurrentProfile(); };

  cmd->AddCommand(currentprofile::NewCommand({.CurrentProfile = currentProfile}));
  cmd->AddCommand(currentproject::NewCommand({.CurrentProfile = currentProfile}));
  cmd->AddCommand(setprofile::NewCommand(
      {.SetProfile = [opts](const std::string& name) { return opts->SetProfile(name); }}));
  // set-project goes here, last.
  return cmd;
}

}  // namespace talvo::commands::config
