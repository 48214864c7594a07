#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace talvo::utils {

// Expands a leading "~" to the user's home folder (joining and cleaning the rest) and replaces
// $NAME and ${NAME} by the environment variable's value (empty when unset).
Result<std::string> ExpandPath(std::string_view path);

}  // namespace talvo::utils
