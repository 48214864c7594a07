/*
 * Tests the v1alpha2 endpoint set in two tables. The first table runs operations against a stub
 * client and checks each request's method, path, body and the status it answers with. The second
 * table marshals spec records and compares the exact JSON, including key order and which empty
 * members survive.
 */
#include "private/pkg/sdk/api/compute/v1alpha2/service.h"

#include <gtest/gtest.h>

#include "support/stub_client.h"

namespace talvo::sdk::api::compute::v1alpha2 {
namespace {

using testing::Sent;

TEST(ComputeV1Alpha2, OnlyThePlacementGroupUpdateIsObjectStyle) {
  // The "p" and "r" here appear as project and region in every expected path.
  const Location at{"", "p", "r"};
  const Context ctx = Context::Background();
  PlacementGroupSpec spec;
  spec.Strategy = Strategy{"spread"};
  HotswapDiskAttachmentSpec attachment;
  attachment.VMRef = "/vm";
  // Each entry holds a name, the operation run on the stub client, the expected method, path and
  // body, and the status the stub answers with.
  testing::ExpectOperations({
      {"placement group update",
       [&](Client& c) {
         // The object-style body puts apiVersion before kind and writes only the labels given,
         // with no systemLabels member.
         return Sent(Update(ctx, c, kPlacementGroups, at, "pg1", LabelMap{{"a", "1"}}, spec));
       },
       "PATCH", "/compute/v1alpha2/projects/p/regions/r/placementGroups/pg1",
       R"({"apiVersion":"compute/v1alpha2","kind":"PlacementGroup","metadata":{"id":"pg1",)"
       R"("project":"p","region":"r","userLabels":{"a":"1"}},"spec":{"strategy":)"
       R"({"type":"spread"}}})",
       200},
      {"placement group create",
       [&](Client& c) { return Sent(Create(ctx, c, kPlacementGroups, at, "pg1", spec)); }, "POST",
       "/compute/v1alpha2/projects/p/regions/r/placementGroups",
       R"({"kind":"PlacementGroup","apiVersion":"compute/v1alpha2","metadata":{"id":"pg1",)"
       R"("project":"p","region":"r","userLabels":null,"systemLabels":null},"spec":{"strategy":)"
       R"({"type":"spread"}}})",
       201},
      {"another update",
       [&](Client& c) {
         // In record style, std::nullopt labels are written as "userLabels":null next to
         // "systemLabels":null.
         return Sent(Update(ctx, c, kHotswapDiskAttachments, at, "h1", std::nullopt, attachment));
       },
       "PATCH", "/compute/v1alpha2/projects/p/regions/r/hotswapDiskAttachments/h1",
       R"({"kind":"HotswapDiskAttachment","apiVersion":"compute/v1alpha2","metadata":)"
       R"({"id":"h1","project":"p","region":"r","userLabels":null,"systemLabels":null},)"
       R"("spec":{"vmRef":"/vm"}})",
       200},
  });
}

TEST(ComputeV1Alpha2Specs, AbsentMembersAreLeftOut) {
  DiskSpec disk;
  // The image, size and an empty storage class are set, but placement is not, so "placement" must
  // not appear.
  disk.DiskImage = DiskImage{DiskImageRef{"debian"}};
  disk.DiskSize = DiskSize{20, "GB"};
  disk.DiskStorageClass = DiskStorageClass{};
  VirtualMachineSpec vm;
  vm.DiskRefs = std::vector<DiskRef>{};
  vm.Running = false;
  vm.Networking = Networking{PublicIPv4Address{}, SecurityGroups{}};
  // The empty cloud-init string drops out, while the one key with an empty value stays as [{}].
  vm.OSSettings = OSSettings{"", SSH{{AuthorizedKey{""}}}};
  VirtualMachineSpec vm2;
  // The second reference has no bootFrom, so only its name is expected.
  vm2.DiskRefs = std::vector<DiskRef>{{true, "d1"}, {std::nullopt, "d2"}};
  vm2.VMVirtualResourcesRef = VMVirtualResourcesRef{"a1a.l"};
  vm2.Networking = Networking{PublicIPv4Address{StaticPublicIP{"/ip"}},
                              SecurityGroups{{SecurityGroupMembership{"sg"}}}};

  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // A failed Marshal yields "<error>", so the case fails on the comparison instead of stopping the
  // test.
  auto m = [](const auto& v) { return json::Marshal(v).value_or("<error>"); };
  const std::vector<Case> cases = {
      {"empty disk", m(DiskSpec{}), "{}"},
      {"disk members in order, a present empty record stays", m(disk),
       R"({"diskImage":{"diskImageRef":{"name":"debian"}},"diskSize":{"amount":20,"unit":"GB"},)"
       R"("diskStorageClass":{}})"},
      {"present empty list and false are written", m(vm),
       R"({"diskRefs":[],"running":false,"networking":{"publicIPv4Address":{},)"
       R"("securityGroups":{}},"osSettings":{"ssh":{"authorizedKeys":[{}]}}})"},
      {"references", m(vm2),
       R"({"diskRefs":[{"bootFrom":true,"name":"d1"},{"name":"d2"}],"vmVirtualResourcesRef":)"
       R"({"vmVirtualResourcesRefName":"a1a.l"},"networking":{"publicIPv4Address":{"static":)"
       R"({"publicIPRef":"/ip"}},"securityGroups":{"securityGroupMemberships":[{"name":"sg"}]}}})"},
      {"placement group members alphabetical", m(PlacementGroupSpec{Placement{"z"}, Strategy{}}),
       R"({"placement":{"zone":"z"},"strategy":{}})"},
  };
  // Each case is checked, and its name labels any mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
}  // namespace talvo::sdk::api::compute::v1alpha2
