// The "velmo instance" family: dedicated model-serving instances of the profile's project and
// region. list, get, create, delete, update, start, stop; the platform answers every write with
// 202 and carries it out afterwards. Stopping asks for confirmation like a deletion.
#include "commands/velmo/velmo.h"
#include "private/pkg/sdk/api/velmo/v1beta2/service.h"

namespace talvo::commands::velmo::instance {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::velmo::v1beta2;

namespace {

struct Flags {
  std::string model;
  std::string size;
  bool stopped = false;
};

void bindFlags(f::Flags<Flags>& b, f::Verb verb) {
  auto model = b.String(&Flags::model, "model", "", "The ID of the Model to serve");
  if (verb == f::Verb::kCreate) model.Required();
  b.String(&Flags::size, "size", "", "The ID of the instance Size to deploy");
  b.Bool(&Flags::stopped, "stopped", false,
         "Whether the instance should be created in a stopped state");
}

// Create and update alike: model and size always (empty when not given, so an update sends
// both), stopped only as true; without --stopped (or with --stopped=false) it is left unsaid.
Result<v1::InstanceSpec> specOf(const Flags& flags, const f::Run&) {
  v1::InstanceSpec spec{flags.model, flags.size, std::nullopt};
  if (flags.stopped) spec.Stopped = true;
  return spec;
}

}  // namespace

const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kInstances,
      {.Word = "instance",
       .Short = "Instance management commands",
       .Long = "Dedicated model serving instance management commands"},
      f::List({.Short = "List instances",
               .Example = "\n\t# List dedicated instances\n\t$ talvo velmo instance list\n"
                          "\tmy-instance-1\n\t"}),
      f::Get({.Use = "get <instance-id>", .Short = "Get an instance"}),
      f::Create<Flags>({.Use = "create <instance-id>", .Short = "Create an instance"}, bindFlags,
                       specOf),
      f::Delete({.Use = "delete <instance-id>", .Short = "Delete an instance"}),
      f::Update<Flags>({.Use = "update <instance-id>", .Short = "Update an instance"}, bindFlags,
                       specOf),
      f::Action({.Use = "start <instance-id>", .Short = "Start an instance", .Done = "started"},
                "start"),
      f::Action({.Use = "stop <instance-id>",
                 .Short = "Stop an instance",
                 .Confirm = true,
                 .Done = "stopped"},
                "stop"));
  return family;
}

}  // namespace talvo::commands::velmo::instance
