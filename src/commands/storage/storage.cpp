#include "commands/storage/storage.h"

namespace talvo::commands::storage {

std::vector<const internal::cliutil::family::Family*> Families() {
  return {&bucket::Family(), &bucketserviceaccount::Family(), &bucketserviceaccountsecret::Family(),
          &filestore::Family()};
}

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({.Use = "storage"});
  internal::cliutil::family::AddFamiliesLater(*cmd, options, Families);
  return cmd;
}

}  // namespace talvo::commands::storage
