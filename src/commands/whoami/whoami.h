// The "whoami" command: who the profile signs in as, where it works, and until when the access
// token that a fresh sign-in gives is valid. It fails when the profile cannot sign in, so that a
// script can test for that.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "internal/auth/auth.h"
#include "internal/current_profile.h"
#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/error.h"

namespace talvo::commands::whoami {

// What the command needs of the global options.
struct signInProvider {
  // The profile the command uses, and the outcome of its validation.
  internal::CurrentProfileProvider CurrentProfile;
  // The claims and access token of one refresh with the profile's refresh token.
  std::function<Result<auth::ClaimsAndToken>(const Context&)> Tokens;
  // The current time, for telling how long the token has left.
  std::function<std::chrono::system_clock::time_point()> Now = [] {
    return std::chrono::system_clock::now();
  };
};

// The command: aligned "Name: value" lines by default, or their JSON or YAML form.
std::unique_ptr<cli::Command> NewCommand(signInProvider provider);

}  // namespace talvo::commands::whoami
