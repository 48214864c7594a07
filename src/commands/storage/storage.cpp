/*
 * Builds the "storage" group command and leaves adding its families to AddFamiliesLater. The
 * bucket family's token provider reads access tokens from the global options.
 */
#include "commands/storage/storage.h"

#include "internal/global_options.h"

namespace talvo::commands::storage {

std::vector<internal::cliutil::family::Family> Families(bucket::AccessTokenProvider tokens) {
  return {bucket::Family(std::move(tokens)), bucketserviceaccount::Family(),
          bucketserviceaccountsecret::Family(), filestore::Family()};
}

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({.Use = "storage"});
  // Only a pointer to options is captured, so options must outlive the command. The token is
  // fetched on each call to the provider, not when the families are built.
  const internal::GlobalOptions* opts = &options;
  internal::cliutil::family::AddFamiliesLater(*cmd, options, [opts] {
    return Families([opts](const Context& ctx) { return opts->AccessToken(ctx); });
  });
  return cmd;
}

}  // namespace talvo::commands::storage
