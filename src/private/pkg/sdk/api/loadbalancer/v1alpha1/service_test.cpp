/*
 * Checks the bodies the four load balancer kinds send: which spec members are always written and
 * which are left out when absent. It also checks that an absent list and an empty list stay apart,
 * both when a request body is written and when a fetched spec is read back. Envelope builds the
 * expected request body around a kind, a userLabels value and a spec, so each row states only what
 * differs.
 */
#include "private/pkg/sdk/api/loadbalancer/v1alpha1/service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/stub_client.h"

namespace talvo::sdk::api::loadbalancer::v1alpha1 {
namespace {

using testing::Sent;

// The organization is empty because regional paths use only project and region.
const Location kAt{"", "p", "r"};

// labels is pasted in raw, so callers pass "null", "{}" or an object literal.
std::string Envelope(const std::string& kind, const std::string& labels, const std::string& spec) {
  return R"({"kind":")" + kind +
         R"(","apiVersion":"loadbalancer/v1alpha1","metadata":{"id":"n1","project":"p",)"
         R"("region":"r","userLabels":)" +
         labels + R"(,"systemLabels":null},"spec":)" + spec + "}";
}

// The table runs its rows in order; each row's lambda captures ctx and the specs below by
// reference.
TEST(LoadBalancerV1Alpha1, OptionalMembersFollowTheirRules) {
  const Context ctx = Context::Background();
  const std::string base = "/loadbalancer/v1alpha1/projects/p/regions/r/";
  ListenerSpec unnamed;
  unnamed.Protocol = "TCP";
  unnamed.Port = 443;
  ListenerSpec named = unnamed;
  named.Name = "";
  named.RouteRefs = std::vector<std::string>{"/loadbalancer/projects/p/regions/r/l4Routes/a"};
  // The unnamed listener has neither name nor routeRefs. The named copy has a name of "" and one
  // route, and both are written.
  LoadBalancerSpec with_listeners{"/ip", std::vector<ListenerSpec>{unnamed, named}};
  // Port -1 together with a present false and "" shows that always-written and present optional
  // members are written exactly as given.
  BackendServiceSpec full_service{-1, false, ""};
  testing::ExpectOperations({
      {"a label update of a backend service sends port 0 alone",
       [&](Client& c) {
         // The {} spec is a default BackendServiceSpec, so only the always-written port appears.
         return Sent(Update(ctx, c, kBackendServices, kAt, "n1", LabelMap{{"a", "1"}}, {}));
       },
       "PATCH", base + "backendServices/n1",
       Envelope("BackendService", R"({"a":"1"})", R"({"port":0})"), 200},
      {"present optionals are written, false and empty included",
       [&](Client& c) { return Sent(Create(ctx, c, kBackendServices, kAt, "n1", full_service)); },
       "POST", base + "backendServices",
       Envelope("BackendService", "null",
                R"({"port":-1,"proxyProtocol":false,"backendPoolRef":""})"),
       201},
      {"a load balancer without listeners: an empty public IP and no listeners member",
       [&](Client& c) { return Sent(Update(ctx, c, kLoadBalancers, kAt, "n1", LabelMap{}, {})); },
       "PATCH", base + "loadBalancers/n1", Envelope("LoadBalancer", "{}", R"({"publicIPRef":""})"),
       200},
      {"a present empty listener list is []",
       [&](Client& c) {
         return Sent(Create(ctx, c, kLoadBalancers, kAt, "n1",
                            LoadBalancerSpec{"/ip", std::vector<ListenerSpec>{}}));
       },
       "POST", base + "loadBalancers",
       Envelope("LoadBalancer", "null", R"({"publicIPRef":"/ip","listeners":[]})"), 201},
      {"a listener without a name keeps protocol and port",
       [&](Client& c) { return Sent(Create(ctx, c, kLoadBalancers, kAt, "n1", with_listeners)); },
       "POST", base + "loadBalancers",
       Envelope("LoadBalancer", "null",
                R"({"publicIPRef":"/ip","listeners":[{"protocol":"TCP","port":443},)"
                R"({"name":"","protocol":"TCP","port":443,"routeRefs":)"
                R"(["/loadbalancer/projects/p/regions/r/l4Routes/a"]}]})"),
       201},
      {"a backend pool without members sends an empty spec",
       [&](Client& c) { return Sent(Create(ctx, c, kBackendPools, kAt, "n1", {})); }, "POST",
       base + "backendPools", Envelope("BackendPool", "null", "{}"), 201},
      {"a present empty member list is []",
       [&](Client& c) {
         return Sent(
             Create(ctx, c, kBackendPools, kAt, "n1", BackendPoolSpec{std::vector<std::string>{}}));
       },
       "POST", base + "backendPools", Envelope("BackendPool", "null", R"({"backendRefs":[]})"),
       201},
      {"an L4 route always sends its default backend service",
       [&](Client& c) { return Sent(Update(ctx, c, kL4Routes, kAt, "n1", LabelMap{}, {})); },
       "PATCH", base + "l4Routes/n1",
       Envelope("L4Route", "{}", R"({"defaultBackendServiceRef":""})"), 200},
      {"lists take a selector",
       [&](Client& c) { return Sent(List(ctx, c, kL4Routes, kAt, "x=y")); }, "GET",
       base + "l4Routes?labelSelector=x%3Dy", "", 200},
  });
}

// Decoding keeps a missing listeners member as nullopt and [] as a present empty vector.
TEST(LoadBalancerV1Alpha1, SpecsReadBackKeepAbsentAndEmptyApart) {
  auto absent = json::FromValue<LoadBalancerSpec>(
      json::Value(nlohmann::json::parse(R"({"publicIPRef":"/ip"})")));
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->Listeners.has_value());
  auto empty = json::FromValue<LoadBalancerSpec>(
      json::Value(nlohmann::json::parse(R"({"publicIPRef":"/ip","listeners":[]})")));
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->Listeners.has_value());
  EXPECT_TRUE(empty->Listeners->empty());
  auto service = json::FromValue<BackendServiceSpec>(
      json::Value(nlohmann::json::parse(R"({"port":8080,"proxyProtocol":true})")));
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->Port, 8080);
  EXPECT_EQ(service->ProxyProtocol, true);
  EXPECT_FALSE(service->BackendPoolRef.has_value());
  // 4294967296 is 2^32, outside int32_t, so decoding refuses it instead of wrapping it.
  EXPECT_FALSE(json::FromValue<BackendServiceSpec>(
                   json::Value(nlohmann::json::parse(R"({"port":4294967296})")))
                   .has_value());
}

}  // namespace
}  // namespace talvo::sdk::api::loadbalancer::v1alpha1
