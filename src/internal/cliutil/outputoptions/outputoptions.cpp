#include "internal/cliutil/outputoptions/outputoptions.h"

#include <algorithm>

namespace talvo::internal::cliutil::outputoptions {

namespace {

constexpr char kFlag[] = "out";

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
               "Output format, one of: yaml, json, list.\n"
               "\t\tDefault on get commands: output is yaml.\n"
               "\t\tDefault on list commands: output is list (simple list of IDs).\n"
               "\t\t")
      .SetCompletions({"json", "yaml", "list"});
}

std::string Value(const cli::Command& cmd) {
  // A command without the option behaves as if it was left empty.
  std::string format = Lower(cmd.GetString(kFlag).value_or(""));
  if (format == "json" || format == "list" || format == "yaml") return format;

  const std::string verb = cmd.Use.substr(0, cmd.Use.find(' '));
  if (verb == "get") return "yaml";
  if (verb == "list") return "list";
  return format;
}

}  // namespace talvo::internal::cliutil::outputoptions
