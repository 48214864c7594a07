/*
 * Tests the hotswap disk attachment family and, in the same file, the placement group family, each
 * built through the shared fixture. Create must send both references. Update sends a PATCH that
 * fills only the references whose flags were given; the other reference goes out as an empty
 * string.
 */
#include <gtest/gtest.h>

#include "commands/compute/compute.h"
#include "support/family_fixture.h"

namespace talvo::commands::compute::hotswapdiskattachment {
namespace {

using internal::cliutil::family::testing::FamilyFixture;

class HotswapTest : public FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

TEST_F(HotswapTest, CreateAndDirectUpdate) {
  const std::string vm = "/compute/projects/p/regions/r/virtualMachines/vm1";
  const std::string disk = "/compute/projects/p/regions/r/disks/d1";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string method, spec, printed;
  };
  // The second case reaches update through "u". In the third, an empty --disk-ref still counts as
  // changed, so a reference is built from an empty name and ends in disks/.
  const std::vector<Case> cases = {
      {{"hda", "create", "h1", "--disk-ref", "d1", "--vm-ref", "vm1"},
       201,
       "POST",
       R"({"virtualMachineRef":")" + vm + R"(","diskRef":")" + disk + R"("})",
       "created\n"},
      {{"hda", "u", "h1", "--vm-ref", "vm1"},
       200,
       "PATCH",
       R"({"virtualMachineRef":")" + vm + R"(","diskRef":""})",
       "updated\n"},
      {{"hda", "update", "h1", "--disk-ref", ""},
       200,
       "PATCH",
       R"({"virtualMachineRef":"","diskRef":"/compute/projects/p/regions/r/disks/"})",
       "updated\n"},
  };
  for (const auto& c : cases) {
    client_.requests.clear();
    client_.answer = {"{}", c.status};
    auto st = Run(c.args);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    ASSERT_EQ(client_.requests.size(), 1u);
    EXPECT_EQ(client_.requests[0].method, c.method);
    const auto& body = client_.requests[0].body;
    // Skips past the 7 characters of "spec": and compares the rest with the spec plus the
    // envelope's closing brace.
    EXPECT_EQ(body.substr(body.find(R"("spec":)") + 7), c.spec + "}");
    EXPECT_EQ(out_.str(), c.printed);
  }
  // Create with only --vm-ref fails, because disk-ref is marked required for the create verb
  // alone.
  EXPECT_EQ(ErrorOf({"hda", "create", "h1", "--vm-ref", "vm1"}),
            "required flag(s) \"disk-ref\" not set");
}

class PlacementGroupTest : public FamilyFixture {
 protected:
  void SetUp() override { Build(placementgroup::Family()); }
};

TEST_F(PlacementGroupTest, CreateSendsStrategyAndZoneUnchanged) {
  client_.answer = {"{}", 201};
  // The strategy type is not checked locally, so even "whatever" is sent unchanged.
  ASSERT_TRUE(Run({"pg", "create", "pg1", "--zone", "z1", "--strategy-type", "whatever"}));
  const auto& body = client_.requests.at(0).body;
  EXPECT_EQ(body.substr(body.find(R"("spec":)") + 7),
            R"({"strategy":{"type":"whatever"},"placement":{"zone":"z1"}}})");
  EXPECT_EQ(ErrorOf({"pg", "create", "pg1", "--zone", "z1"}),
            "required flag(s) \"strategy-type\" not set");
  // The placement group family declares no Update verb.
  EXPECT_EQ(root_->FindChild("pg")->FindChild("update"), nullptr);
}

}  // namespace
}  // namespace talvo::commands::compute::hotswapdiskattachment
