/*
 * Binds the --out/-o flag and resolves it either to a printer format or, for commands with a text
 * result, to a data form. Both resolutions give way first to the root's --jq, which forces JSON.
 * Binding also sets the "result" annotation that HasJSONResult reads. Format words are compared
 * after ASCII lower-casing.
 */
#include "internal/cliutil/outputoptions/outputoptions.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "platform/term/term.h"
#include "platform/text/quote.h"

namespace talvo::internal::cliutil::outputoptions {

namespace {

constexpr char kFlag[] = "out";
// The root's query of the result's JSON form, which needs that form printed.
constexpr char kQueryFlag[] = "jq";
// The annotation of a command whose result has a JSON form.
constexpr char kResultAnnotation[] = "result";

// Lower-cases ASCII letters only; the unsigned char parameter keeps bytes above 127 from going
// negative, and they pass through unchanged.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

}  // namespace

void Bind(cli::Command& cmd) {
  cmd.Flags()
      .StringP(kFlag, 'o', "",
               "Output format, one of: yaml, json, list, table (aligned columns), wide (a table "
               "with every column).\n"
               "\t\tDefault on get commands: output is yaml.\n"
               "\t\tDefault on list commands: output is list (simple list of IDs).\n"
               "\t\t")
      .SetCompletions({"json", "yaml", "list", "table", "wide"});
  MarkJSONResult(cmd);
}

std::string Value(const cli::Command& cmd) {
  // Checked before --out, so "-o table --jq ." resolves to json.
  if (cmd.Changed(kQueryFlag)) return "json";
  // A command without the option behaves as if it was left empty.
  std::string format = Lower(cmd.GetString(kFlag).value_or(""));
  if (format == "json" || format == "list" || format == "yaml" || format == "table" ||
      format == "wide") {
    return format;
  }

  // The verb is the Use text up to its first space: "get <disk_id>" gives get, while "getter" is a
  // verb of its own and falls to the lower-cased value, empty here.
  const std::string verb = cmd.Use.substr(0, cmd.Use.find(' '));
  if (verb == "get") return "yaml";
  if (verb == "list") return "list";
  return format;
}

std::optional<size_t> TerminalWidth(const cli::Command& cmd) {
  // Compares the stream's address, so any other stream, a string buffer in a test included, gives
  // no width.
  if (&cmd.Out() != &std::cout) return std::nullopt;
  return term::Width(STDOUT_FILENO);
}

void MarkJSONResult(cli::Command& cmd) { cmd.Annotations[kResultAnnotation] = "json"; }

bool HasJSONResult(const cli::Command& cmd) { return cmd.Annotations.contains(kResultAnnotation); }

void BindDataForms(cli::Command& cmd, const std::string& text) {
  cmd.Flags()
      .StringP(kFlag, 'o', "", "Output format, one of: json, yaml (default: " + text + ")")
      .SetCompletions({"json", "yaml"});
  MarkJSONResult(cmd);
}

Result<std::string> DataForm(const cli::Command& cmd) {
  if (cmd.Changed(kQueryFlag)) return std::string("json");
  std::string format = Lower(cmd.GetString(kFlag).value_or(""));
  if (format.empty() || format == "json" || format == "yaml") return format;
  // The message quotes the value as typed, before lower-casing.
  return Fail(
      fmt::format("invalid argument {} for \"-o, --out\" flag: json or yaml, or no --out "
                  "for the usual text",
                  text::Quote(cmd.GetString(kFlag).value_or(""))));
}

}  // namespace talvo::internal::cliutil::outputoptions
