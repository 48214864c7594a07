#include "commands/iam/iam.h"

#include "commands/iam/getaccesstoken/getaccesstoken.h"

namespace talvo::commands::iam {

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({
      .Use = "iam",
  });
  const internal::GlobalOptions* opts = &options;
  // project, permissionset and rolebinding come before get-access-token.
  cmd->AddCommand(getaccesstoken::NewCommand(
      {.AccessToken = [opts](const Context& ctx) { return opts->AccessToken(ctx); }}));
  return cmd;
}

}  // namespace talvo::commands::iam
