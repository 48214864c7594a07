// The "iam get-access-token" command: prints a fresh access token of the current profile.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/error.h"

namespace talvo::commands::iam::getaccesstoken {

// What the command needs: a fresh access token (one refresh at the identity provider per call).
struct accessTokenProvider {
  std::function<Result<std::string>(const Context&)> AccessToken;
};

// The command.
std::unique_ptr<cli::Command> NewCommand(accessTokenProvider provider);

}  // namespace talvo::commands::iam::getaccesstoken
