// The older networking endpoint set, version v1alpha2, which no command calls: the kinds of
// v1beta1 (the public IP update on the collection path included) with its own spec records.
#pragma once

#include "private/pkg/sdk/api/kind.h"
#include "private/pkg/sdk/api/networking/v1alpha2/records.h"

namespace talvo::sdk::api::networking::v1alpha2 {

inline constexpr Version kVersion{"/networking/v1alpha2", "networking/v1alpha2"};

inline constexpr Kind<NoSpec> kPublicIPs{
    kVersion.Regional("PublicIP", "publicIPs").With(&KindInfo::updateOnCollection, true)};
inline constexpr Kind<SecurityGroupSpec> kSecurityGroups{
    kVersion.Regional("SecurityGroup", "securityGroups")};
inline constexpr Kind<NoSpec> kSubnets{kVersion.Regional("Subnet", "subnets")};
inline constexpr Kind<NoSpec> kVirtualPrivateClouds{
    kVersion.Regional("VirtualPrivateCloud", "virtualPrivateClouds")};

// The endpoint set the SDK client hands out (Networking).
using Service = EndpointSet;

}  // namespace talvo::sdk::api::networking::v1alpha2
