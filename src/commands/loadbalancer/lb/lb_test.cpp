/*
 * Tests the load balancer family: create resolves the public IP, update keeps the fetched
 * listeners, and the listener verbs append or remove one listener while the others stay in place
 * and in order. The Modify helper drives every read-modify-write case. It answers the fetch with a
 * canned resource, runs the command, checks for a GET followed by one PATCH, and returns only the
 * sent spec. Failing listener verbs are checked to stop after the fetch, with nothing printed.
 */
#include <gtest/gtest.h>

#include "commands/loadbalancer/loadbalancer.h"
#include "support/family_fixture.h"

namespace talvo::commands::loadbalancer::lb {
namespace {

class LoadBalancerTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }

  // Runs a read-modify-write verb on a load balancer whose spec is fetched as given; returns
  // the `spec` sent back, or the error.
  std::string Modify(const std::string& fetched_spec, std::vector<std::string> args) {
    client_.requests.clear();
    client_.answer = {
        R"({"kind":"LoadBalancer","metadata":{"id":"lb1"},"spec":)" + fetched_spec + "}", 200};
    auto st = Run(args);
    if (!st) return "error: " + st.error().Message();
    EXPECT_EQ(out_.str(), "updated\n");
    EXPECT_EQ(client_.requests.size(), 2u);
    if (client_.requests.size() != 2u) return "<not two requests>";
    EXPECT_EQ(client_.requests[0].method, "GET");
    EXPECT_EQ(client_.requests[1].method, "PATCH");
    // The write also carries an empty userLabels object. The check only looks for that text
    // anywhere in the body.
    EXPECT_NE(client_.requests[1].body.find(R"("userLabels":{})"), std::string::npos);
    return SentSpec(1);
  }
};

// Prefixes that bare names gain under project p and region r. Public IPs resolve in networking,
// and routes resolve in loadbalancer.
const std::string kIP = "/networking/projects/p/regions/r/publicIPs/";
const std::string kRoute = "/loadbalancer/projects/p/regions/r/l4Routes/";

