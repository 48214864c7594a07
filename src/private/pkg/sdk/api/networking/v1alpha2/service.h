// The older networking endpoint set, version v1alpha2, which no command calls: the kinds of
// v1beta1 (the public IP update on the collection path included) with its own spec records.
#pragma once

#include "private/pkg/sdk/api/kind.h"
#include "private/pkg/sdk/api/networking/v1alpha2/records.h"
#include "private/pkg/sdk/api/networking/v1beta1/service.h"

namespace talvo::sdk::api::networking::v1alpha2 {

inline constexpr Version kVersion{"/networking/v1alpha2", "networking/v1alpha2"};

inline constexpr Kind<NoSpec> kPublicIPs{kVersion.Same(v1beta1::kPublicIPs.info)};
inline constexpr Kind<SecurityGroupSpec> kSecurityGroups{
    kVersion.Same(v1beta1::kSecurityGroups.info)};
inline constexpr Kind<NoSpec> kSubnets{kVersion.Same(v1beta1::kSubnets.info)};
inline constexpr Kind<NoSpec> kVirtualPrivateClouds{
    kVersion.Same(v1beta1::kVirtualPrivateClouds.info)};

// The endpoint set the SDK client hands out (Networking).
using Service = EndpointSet;

}  // namespace talvo::sdk::api::networking::v1alpha2
