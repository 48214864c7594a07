/*
 * Tests addrule and removerule through FamilyFixture. A fake client answers every request with one
 * canned security group. The tests check how many requests were sent, their methods and endpoint,
 * the spec in the PATCH body, the output and the error text. Holding resets the recorded requests
 * and sets the canned answer before each case.
 */
#include <gtest/gtest.h>

#include "commands/networking/networking.h"
#include "support/family_fixture.h"

namespace talvo::commands::networking::securitygroup {
namespace {

class SecurityGroupTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  // Builds the command tree of this family before each test.
  void SetUp() override { Build(Family()); }

  // The answer of both the fetch and the update: a group holding rules.
  void Holding(const std::string& rules) {
    // Cleared so that each case counts only its own requests.
    client_.requests.clear();
    // The same answer serves the GET and the PATCH. Only the rules part of the spec changes
    // between cases.
    client_.answer = {R"({"kind":"SecurityGroup","metadata":{"id":"sg1"},"spec":)" + rules + "}",
                      200};
  }
};

// A rule in the form the command serializes it, with this field order. Used both in the held group
// and in the expected spec.
const std::string kSSH =
    R"({"name":"ssh","direction":"Ingress","protocol":"TCP","port":22,"remote":)"
    R"({"address":{"ipAddressOrCIDR":"10.0.0.0/8"}}})";
// A rule whose remote is the reference addrule builds for --security-group web in project p,
// region r.
const std::string kWeb = R"({"name":"web","direction":"Egress","remote":{"securityGroupRef":)"
                         R"("/networking/projects/p/regions/r/securityGroups/web"}})";

TEST_F(SecurityGroupTest, RuleEditsSendEveryRuleInOrder) {
  struct Case {
    const char* name;
    std::string held;
    std::vector<std::string> args;
    std::string spec;
  };
  // The "{}" cases hold a group with no rule list. The third case shows 4294967297 reduced to 1
  // and an end port sent as given.
  const std::vector<Case> cases = {
      {"a rule appended after the current ones, end port unset",
       R"({"rules":[)" + kWeb + "]}",
       {"addrule", "sg1", "--name", "ssh", "--direction", "Ingress", "--protocol", "TCP", "--port",
        "22", "--remote-ip-or-cidr", "10.0.0.0/8"},
       R"({"rules":[)" + kWeb + "," + kSSH + "]}"},
      {"the first rule of a group without rules; port 0 given is left out",
       "{}",
       {"addrule", "sg1", "--name", "web", "--direction", "Egress", "--port", "0",
        "--security-group", "web"},
       R"({"rules":[)" + kWeb + "]}"},
      {"a subnet remote; a name differing only in case is accepted; ports in 32 bits",
       R"({"rules":[)" + kSSH + "]}",
       {"addrule", "sg1", "--name", "SSH", "--direction", "Ingress", "--port", "4294967297",
        "--end-port", "65535", "--subnet", "s1"},
       R"({"rules":[)" + kSSH +
           R"(,{"name":"SSH","direction":"Ingress","port":1,"endPort":65535,"remote":)"
           R"({"subnetRef":"/networking/projects/p/regions/r/subnets/s1"}}]})"},
      {"an address given empty leaves the remote empty",
       "{}",
       {"addrule", "sg1", "--name", "x", "--direction", "Ingress", "--remote-ip-or-cidr", ""},
       R"({"rules":[{"name":"x","direction":"Ingress","remote":{}}]})"},
      {"the middle rule removed, the others in order",
       R"({"rules":[)" + kSSH + "," + kWeb + R"(,{"direction":"Ingress","remote":{}}]})",
       {"removerule", "sg1", "--name", "web"},
       R"({"rules":[)" + kSSH + R"(,{"direction":"Ingress","remote":{}}]})"},
      {"only the first of two rules of the same name is removed",
       R"({"rules":[)" + kWeb + "," + kSSH + "," + kWeb + "]}",
       {"removerule", "sg1", "--name", "web"},
       R"({"rules":[)" + kSSH + "," + kWeb + "]}"},
      {"the last rule removed sends an empty list",
       R"({"rules":[)" + kSSH + "]}",
       {"removerule", "sg1", "--name", "ssh"},
       R"({"rules":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Holding(c.held);
    // Each run starts with "sg", the family's alias.
    std::vector<std::string> args = {"sg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    // Exactly one fetch and one update are expected, in that order.
    ASSERT_EQ(client_.requests.size(), 2u);
    EXPECT_EQ(client_.requests[0].method, "GET");
    EXPECT_EQ(client_.requests[1].method, "PATCH");
    EXPECT_EQ(client_.requests[1].endpoint,
              "/networking/v1beta1/projects/p/regions/r/securityGroups/sg1");
    // SentSpec(1) is compared with the expected spec, so field order, rule order and an empty list
    // all count.
    EXPECT_EQ(SentSpec(1), c.spec);
    EXPECT_EQ(out_.str(), "updated\n");
  }
}

TEST_F(SecurityGroupTest, RefusedRuleEditsSendNothing) {
  struct Case {
    const char* name;
    std::string held;
    std::vector<std::string> args;
    std::string error;
    size_t requests;  // the fetch, or nothing when the parser refuses
  };
  const std::vector<std::string> remote = {"--remote-ip-or-cidr", "1.2.3.4"};
  // The edit-function refusals happen after the fetch, so they expect one request. The parser
  // refusals expect none.
  const std::vector<Case> cases = {
      {"a taken name",
       R"({"rules":[)" + kSSH + "]}",
       {"addrule", "sg1", "--name", "ssh", "--direction", "Egress", "--subnet", "s"},
       R"(security group "sg1" already has rule named "ssh")",
       1},
      {"a group without rules",
       "{}",
       {"removerule", "sg1", "--name", "ssh"},
       R"(security group "sg1" is empty)",
       1},
      {"a group with an empty rule list",
       R"({"rules":[]})",
       {"removerule", "sg1", "--name", "ssh"},
       R"(security group "sg1" is empty)",
       1},
      {"a name not in the group",
       R"({"rules":[)" + kSSH + "]}",
       {"removerule", "sg1", "--name", "Ssh"},
       R"(rule "Ssh" not found in security group "sg1")",
       1},
      {"no remote",
       "{}",
       {"addrule", "sg1", "--name", "a", "--direction", "Ingress"},
       "at least one of the flags in the group [remote-ip-or-cidr security-group subnet] is "
       "required",
       0},
      {"two remotes",
       "{}",
       {"addrule", "sg1", "--name", "a", "--direction", "Ingress", "--subnet", "s",
        "--security-group", "g"},
       "if any flags in the group [remote-ip-or-cidr security-group subnet] are set none of the "
       "others can be; [security-group subnet] were all set",
       0},
      {"required flags before the groups",
       "{}",
       {"addrule", "sg1", "--name", "a"},
       "required flag(s) \"direction\" not set",
       0},
      {"removerule without a name",
       "{}",
       {"removerule", "sg1"},
       "required flag(s) \"name\" not set",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Holding(c.held);
    std::vector<std::string> args = {"sg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The message must match exactly, and no output may be printed.
    EXPECT_EQ(ErrorOf(args), c.error);
    EXPECT_EQ(client_.requests.size(), c.requests);
    EXPECT_EQ(out_.str(), "");
  }
}

}  // namespace
}  // namespace talvo::commands::networking::securitygroup
