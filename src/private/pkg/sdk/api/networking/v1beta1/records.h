// Spec records of networking v1beta1. Public IPs, subnets and virtual private clouds have none
// on the client side (a public IP is created and updated with a null spec).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/describe.h"

namespace talvo::sdk::api::networking::v1beta1 {

struct Address {
  std::string IPAddressOrCIDR;

  static constexpr auto Members() {
    return json::Describe(json::Always("ipAddressOrCIDR", &Address::IPAddressOrCIDR));
  }
};

// Where a rule's traffic comes from or goes to; the commands fill at most one member.
struct Remote {
  std::string SecurityGroupRef;
  std::string SubnetRef;
  std::string VpcRef;
  std::optional<v1beta1::Address> Address;

  static constexpr auto Members() {
    return json::Describe(json::OmitEmpty("securityGroupRef", &Remote::SecurityGroupRef),
                          json::OmitEmpty("subnetRef", &Remote::SubnetRef),
                          json::OmitEmpty("vpcRef", &Remote::VpcRef),
                          json::OmitEmpty("address", &Remote::Address));
  }
};

struct SecurityGroupRule {
  std::string Name;
  std::string Direction;
  std::string Protocol;
  uint32_t Port = 0;
  uint32_t EndPort = 0;
  v1beta1::Remote Remote;

  static constexpr auto Members() {
    using R = SecurityGroupRule;
    return json::Describe(
        json::OmitEmpty("name", &R::Name), json::Always("direction", &R::Direction),
        json::OmitEmpty("protocol", &R::Protocol), json::OmitEmpty("port", &R::Port),
        json::OmitEmpty("endPort", &R::EndPort), json::Always("remote", &R::Remote));
  }
};

// Also read back from a fetched security group, so that a rule can be added or removed.
struct SecurityGroupSpec {
  std::vector<SecurityGroupRule> Rules;

  static constexpr auto Members() {
    return json::Describe(json::OmitEmpty("rules", &SecurityGroupSpec::Rules));
  }
};

}  // namespace talvo::sdk::api::networking::v1beta1
