#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace talvo::utils {

// Replaces $NAME and ${NAME} by the environment variable's value (empty when unset), and
// expands a leading "~" to the user's home folder ($HOME, else the password database), joining
// and cleaning the rest. The variables are those of the path given: a "$" inside the home
// folder's own name stays as it is.
Result<std::string> ExpandPath(std::string_view path);

}  // namespace talvo::utils
