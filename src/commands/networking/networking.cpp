#include "commands/networking/networking.h"

namespace talvo::commands::networking {

std::vector<const internal::cliutil::family::Family*> Families() {
  return {&publicip::Family(), &securitygroup::Family(), &subnet::Family(),
          &virtualprivatecloud::Family()};
}

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({.Use = "networking", .Aliases = {"net"}});
  const auto deps = internal::cliutil::family::DepsOf(options);
  for (const auto* family : Families()) cmd->AddCommand(family->Build(deps));
  return cmd;
}

}  // namespace talvo::commands::networking
