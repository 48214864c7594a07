// The commands a root adds by itself (see Command::InitDefaultCommands).
#pragma once

#include <memory>
#include <string>

#include "platform/cli/command.h"

namespace talvo::cli::detail {

// "completion" with one sub-command per shell, each printing its script.
std::unique_ptr<Command> NewCompletionCommand();
// Fills in the shell commands' help texts, which name the program (prog).
void DescribeShells(Command& completion, const std::string& prog);
// The hidden "__complete" command the scripts call: prints the candidates for the words given.
std::unique_ptr<Command> NewCompleteCommand();

}  // namespace talvo::cli::detail
