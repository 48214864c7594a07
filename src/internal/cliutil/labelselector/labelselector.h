// The --label-selector/-l option of list commands.
#pragma once

#include <string>

#include "platform/cli/command.h"
#include "platform/error.h"

namespace talvo::internal::cliutil::labelselector {

// Adds --label-selector/-l (text, default empty) to the command's own flags.
void Bind(cli::Command& cmd);

// The selector as given (empty when the flag was not given); the text is not parsed or checked
// here, the platform does that. Fails with "getting label selector: ..." when unreadable.
Result<std::string> Value(const cli::Command& cmd);

}  // namespace talvo::internal::cliutil::labelselector
