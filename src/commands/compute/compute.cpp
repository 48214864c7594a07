#include "commands/compute/compute.h"

#include "commands/compute/disk/disk.h"
#include "commands/compute/family.h"
#include "commands/compute/hotswapdiskattachment/hotswapdiskattachment.h"
#include "commands/compute/placementgroup/placementgroup.h"
#include "commands/compute/virtualmachine/virtualmachine.h"
#include "internal/global_options.h"
#include "private/pkg/sdk/client.h"

namespace talvo::commands::compute {

namespace {

// A new authenticated SDK client for one run.
Result<std::shared_ptr<sdk::Client>> newClient(internal::GlobalOptions& options,
                                               const Context& ctx) {
  auto client = options.NewTalvoSDKClient(ctx);
  if (!client) return Fail(client.error());
  return std::shared_ptr<sdk::Client>(std::move(*client));
}

}  // namespace

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({
      .Use = "compute",
  });
  internal::GlobalOptions* opts = &options;
  // Every run builds a new authenticated client; the endpoint set keeps it alive.
  serviceFactory factory = [opts](const Context& ctx) -> Result<std::shared_ptr<service>> {
    auto client = newClient(*opts, ctx);
    if (!client) return Fail(client.error());
    auto& set = (*client)->ComputeV1Beta1();
    return std::shared_ptr<service>(*client, &set);
  };
  currentProfileProvider profile = [opts] { return opts->CurrentProfile(); };

  cmd->AddCommand(disk::NewCommand(factory, profile));
  cmd->AddCommand(hotswapdiskattachment::NewCommand(factory, profile));
  cmd->AddCommand(placementgroup::NewCommand(factory, profile));
  cmd->AddCommand(virtualmachine::NewCommand(factory, profile));
  return cmd;
}

}  // namespace talvo::commands::compute
