// Spec records of networking v1alpha2: every member optional and left out when absent; a present
// rule list is written even when empty. Its address member is spelled "IPAddressOrCIDR".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/describe.h"

namespace talvo::sdk::api::networking::v1alpha2 {

using json::OmitEmpty;

// The JSON key is spelled "IPAddressOrCIDR" with capitals, where v1beta1's Address writes
// "ipAddressOrCIDR".
struct Address {
  std::optional<std::string> IPAddressOrCIDR;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("IPAddressOrCIDR", &Address::IPAddressOrCIDR));
  }
};

// A reference by name inside a remote; an absent name writes {}.
struct SecurityGroupRef {
  std::optional<std::string> Name;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("name", &SecurityGroupRef::Name));
  }
};

struct SubnetRef {
  std::optional<std::string> Name;
  static constexpr auto Members() { return json::Describe(OmitEmpty("name", &SubnetRef::Name)); }
};

// Each member is a nested record that is left out when absent. When several are set, as in the
// v1alpha2 test, each one is written.
struct SecurityRuleRemote {
  std::optional<v1alpha2::Address> Address;
  std::optional<v1alpha2::SecurityGroupRef> SecurityGroupRef;
  std::optional<v1alpha2::SubnetRef> SubnetRef;
  static constexpr auto Members() {
    using R = SecurityRuleRemote;
    return json::Describe(OmitEmpty("address", &R::Address),
                          OmitEmpty("securityGroupRef", &R::SecurityGroupRef),
                          OmitEmpty("subnetRef", &R::SubnetRef));
  }
};

// Every member is optional, so a present Port of 0 is written as "port":0. In v1beta1 the port is
// a plain uint32_t, and 0 is left out.
struct SecurityRule {
  std::optional<std::string> Direction;
  std::optional<int64_t> EndPort;
  std::optional<std::string> Name;
  std::optional<int64_t> Port;
  std::optional<std::string> Protocol;
  std::optional<SecurityRuleRemote> Remote;
  static constexpr auto Members() {
    using R = SecurityRule;
    return json::Describe(OmitEmpty("direction", &R::Direction), OmitEmpty("endPort", &R::EndPort),
                          OmitEmpty("name", &R::Name), OmitEmpty("port", &R::Port),
                          OmitEmpty("protocol", &R::Protocol), OmitEmpty("remote", &R::Remote));
  }
};

// nullopt leaves rules out, so the spec is {}; an empty vector writes {"rules":[]}.
struct SecurityGroupSpec {
  std::optional<std::vector<SecurityRule>> Rules;
  static constexpr auto Members() {
    return json::Describe(OmitEmpty("rules", &SecurityGroupSpec::Rules));
  }
};

}  // namespace talvo::sdk::api::networking::v1alpha2
