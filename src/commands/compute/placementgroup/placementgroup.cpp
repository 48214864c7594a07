// The "compute placementgroup" (pg) family: list, get, create, delete, label.
#include "commands/compute/compute.h"
#include "private/pkg/sdk/api/compute/v1beta1/service.h"

namespace talvo::commands::compute::placementgroup {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::compute::v1beta1;

namespace {

// Both members go straight into the spec, and both flags are required, so every create sends a
// strategy type and a zone.
struct Flags {
  std::string zone;
  std::string strategyType;
};

// The verb argument is ignored; this family binds flags only for create, and both flags are
// required there.
void bindFlags(f::Flags<Flags>& b, f::Verb) {
  b.String(&Flags::zone, "zone", "", "Zone for the placement group").Required();
  b.String(&Flags::strategyType, "strategy-type", "",
           "Strategy type for the placement group (e.g. spread)")
      .Required();
}

// The strategy type and zone are passed on unchanged; the platform judges them.
Result<v1::PlacementGroupSpec> specOf(const Flags& flags, const f::Run&) {
  v1::PlacementGroupSpec spec;
  spec.Strategy.Type = flags.strategyType;
  spec.Placement.Zone = flags.zone;
  return spec;
}

}  // namespace

// Built once on first call as a function-local static, so every caller shares one family; with no
// update verb, specOf only ever serves create.
const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kPlacementGroups,
      {.Word = "placementgroup",
       .Aliases = {"pg"},
       .Short = "Placement group management commands",
       .Long = "Placement group management commands"},
      f::List({.Short = "List placement groups"}),
      f::Get({.Use = "get <placementgroup_id>", .Short = "Get a placement group"}),
      f::Create<Flags>({.Use = "create <placementgroup_id>", .Short = "Create a placement group"},
                       bindFlags, specOf),
      f::Delete({.Use = "delete <placementgroup_id>", .Short = "Delete a placement group"}),
      f::Label());
  return family;
}

}  // namespace talvo::commands::compute::placementgroup
