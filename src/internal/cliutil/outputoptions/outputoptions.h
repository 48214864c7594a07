// The --out/-o option of get and list commands and its resolution to a printer format.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/cli/command.h"

namespace talvo::internal::cliutil::outputoptions {

// Adds --out/-o (text, default empty) to the command's own flags.
void Bind(cli::Command& cmd);

// The format to print with: "json", "list", "yaml", "table" or "wide" when --out names one (in
// any case); otherwise the verb's default ("yaml" for get, "list" for list), or the lower-cased
// value on any other command. Never fails: an unsupported value falls back silently. With --jq
// given (a query of the result's JSON form) it is "json".
std::string Value(const cli::Command& cmd);

// The width of the terminal the command's output goes to, which a table gives way to; none when
// the output goes to a pipe, a file or anywhere but the process's standard output.
std::optional<size_t> TerminalWidth(const cli::Command& cmd);

// Marks the command as printing its result as JSON, which --jq may then filter (Bind and
// BindDataForms mark the commands they bind).
void MarkJSONResult(cli::Command& cmd);
// Whether the command's result has a JSON form that --jq can filter.
bool HasJSONResult(const cli::Command& cmd);

// Adds --out/-o to a command whose result prints as text of its own (described by text, such
// as "a table") unless asked for its JSON or YAML form.
void BindDataForms(cli::Command& cmd, const std::string& text);

// "json" or "yaml" when --out names one (in any case) or --jq is given ("json"); empty for the
// command's own text. Another value is an error that names the words it takes.
Result<std::string> DataForm(const cli::Command& cmd);

}  // namespace talvo::internal::cliutil::outputoptions
