/*
 * Assembles the velmo group: Families returns the five families in a fixed order, and NewCommand
 * passes that function itself to AddFamiliesLater rather than its result.
 */
#include "commands/velmo/velmo.h"

namespace talvo::commands::velmo {

std::vector<const internal::cliutil::family::Family*> Families() {
  return {&apikey::Family(), &instance::Family(), &model::Family(), &sharedmodel::Family(),
          &size::Family()};
}

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({.Use = "velmo"});
  internal::cliutil::family::AddFamiliesLater(*cmd, options, Families);
  return cmd;
}

}  // namespace talvo::commands::velmo
