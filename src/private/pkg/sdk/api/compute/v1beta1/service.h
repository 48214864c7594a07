// The compute endpoint set, version v1beta1 (base path "/compute/v1beta1").
#pragma once

#include "private/pkg/sdk/api/client.h"

namespace talvo::sdk::api::compute::v1beta1 {

// The base path of every operation of this set.
inline constexpr const char* kBasePath = "/compute/v1beta1";
// The apiVersion written in request envelopes.
inline constexpr const char* kAPIVersion = "compute/v1beta1";

// The endpoint set; it sends every request through api, which must outlive it.
struct Service {
  api::Client* api = nullptr;
};

// An endpoint set over the given request operation.
inline Service NewService(api::Client& client) { return Service{&client}; }

}  // namespace talvo::sdk::api::compute::v1beta1
