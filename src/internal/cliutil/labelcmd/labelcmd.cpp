/*
 * Runs the label command: it reads the --add pairs and --remove keys and fetches the resource's
 * current labels through a service the factory makes per run. It merges them and sends the merged
 * map back. The location comes from the current profile, which must carry no error. At least one
 * of the two flags is required; a failed fetch or update is wrapped with its own prefix, and
 * success prints "updated".
 */
#include "internal/cliutil/labelcmd/labelcmd.h"

#include <ostream>

namespace talvo::internal::cliutil::labelcmd {

namespace {

constexpr char kAddFlag[] = "add";
constexpr char kRemoveFlag[] = "remove";

// The new label map: the current labels, then every removed key without a value (whether the
// resource has it or not), then every added pair; later steps win for the same key.
LabelMap buildLabels(const StringMap& current, const std::vector<std::string>& remove,
                     const StringMap& add) {
  LabelMap labels(current.begin(), current.end());
  // Removed keys map to nullopt rather than being erased, so the update carries the removal;
  // current {env:prod} with remove env and add tier=web gives {env:nullopt, tier:web}.
  for (const std::string& key : remove) labels[key] = std::nullopt;
  for (const auto& [key, value] : add) labels[key] = value;
  return labels;
}

Status label(cli::Command& cmd, const serviceFactory& factory,
             const CurrentProfileProvider& provider, const std::string& id) {
  ASSIGN_OR_RETURN(auto service, factory(cmd.Context()));
  ASSIGN_OR_RETURN(CurrentProfileResult current, provider());
  // Unlike Begin, there is no policy here: any profile error, including no project selected, stops
  // the run.
  if (current.error) return Fail(*current.error);
  const config::Profile& profile = *current.profile;
  const sdk::api::Location location{profile.Organization, profile.Project, profile.Region};

  ASSIGN_OR_RETURN(StringMap add, cmd.GetStringToString(kAddFlag));
  ASSIGN_OR_RETURN(std::vector<std::string> remove, cmd.GetStringSlice(kRemoveFlag));

  auto labels = service->Get(cmd.Context(), location, id);
  if (!labels) return Fail(Wrap("failed to get", labels.error()));

  // A resource whose label map is absent counts as having no labels.
  auto updated = service->Update(cmd.Context(), location, id,
                                 buildLabels(labels->value_or(StringMap{}), remove, add));
  if (!updated) return Fail(Wrap("failed to update", updated.error()));

  cmd.Out() << "updated\n";
  return Ok();
}

}  // namespace

std::unique_ptr<cli::Command> NewLabel(serviceFactory factory, CurrentProfileProvider provider) {
  auto cmd = cli::New({
      .Use = "label",
      .Short = "Add or remove labels",
      .Args = cli::ExactArgs(1),
      .Run = [factory = std::move(factory), provider = std::move(provider)](
                 cli::Command& c, const std::vector<std::string>& args) -> Status {
        return label(c, factory, provider, args[0]);
      },
  });
  cmd->Flags().StringToStringP(kAddFlag, 'a', {}, "Label to add.");
  cmd->Flags().StringSliceP(kRemoveFlag, 'r', {}, "Label to remove. Repeat for multiple labels.");
  cmd->MarkFlagsOneRequired({kAddFlag, kRemoveFlag});
  return cmd;
}

}  // namespace talvo::internal::cliutil::labelcmd
