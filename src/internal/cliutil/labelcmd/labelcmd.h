// The generic "label" command: adds, changes and removes the user labels of one resource.
//
// A resource family plugs in through a small Service on top of its own get and update
// operations (the family form derives one from its kind, see internal/cliutil/family), and a
// factory that builds that Service for a run. The command sends the complete new label map:
// every current label with its value, every removed key as null, every added pair.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "internal/current_profile.h"
#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/error.h"
#include "private/pkg/sdk/api/kind.h"

namespace talvo::internal::cliutil::labelcmd {

// Label key to value, as a resource carries them.
using StringMap = std::map<std::string, std::string>;
// Labels sent in an update: a key with a value sets the label, a key without one (sent as null)
// removes it.
using LabelMap = std::map<std::string, std::optional<std::string>>;

// The two operations the label command needs from a resource family. The location holds the
// current profile's organization, project and region.
class Service {
 public:
  virtual ~Service() = default;
  // The resource's user labels (absent when it has none).
  virtual Result<std::optional<StringMap>> Get(const Context& ctx,
                                               const sdk::api::Location& location,
                                               const std::string& id) = 0;
  // Updates the resource with the given complete label map (and an otherwise empty `spec`).
  virtual Status Update(const Context& ctx, const sdk::api::Location& location,
                        const std::string& id, const LabelMap& labels) = 0;
};

// Builds the family's Service for one run, from the run's context.
using serviceFactory = std::function<Result<std::shared_ptr<Service>>(const Context&)>;

// The "label <id>" command with --add/-a key=value pairs and --remove/-r keys (at least one of
// the two). Runs the factory, then the current profile (any error, ErrNoProjectSelected
// included, stops it), then the get ("failed to get: %w") and the update ("failed to update:
// %w"). Prints "updated" on success.
std::unique_ptr<cli::Command> NewLabel(serviceFactory factory, CurrentProfileProvider provider);

}  // namespace talvo::internal::cliutil::labelcmd
