/*
 * Tests the virtual machine family through the shared fixture. Create cases check the JSON spec
 * built from flags, including references into compute and networking paths, plus the disk and
 * boot-from pairing and the required flags. Update cases run against a fetched machine: a GET and
 * then a PATCH carrying the fetched spec with only the given flags applied. They also cover
 * failures in pairing, in converting the fetched spec and in the fetch itself.
 */
#include <gtest/gtest.h>

#include "commands/compute/compute.h"
#include "support/family_fixture.h"

namespace talvo::commands::compute::virtualmachine {
namespace {

class VirtualMachineTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

// These nested objects serialize even when empty, so a create without OS or network flags still
// sends them.
const std::string kEmptyNested =
    R"("osSettings":{"ssh":{}},"networking":{"publicIPv4Address":{"static":{}},)"
    R"("securityGroupSettings":{}})";

TEST_F(VirtualMachineTest, CreateMapsFlagsToTheSpec) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string spec;
  };
  // Every case passes a1a.l, so every expected spec carries this global profile reference.
  const std::string base = R"("computeProfileRef":"/compute/global/computeProfiles/a1a.l",)";
  // In the third case --disk and --boot-from each take a comma list; d2's bootFrom of false does
  // not appear in its JSON.
  const std::vector<Case> cases = {
      {"minimal",
       {},
       R"({"running":true,)" + base + kEmptyNested + R"(,"placement":{"zone":"z1"}})"},
      {"not running",
       {"--running=false"},
       R"({"running":false,)" + base + kEmptyNested + R"(,"placement":{"zone":"z1"}})"},
      {"disks as one list, references everywhere",
       {"--disk", "d1,d2", "--boot-from", "true,false", "--public-ip", "ip1", "--security-group",
        "sg1", "--security-group", "sg2", "--placement-group", "pg1", "--ssh-authorized-key", "k1",
        "--cloud-init-user-data", "#cloud-config"},
       R"({"running":true,)" + base +
           R"("disks":[{"diskRef":"/compute/projects/p/regions/r/disks/d1","bootFrom":true},)"
           R"({"diskRef":"/compute/projects/p/regions/r/disks/d2"}],)"
           R"("osSettings":{"cloudInitUserData":"#cloud-config","ssh":{"authorizedKeys":)"
           R"([{"value":"k1"}]}},"networking":{"publicIPv4Address":{"static":{"publicIPRef":)"
           R"("/networking/projects/p/regions/r/publicIPs/ip1"}},"securityGroupSettings":)"
           R"({"securityGroupMemberRefs":["/networking/projects/p/regions/r/securityGroups/sg1",)"
           R"("/networking/projects/p/regions/r/securityGroups/sg2"]}},)"
           R"("placement":{"placementGroupRef":"/compute/projects/p/regions/r/placementGroups/)"
           R"(pg1","zone":"z1"}})"},
  };
  for (const auto& c : cases) {
    client_.requests.clear();
    client_.answer = {"{}", 201};
    // Zone and the profile reference are required on create, so every case starts from them.
    std::vector<std::string> args = {
        "vm", "create", "vm1", "--zone", "z1", "--vm-virtual-resources-ref", "a1a.l"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << c.name << ": " << st.error().Message();
    ASSERT_EQ(client_.requests.size(), 1u) << c.name;
    EXPECT_EQ(SentSpec(0), c.spec) << c.name;
  }
}

TEST_F(VirtualMachineTest, CreateChecks) {
  // Two disks but one boot-from value: disksOf rejects the mismatch before any request.
  EXPECT_EQ(ErrorOf({"vm", "create", "vm1", "--zone", "z", "--vm-virtual-resources-ref", "x",
                     "--disk", "d1", "--disk", "d2", "--boot-from", "true"}),
            "number of --disk and --boot-from flags must match");
  // Both missing required flags are reported in a single message.
  EXPECT_EQ(ErrorOf({"vm", "create", "vm1"}),
            "required flag(s) \"vm-virtual-resources-ref\", \"zone\" not set");
  EXPECT_TRUE(client_.requests.empty());
  // update has neither the create-only flags nor their required marks.
  EXPECT_EQ(ErrorOf({"vm", "update", "vm1", "--zone", "z"}), "unknown flag: --zone");
}

// A machine as the server keeps it, with members VirtualMachineSpec does not hold.
const std::string kFetched =
    R"({"kind":"VirtualMachine","metadata":{"id":"vm1","userLabels":{"a":"1"}},"spec":{)"
    R"("running":true,"computeProfileRef":"/compute/global/computeProfiles/a1a.l",)"
    R"("disks":[{"diskRef":"/d1","bootFrom":true}],"osSettings":{"cloudInitUserData":"ci",)"
    R"("ssh":{"authorizedKeys":[{"value":"k"}]}},"networking":{"publicIPv4Address":{"static":)"
    R"({"publicIPRef":"/ip"}},"securityGroupSettings":{"securityGroupMemberRefs":["/sg1"]}},)"
    R"("placement":{"zone":"z1"},"unknownMember":5}})";

