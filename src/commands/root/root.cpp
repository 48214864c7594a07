#include "commands/root/root.h"

#include "commands/compute/compute.h"
#include "commands/config/config.h"
#include "commands/iam/iam.h"
#include "commands/loadbalancer/loadbalancer.h"
#include "commands/login/login.h"
#include "commands/networking/networking.h"
#include "commands/storage/storage.h"
#include "commands/velmo/velmo.h"
#include "commands/version/version.h"
#include "internal/global_options.h"
#include "utils/expand_path.h"

namespace talvo::commands::root {

namespace {

constexpr const char* kDefaultConfigPath = "~/.talvo/config.yaml";

// The default path needs the home folder. Without one (HOME unset in a service, no password
// entry) only the commands that read or write the default file fail, with the reason; every
// other command, and every command given --config, works.
void addFlags(cli::Command& cmd, internal::GlobalOptions& options) {
  auto path = utils::ExpandPath(kDefaultConfigPath);
  if (!path) options.ConfigPathError = Wrap("failed to expand path", path.error());
  cmd.PersistentFlags()
      .String("config", path.value_or(""), "Path to the talvo config file")
      .Bind(&options.Config);
}

}  // namespace

Result<std::unique_ptr<cli::Command>> NewCommand() {
  auto options = std::make_shared<internal::GlobalOptions>();
  // Errors are returned to the entry point, which prints them; the framework prints neither
  // errors nor usage on failure.
  auto cmd = cli::New({
      .Use = "talvo",
      .Short = "talvo CLI",
      .Long = "talvo - the command line interface to the talvo cloud",
  });
  cmd->KeepAlive(options);
  addFlags(*cmd, *options);
  // Reads of the configuration file end with the run's context (an interrupt).
  options->RunContext = [root = cmd.get()] { return root->Context(); };
  cmd->Completion.HiddenDefaultCmd = true;

  cmd->AddCommand(config::NewCommand(*options));
  cmd->AddCommand(login::NewCommand(
      {.ConfigPath = [opts = options.get()] { return opts->UsableConfigPath(); }}, options->Files));
  cmd->AddCommand(iam::NewCommand(*options));
  cmd->AddCommand(compute::NewCommand(*options));
  cmd->AddCommand(loadbalancer::NewCommand(*options));
  cmd->AddCommand(networking::NewCommand(*options));
  cmd->AddCommand(storage::NewCommand(*options));
  cmd->AddCommand(velmo::NewCommand(*options));
  cmd->AddCommand(version::NewCommand());
  return cmd;
}

}  // namespace talvo::commands::root
