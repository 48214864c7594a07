#include "private/pkg/sdk/api/compute/v1beta1/service.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "support/stub_client.h"

namespace talvo::sdk::api::compute::v1beta1 {
namespace {

using testing::Operation;
using testing::Sent;

// The first field is left empty; project "p" and region "r" are what the expected paths below are
// built from.
const Location kAt{"", "p", "r"};

// Each kind of the set: what its operations send, and the status each expects.
TEST(ComputeV1Beta1, OperationsSendTheirRequests) {
  // The expected bodies are spliced from these pieces. `meta` opens the metadata object and leaves
  // it open. `created` closes it with both label members null, as a create sends them. `labelled`
  // closes it with the user labels of `labels`, where "b" is null.
  const std::string meta = R"("metadata":{"id":"n1","project":"p","region":"r",)";
  const std::string created = R"("userLabels":null,"systemLabels":null},)";
  const std::string labelled = R"("userLabels":{"a":"1","b":null},"systemLabels":null},)";
  // "b" has no value, so it is written as null, which asks the server to drop that label.
  const LabelMap labels{{"a", "1"}, {"b", std::nullopt}};
  const Context ctx = Context::Background();
  // Only the placement zone is set, so the expected create spec is just
  // {"placement":{"zone":"z1"}}.
  DiskSpec zone;
  zone.Placement.Zone = "z1";

  // Each entry gives a name, the call, the HTTP method, the endpoint, the body and the status. Two
  // entries check escaping. The selector "env=prod" goes into the query as env%3Dprod. The name
  // "d1?force=1#x" becomes d1%3Fforce=1%23x, so it stays inside the path instead of starting a
  // query or fragment. The update entries pass an empty spec, which still writes every Always
  // member of the kind: "strategy" with an empty type, and nested records as {}.
  testing::ExpectOperations({
      {"list disks", [&](Client& c) { return Sent(List(ctx, c, kDisks, kAt)); }, "GET",
       "/compute/v1beta1/projects/p/regions/r/disks", "", 200},
      {"list with selector",
       [&](Client& c) { return Sent(List(ctx, c, kVirtualMachines, kAt, "env=prod")); }, "GET",
       "/compute/v1beta1/projects/p/regions/r/virtualMachines?labelSelector=env%3Dprod", "", 200},
      {"get placement group",
       [&](Client& c) { return Sent(Get(ctx, c, kPlacementGroups, kAt, "n1")); }, "GET",
       "/compute/v1beta1/projects/p/regions/r/placementGroups/n1", "", 200},
      {"get hot-swap list",
       [&](Client& c) { return Sent(List(ctx, c, kHotswapDiskAttachments, kAt)); }, "GET",
       "/compute/v1beta1/projects/p/regions/r/hotswapDiskAttachments", "", 200},
      {"create disk with zone",
       [&](Client& c) { return Sent(Create(ctx, c, kDisks, kAt, "n1", zone)); }, "POST",
       "/compute/v1beta1/projects/p/regions/r/disks",
       R"({"kind":"Disk","apiVersion":"compute/v1beta1",)" + meta + created +
           R"("spec":{"placement":{"zone":"z1"}}})",
       201},
      {"create hot-swap attachment writes both references even when empty",
       [&](Client& c) { return Sent(Create(ctx, c, kHotswapDiskAttachments, kAt, "n1", {})); },
       "POST", "/compute/v1beta1/projects/p/regions/r/hotswapDiskAttachments",
       R"({"kind":"HotswapDiskAttachment","apiVersion":"compute/v1beta1",)" + meta + created +
           R"("spec":{"virtualMachineRef":"","diskRef":""}})",
       201},
      {"update placement group with labels in record style",
       [&](Client& c) { return Sent(Update(ctx, c, kPlacementGroups, kAt, "n1", labels, {})); },
       "PATCH", "/compute/v1beta1/projects/p/regions/r/placementGroups/n1",
       R"({"kind":"PlacementGroup","apiVersion":"compute/v1beta1",)" + meta + labelled +
           R"("spec":{"strategy":{"type":""},"placement":{}}})",
       200},
      {"label update of a disk sends the empty placement alone",
       [&](Client& c) { return Sent(Update(ctx, c, kDisks, kAt, "n1", labels, {})); }, "PATCH",
       "/compute/v1beta1/projects/p/regions/r/disks/n1",
       R"({"kind":"Disk","apiVersion":"compute/v1beta1",)" + meta + labelled +
           R"("spec":{"placement":{}}})",
       200},
      {"label update of a virtual machine sends the empty nested records",
       [&](Client& c) { return Sent(Update(ctx, c, kVirtualMachines, kAt, "n1", labels, {})); },
       "PATCH", "/compute/v1beta1/projects/p/regions/r/virtualMachines/n1",
       R"({"kind":"VirtualMachine","apiVersion":"compute/v1beta1",)" + meta + labelled +
           R"("spec":{"computeProfileRef":"","osSettings":{"ssh":{}},)"
           R"("networking":{"publicIPv4Address":{"static":{}},"securityGroupSettings":{}},)"
           R"("placement":{}}})",
       200},
      {"delete", [&](Client& c) { return Delete(ctx, c, kHotswapDiskAttachments, kAt, "n1"); },
       "DELETE", "/compute/v1beta1/projects/p/regions/r/hotswapDiskAttachments/n1", "", 200},
      {"a name cannot add a query to the path",
       [&](Client& c) { return Delete(ctx, c, kDisks, kAt, "d1?force=1#x"); }, "DELETE",
       "/compute/v1beta1/projects/p/regions/r/disks/d1%3Fforce=1%23x", "", 200},
  });
}

// An identifier that would address the collection or a parent is refused before any request;
// one with a slash keeps it, each piece escaped.
TEST(ComputeV1Beta1, IdentifiersInPaths) {
  // Each case here must stay local, because every case runs against its own stub client.
  const Context ctx = Context::Background();
  struct Case {
    const char* name;
    std::function<Status(Client&)> call;
    std::string path;  // empty: refused with error
    std::string error;
  };
  // The last case shows that a slash is not escaped: "a/b%" is sent as two path pieces, with "%"
  // escaped to %25.
  const std::vector<Case> cases = {
      {"delete of an empty name is not a delete of the collection",
       [&](Client& c) { return Delete(ctx, c, kDisks, kAt, ""); }, "",
       "invalid name \"\": it is empty"},
      {"get of an empty name", [&](Client& c) { return Sent(Get(ctx, c, kDisks, kAt, "")); }, "",
       "invalid name \"\": it is empty"},
      {"update of an empty name",
       [&](Client& c) { return Sent(Update(ctx, c, kDisks, kAt, "", LabelMap{}, {})); }, "",
       "invalid name \"\": it is empty"},
      {"dot-dot name", [&](Client& c) { return Sent(Get(ctx, c, kDisks, kAt, "..")); }, "",
       "invalid name \"..\": \".\" and \"..\" are not allowed as a piece"},
      {"empty project of a listing",
       [&](Client& c) {
         // Both the region and the project are empty. Only the project is named in the error, so
         // the project is checked first or alone.
         return Sent(List(ctx, c, kDisks, {"", "", "r"}));
       },
       "", "invalid project \"\": it is empty"},
      {"empty region of a create",
       [&](Client& c) {
         // The project is given and the region is empty, so the region check is the one that
         // refuses.
         return Sent(Create(ctx, c, kDisks, {"", "p", ""}, "d1", {}));
       },
       "", "invalid region \"\": it is empty"},
      {"a slash separates pieces",
       [&](Client& c) { return Sent(Get(ctx, c, kDisks, kAt, "a/b%")); },
       "/compute/v1beta1/projects/p/regions/r/disks/a/b%25", ""},
  };
  for (const auto& c : cases) {
    // A fresh stub for each case keeps the request count per case, so `requests.empty()` speaks
    // only of that call.
    testing::StubClient client;
    // The canned answer {"{}", 200} lets a call that does reach the server succeed, so the only
    // failures seen are the refusals.
    client.answer = {"{}", 200};
    auto st = c.call(client);
    // A refused call must fail with the exact message and must not have sent anything.
    if (c.path.empty()) {
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_EQ(st.error().Message(), c.error) << c.name;
      EXPECT_TRUE(client.requests.empty()) << c.name;
    } else {
      // An accepted call sends exactly one request, and its endpoint holds the escaped pieces.
      ASSERT_EQ(client.requests.size(), 1u) << c.name;
      EXPECT_EQ(client.requests[0].endpoint, c.path) << c.name;
    }
  }
}

// The body mixes read rules. Placement and the public address are absent, so they stay default.
// "unknown" is ignored. "running" fills the optional.
TEST(VirtualMachineSpec, ReadsBackByMemberNames) {
  auto spec = json::FromValue<VirtualMachineSpec>(json::Value(nlohmann::json::parse(
      R"({"running":true,"computeProfileRef":"/c","disks":[{"diskRef":"/d1","bootFrom":true}],)"
      R"("osSettings":{"ssh":{"authorizedKeys":[{"value":"k"}]}},"networking":{)"
      R"("securityGroupSettings":{"securityGroupMemberRefs":["/sg"]}},"unknown":1})")));
  ASSERT_TRUE(spec.has_value()) << spec.error().Message();
  EXPECT_EQ(spec->Running, true);
  ASSERT_EQ(spec->Disks.size(), 1u);
  EXPECT_TRUE(spec->Disks[0].BootFrom);
  EXPECT_EQ(spec->OSSettings.SSH.AuthorizedKeys.at(0).Value, "k");
  EXPECT_EQ(spec->Networking.SecurityGroupSettings.SecurityGroupMemberships,
            std::vector<std::string>{"/sg"});
  // A string where a list is expected fails, and the message is prefixed with the member's JSON
  // name.
  auto wrong = json::FromValue<VirtualMachineSpec>(
      json::Value(nlohmann::json::parse(R"({"disks":"not a list"})")));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Message(), "member \"disks\": cannot read string as list");
}

// `full` sets every member, so the second case shows each member as written when it has a value.
TEST(VirtualMachineSpec, WritesMembersByTheirRules) {
  VirtualMachineSpec full;
  full.Running = false;
  full.ComputeProfileRef = "/compute/global/computeProfiles/a1a.l";
  // The second disk has BootFrom false, and an OmitEmpty bool is dropped when false, so "/d2" is
  // written without "bootFrom".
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
  // A default spec writes only the Always members: an empty computeProfileRef, plus the nested
  // records as {} or chains of {}. "running" and "disks" are absent because both are empty.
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
    // `Marshal` yields the body as a string. Comparing it whole also checks that members come out
    // in table order.
    auto got = json::Marshal(c.spec);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Strategy and placement are both Always, so an empty spec would still write
// {"strategy":{"type":""},"placement":{}}. Here both values are set.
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
