// The confirmation that guards destructive commands, and the --force flag that skips it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/cli/command.h"
#include "platform/error.h"

namespace talvo::internal::cliutil::askconfirm {

// The question asked before a destructive command runs.
inline constexpr std::string_view kPrompt = "Are you sure (y/n)?";

// What a command's confirmation asks, chosen from its flags.
using Question = std::function<Result<std::string>(const cli::Command&)>;

// Adds --force and makes the confirmation the command's pre-run step (replacing any other), so
// it runs after the argument-count check and before the required-flag and flag-group checks. It
// asks kPrompt, or what question returns (its error stops the command, nothing asked).
void Bind(cli::Command& cmd, Question question = {});

// The value of --force.
Result<bool> Force(const cli::Command& cmd);

// Prints the prompt and a line feed on the command's output stream and reads one answer line
// through the command's prompter. Succeeds when the answer is y or Y; otherwise fails with
// "canceled" after explaining on the error stream why (bad answer, unreadable input, Ctrl+C). An
// interrupt, termination or hang-up signal while waiting, or the end of the command's context, ends
// the wait.
Status AskConfirm(cli::Command& cmd, std::string_view prompt);

}  // namespace talvo::internal::cliutil::askconfirm
