// Short second names for the common verbs of resource commands (ls, new, del/rm, u).
#pragma once

#include "platform/cli/command.h"

namespace talvo::internal::cliutil::commonaliases {

// Appends the aliases of the verb that starts the command's usage line (list: ls; create: new;
// delete: del, rm; update: u) after the aliases it already has. Other verbs get none.
void Bind(cli::Command& cmd);

}  // namespace talvo::internal::cliutil::commonaliases
