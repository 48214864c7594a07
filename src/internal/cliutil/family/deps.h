// What every family is built with, and how a verb reads the current profile.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/current_profile.h"
#include "platform/context.h"
#include "platform/error.h"
#include "private/pkg/sdk/api/client.h"

namespace talvo::internal {
class GlobalOptions;
}

namespace talvo::internal::cliutil::family {

namespace api = sdk::api;

// Builds the authenticated API client of one run.
using ClientFactory = std::function<Result<std::shared_ptr<api::Client>>(const Context&)>;

// What every family is built with.
struct Deps {
  ClientFactory client;
  CurrentProfileProvider profile;
};

// The program's Deps: a new authenticated client per run (NewTalvoSDKClient) and the current
// profile of options, which must outlive the command tree.
Deps DepsOf(GlobalOptions& options);

// How a verb reads the current profile.
enum class ProfilePolicy {
  // Any error stops the run before any request, ErrNoProjectSelected included.
  kRequireProject,
  // ErrNoProjectSelected is accepted (the project is then empty); any other error stops the run.
  kAllowNoProject,
  // The profile is not read at all; the location is empty.
  kNone,
};

}  // namespace talvo::internal::cliutil::family
