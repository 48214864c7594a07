/*
 * Adds conventional short aliases to resource commands by looking up the first word of their usage
 * line in a fixed verb table.
 */
#include "internal/cliutil/commonaliases/commonaliases.h"

#include <string_view>
#include <utility>
#include <vector>

namespace talvo::internal::cliutil::commonaliases {

namespace {

struct VerbAliases {
  std::string_view verb;
  std::vector<std::string_view> aliases;
};

const std::vector<VerbAliases>& Table() {
  static const std::vector<VerbAliases> table = {
      {"list", {"ls"}},
      {"create", {"new"}},
      {"delete", {"del", "rm"}},
      {"update", {"u"}},
  };
  return table;
}

}  // namespace

void Bind(cli::Command& cmd) {
  const std::string_view use = cmd.Use;
  // With no space, find returns npos and the whole line is the verb; "delete <id>" gives "delete",
  // while " list" gives an empty verb that matches nothing.
  const std::string_view verb = use.substr(0, use.find(' '));
  for (const auto& entry : Table()) {
    if (entry.verb != verb) continue;
    for (std::string_view alias : entry.aliases) cmd.Aliases.emplace_back(alias);
    return;
  }
}

}  // namespace talvo::internal::cliutil::commonaliases
