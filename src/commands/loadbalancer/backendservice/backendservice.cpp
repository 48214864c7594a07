// The "loadbalancer backendservice" (bs) family: list, get, create, update, delete, label. The
// update edits the fetched spec.
#include "commands/loadbalancer/loadbalancer.h"
#include "internal/cliutil/resourceref/resourceref.h"
#include "private/pkg/sdk/api/loadbalancer/v1alpha1/service.h"

namespace talvo::commands::loadbalancer::backendservice {

namespace f = internal::cliutil::family;
namespace resourceref = internal::cliutil::resourceref;
namespace v1 = sdk::api::loadbalancer::v1alpha1;

namespace {

struct Flags {
  int64_t port = 0;
  std::string backendPoolRef;
  bool proxyProtocol = false;
};

void bindFlags(f::Flags<Flags>& b, f::Verb verb) {
  auto port = b.Int64(&Flags::port, "port", 0, "Listening port for the backend service (1-65535).");
  if (verb == f::Verb::kCreate) port.Required();
  b.String(&Flags::backendPoolRef, "backend-pool-ref", "", "Reference to the backend pool.");
  b.Bool(&Flags::proxyProtocol, "proxy-protocol", false, "Enable proxy protocol for connections.");
}

std::string backendPoolRef(const Flags& flags, const f::Run& run) {
  return resourceref::Resolve(flags.backendPoolRef, "loadbalancer", run.location.project,
                              run.location.region, "backendPools");
}

// The port is kept as its low 32 bits; false is never sent on create, nor an empty pool.
Result<v1::BackendServiceSpec> createSpec(const Flags& flags, const f::Run& run) {
  v1::BackendServiceSpec spec;
  spec.Port = static_cast<int32_t>(flags.port);
  if (flags.proxyProtocol) spec.ProxyProtocol = true;
  if (!flags.backendPoolRef.empty()) spec.BackendPoolRef = backendPoolRef(flags, run);
  return spec;
}

// A flag on the command line is sent as given: an empty pool reference and false included.
Result<v1::BackendServiceSpec> updateSpec(const Flags& flags, const f::Run& run,
                                          v1::BackendServiceSpec spec) {
  if (run.Changed(&Flags::port)) spec.Port = static_cast<int32_t>(flags.port);
  if (run.Changed(&Flags::backendPoolRef)) spec.BackendPoolRef = backendPoolRef(flags, run);
  if (run.Changed(&Flags::proxyProtocol)) spec.ProxyProtocol = flags.proxyProtocol;
  return spec;
}

}  // namespace

const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kBackendServices,
      {.Word = "backendservice",
       .Aliases = {"bs"},
       .Short = "Backend service management commands",
       .Long = "Backend service management commands"},
      f::List({.Short = "List backend services"}),
      f::Get({.Use = "get <backendservice_id>", .Short = "Get a backend service"}),
      f::Create<Flags>({.Use = "create <backendservice_id>", .Short = "Create a backend service"},
                       bindFlags, createSpec),
      f::UpdateFetched<Flags>(
          {.Use = "update <backendservice_id>", .Short = "Update a backend service"}, bindFlags,
          updateSpec),
      f::Delete({.Use = "delete <backendservice_id>", .Short = "Delete a backend service"}),
      f::Label());
  return family;
}

}  // namespace talvo::commands::loadbalancer::backendservice
