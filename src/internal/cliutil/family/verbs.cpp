/*
 * Builds a verb's command from its texts, choosing the argument check, use line, aliases,
 * confirmation and output flags by verb kind. It prints through the printer with the --out format
 * and terminal width, and supplies the default error prefix and success text when the texts give
 * none. Label-selector binding and reading pass straight to labelselector.
 */
#include "internal/cliutil/family/verbs.h"

#include "internal/cliutil/askconfirm/askconfirm.h"
#include "internal/cliutil/commonaliases/commonaliases.h"
#include "internal/cliutil/labelselector/labelselector.h"
#include "internal/cliutil/outputoptions/outputoptions.h"

namespace talvo::internal::cliutil::family {

namespace detail {

std::unique_ptr<cli::Command> NewVerb(Verb verb, const Texts& texts, cli::RunFunc run) {
  cli::ArgsCheck args = texts.Args;
  // A given check wins; otherwise list takes no positional argument and every other verb exactly
  // one.
  if (!args) args = verb == Verb::kList ? cli::NoArgs() : cli::ExactArgs(1);
  auto cmd = cli::New({
      .Use = texts.Use.empty() && verb == Verb::kList ? std::string("list") : texts.Use,
      .Short = texts.Short,
      .Long = texts.Long,
      .Example = texts.Example,
      .Hidden = texts.Hidden,
      .Args = std::move(args),
      .Run = std::move(run),
  });
  // Explicit aliases replace the common ones, even when the vector is empty; get gets no common
  // aliases by default.
  if (texts.Aliases) {
    cmd->Aliases = *texts.Aliases;
  } else if (verb != Verb::kGet) {
    commonaliases::Bind(*cmd);
  }
  // An unset Confirm means only delete asks; Confirm=false turns the question off even on delete.
  if (texts.Confirm.value_or(verb == Verb::kDelete)) askconfirm::Bind(*cmd, texts.Question);
  if (verb == Verb::kList || verb == Verb::kGet) outputoptions::Bind(*cmd);
  if (texts.JSONReport) outputoptions::MarkJSONResult(*cmd);
  return cmd;
}

Status Print(cli::Command& cmd, std::vector<std::string> ids,
             std::shared_ptr<const printer::Printable> value, std::span<const api::Column> columns,
             bool list) {
  return printer::Printer::New(cmd.Out())
      .WithFormat(outputoptions::Value(cmd))
      .WithListItems(std::move(ids))
      .WithRawStructuredValue(std::move(value))
      .WithColumns(columns, list)
      .WithWidth(outputoptions::TerminalWidth(cmd))
      .Print();
}

std::string FailsOf(Verb verb, const Texts& texts, std::string_view action) {
  if (!texts.Fails.empty()) return texts.Fails;
  switch (verb) {
    case Verb::kList:
      return "failed to list";
    case Verb::kGet:
      return "failed to get";
    case Verb::kCreate:
      return "failed to create";
    case Verb::kUpdate:
      return "failed to update";
    case Verb::kDelete:
      return "failed to delete";
    case Verb::kAction:
      // An action's prefix takes its word, so action "start" gives "failed to start".
      return "failed to " + std::string(action);
    default:
      return "";
  }
}

Message DoneOf(Verb verb, const Texts& texts) {
  // A non-empty Done, fixed or made from the run, overrides the defaults; list, get, action and
  // the rest print nothing by default.
  if (!texts.Done.Empty()) return texts.Done;
  switch (verb) {
    case Verb::kCreate:
      return "created";
    case Verb::kUpdate:
      return "updated";
    case Verb::kDelete:
      return "deleted";
    default:
      return {};
  }
}

void BindSelector(cli::Command& cmd) { labelselector::Bind(cmd); }

Result<std::string> SelectorOf(const cli::Command& cmd) { return labelselector::Value(cmd); }

}  // namespace detail

}  // namespace talvo::internal::cliutil::family
