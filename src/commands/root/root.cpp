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

Status addFlags(cli::Command& cmd, internal::GlobalOptions& options) {
  auto path = utils::ExpandPath("~/.talvo/config.yaml");
  if (!path) return Fail(Wrap("failed to expand path", path.error()));
  cmd.PersistentFlags()
      .String("config", *path, "Path to the talvo config file")
      .Bind(&options.Config);
  return Ok();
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
  if (auto st = addFlags(*cmd, *options); !st) return Fail(st.error());
  cmd->Completion.HiddenDefaultCmd = true;

  cmd->AddCommand(config::NewCommand(*options));
  cmd->AddCommand(
      login::NewCommand({.ConfigPath = [opts = options.get()] { return opts->ConfigPath(); }}));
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
