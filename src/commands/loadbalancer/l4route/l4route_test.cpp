/*
 * Checks that l4route create and update resolve the backend service reference the same way. Bare
 * names gain the fixture's project p and region r prefix, full paths pass through, and an update
 * without the flag sends back the fetched reference. An empty value on update is sent empty, and
 * create without the flag fails.
 */
#include <gtest/gtest.h>

#include "commands/loadbalancer/loadbalancer.h"
#include "support/family_fixture.h"

namespace talvo::commands::loadbalancer::l4route {
namespace {

class L4RouteTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

TEST_F(L4RouteTest, CreateAndUpdateResolveTheBackendService) {
  const std::string bs = "/loadbalancer/projects/p/regions/r/backendServices/";
  const std::string fetched =
      R"({"metadata":{"id":"r1"},"spec":{"defaultBackendServiceRef":"/x"}})";
  struct Case {
    std::vector<std::string> args;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {{"l4r", "create", "r1", "--backend-service-ref", "bs1"},
       R"({"defaultBackendServiceRef":")" + bs + R"(bs1"})"},
      {{"l4r", "create", "r1", "--backend-service-ref",
        "/loadbalancer/projects/p9/regions/r9/backendServices/bs9"},
       R"({"defaultBackendServiceRef":"/loadbalancer/projects/p9/regions/r9/backendServices/bs9"})"},
      {{"l4r", "update", "r1"}, R"({"defaultBackendServiceRef":"/x"})"},
      {{"l4r", "update", "r1", "--backend-service-ref", "bs2"},
       R"({"defaultBackendServiceRef":")" + bs + R"(bs2"})"},
      {{"l4r", "update", "r1", "--backend-service-ref", ""}, R"({"defaultBackendServiceRef":""})"},
  };
  for (const auto& c : cases) {
    client_.requests.clear();
    // Create is answered with 201 and update with 200, and the same body serves both. For update
    // the last recorded request is the write, so the spec is read from the last request in either
    // case.
    client_.answer = {fetched, c.args[1] == "create" ? 201 : 200};
    auto st = Run(c.args);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    ASSERT_FALSE(client_.requests.empty());
    EXPECT_EQ(SentSpec(client_.requests.size() - 1), c.sent) << c.args.back();
  }
  EXPECT_EQ(ErrorOf({"l4r", "create", "r1"}), "required flag(s) \"backend-service-ref\" not set");
}

}  // namespace
}  // namespace talvo::commands::loadbalancer::l4route
