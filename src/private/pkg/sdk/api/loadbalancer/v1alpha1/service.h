// The load balancer endpoint set, version v1alpha1: backend pools, backend services, L4 routes
// and load balancers, all regional with the usual operations (kind.h).
#pragma once

#include "private/pkg/sdk/api/kind.h"
#include "private/pkg/sdk/api/loadbalancer/v1alpha1/records.h"

namespace talvo::sdk::api::loadbalancer::v1alpha1 {

// The first string prefixes every request path (/loadbalancer/v1alpha1/projects/p/regions/r/...);
// the second is the apiVersion in request bodies.
inline constexpr Version kVersion{"/loadbalancer/v1alpha1", "loadbalancer/v1alpha1"};

// Each entry gives a header and a dotted path into the resource. Only the backend list is shown
// with Cell::kName; the other entries are the shared columns.
inline constexpr Column kBackendPoolColumns[] = {
    kIDColumn,     {"BACKENDS", "spec.backendRefs", Cell::kName},
    kStateColumn,  kCreatedColumn,
    kRegionColumn, kLabelsColumn};
// Regional gives the scope, names and default operations: 201 on create and a label selector on
// list, as service_test.cpp expects. With swaps only the column table.
inline constexpr Kind<BackendPoolSpec> kBackendPools{
    kVersion.Regional("BackendPool", "backendPools").With(&KindInfo::columns, kBackendPoolColumns)};

// Port and proxyProtocol are read straight from spec, and only the pool reference uses
// Cell::kName.
inline constexpr Column kBackendServiceColumns[] = {
    kIDColumn,     {"PORT", "spec.port"}, {"POOL", "spec.backendPoolRef", Cell::kName},
    kStateColumn,  kCreatedColumn,        Wide({"PROXY PROTOCOL", "spec.proxyProtocol"}),
    kRegionColumn, kLabelsColumn};
inline constexpr Kind<BackendServiceSpec> kBackendServices{
    kVersion.Regional("BackendService", "backendServices")
        .With(&KindInfo::columns, kBackendServiceColumns)};

inline constexpr Column kL4RouteColumns[] = {
    kIDColumn,     {"BACKEND SERVICE", "spec.defaultBackendServiceRef", Cell::kName},
    kStateColumn,  kCreatedColumn,
    kRegionColumn, kLabelsColumn};
inline constexpr Kind<L4RouteSpec> kL4Routes{
    kVersion.Regional("L4Route", "l4Routes").With(&KindInfo::columns, kL4RouteColumns)};

// LISTENERS reads spec.listeners with Cell::kCount. PORTS uses the path spec.listeners.port, which
// passes through the same list.
inline constexpr Column kLoadBalancerColumns[] = {kIDColumn,
                                                  {"PUBLIC IP", "spec.publicIPRef", Cell::kName},
                                                  {"LISTENERS", "spec.listeners", Cell::kCount},
                                                  kStateColumn,
                                                  kCreatedColumn,
                                                  Wide({"PORTS", "spec.listeners.port"}),
                                                  kRegionColumn,
                                                  kLabelsColumn};
// As with the other three kinds here, only the columns are set beyond what Regional gives.
inline constexpr Kind<LoadBalancerSpec> kLoadBalancers{
    kVersion.Regional("LoadBalancer", "loadBalancers")
        .With(&KindInfo::columns, kLoadBalancerColumns)};

// The endpoint set the SDK client hands out (LoadBalancer).
using Service = EndpointSet;

}  // namespace talvo::sdk::api::loadbalancer::v1alpha1
