// Spec records of the load balancer endpoint set, version v1alpha1. An optional member may be
// absent, and the request then leaves it out; an absent list differs from an empty one ([]).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/describe.h"

namespace talvo::sdk::api::loadbalancer::v1alpha1 {

using json::Always;
using json::OmitEmpty;

// nullopt leaves backendRefs out, so the spec is {}; an empty vector writes "backendRefs":[].
struct BackendPoolSpec {
  std::optional<std::vector<std::string>> BackendRefs;

  static constexpr auto Members() {
    return json::Describe(OmitEmpty("backendRefs", &BackendPoolSpec::BackendRefs));
  }
};

// Port is always written, so a spec built only to change labels still sends {"port":0}. The
// optional members are written whenever present, even as false or "".
struct BackendServiceSpec {
  int32_t Port = 0;
  std::optional<bool> ProxyProtocol;
  std::optional<std::string> BackendPoolRef;

  static constexpr auto Members() {
    using R = BackendServiceSpec;
    return json::Describe(Always("port", &R::Port), OmitEmpty("proxyProtocol", &R::ProxyProtocol),
                          OmitEmpty("backendPoolRef", &R::BackendPoolRef));
  }
};

// The reference is always written, even when it is "".
struct L4RouteSpec {
  std::string DefaultBackendServiceRef;

  static constexpr auto Members() {
    return json::Describe(
        Always("defaultBackendServiceRef", &L4RouteSpec::DefaultBackendServiceRef));
  }
};

// Name and RouteRefs are left out when absent, but a Name set to "" is written. Protocol and port
// are always written.
struct ListenerSpec {
  std::optional<std::string> Name;
  std::string Protocol;
  int32_t Port = 0;
  std::optional<std::vector<std::string>> RouteRefs;

  static constexpr auto Members() {
    using R = ListenerSpec;
    return json::Describe(OmitEmpty("name", &R::Name), Always("protocol", &R::Protocol),
                          Always("port", &R::Port), OmitEmpty("routeRefs", &R::RouteRefs));
  }
};

// Listeners left as nullopt drop the member, while an empty vector writes "listeners":[].
struct LoadBalancerSpec {
  std::string PublicIPRef;
  std::optional<std::vector<ListenerSpec>> Listeners;

  static constexpr auto Members() {
    return json::Describe(Always("publicIPRef", &LoadBalancerSpec::PublicIPRef),
                          OmitEmpty("listeners", &LoadBalancerSpec::Listeners));
  }
};

}  // namespace talvo::sdk::api::loadbalancer::v1alpha1