// Each run fetches kFetched. Its unknownMember never appears in an expected spec, since
// VirtualMachineSpec does not hold it, and its user labels are not sent back.
TEST_F(VirtualMachineTest, UpdateEditsTheFetchedSpec) {
  const std::string head =
      R"({"running":true,"computeProfileRef":"/compute/global/computeProfiles/a1a.l",)";
  const std::string d1 = R"({"diskRef":"/d1","bootFrom":true})";
  const std::string d3 = R"({"diskRef":"/compute/projects/p/regions/r/disks/d3"})";
  const std::string os =
      R"("osSettings":{"cloudInitUserData":"ci","ssh":{"authorizedKeys":[{"value":"k"}]}},)";
  auto net = [](const std::string& sgs) {
    return R"("networking":{"publicIPv4Address":{"static":{"publicIPRef":"/ip"}},)"
           R"("securityGroupSettings":{"securityGroupMemberRefs":[)" +
           sgs + "]}},";
  };
  const std::string sg2 = R"("/networking/projects/p/regions/r/securityGroups/sg2")";
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string spec;
  };
  // Without --append the disk or security group list is replaced; with it the new entry follows d1
  // or /sg1. Fields whose flags are absent keep their fetched values, such as /ip and the OS
  // settings.
  const std::vector<Case> cases = {
      {"no flag sends the fetched spec back",
       {},
       head + R"("disks":[)" + d1 + "]," + os + net(R"("/sg1")") + R"("placement":{"zone":"z1"}})"},
      {"disks replaced",
       {"--disk", "d3", "--boot-from", "false"},
       head + R"("disks":[)" + d3 + "]," + os + net(R"("/sg1")") + R"("placement":{"zone":"z1"}})"},
      {"disks appended",
       {"--append", "--disk", "d3", "--boot-from", "false"},
       head + R"("disks":[)" + d1 + "," + d3 + "]," + os + net(R"("/sg1")") +
           R"("placement":{"zone":"z1"}})"},
      {"security groups appended",
       {"--append", "--security-group", "sg2"},
       head + R"("disks":[)" + d1 + "]," + os + net(R"("/sg1",)" + sg2) +
           R"("placement":{"zone":"z1"}})"},
      {"security groups replaced, running and placement group set",
       {"--security-group", "sg2", "--running=false", "--placement-group", "pg"},
       R"({"running":false,"computeProfileRef":"/compute/global/computeProfiles/a1a.l",)"
       R"("disks":[)" +
           d1 + "]," + os + net(sg2) +
           R"("placement":{"placementGroupRef":"/compute/projects/p/regions/r/placementGroups/)"
           R"(pg","zone":"z1"}})"},
  };
  for (const auto& c : cases) {
    client_.requests.clear();
    client_.answer = {kFetched, 200};
    std::vector<std::string> args = {"vm", "update", "vm1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << c.name << ": " << st.error().Message();
    // Two requests: the GET of the current machine, then the PATCH built from it.
    ASSERT_EQ(client_.requests.size(), 2u) << c.name;
    EXPECT_EQ(client_.requests[0].method, "GET");
    EXPECT_EQ(client_.requests[1].method, "PATCH");
    // An update never changes labels: the label map is empty but present.
    EXPECT_NE(client_.requests[1].body.find(R"("userLabels":{})"), std::string::npos)
        << client_.requests[1].body;
    EXPECT_EQ(SentSpec(1), c.spec) << c.name;
    EXPECT_EQ(out_.str(), "updated\n");
  }
}

TEST_F(VirtualMachineTest, UpdateFailures) {
  // Pairing fails after the fetch, so only the GET is recorded.
  client_.answer = {kFetched, 200};
  EXPECT_EQ(ErrorOf({"vm", "update", "vm1", "--disk", "d3"}),
            "number of --disk and --boot-from flags must match");
  EXPECT_EQ(client_.requests.size(), 1u);  // the fetch only

  client_.requests.clear();
  // A fetched spec whose disks member is not a list fails to convert, and no PATCH follows.
  client_.answer = {R"({"spec":{"disks":"not a list"}})", 200};
  auto conversion = ErrorOf({"vm", "update", "vm1"});
  EXPECT_EQ(conversion.rfind("member \"disks\"", 0), 0u) << conversion;
  EXPECT_EQ(client_.requests.size(), 1u);

  // A 404 on the GET is reported with its status, reason and debug text.
  client_.answer = {R"({"reason":"NotFound","debug":"no vm1"})", 404};
  EXPECT_EQ(ErrorOf({"vm", "update", "vm1"}),
            "failed to get: status: 404\nreason: NotFound\ndebug: no vm1");
}

}  // namespace
}  // namespace talvo::commands::compute::virtualmachine
