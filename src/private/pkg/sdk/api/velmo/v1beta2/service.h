// The velmo endpoint set, version v1beta2 (base path "/velmo/v1beta2").
#pragma once

#include "private/pkg/sdk/api/client.h"

namespace talvo::sdk::api::velmo::v1beta2 {

// The base path of every operation of this set.
inline constexpr const char* kBasePath = "/velmo/v1beta2";
// The apiVersion written in request envelopes.
inline constexpr const char* kAPIVersion = "velmo/v1beta2";

// The endpoint set; it sends every request through api, which must outlive it.
struct Service {
  api::Client* api = nullptr;
};

// An endpoint set over the given request operation.
inline Service NewService(api::Client& client) { return Service{&client}; }

}  // namespace talvo::sdk::api::velmo::v1beta2
