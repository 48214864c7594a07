/*
 * Implements list-profiles. listProfiles reads the output form, loads the configuration once, and
 * builds two views of the same profiles in parallel: JSON items for --out json or yaml, and string
 * rows for the default table.
 */
#include "commands/config/listprofiles/listprofiles.h"

#include <nlohmann/json.hpp>

#include "internal/cliutil/outputoptions/outputoptions.h"
#include "pkg/printer/printer.h"

namespace talvo::commands::config::listprofiles {

namespace outputoptions = internal::cliutil::outputoptions;

namespace {

Status listProfiles(cli::Command& cmd, const configProvider& provider) {
  // The form is read before the file; an error in it returns before the file is loaded.
  ASSIGN_OR_RETURN(const std::string form, outputoptions::DataForm(cmd));
  auto cfg = provider.LoadConfig();
  if (!cfg) return Fail(Wrap("failed to list profiles", cfg.error()));

  // ordered_json keeps the keys in insertion order for JSON and YAML output. Starting from array()
  // prints "[]", not null, when there are no profiles.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  std::vector<std::vector<std::string>> rows;
  for (const auto& [name, profile] : cfg->Profiles) {
    // A null profile entry is shown as an empty profile: blank domain, organization and project,
    // and not signed in.
    const talvo::config::Profile p = profile ? *profile : talvo::config::Profile{};
    const bool current = name == cfg->CurrentProfileName;
    // Only whether the refresh token is non-empty is exposed; the token never enters either view.
    const bool signed_in = !p.User.RefreshToken.empty();
    items.push_back({{"name", name},
                     {"current", current},
                     {"domain", p.Domain},
                     {"organization", p.Organization},
                     {"project", p.Project},
                     {"refreshTokenStored", signed_in}});
    // The fields follow the same order as the table header passed to TableTo below.
    rows.push_back(
        {name, current ? "*" : "", p.Domain, p.Organization, p.Project, signed_in ? "yes" : "no"});
  }
  // Only "json" and "yaml" are matched; any other form falls through to the table.
  if (form == "json") return printer::JSONTo(cmd.Out(), items);
  if (form == "yaml") return printer::YAMLTo(cmd.Out(), items);
  return printer::TableTo(
      cmd.Out(), {"NAME", "CURRENT", "DOMAIN", "ORGANIZATION", "PROJECT", "REFRESH TOKEN"}, rows);
}

}  // namespace

std::unique_ptr<cli::Command> NewCommand(configProvider provider) {
  auto cmd = cli::New({
      .Use = "list-profiles",
      .Short = "List the profiles",
      .Long = "List the profiles of the config file: the current one is marked with \"*\", and "
              "REFRESH TOKEN tells whether the profile holds a sign-in (the token itself is "
              "never shown).",
      .Example = "\n\t# List the profiles\n\t$ talvo config list-profiles\n\n\t# The names of "
                 "the signed-in profiles\n\t$ talvo config list-profiles --jq '.[] | "
                 "select(.refreshTokenStored) | .name'\n\t",
      .Args = cli::NoArgs(),
      .Run = [provider = std::move(provider)](cli::Command& c, const std::vector<std::string>&)
          -> Status { return listProfiles(c, provider); },
  });
  // Registers the data-form flags read by DataForm above, with "a table" naming the default form.
  outputoptions::BindDataForms(*cmd, "a table");
  return cmd;
}

}  // namespace talvo::commands::config::listprofiles
