/*
 * Checks the JSON written for v1beta1 disk specs against exact strings. The cases cover member
 * order, the placement record that is always kept, a zero size being written in full, and string
 * escaping.
 */
#include "private/pkg/sdk/api/compute/v1beta1/disk.h"

#include <gtest/gtest.h>

namespace talvo::sdk::api::compute::v1beta1 {
namespace {

TEST(DiskSpec, WritesMembersByTheirRules) {
  DiskSpec sized;
  sized.Size = DiskSize{20, "GiB"};
  sized.Placement.Zone = "se-sto-a";
  DiskSpec zero_size;
  // DiskSize{} has amount 0 and an empty unit, and both must still appear in the output.
  zero_size.Size = DiskSize{};
  DiskSpec refs;
  refs.DiskImageRef = "/compute/projects/p/regions/r/diskImages/debian";
  // The embedded quote checks that it is written as \" inside the JSON string.
  refs.SnapshotRef = "snap\"1";

  struct Case {
    const char* name;
    DiskSpec spec;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty spec keeps the placement record", DiskSpec{}, R"({"placement":{}})"},
      {"only a zone", DiskSpec{std::nullopt, "", "", PlacementDisk{"z1"}},
       R"({"placement":{"zone":"z1"}})"},
      {"size with amount and unit", sized,
       R"({"diskSize":{"amount":20,"unit":"GiB"},"placement":{"zone":"se-sto-a"}})"},
      {"a present size is written even when zero", zero_size,
       R"({"diskSize":{"amount":0,"unit":""},"placement":{}})"},
      {"references in order, escaped", refs,
       R"({"diskImageRef":"/compute/projects/p/regions/r/diskImages/debian",)"
       R"("snapshotRef":"snap\"1","placement":{}})"},
  };
  for (const auto& c : cases) {
    auto got = json::Marshal(c.spec);
    // ASSERT_TRUE stops the whole test at the first marshal failure, so later cases are not run.
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace talvo::sdk::api::compute::v1beta1
