// The load balancer endpoint set, version v1alpha1: backend pools, backend services, L4 routes
// and load balancers, all regional with the usual operations (kind.h).
#pragma once

#include "private/pkg/sdk/api/kind.h"
#include "private/pkg/sdk/api/loadbalancer/v1alpha1/records.h"

namespace talvo::sdk::api::loadbalancer::v1alpha1 {

inline constexpr Version kVersion{"/loadbalancer/v1alpha1", "loadbalancer/v1alpha1"};

inline constexpr Kind<BackendPoolSpec> kBackendPools{
    kVersion.Regional("BackendPool", "backendPools")};
inline constexpr Kind<BackendServiceSpec> kBackendServices{
    kVersion.Regional("BackendService", "backendServices")};
inline constexpr Kind<L4RouteSpec> kL4Routes{kVersion.Regional("L4Route", "l4Routes")};
inline constexpr Kind<LoadBalancerSpec> kLoadBalancers{
    kVersion.Regional("LoadBalancer", "loadBalancers")};

// The endpoint set the SDK client hands out (LoadBalancer).
using Service = EndpointSet;

}  // namespace talvo::sdk::api::loadbalancer::v1alpha1
