/*
 * Builds the "networking" group command, alias "net". It passes the Families function, not a list,
 * to AddFamiliesLater. Families returns the four resource families in a fixed order.
 */
#include "commands/networking/networking.h"

namespace talvo::commands::networking {

std::vector<const internal::cliutil::family::Family*> Families() {
  return {&publicip::Family(), &securitygroup::Family(), &subnet::Family(),
          &virtualprivatecloud::Family()};
}

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({.Use = "networking", .Aliases = {"net"}});
  internal::cliutil::family::AddFamiliesLater(*cmd, options, Families);
  return cmd;
}

}  // namespace talvo::commands::networking
