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
  for (const std::string& key : remove) labels[key] = std::nullopt;
  for (const auto& [key, value] : add) labels[key] = value;
  return labels;
}

Status label(cli::Command& cmd, const serviceFactory& factory,
             const currentProfileProvider& provider, const std::string& id) {
  auto service = factory(cmd.Context());
  if (!service) return Fail(service.error());

  auto current = provider();
  if (!current) return Fail(current.error());
  if (current->error) return Fail(*current->error);
  const config::Profile& profile = *current->profile;

  auto add = cmd.GetStringToString(kAddFlag);
  if (!add) return Fail(add.error());
  auto remove = cmd.GetStringSlice(kRemoveFlag);
  if (!remove) return Fail(remove.error());

  auto resource = (*service)->Get(cmd.Context(), profile.Project, profile.Region, id);
  if (!resource) return Fail(Wrap("failed to get", resource.error()));
  StringMap labels;
  if (*resource) labels = (*resource)->GetUserLabels();

  auto updated = (*service)->Update(cmd.Context(), profile.Project, profile.Region, id,
                                    buildLabels(labels, *remove, *add));
  if (!updated) return Fail(Wrap("failed to update", updated.error()));

  cmd.Out() << "updated\n";
  return Ok();
}

}  // namespace

std::unique_ptr<cli::Command> NewLabel(serviceFactory factory, currentProfileProvider provider) {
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
