// The --out/-o option of get and list commands and its resolution to a printer format.
#pragma once

#include <string>

#include "platform/cli/command.h"

namespace talvo::internal::cliutil::outputoptions {

// Adds --out/-o (text, default empty) to the command's own flags.
void Bind(cli::Command& cmd);

// The format to print with: "json", "list" or "yaml" when --out names one (in any case);
// otherwise the verb's default ("yaml" for get, "list" for list), or the lower-cased value on
// any other command. Never fails: an unsupported value falls back silently.
std::string Value(const cli::Command& cmd);

}  // namespace talvo::internal::cliutil::outputoptions
