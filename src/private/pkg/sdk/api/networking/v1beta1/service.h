// The networking endpoint set, version v1beta1: public IPs (created and labelled with a null
// spec; their update PATCHes the collection path, the item named only by metadata.id), security
// groups, and the read-only subnets and virtual private clouds. All regional.
#pragma once

#include "private/pkg/sdk/api/kind.h"
#include "private/pkg/sdk/api/networking/v1beta1/records.h"

namespace talvo::sdk::api::networking::v1beta1 {

inline constexpr Version kVersion{"/networking/v1beta1", "networking/v1beta1"};

inline constexpr Column kPublicIPColumns[] = {kIDColumn,     {"ADDRESS", "status.address"},
                                              kStateColumn,  kCreatedColumn,
                                              kRegionColumn, kLabelsColumn};
inline constexpr Kind<NoSpec> kPublicIPs{kVersion.Regional("PublicIP", "publicIPs")
                                             .With(&KindInfo::updateOnCollection, true)
                                             .With(&KindInfo::columns, kPublicIPColumns)};

inline constexpr Column kSecurityGroupColumns[] = {
    kIDColumn,      {"RULES", "spec.rules", Cell::kCount},   kStateColumn,
    kCreatedColumn, Wide({"RULE NAMES", "spec.rules.name"}), kRegionColumn,
    kLabelsColumn};
inline constexpr Kind<SecurityGroupSpec> kSecurityGroups{
    kVersion.Regional("SecurityGroup", "securityGroups")
        .With(&KindInfo::columns, kSecurityGroupColumns)};

inline constexpr Column kSubnetColumns[] = {kIDColumn,
                                            {"CIDR", "spec.cidrBlock"},
                                            {"VPC", "spec.vpcRef", Cell::kName},
                                            kStateColumn,
                                            kCreatedColumn,
                                            kRegionColumn,
                                            kLabelsColumn};
inline constexpr Kind<NoSpec> kSubnets{
    kVersion.Regional("Subnet", "subnets").With(&KindInfo::columns, kSubnetColumns)};

inline constexpr Column kVirtualPrivateCloudColumns[] = {kIDColumn,     {"CIDR", "spec.cidrBlock"},
                                                         kStateColumn,  kCreatedColumn,
                                                         kRegionColumn, kLabelsColumn};
inline constexpr Kind<NoSpec> kVirtualPrivateClouds{
    kVersion.Regional("VirtualPrivateCloud", "virtualPrivateClouds")
        .With(&KindInfo::columns, kVirtualPrivateCloudColumns)};

// The endpoint set the SDK client hands out (NetworkingV1Beta1).
using Service = EndpointSet;

}  // namespace talvo::sdk::api::networking::v1beta1
