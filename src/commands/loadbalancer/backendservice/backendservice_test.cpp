/*
 * Tests the backend service family through the shared family fixture, which records each request
 * and answers it with a canned body and status. Each case runs a command line and compares the
 * `spec` member of the recorded request body. Create is checked for which optional members reach
 * the body and for how the port is narrowed to 32 bits. Update is checked for sending the fetched
 * spec, changed only by the flags that were given.
 */
#include <gtest/gtest.h>

#include "commands/loadbalancer/loadbalancer.h"
#include "support/family_fixture.h"

namespace talvo::commands::loadbalancer::backendservice {
namespace {

class BackendServiceTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

// The expected bodies show that the fixture's run location is project p and region r, so a bare
// pool name resolves under this prefix.
const std::string kPool = "/loadbalancer/projects/p/regions/r/backendPools/";

TEST_F(BackendServiceTest, CreateSendsOptionalMembersOnlyWhenSet) {
  struct Case {
    std::vector<std::string> flags;
    std::string spec;
  };
  const std::vector<Case> cases = {
      {{"--port", "80"}, R"({"port":80})"},
      {{"--port", "80", "--proxy-protocol=false", "--backend-pool-ref", ""}, R"({"port":80})"},
      {{"--port", "80", "--proxy-protocol", "--backend-pool-ref", "bp1"},
       R"({"port":80,"proxyProtocol":true,"backendPoolRef":")" + kPool + R"(bp1"})"},
      {{"--port", "80", "--backend-pool-ref", "/loadbalancer/projects/x/regions/y/backendPools/z"},
       R"({"port":80,"backendPoolRef":"/loadbalancer/projects/x/regions/y/backendPools/z"})"},
      // Whole numbers are kept as their low 32 bits; no range is checked.
      {{"--port", "4294967376"}, R"({"port":80})"},
      {{"--port", "2147483648"}, R"({"port":-2147483648})"},
      {{"--port", "0"}, R"({"port":0})"},
  };
  // The requests are cleared each round so that the one counted request and SentSpec(0) belong to
  // this case. 201 is the answer a create gets.
  for (const auto& c : cases) {
    client_.requests.clear();
    client_.answer = {"{}", 201};
    std::vector<std::string> args = {"bs", "create", "bs1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ASSERT_TRUE(Run(args).has_value());
    ASSERT_EQ(client_.requests.size(), 1u);
    // The last flag labels a failing case. For the empty-reference case it prints an empty value.
    EXPECT_EQ(SentSpec(0), c.spec) << c.flags.back();
  }
  // Only create marks --port as required, so leaving it out fails on the flag check alone.
  EXPECT_EQ(ErrorOf({"bs", "create", "bs1"}), "required flag(s) \"port\" not set");
}

TEST_F(BackendServiceTest, UpdateSendsWhatIsOnTheCommandLine) {
  const std::string fetched = R"({"port":80,"proxyProtocol":true,"backendPoolRef":"/bp"})";
  struct Case {
    const char* name;
    std::string fetched;
    std::vector<std::string> flags;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"no flag sends the fetched spec", fetched, {}, fetched},
      {"absent members stay absent", R"({"port":80})", {}, R"({"port":80})"},
      {"false is sent when given",
       R"({"port":80})",
       {"--proxy-protocol=false"},
       R"({"port":80,"proxyProtocol":false})"},
      {"an empty pool reference is sent when given",
       fetched,
       {"--backend-pool-ref", ""},
       R"({"port":80,"proxyProtocol":true,"backendPoolRef":""})"},
      {"each flag replaces its member",
       fetched,
       {"--port", "0", "--proxy-protocol=false", "--backend-pool-ref", "bp2"},
       R"({"port":0,"proxyProtocol":false,"backendPoolRef":")" + kPool + R"(bp2"})"},
  };
  for (const auto& c : cases) {
    client_.requests.clear();
    // An update first fetches the resource, so the canned answer wraps the case's spec as a
    // fetched resource. The same answer serves the fetch and the write, which is why two requests
    // are expected and the second carries the sent spec.
    client_.answer = {R"({"metadata":{"id":"bs1"},"spec":)" + c.fetched + "}", 200};
    std::vector<std::string> args = {"bs", "u", "bs1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << c.name << ": " << st.error().Message();
    ASSERT_EQ(client_.requests.size(), 2u) << c.name;
    EXPECT_EQ(SentSpec(1), c.sent) << c.name;
  }
}

}  // namespace
}  // namespace talvo::commands::loadbalancer::backendservice
