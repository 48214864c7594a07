#include "commands/compute/placementgroup/placementgroup.h"

namespace talvo::commands::compute::placementgroup {

namespace rc = internal::cliutil::resourcecmd;
namespace v1 = sdk::api::compute::v1beta1;

namespace {

void setFlags(cli::Command& cmd, bool create) {
  cmd.Flags().String("zone", "", "Zone for the placement group");
  cmd.Flags().String("strategy-type", "", "Strategy type for the placement group (e.g. spread)");
  if (create) {
    cmd.MarkFlagRequired("zone");
    cmd.MarkFlagRequired("strategy-type");
  }
}

// The strategy type and zone are passed on unchanged; the platform judges them.
Result<v1::PlacementGroupSpec> specFromFlags(const cli::Command& cmd) {
  auto zone = cmd.GetString("zone");
  if (!zone) return Fail(zone.error());
  auto strategy = cmd.GetString("strategy-type");
  if (!strategy) return Fail(strategy.error());
  v1::PlacementGroupSpec spec;
  spec.Strategy.Type = *strategy;
  spec.Placement.Zone = *zone;
  return spec;
}

}  // namespace

std::unique_ptr<cli::Command> NewCommand(serviceFactory factory, currentProfileProvider profile) {
  const char* text = "Placement group management commands";
  rc::Family<service> f({.Use = "placementgroup", .Aliases = {"pg"}, .Short = text, .Long = text},
                        std::move(factory), std::move(profile));
  f.List({.Short = "List placement groups"},
         [](service& s, const rc::Run& r, const std::string& selector) {
           return s.GetPlacementGroups(r.ctx, r.project, r.region, selector);
         })
      .Get({.Use = "get <placementgroup_id>", .Short = "Get a placement group"},
           [](service& s, const rc::Run& r) {
             return s.GetPlacementGroup(r.ctx, r.project, r.region, r.id);
           })
      .Create(
          {.Use = "create <placementgroup_id>", .Short = "Create a placement group"},
          [](cli::Command& c) { setFlags(c, true); },
          [](const rc::Run& r) { return specFromFlags(r.cmd); },
          [](service& s, const rc::Run& r, const v1::PlacementGroupSpec& spec) {
            return s.CreatePlacementGroup(r.ctx, r.project, r.region, r.id, spec);
          })
      .Delete({.Use = "delete <placementgroup_id>", .Short = "Delete a placement group"},
              [](service& s, const rc::Run& r) {
                return s.DeletePlacementGroup(r.ctx, r.project, r.region, r.id);
              })
      .Label(
          [](service& s, const Context& ctx, const std::string& project, const std::string& region,
             const std::string& id) { return s.GetPlacementGroup(ctx, project, region, id); },
          [](service& s, const Context& ctx, const std::string& project, const std::string& region,
             const std::string& id, const sdk::api::LabelMap& labels) {
            return s.UpdatePlacementGroup(ctx, project, region, id, labels,
                                          v1::PlacementGroupSpec{});
          });
  return f.Build();
}

}  // namespace talvo::commands::compute::placementgroup
