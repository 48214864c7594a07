/*
 * Checks the requests sent for the networking kinds of both versions. These cover the public IP's
 * null spec and its update on the collection path, security group rule bodies, selectors on lists
 * and item paths on gets. It also decodes a fetched v1beta1 security group spec. A v1alpha2 test
 * shows where the two versions' rule records differ: v1beta1 leaves a zero port out, while
 * v1alpha2 writes a present zero and spells the address key "IPAddressOrCIDR".
 */
#include "private/pkg/sdk/api/networking/v1beta1/service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "private/pkg/sdk/api/networking/v1alpha2/service.h"
#include "support/stub_client.h"

namespace talvo::sdk::api::networking {
namespace {

using testing::Sent;

// The organization is empty; every kind here is regional.
const Location kAt{"", "p", "r"};
// Metadata prefix for item n1, shared by the expected bodies. It stops after region so each case
// can append its own userLabels and systemLabels.
const std::string kMeta = R"("metadata":{"id":"n1","project":"p","region":"r",)";

// The public IP rows send "spec":null because kPublicIPs is a NoSpec kind.
TEST(NetworkingV1Beta1, OperationsSendTheirRequests) {
  using namespace v1beta1;
  const Context ctx = Context::Background();
  // Only direction (always written) and the remote's address are set. The empty name and protocol
  // and the zero ports are all left out.
  SecurityGroupRule address_only;
  address_only.Direction = "Ingress";
  address_only.Remote.Address = Address{"10.0.0.0/8"};
  SecurityGroupRule full;
  full.Name = "ssh";
  full.Direction = "Egress";
  full.Protocol = "TCP";
  full.Port = 22;
  // 4294967295 is the largest uint32_t and is written as is.
  full.EndPort = 4294967295u;
  full.Remote.SecurityGroupRef = "/networking/projects/p/regions/r/securityGroups/web";
  testing::ExpectOperations({
      {"public IP create sends a null spec",
       [&](Client& c) { return Sent(Create(ctx, c, kPublicIPs, kAt, "n1", {})); }, "POST",
       "/networking/v1beta1/projects/p/regions/r/publicIPs",
       R"({"kind":"PublicIP","apiVersion":"networking/v1beta1",)" + kMeta +
           R"("userLabels":null,"systemLabels":null},"spec":null})",
       201},
      {"public IP update goes to the collection path, named by metadata.id",
       [&](Client& c) {
         // The item name ip1 goes into metadata.id but not into the path.
         return Sent(Update(ctx, c, kPublicIPs, kAt, "ip1", LabelMap{{"a", "1"}}, {}));
       },
       "PATCH", "/networking/v1beta1/projects/p/regions/r/publicIPs",
       R"({"kind":"PublicIP","apiVersion":"networking/v1beta1","metadata":{"id":"ip1",)"
       R"("project":"p","region":"r","userLabels":{"a":"1"},"systemLabels":null},"spec":null})",
       200},
      {"public IP delete names the item",
       [&](Client& c) { return Delete(ctx, c, kPublicIPs, kAt, "ip1"); }, "DELETE",
       "/networking/v1beta1/projects/p/regions/r/publicIPs/ip1", "", 200},
      {"a rule with a direction and an address only",
       [&](Client& c) {
         return Sent(Create(ctx, c, kSecurityGroups, kAt, "n1",
                            SecurityGroupSpec{std::vector{address_only}}));
       },
       "POST", "/networking/v1beta1/projects/p/regions/r/securityGroups",
       R"({"kind":"SecurityGroup","apiVersion":"networking/v1beta1",)" + kMeta +
           R"("userLabels":null,"systemLabels":null},"spec":{"rules":[{"direction":"Ingress",)"
           R"("remote":{"address":{"ipAddressOrCIDR":"10.0.0.0/8"}}}]}})",
       201},
      {"every rule member; port 0 would be left out",
       [&](Client& c) {
         // full sets port 22 because a port of 0 would be left out of the body.
         return Sent(Update(ctx, c, kSecurityGroups, kAt, "n1", LabelMap{},
                            SecurityGroupSpec{std::vector{full}}));
       },
       "PATCH", "/networking/v1beta1/projects/p/regions/r/securityGroups/n1",
       R"({"kind":"SecurityGroup","apiVersion":"networking/v1beta1",)" + kMeta +
           R"("userLabels":{},"systemLabels":null},"spec":{"rules":[{"name":"ssh",)"
           R"("direction":"Egress","protocol":"TCP","port":22,"endPort":4294967295,"remote":)"
           R"({"securityGroupRef":"/networking/projects/p/regions/r/securityGroups/web"}}]}})",
       200},
      {"a security group update without rules sends an empty spec",
       [&](Client& c) { return Sent(Update(ctx, c, kSecurityGroups, kAt, "n1", LabelMap{}, {})); },
       "PATCH", "/networking/v1beta1/projects/p/regions/r/securityGroups/n1",
       R"({"kind":"SecurityGroup","apiVersion":"networking/v1beta1",)" + kMeta +
           R"("userLabels":{},"systemLabels":null},"spec":{}})",
       200},
      {"a present empty rule list is sent as [], so the last rule is really removed",
       [&](Client& c) {
         return Sent(Update(ctx, c, kSecurityGroups, kAt, "n1", LabelMap{},
                            SecurityGroupSpec{std::vector<SecurityGroupRule>{}}));
       },
       "PATCH", "/networking/v1beta1/projects/p/regions/r/securityGroups/n1",
       R"({"kind":"SecurityGroup","apiVersion":"networking/v1beta1",)" + kMeta +
           R"("userLabels":{},"systemLabels":null},"spec":{"rules":[]}})",
       200},
      {"subnets list", [&](Client& c) { return Sent(List(ctx, c, kSubnets, kAt, "a=b")); }, "GET",
       "/networking/v1beta1/projects/p/regions/r/subnets?labelSelector=a%3Db", "", 200},
      {"virtual private cloud get",
       [&](Client& c) { return Sent(Get(ctx, c, kVirtualPrivateClouds, kAt, "v1")); }, "GET",
       "/networking/v1beta1/projects/p/regions/r/virtualPrivateClouds/v1", "", 200},
  });
}

TEST(NetworkingV1Beta1, RulesReadBackFromAFetchedSpec) {
  auto spec = json::FromValue<v1beta1::SecurityGroupSpec>(json::Value(nlohmann::json::parse(
      R"({"rules":[{"name":"r1","direction":"Ingress","port":22,"remote":{"address":)"
      R"({"IPAddressOrCIDR":"10.0.0.1"}}}]})")));
  ASSERT_TRUE(spec.has_value()) << spec.error().Message();
  ASSERT_TRUE(spec->Rules.has_value());
  ASSERT_EQ(spec->Rules->size(), 1u);
  EXPECT_EQ((*spec->Rules)[0].Port, 22u);
  ASSERT_TRUE((*spec->Rules)[0].Remote.Address.has_value());
  EXPECT_EQ((*spec->Rules)[0].Remote.Address->IPAddressOrCIDR, "10.0.0.1");
  // -1 does not fit the uint32_t port, so decoding the whole spec fails.
  EXPECT_FALSE(json::FromValue<v1beta1::SecurityGroupSpec>(
                   json::Value(nlohmann::json::parse(R"({"rules":[{"port":-1}]})")))
                   .has_value());
}

// The same kinds under v1alpha2 with its own records. The path prefix and apiVersion change, and
// the public IP still updates on the collection path.
TEST(NetworkingV1Alpha2, OwnRecordsAndPaths) {
  using namespace v1alpha2;
  const Context ctx = Context::Background();
  SecurityRule rule;
  rule.Direction = "Ingress";
  // The port is set explicitly to 0; being a present optional, it is still written.
  rule.Port = 0;
  // Address and security group ref are both set and both written, while the nullopt subnet ref is
  // left out.
  rule.Remote = SecurityRuleRemote{Address{"10.0.0.0/8"}, SecurityGroupRef{"sg"}, std::nullopt};
  testing::ExpectOperations({
      {"present empty rules are [], the address upper-case, a present port 0 written",
       [&](Client& c) {
         return Sent(Create(ctx, c, kSecurityGroups, kAt, "n1",
                            SecurityGroupSpec{std::vector<SecurityRule>{rule}}));
       },
       "POST", "/networking/v1alpha2/projects/p/regions/r/securityGroups",
       R"({"kind":"SecurityGroup","apiVersion":"networking/v1alpha2",)" + kMeta +
           R"("userLabels":null,"systemLabels":null},"spec":{"rules":[{"direction":"Ingress",)"
           R"("port":0,"remote":{"address":{"IPAddressOrCIDR":"10.0.0.0/8"},)"
           R"("securityGroupRef":{"name":"sg"}}}]}})",
       201},
      {"absent rules are left out",
       [&](Client& c) {
         // A default spec has rules as nullopt, so the spec is {}, and std::nullopt labels write
         // userLabels as null.
         return Sent(Update(ctx, c, kSecurityGroups, kAt, "n1", std::nullopt, SecurityGroupSpec{}));
       },
       "PATCH", "/networking/v1alpha2/projects/p/regions/r/securityGroups/n1",
       R"({"kind":"SecurityGroup","apiVersion":"networking/v1alpha2",)" + kMeta +
           R"("userLabels":null,"systemLabels":null},"spec":{}})",
       200},
      {"public IP update on the collection path",
       [&](Client& c) { return Sent(Update(ctx, c, kPublicIPs, kAt, "n1", LabelMap{}, {})); },
       "PATCH", "/networking/v1alpha2/projects/p/regions/r/publicIPs",
       R"({"kind":"PublicIP","apiVersion":"networking/v1alpha2",)" + kMeta +
           R"("userLabels":{},"systemLabels":null},"spec":null})",
       200},
  });
  // Marshalling a spec that holds an empty rule list gives {"rules":[]}, not {}.
  EXPECT_EQ(*json::Marshal(SecurityGroupSpec{std::vector<SecurityRule>{}}), R"({"rules":[]})");
}

}  // namespace
}  // namespace talvo::sdk::api::networking
