/*
 * Assembles the "iam" group: Families gives three families, and NewCommand adds them plus
 * get-access-token. The token callback reads options through a captured pointer, so options must
 * outlive the command.
 */
#include "commands/iam/iam.h"

#include "commands/iam/getaccesstoken/getaccesstoken.h"

namespace talvo::commands::iam {

std::vector<const internal::cliutil::family::Family*> Families() {
  return {&project::Family(), &permissionset::Family(), &rolebinding::Family()};
}

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({
      .Use = "iam",
  });
  const internal::GlobalOptions* opts = &options;
  internal::cliutil::family::AddFamiliesLater(*cmd, options, Families, [opts](cli::Command& c) {
    c.AddCommand(getaccesstoken::NewCommand(
        {.AccessToken = [opts](const Context& ctx) { return opts->AccessToken(ctx); }}));
  });
  return cmd;
}

}  // namespace talvo::commands::iam
