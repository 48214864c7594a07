// The load balancer endpoint set, version v1alpha1 (base path "/loadbalancer/v1alpha1").
#pragma once

#include "private/pkg/sdk/api/client.h"

namespace talvo::sdk::api::loadbalancer::v1alpha1 {

// The base path of every operation of this set.
inline constexpr const char* kBasePath = "/loadbalancer/v1alpha1";
// The apiVersion written in request envelopes.
inline constexpr const char* kAPIVersion = "loadbalancer/v1alpha1";

// The endpoint set; it sends every request through api, which must outlive it.
struct Service {
  api::Client* api = nullptr;
};

// An endpoint set over the given request operation.
inline Service NewService(api::Client& client) { return Service{&client}; }

}  // namespace talvo::sdk::api::loadbalancer::v1alpha1
