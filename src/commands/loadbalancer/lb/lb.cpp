// The "loadbalancer loadbalancer" (lb) family: list, get, create, update, addlistener,
// removelistener, delete, label. The update and the listener verbs edit the fetched spec; the
// listeners they do not touch go back as they came, in their order.
#include "commands/loadbalancer/loadbalancer.h"
#include "internal/cliutil/resourceref/resourceref.h"
#include "platform/text/quote.h"
#include "private/pkg/sdk/api/loadbalancer/v1alpha1/service.h"

namespace talvo::commands::loadbalancer::lb {

namespace f = internal::cliutil::family;
namespace resourceref = internal::cliutil::resourceref;
namespace v1 = sdk::api::loadbalancer::v1alpha1;

namespace {

struct Flags {
  std::string publicIPRef;
};

void bindFlags(f::Flags<Flags>& b, f::Verb verb) {
  if (verb == f::Verb::kCreate) {
    b.String(&Flags::publicIPRef, "public-ip-ref", "",
             "The public IP reference for the load balancer (required).")
        .Required();
  } else {
    b.String(&Flags::publicIPRef, "public-ip-ref", "",
             "The public IP reference for the load balancer.");
  }
}

std::string publicIPRef(const std::string& ref, const f::Run& run) {
  return resourceref::Resolve(ref, "networking", run.location.project, run.location.region,
                              "publicIPs");
}

// A new load balancer has no listener list at all.
Result<v1::LoadBalancerSpec> createSpec(const Flags& flags, const f::Run& run) {
  v1::LoadBalancerSpec spec;
  spec.PublicIPRef = publicIPRef(flags.publicIPRef, run);
  return spec;
}

// An explicitly empty --public-ip-ref gives an empty reference.
Result<v1::LoadBalancerSpec> updateSpec(const Flags& flags, const f::Run& run,
                                        v1::LoadBalancerSpec spec) {
  if (run.Changed(&Flags::publicIPRef)) spec.PublicIPRef = publicIPRef(flags.publicIPRef, run);
  return spec;
}

struct ListenerFlags {
  std::string name;
  int64_t port = 0;
  std::string protocol;
  std::vector<std::string> routeRefs;
};

void bindAddListener(f::Flags<ListenerFlags>& b, f::Verb) {
  b.String(&ListenerFlags::name, "listener-name", "",
           "Name of the listener. Must be unique per load balancer (required).")
      .Required();
  b.Int64(&ListenerFlags::port, "listener-port", 0, "Listening port (1-65535) (required).")
      .Required();
  b.String(&ListenerFlags::protocol, "listener-protocol", "TCP",
           "Protocol for the listener. Allowed: TCP.")
      .Complete({"TCP"});
  b.StringSlice(&ListenerFlags::routeRefs, "listener-route-ref", {},
                "Route references for the listener (repeatable).");
}

void bindRemoveListener(f::Flags<ListenerFlags>& b, f::Verb) {
  b.String(&ListenerFlags::name, "listener-name", "",
           "The name of the listener to remove (required).")
      .Required();
}

// Appends the listener after the current ones. Names compare byte for byte; listeners without
// a name never collide. The protocol is passed on as given and the port as its low 32 bits; the
// platform judges both.
Result<v1::LoadBalancerSpec> addListener(const ListenerFlags& flags, const f::Run& run,
                                         v1::LoadBalancerSpec spec) {
  if (spec.Listeners) {
    for (const auto& l : *spec.Listeners) {
      if (l.Name && *l.Name == flags.name) {
        return Fail("load balancer " + text::Quote(run.id) + " already has listener named " +
                    text::Quote(flags.name));
      }
    }
  }
  v1::ListenerSpec listener;
  listener.Name = flags.name;
  listener.Protocol = flags.protocol;
  listener.Port = static_cast<int32_t>(flags.port);
  if (!flags.routeRefs.empty()) {
    std::vector<std::string> refs;
    for (const auto& ref : flags.routeRefs) {
      refs.push_back(resourceref::Resolve(ref, "loadbalancer", run.location.project,
                                          run.location.region, "l4Routes"));
    }
    listener.RouteRefs = std::move(refs);
  }
  if (!spec.Listeners) spec.Listeners.emplace();
  spec.Listeners->push_back(std::move(listener));
  return spec;
}

// Removes the first listener of that name; the others keep their order. A load balancer whose
// list is present but empty has no such listener rather than no listeners.
Result<v1::LoadBalancerSpec> removeListener(const ListenerFlags& flags, const f::Run& run,
                                            v1::LoadBalancerSpec spec) {
  if (!spec.Listeners) return Fail("load balancer " + text::Quote(run.id) + " has no listeners");
  auto& listeners = *spec.Listeners;
  for (auto it = listeners.begin(); it != listeners.end(); ++it) {
    if (it->Name && *it->Name == flags.name) {
      listeners.erase(it);
      return spec;
    }
  }
  return Fail("listener " + text::Quote(flags.name) + " not found in load balancer " +
              text::Quote(run.id));
}

}  // namespace

const f::Family& Family() {
  static const f::Family family = f::Describe(
      v1::kLoadBalancers,
      {.Word = "loadbalancer",
       .Aliases = {"lb"},
       .Short = "Load balancer resource management commands",
       .Long = "Load balancer resource management commands"},
      f::List({.Short = "List load balancers"}),
      f::Get({.Use = "get <loadbalancer_id>", .Short = "Get a load balancer"}),
      f::Create<Flags>({.Use = "create <loadbalancer_id>", .Short = "Create a load balancer"},
                       bindFlags, createSpec),
      f::UpdateFetched<Flags>(
          {.Use = "update <loadbalancer_id>", .Short = "Update a load balancer"}, bindFlags,
          updateSpec),
      f::UpdateFetched<ListenerFlags>({.Use = "addlistener <loadbalancer_id>",
                                       .Short = "Add a listener to a load balancer",
                                       .Aliases = std::vector<std::string>{}},
                                      bindAddListener, addListener),
      f::UpdateFetched<ListenerFlags>({.Use = "removelistener <loadbalancer_id>",
                                       .Short = "Remove a listener from a load balancer",
                                       .Aliases = std::vector<std::string>{}},
                                      bindRemoveListener, removeListener),
      f::Delete({.Use = "delete <loadbalancer_id>", .Short = "Delete a load balancer"}),
      f::Label());
  return family;
}

}  // namespace talvo::commands::loadbalancer::lb
