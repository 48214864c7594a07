#include "private/pkg/sdk/api/compute/v1beta1/service.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/json/members.h"
#include "private/pkg/sdk/api/stub_client_test.h"

namespace talvo::sdk::api::compute::v1beta1 {
namespace {

using testing::StubClient;

constexpr const char* kCreated =
    R"({"kind":"X","apiVersion":"compute/v1beta1","metadata":{"id":"n1","project":"p"},"spec":{}})";

// Each operation of the set: what it sends, and the status it expects.
TEST(ComputeV1Beta1, OperationsSendTheirRequests) {
  const std::string meta = R"("metadata":{"id":"n1","project":"p","region":"r",)";
  const std::string created = R"("userLabels":null,"systemLabels":null},)";
  const std::string labelled = R"("userLabels":{"a":"1","b":null},"systemLabels":null},)";
  const LabelMap labels{{"a", "1"}, {"b", std::nullopt}};
  Context ctx = Context::Background();

  struct Case {
    const char* name;
    std::function<Status(const Service&)> call;
    std::string method, path, body;
    int status;
  };
  auto ok = [](const auto& r) -> Status { return r ? Ok() : Fail(r.error()); };
  const std::vector<Case> cases = {
      {"list disks", [&](const Service& s) { return ok(s.GetDisks(ctx, "p", "r", "")); }, "GET",
       "/compute/v1beta1/projects/p/regions/r/disks", "", 200},
      {"list with selector",
       [&](const Service& s) { return ok(s.GetVirtualMachines(ctx, "p", "r", "env=prod")); }, "GET",
       "/compute/v1beta1/projects/p/regions/r/virtualMachines?labelSelector=env%3Dprod", "", 200},
      {"get placement group",
       [&](const Service& s) { return ok(s.GetPlacementGroup(ctx, "p", "r", "n1")); }, "GET",
       "/compute/v1beta1/projects/p/regions/r/placementGroups/n1", "", 200},
      {"get hot-swap list",
       [&](const Service& s) { return ok(s.GetHotswapDiskAttachments(ctx, "p", "r", "")); }, "GET",
       "/compute/v1beta1/projects/p/regions/r/hotswapDiskAttachments", "", 200},
      {"create disk with zone",
       [&](const Service& s) {
         DiskSpec spec;
         spec.Placement.Zone = "z1";
         return ok(s.CreateDisk(ctx, "p", "r", "n1", spec));
       },
       "POST", "/compute/v1beta1/projects/p/regions/r/disks",
       R"({"kind":"Disk","apiVersion":"compute/v1beta1",)" + meta + created +
           R"("spec":{"placement":{"zone":"z1"}}})",
       201},
      {"create hot-swap attachment writes both references even when empty",
       [&](const Service& s) { return ok(s.CreateHotswapDiskAttachment(ctx, "p", "r", "n1", {})); },
       "POST", "/compute/v1beta1/projects/p/regions/r/hotswapDiskAttachments",
       R"({"kind":"HotswapDiskAttachment","apiVersion":"compute/v1beta1",)" + meta + created +
           R"("spec":{"virtualMachineRef":"","diskRef":""}})",
       201},
      {"update placement group with labels in record style",
       [&](const Service& s) {
         return ok(s.UpdatePlacementGroup(ctx, "p", "r", "n1", labels, {}));
       },
       "PATCH", "/compute/v1beta1/projects/p/regions/r/placementGroups/n1",
       R"({"kind":"PlacementGroup","apiVersion":"compute/v1beta1",)" + meta + labelled +
           R"("spec":{"strategy":{"type":""},"placement":{}}})",
       200},
      {"label update of a virtual machine sends the empty nested records",
       [&](const Service& s) {
         return ok(s.UpdateVirtualMachine(ctx, "p", "r", "n1", labels, {}));
       },
       "PATCH", "/compute/v1beta1/projects/p/regions/r/virtualMachines/n1",
       R"({"kind":"VirtualMachine","apiVersion":"compute/v1beta1",)" + meta + labelled +
           R"("spec":{"computeProfileRef":"","osSettings":{"ssh":{}},)"
           R"("networking":{"publicIPv4Address":{"static":{}},"securityGroupSettings":{}},)"
           R"("placement":{}}})",
       200},
      {"delete",
       [&](const Service& s) { return s.DeleteHotswapDiskAttachment(ctx, "p", "r", "n1"); },
       "DELETE", "/compute/v1beta1/projects/p/regions/r/hotswapDiskAttachments/n1", "", 200},
      {"a name cannot add a query to the path",
       [&](const Service& s) { return s.DeleteDisk(ctx, "p", "r", "d1?force=1#x"); }, "DELETE",
       "/compute/v1beta1/projects/p/regions/r/disks/d1%3Fforce=1%23x", "", 200},
  };
  for (const auto& c : cases) {
    StubClient client;
    client.answer = {kCreated, c.status};
    auto st = c.call(NewService(client));
    EXPECT_TRUE(st.has_value()) << c.name << ": " << (st ? "" : st.error().Message());
    ASSERT_EQ(client.requests.size(), 1u) << c.name;
    EXPECT_EQ(client.requests[0].method, c.method) << c.name;
    EXPECT_EQ(client.requests[0].endpoint, c.path) << c.name;
    EXPECT_EQ(client.requests[0].body, c.body) << c.name;

    // Any other status, another success code included, is the API's error.
    StubClient other;
    other.answer = {R"({"reason":"Conflict","debug":"busy"})", c.status == 200 ? 201 : 200};
    auto failed = c.call(NewService(other));
    ASSERT_FALSE(failed.has_value()) << c.name;
    EXPECT_EQ(failed.error().Message(),
              "status: " + std::to_string(other.answer.status) + "\nreason: Conflict\ndebug: busy")
        << c.name;
  }
}

// An identifier that would address the collection or a parent is refused before any request;
// one with a slash keeps it, each piece escaped.
TEST(ComputeV1Beta1, IdentifiersInPaths) {
  Context ctx = Context::Background();
  struct Case {
    const char* name;
    std::function<Status(const Service&)> call;
    std::string path;  // empty: refused with error
    std::string error;
  };
  auto ok = [](const auto& r) -> Status { return r ? Ok() : Fail(r.error()); };
  const std::vector<Case> cases = {
      {"delete of an empty name is not a delete of the collection",
       [&](const Service& s) { return s.DeleteDisk(ctx, "p", "r", ""); }, "",
       "invalid name \"\": it is empty"},
      {"get of an empty name", [&](const Service& s) { return ok(s.GetDisk(ctx, "p", "r", "")); },
       "", "invalid name \"\": it is empty"},
      {"update of an empty name",
       [&](const Service& s) { return ok(s.UpdateDisk(ctx, "p", "r", "", LabelMap{}, {})); }, "",
       "invalid name \"\": it is empty"},
      {"dot-dot name", [&](const Service& s) { return ok(s.GetDisk(ctx, "p", "r", "..")); }, "",
       "invalid name \"..\": \".\" and \"..\" are not allowed as a piece"},
      {"empty project of a listing",
       [&](const Service& s) { return ok(s.GetDisks(ctx, "", "r", "")); }, "",
       "invalid project \"\": it is empty"},
      {"empty region of a create",
       [&](const Service& s) { return ok(s.CreateDisk(ctx, "p", "", "d1", {})); }, "",
       "invalid region \"\": it is empty"},
      {"a slash separates pieces",
       [&](const Service& s) { return ok(s.GetDisk(ctx, "p", "r", "a/b%")); },
       "/compute/v1beta1/projects/p/regions/r/disks/a/b%25", ""},
  };
  for (const auto& c : cases) {
    StubClient client;
    client.answer = {kCreated, 200};
    auto st = c.call(NewService(client));
    if (c.path.empty()) {
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(st.error().Message(), c.error) << c.name;
      EXPECT_TRUE(client.requests.empty()) << c.name;
    } else {
      ASSERT_EQ(client.requests.size(), 1u) << c.name;
      EXPECT_EQ(client.requests[0].endpoint, c.path) << c.name;
    }
  }
}

TEST(ComputeV1Beta1, CreateAnsweredWith200IsAnError) {
  StubClient client;
  client.answer = {kCreated, 200};
  auto r = NewService(client).CreateDisk(Context::Background(), "p", "r", "d1", DiskSpec{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "status: 200\nreason: \ndebug: ");
}

TEST(VirtualMachineSpec, WritesMembersByTheirRules) {
  VirtualMachineSpec full;
  full.Running = false;
  full.ComputeProfileRef = "/compute/global/computeProfiles/a1a.l";
  full.Disks = {{"/d1", true}, {"/d2", false}};
  full.OSSettings.CloudInitUserData = "#cloud-config\n";
  full.OSSettings.SSH.AuthorizedKeys = {{"ssh-ed25519 AAA"}};
  full.Networking.PublicIPv4Address.Static.PublicIPRef = "/ip";
  full.Networking.SecurityGroupSettings.SecurityGroupMemberships = {"/sg1", "/sg2"};
  full.Placement = {"/pg", "z1"};

  struct Case {
    const char* name;
    VirtualMachineSpec spec;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"only nested records", VirtualMachineSpec{},
       R"({"computeProfileRef":"","osSettings":{"ssh":{}},"networking":{"publicIPv4Address":)"
       R"({"static":{}},"securityGroupSettings":{}},"placement":{}})"},
      {"every member, a disk not booted from has no bootFrom", full,
       R"({"running":false,"computeProfileRef":"/compute/global/computeProfiles/a1a.l",)"
       R"("disks":[{"diskRef":"/d1","bootFrom":true},{"diskRef":"/d2"}],)"
       R"("osSettings":{"cloudInitUserData":"#cloud-config\n","ssh":{"authorizedKeys":)"
       R"([{"value":"ssh-ed25519 AAA"}]}},"networking":{"publicIPv4Address":{"static":)"
       R"({"publicIPRef":"/ip"}},"securityGroupSettings":{"securityGroupMemberRefs":)"
       R"(["/sg1","/sg2"]}},"placement":{"placementGroupRef":"/pg","zone":"z1"}})"},
  };
  for (const auto& c : cases) {
    auto got = json::Marshal(c.spec);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(PlacementGroupSpec, WritesStrategyAlwaysAndZoneWhenSet) {
  PlacementGroupSpec spec;
  spec.Strategy.Type = "spread";
  spec.Placement.Zone = "z1";
  auto got = json::Marshal(spec);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, R"({"strategy":{"type":"spread"},"placement":{"zone":"z1"}})");
}

}  // namespace
}  // namespace talvo::sdk::api::compute::v1beta1