TEST_F(LoadBalancerTest, CreateResolvesThePublicIP) {
  struct Case {
    std::string given, sent;
  };
  // A full path with a trailing slash is treated as a bare name and gains the prefix. An empty
  // value is sent empty.
  const std::vector<Case> cases = {
      {"ip1", kIP + "ip1"},
      {"/networking/projects/p2/regions/r2/publicIPs/ip9",
       "/networking/projects/p2/regions/r2/publicIPs/ip9"},
      {"/networking/projects/p/regions/r/publicIPs/ip1/",
       kIP + "/networking/projects/p/regions/r/publicIPs/ip1/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    client_.requests.clear();
    client_.answer = {"{}", 201};
    auto st = Run({"loadbalancer", "create", "lb1", "--public-ip-ref", c.given});
    ASSERT_TRUE(st.has_value()) << c.given << ": " << st.error().Message();
    ASSERT_EQ(client_.requests.size(), 1u);
    EXPECT_EQ(client_.requests[0].method, "POST");
    // A new load balancer has no listener list.
    EXPECT_EQ(SentSpec(0), R"({"publicIPRef":")" + c.sent + R"("})") << c.given;
    EXPECT_EQ(out_.str(), "created\n");
  }
  EXPECT_EQ(ErrorOf({"lb", "create", "lb1"}), "required flag(s) \"public-ip-ref\" not set");
}

// Three listeners as the platform keeps them: one without a name, members the record does not
// hold, and one with route references.
const std::string kThree =
    R"({"publicIPRef":"/ip","listeners":[{"name":"a","protocol":"TCP","port":80},)"
    R"({"protocol":"TCP","port":81,"extra":1},)"
    R"({"name":"c","protocol":"UDP","port":82,"routeRefs":["/r1","/r2"]}]})";
// These are the kThree listeners as sent back. The unnamed one loses its "extra" member, because
// only the members the record holds survive the fetch and the re-encoding.
const std::string kA = R"({"name":"a","protocol":"TCP","port":80})";
const std::string kUnnamed = R"({"protocol":"TCP","port":81})";
const std::string kC = R"({"name":"c","protocol":"UDP","port":82,"routeRefs":["/r1","/r2"]})";

TEST_F(LoadBalancerTest, UpdateKeepsTheListeners) {
  struct Case {
    const char* name;
    std::string fetched;
    std::vector<std::string> flags;
    std::string sent;
  };
  // Each case changes at most publicIPRef. The listeners come back as fetched: a missing list
  // stays omitted and [] stays [].
  const std::vector<Case> cases = {
      {"no flag sends the fetched spec",
       kThree,
       {},
       R"({"publicIPRef":"/ip","listeners":[)" + kA + "," + kUnnamed + "," + kC + "]}"},
      {"a new public IP",
       kThree,
       {"--public-ip-ref", "ip2"},
       R"({"publicIPRef":")" + kIP + R"(ip2","listeners":[)" + kA + "," + kUnnamed + "," + kC +
           "]}"},
      {"an explicitly empty public IP",
       kThree,
       {"--public-ip-ref="},
       R"({"publicIPRef":"","listeners":[)" + kA + "," + kUnnamed + "," + kC + "]}"},
      {"an absent list stays absent",
       R"({"publicIPRef":"/ip"})",
       {"--public-ip-ref", "ip2"},
       R"({"publicIPRef":")" + kIP + R"(ip2"})"},
      {"an empty list stays empty",
       R"({"publicIPRef":"/ip","listeners":[]})",
       {},
       R"({"publicIPRef":"/ip","listeners":[]})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"loadbalancer", "u", "lb1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(Modify(c.fetched, args), c.sent) << c.name;
  }
}

TEST_F(LoadBalancerTest, AddListenerAppendsAfterTheCurrentOnes) {
  struct Case {
    const char* name;
    std::string fetched;
    std::vector<std::string> flags;
    std::string sent;
  };
  // A listener given only a name and a port. Its protocol defaults to TCP, and routeRefs is
  // omitted because no route flag was given.
  const std::string l1 = R"({"name":"l1","protocol":"TCP","port":443})";
  // In the fourth case, --listener-route-ref splits on commas and repeats. The references r2, the
  // full path and r1 keep that order, and the bare names gain kRoute. The port 4294967739 minus
  // 2^32 leaves 443, and "udp" is sent as typed. In the fifth case, an empty name is allowed and
  // does not clash with the unnamed listener.
  const std::vector<Case> cases = {
      {"no list yet",
       R"({"publicIPRef":"/ip"})",
       {"--listener-name", "l1", "--listener-port", "443"},
       R"({"publicIPRef":"/ip","listeners":[)" + l1 + "]}"},
      {"an empty list",
       R"({"publicIPRef":"/ip","listeners":[]})",
       {"--listener-name", "l1", "--listener-port", "443"},
       R"({"publicIPRef":"/ip","listeners":[)" + l1 + "]}"},
      {"after the others, in their order",
       kThree,
       {"--listener-name", "l1", "--listener-port", "443"},
       R"({"publicIPRef":"/ip","listeners":[)" + kA + "," + kUnnamed + "," + kC + "," + l1 + "]}"},
      {"routes resolved in order, protocol unchecked, port as its low 32 bits",
       kThree,
       {"--listener-name", "l1", "--listener-port", "4294967739", "--listener-protocol", "udp",
        "--listener-route-ref", "r2,/loadbalancer/projects/x/regions/y/l4Routes/r9",
        "--listener-route-ref", "r1"},
       R"({"publicIPRef":"/ip","listeners":[)" + kA + "," + kUnnamed + "," + kC +
           R"(,{"name":"l1","protocol":"udp","port":443,"routeRefs":[")" + kRoute +
           R"(r2","/loadbalancer/projects/x/regions/y/l4Routes/r9",")" + kRoute + R"(r1"]}]})"},
      {"an empty name is sent, and unnamed listeners do not collide with it",
       kThree,
       {"--listener-name", "", "--listener-port", "-1"},
       R"({"publicIPRef":"/ip","listeners":[)" + kA + "," + kUnnamed + "," + kC +
           R"(,{"name":"","protocol":"TCP","port":-1}]})"},
      {"names compare byte for byte",
       kThree,
       {"--listener-name", "A", "--listener-port", "1"},
       R"({"publicIPRef":"/ip","listeners":[)" + kA + "," + kUnnamed + "," + kC +
           R"(,{"name":"A","protocol":"TCP","port":1}]})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"lb", "addlistener", "lb1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(Modify(c.fetched, args), c.sent) << c.name;
  }
}

