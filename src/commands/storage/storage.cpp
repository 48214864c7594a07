#include "commands/storage/storage.h"

namespace talvo::commands::storage {

std::vector<const internal::cliutil::family::Family*> Families() {
  return {&bucket::Family(), &bucketserviceaccount::Family(), &bucketserviceaccountsecret::Family(),
          &filestore::Family()};
}

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({.Use = "storage"});
  const auto deps = internal::cliutil::family::DepsOf(options);
  for (const auto* family : Families()) cmd->AddCommand(family->Build(deps));
  return cmd;
}

}  // namespace talvo::commands::storage
