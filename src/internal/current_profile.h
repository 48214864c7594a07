// The current profile as commands receive it, without the rest of GlobalOptions.
#pragma once

#include <functional>
#include <optional>

#include "internal/config/config.h"
#include "platform/error.h"

namespace talvo::internal {

// The current profile together with the outcome of its validation: the profile is returned
// even when validation failed, so callers may accept ErrNoProjectSelected() and go on.
struct CurrentProfileResult {
  config::NamedProfile profile;
  std::optional<Error> error;
};

// GlobalOptions::CurrentProfile as a command's dependency.
using CurrentProfileProvider = std::function<Result<CurrentProfileResult>()>;

}  // namespace talvo::internal
