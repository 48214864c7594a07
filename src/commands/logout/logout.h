// The "logout" command: ends the profile's sign-in. The refresh token is revoked at the identity
// provider (when its discovery names a revocation endpoint), removed from the profile (which
// stays), and the object-storage keys cached for the profile are removed from the credentials
// file.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/current_profile.h"
#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/error.h"

namespace talvo::commands::logout {

// What the command needs of the global options and the credentials cache.
struct sessionProvider {
  // The profile the command uses (the root's --profile, else the current one).
  internal::CurrentProfileProvider CurrentProfile;
  // Revokes the profile's refresh token; false when the provider offers no revocation.
  std::function<Result<bool>(const Context&)> RevokeRefreshToken;
  // Removes the profile's refresh token from the configuration file.
  std::function<Status()> ForgetTokens;
  // Removes the profile's cached object-storage keys from the credentials file at path.
  std::function<Result<bool>(const Context&, const std::string& path,
                             const talvo::config::Profile&)>
      ForgetCredentials;
};

// The command. A revocation that fails leaves everything as it was, so that it can be run again.
std::unique_ptr<cli::Command> NewCommand(sessionProvider provider);

}  // namespace talvo::commands::logout
