// The "loadbalancer backendpool" (bp) family: list, get, create, update, delete, label. The
// update edits the fetched member list: replaced, or extended with --append.
#include "commands/loadbalancer/loadbalancer.h"
#include "internal/cliutil/resourceref/resourceref.h"
#include "private/pkg/sdk/api/loadbalancer/v1alpha1/service.h"

namespace talvo::commands::loadbalancer::backendpool {

namespace f = internal::cliutil::family;
namespace resourceref = internal::cliutil::resourceref;
namespace v1 = sdk::api::loadbalancer::v1alpha1;

namespace {

struct Flags {
  std::vector<std::string> backendRefs;
  // update only
  bool append = false;
};

void bindFlags(f::Flags<Flags>& b, f::Verb verb) {
  b.StringSlice(&Flags::backendRefs, "backend-ref", {},
                "Reference to a backend VM. Can be specified multiple times.");
  if (verb == f::Verb::kUpdate) {
    b.Bool(&Flags::append, "append", false, "Additive changes to backend refs.");
  }
}

std::vector<std::string> backendRefs(const Flags& flags, const f::Run& run) {
  std::vector<std::string> refs;
  for (const auto& ref : flags.backendRefs) {
    refs.push_back(resourceref::Resolve(ref, "compute", run.location.project, run.location.region,
                                        "virtualMachines"));
  }
  return refs;
}

// Without members the pool is created with no list at all.
Result<v1::BackendPoolSpec> createSpec(const Flags& flags, const f::Run& run) {
  v1::BackendPoolSpec spec;
  if (!flags.backendRefs.empty()) spec.BackendRefs = backendRefs(flags, run);
  return spec;
}

// Only --backend-ref changes the list; --append alone changes nothing, and appending to a pool
// without a list gives it one.
Result<v1::BackendPoolSpec> updateSpec(const Flags& flags, const f::Run& run,
                                       v1::BackendPoolSpec spec) {
  if (!run.Changed(&Flags::backendRefs)) return spec;
  auto given = backendRefs(flags, run);
  if (flags.append && spec.BackendRefs) {
    spec.BackendRefs->insert(spec.BackendRefs->end(), given.begin(), given.end());
  } else {
    spec.BackendRefs = std::move(given);
  }
  return spec;
}

}  // namespace

const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kBackendPools,
      {.Word = "backendpool",
       .Aliases = {"bp"},
       .Short = "Backend pool management commands",
       .Long = "Backend pool management commands"},
      f::List({.Short = "List backend pools"}),
      f::Get({.Use = "get <backendpool_id>", .Short = "Get a backend pool"}),
      f::Create<Flags>({.Use = "create <backendpool_id>", .Short = "Create a backend pool"},
                       bindFlags, createSpec),
      f::UpdateFetched<Flags>({.Use = "update <backendpool_id>", .Short = "Update a backend pool"},
                              bindFlags, updateSpec),
      f::Delete({.Use = "delete <backendpool_id>", .Short = "Delete a backend pool"}), f::Label());
  return family;
}

}  // namespace talvo::commands::loadbalancer::backendpool
