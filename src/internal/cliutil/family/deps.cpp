// The program's Deps, kept apart so that family.h needs nothing of GlobalOptions.
#include "internal/cliutil/family/family.h"
#include "internal/global_options.h"
#include "private/pkg/sdk/client.h"

namespace talvo::internal::cliutil::family {

// options is held by address, so these Deps are valid only while options lives; each call of the
// client factory asks options for a new SDK client and hands it on as an api::Client.
Deps DepsOf(GlobalOptions& options) {
  GlobalOptions* opts = &options;
  return {
      // Every run builds a new authenticated client.
      [opts](const Context& ctx) -> Result<std::shared_ptr<api::Client>> {
        ASSIGN_OR_RETURN(std::shared_ptr<sdk::Client> client, opts->NewTalvoSDKClient(ctx));
        return std::shared_ptr<api::Client>(std::move(client));
      },
      [opts] { return opts->CurrentProfile(); },
  };
}

void AddFamiliesLater(cli::Command& group, GlobalOptions& options,
                      std::vector<const Family*> (*families)(),
                      std::function<void(cli::Command&)> then) {
  // Runs when the group's children are first needed: DepsOf is made only then, and then adds its
  // commands after the families.
  group.AddCommandsLater([&options, families, then = std::move(then)](cli::Command& cmd) {
    const Deps deps = DepsOf(options);
    for (const Family* family : families()) cmd.AddCommand(family->Build(deps));
    if (then) then(cmd);
  });
}

void AddFamiliesLater(cli::Command& group, GlobalOptions& options,
                      std::function<std::vector<Family>()> families) {
  // families() too is called only inside this deferred callback.
  group.AddCommandsLater([&options, families = std::move(families)](cli::Command& cmd) {
    const Deps deps = DepsOf(options);
    for (const Family& family : families()) cmd.AddCommand(family.Build(deps));
  });
}

}  // namespace talvo::internal::cliutil::family