TEST_F(LoadBalancerTest, RemoveListenerKeepsTheOthersInOrder) {
  struct Case {
    const char* name;
    std::string fetched;
    std::string listener;
    std::string sent;
  };
  // In the last case only the first listener named d (port 1) is removed. Removing the sole
  // listener sends an empty list rather than omitting it.
  const std::vector<Case> cases = {
      {"the middle one of three named", kThree, "c",
       R"({"publicIPRef":"/ip","listeners":[)" + kA + "," + kUnnamed + "]}"},
      {"the first", kThree, "a",
       R"({"publicIPRef":"/ip","listeners":[)" + kUnnamed + "," + kC + "]}"},
      {"the last one leaves an empty list, sent as []",
       R"({"publicIPRef":"/ip","listeners":[{"name":"a","protocol":"TCP","port":80}]})", "a",
       R"({"publicIPRef":"/ip","listeners":[]})"},
      {"of two with one name, the first",
       R"({"publicIPRef":"/ip","listeners":[{"name":"d","protocol":"TCP","port":1},)"
       R"({"name":"d","protocol":"TCP","port":2}]})",
       "d", R"({"publicIPRef":"/ip","listeners":[{"name":"d","protocol":"TCP","port":2}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Modify(c.fetched, {"lb", "removelistener", "lb1", "--listener-name", c.listener}),
              c.sent)
        << c.name;
  }
}

// Every failure here comes from the verb's own check or from converting the fetched spec. Each one
// happens after the GET and before any PATCH.
TEST_F(LoadBalancerTest, ListenerVerbsFailBeforeAnyUpdate) {
  struct Case {
    const char* name;
    std::string fetched;
    std::vector<std::string> args;
    std::string err;
  };
  // An unnamed listener does not match an empty --listener-name. A quote and a newline in the name
  // come back escaped in the error. A port given as a JSON string fails the conversion.
  const std::vector<Case> cases = {
      {"a name already used",
       kThree,
       {"lb", "addlistener", "lb1", "--listener-name", "c", "--listener-port", "1"},
       R"(error: load balancer "lb1" already has listener named "c")"},
      {"no listener list",
       R"({"publicIPRef":"/ip"})",
       {"lb", "removelistener", "lb1", "--listener-name", "a"},
       R"(error: load balancer "lb1" has no listeners)"},
      {"an empty list has no such listener",
       R"({"publicIPRef":"/ip","listeners":[]})",
       {"lb", "removelistener", "lb1", "--listener-name", "a"},
       R"(error: listener "a" not found in load balancer "lb1")"},
      {"an unnamed listener is not named \"\"",
       kThree,
       {"lb", "removelistener", "lb1", "--listener-name", ""},
       R"(error: listener "" not found in load balancer "lb1")"},
      {"a name is quoted with escapes",
       kThree,
       {"lb", "removelistener", "lb1", "--listener-name", "x\"\n"},
       R"(error: listener "x\"\n" not found in load balancer "lb1")"},
      {"a spec that does not convert",
       R"({"publicIPRef":"/ip","listeners":[{"name":"a","port":"80"}]})",
       {"lb", "removelistener", "lb1", "--listener-name", "a"},
       "error: member"},
  };
  for (const auto& c : cases) {
    std::string got = Modify(c.fetched, c.args);
    // Only the error's prefix is compared, so the conversion case can stop at "member" without
    // spelling out the rest of the message.
    EXPECT_EQ(got.substr(0, c.err.size()), c.err) << c.name << ": " << got;
    // One request means the fetch ran and no write followed.
    EXPECT_EQ(client_.requests.size(), 1u) << c.name << ": the fetch only";
    EXPECT_EQ(out_.str(), "") << c.name;
  }
  // Both missing required listener flags are reported in one message.
  EXPECT_EQ(ErrorOf({"lb", "addlistener", "lb1"}),
            "required flag(s) \"listener-name\", \"listener-port\" not set");
  EXPECT_EQ(ErrorOf({"lb", "removelistener", "lb1"}), "required flag(s) \"listener-name\" not set");
}

}  // namespace
}  // namespace talvo::commands::loadbalancer::lb
