/*
 * Tests the disk family through the shared fixture. Create must turn each flag combination into
 * exactly one POST whose body carries the expected spec. Flag checks must fail before any request
 * is sent. Non-positive sizes and an empty image leave those members out of the spec.
 */
#include <gtest/gtest.h>

#include "commands/compute/compute.h"
#include "support/family_fixture.h"

namespace talvo::commands::compute::disk {
namespace {

class DiskTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

// The fixed prefix of every create body: metadata from the id argument and from the profile's
// project p and region r, with both label maps serialized as null.
constexpr const char* kEnvelope =
    R"({"kind":"Disk","apiVersion":"compute/v1beta1","metadata":{"id":"d1","project":"p",)"
    R"("region":"r","userLabels":null,"systemLabels":null},)";

TEST_F(DiskTest, CreateMapsFlagsToTheSpec) {
  struct Case {
    std::vector<std::string> flags;
    std::string spec;
  };
  // Sizes of 0 and -5 both drop diskSize because specOf sets a size only above 0; an empty --image
  // drops diskImageRef the same way, while the zone is always present.
  const std::vector<Case> cases = {
      {{"--zone", "z1"}, R"({"placement":{"zone":"z1"}})"},
      {{"--zone", "z1", "--size-amount", "10", "--size-unit", "GB"},
       R"({"diskSize":{"amount":10,"unit":"GB"},"placement":{"zone":"z1"}})"},
      {{"--zone", "z1", "--size-amount", "0", "--size-unit", "GB"},
       R"({"placement":{"zone":"z1"}})"},
      {{"--zone", "z1", "--size-amount", "-5", "--size-unit", "GB"},
       R"({"placement":{"zone":"z1"}})"},
      {{"--zone", "z1", "--image", "ubuntu"},
       R"({"diskImageRef":"/compute/global/diskImages/talvo/ubuntu","placement":{"zone":"z1"}})"},
      {{"--zone", "z1", "--image", ""}, R"({"placement":{"zone":"z1"}})"},
  };
  for (const auto& c : cases) {
    // Recorded requests are cleared and the 201 answer reset for each case, so every case checks
    // only its own single request.
    client_.requests.clear();
    client_.answer = {"{}", 201};
    std::vector<std::string> args = {"disk", "create", "d1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << c.spec << ": " << st.error().Message();
    ASSERT_EQ(client_.requests.size(), 1u);
    EXPECT_EQ(client_.requests[0].method, "POST");
    EXPECT_EQ(client_.requests[0].endpoint, "/compute/v1beta1/projects/p/regions/r/disks");
    EXPECT_EQ(client_.requests[0].body, std::string(kEnvelope) + R"("spec":)" + c.spec + "}");
    EXPECT_EQ(out_.str(), "created\n");
  }
}

TEST_F(DiskTest, CreateFlagChecksComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Each case fails in flag handling: the size pair must be set together, zone is required, and
  // create takes exactly one id.
  const std::vector<Case> cases = {
      {{"disk", "create", "d1", "--zone", "z1", "--size-amount", "10"},
       "if any flags in the group [size-amount size-unit] are set they must all be set; missing "
       "[size-unit]"},
      {{"disk", "create", "d1"}, "required flag(s) \"zone\" not set"},
      {{"disk", "create"}, "accepts 1 arg(s), received 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.args), c.want);
  // A non-numeric --size-amount fails parsing; only the message prefix is compared, and the empty
  // request list below shows nothing was sent for any of these failures.
  auto kind = ErrorOf({"disk", "create", "d1", "--zone", "z", "--size-amount", "x"});
  EXPECT_EQ(kind.rfind("invalid argument \"x\" for \"--size-amount\" flag: ", 0), 0u) << kind;
  EXPECT_TRUE(client_.requests.empty());
  // The disk family declares no Update verb, so no update child exists under it.
  EXPECT_EQ(root_->FindChild("disk")->FindChild("update"), nullptr) << "disks have no update verb";
}

}  // namespace
}  // namespace talvo::commands::compute::disk
