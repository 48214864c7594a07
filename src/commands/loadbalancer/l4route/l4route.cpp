// The "loadbalancer l4route" (l4r) family: list, get, create, update, delete, label. The update
// edits the fetched spec.
#include "commands/loadbalancer/loadbalancer.h"
#include "internal/cliutil/resourceref/resourceref.h"
#include "private/pkg/sdk/api/loadbalancer/v1alpha1/service.h"

namespace talvo::commands::loadbalancer::l4route {

namespace f = internal::cliutil::family;
namespace resourceref = internal::cliutil::resourceref;
namespace v1 = sdk::api::loadbalancer::v1alpha1;

namespace {

// The only flag. It is required on create and optional on update.
struct Flags {
  std::string backendServiceRef;
};

// Every verb binds the same member under the same flag name. Only create marks it required, so an
// update can leave the route's reference as fetched.
void bindFlags(f::Flags<Flags>& b, f::Verb verb) {
  if (verb == f::Verb::kCreate) {
    b.String(&Flags::backendServiceRef, "backend-service-ref", "",
             "Reference to the default backend service for traffic routing (required).")
        .Required();
  } else {
    b.String(&Flags::backendServiceRef, "backend-service-ref", "",
             "Reference to the default backend service for traffic routing.");
  }
}

// Resolves against the run's project and region under backendServices. The tests show that a bare
// name bs1 becomes /loadbalancer/projects/p/regions/r/backendServices/bs1, while a full path
// passes through unchanged.
std::string backendServiceRef(const Flags& flags, const f::Run& run) {
  return resourceref::Resolve(flags.backendServiceRef, "loadbalancer", run.location.project,
                              run.location.region, "backendServices");
}

// The resolved reference is the spec's only member.
Result<v1::L4RouteSpec> createSpec(const Flags& flags, const f::Run& run) {
  return v1::L4RouteSpec{backendServiceRef(flags, run)};
}

// Starts from the fetched spec and replaces the reference only when the flag appeared on the
// command line. An explicitly empty value is therefore sent as an empty reference rather than
// ignored.
Result<v1::L4RouteSpec> updateSpec(const Flags& flags, const f::Run& run, v1::L4RouteSpec spec) {
  if (run.Changed(&Flags::backendServiceRef)) {
    spec.DefaultBackendServiceRef = backendServiceRef(flags, run);
  }
  return spec;
}

}  // namespace

// A function-local static, built on the first call and returned by reference, so every caller
// shares one description.
const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kL4Routes,
      {.Word = "l4route",
       .Aliases = {"l4r"},
       .Short = "L4 route management commands",
       .Long = "L4 route management commands"},
      f::List({.Short = "List L4 routes"}),
      f::Get({.Use = "get <l4route_id>", .Short = "Get an L4 route"}),
      f::Create<Flags>({.Use = "create <l4route_id>", .Short = "Create an L4 route"}, bindFlags,
                       createSpec),
      f::UpdateFetched<Flags>({.Use = "update <l4route_id>", .Short = "Update an L4 route"},
                              bindFlags, updateSpec),
      f::Delete({.Use = "delete <l4route_id>", .Short = "Delete an L4 route"}), f::Label());
  return family;
}

}  // namespace talvo::commands::loadbalancer::l4route
