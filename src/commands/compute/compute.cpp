#include "commands/compute/compute.h"

#include "commands/compute/disk/disk.h"
#include "commands/compute/family.h"
#include "commands/compute/hotswapdiskattachment/hotswapdiskattachment.h"
#include "commands/compute/placementgroup/placementgroup.h"
#include "commands/compute/virtualmachine/virtualmachine.h"
#include "internal/auth/auth.h"
#include "private/pkg/sdk/client.h"

namespace talvo::commands::compute {

namespace {

// A new authenticated SDK client for one run: GlobalOptions::NewTalvoSDKClient where this build
// has it; otherwise the same client assembled here from the configuration (the current
// profile's API URL, an HTTP client carrying the profile's refreshed token, a 60-second timeout).
template <typename O>
Result<std::shared_ptr<sdk::Client>> newClient(O& options, const Context& ctx) {
  if constexpr (requires { options.NewTalvoSDKClient(ctx); }) {
    auto client = options.NewTalvoSDKClient(ctx);
    if (!client) return Fail(client.error());
    return std::shared_ptr<sdk::Client>(std::move(*client));
  } else {
    auto cfg = options.LoadConfig();
    if (!cfg) return Fail(cfg.error());
    auto oidc = talvo::auth::OIDCClientFromConfig(*cfg);
    if (!oidc) return Fail(oidc.error());
    auto hc = oidc->HTTPClient(ctx);
    if (!hc) return Fail(hc.error());
    auto cur = options.CurrentProfile();
    if (!cur) return Fail(cur.error());
    auto c = sdk::NewClient(cur->profile->APIURL, "talvo-cli", *hc);
    if (!c) return Fail(c.error());
    (*c)->WithTimeout(std::chrono::seconds(60));
    return *c;
  }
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
