/*
 * Builds the "config" group and attaches its six sub-commands. Each sub-command gets a record of
 * small lambdas that capture only a const pointer to GlobalOptions and forward each call to it, so
 * no configuration is read while the tree is built. The set-project command also gets a factory
 * that makes an API client on demand from the command's context.
 */
#include "commands/config/config.h"

#include "commands/config/currentprofile/currentprofile.h"
#include "commands/config/currentproject/currentproject.h"
#include "commands/config/deleteprofile/deleteprofile.h"
#include "commands/config/listprofiles/listprofiles.h"
#include "commands/config/setprofile/setprofile.h"
#include "commands/config/setproject/setproject.h"

namespace talvo::commands::config {

// Each sub-command declares the operations it needs as a record of functions; the adapters
// below bind them to the one GlobalOptions, which the root keeps alive as long as the tree.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({
      .Use = "config",
      .Short = "Configuration parameters",
      .Long = "Read and change configuration parameters",
  });
  // The lambdas copy this pointer, not the options, so every sub-command sees the same
  // GlobalOptions and its later changes.
  const internal::GlobalOptions* opts = &options;
  // One reader is shared by current-profile, current-project and set-project, so all three judge
  // the current profile the same way.
  auto currentProfile = [opts] { return opts->CurrentProfile(); };

  cmd->AddCommand(currentprofile::NewCommand({.CurrentProfile = currentProfile}));
  cmd->AddCommand(currentproject::NewCommand({.CurrentProfile = currentProfile}));
  cmd->AddCommand(setprofile::NewCommand({
      .SetProfile = [opts](const std::string& name) { return opts->SetProfile(name); },
      .ProfileNames = [opts] { return opts->ProfileNames(); },
  }));
  cmd->AddCommand(setproject::NewCommand(
      {
          .CurrentProfile = currentProfile,
          .SetOrganization = [opts](const std::string& org) { return opts->SetOrganization(org); },
          .SetProject = [opts](const std::string& project) { return opts->SetProject(project); },
      },
      [opts](const Context& ctx) -> Result<std::shared_ptr<setproject::apiService>> {
        // The client is built only when set-project runs or completes, not when the tree is built;
        // a failure to build it is returned as this lambda's error.
        ASSIGN_OR_RETURN(auto client, opts->NewTalvoSDKClient(ctx));
        return setproject::NewAPIService(std::move(client));
      }));
  cmd->AddCommand(listprofiles::NewCommand({.LoadConfig = [opts] { return opts->LoadConfig(); }}));
  cmd->AddCommand(deleteprofile::NewCommand({
      .CanDeleteProfile = [opts](const std::string& name) { return opts->CanDeleteProfile(name); },
      .DeleteProfile = [opts](const std::string& name) { return opts->DeleteProfile(name); },
      .ProfileNames = [opts] { return opts->ProfileNames(); },
  }));
  return cmd;
}

}  // namespace talvo::commands::config
