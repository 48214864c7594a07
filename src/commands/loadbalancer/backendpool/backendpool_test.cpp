/*
 * Tests the backendpool family through FamilyFixture's fake client. Create sends backendRefs only
 * when given. Update first fetches the pool and then PATCHes it, replacing or appending to the
 * fetched list. Short references expand to full virtualMachines paths in the profile's project p
 * and region r.
 */
#include <gtest/gtest.h>

#include "commands/loadbalancer/loadbalancer.h"
#include "support/family_fixture.h"

namespace talvo::commands::loadbalancer::backendpool {
namespace {

class BackendPoolTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

// The prefix a bare VM name such as vm1 resolves to; a reference already written as a full path is
// sent unchanged.
const std::string kVM = "/compute/projects/p/regions/r/virtualMachines/";

TEST_F(BackendPoolTest, CreateSendsAListOnlyWhenGiven) {
  struct Case {
    std::vector<std::string> flags;
    std::string spec;
  };
  // The second case shows a comma inside one --backend-ref splitting into two refs, with order
  // kept across repeated flags: vm1, vm9, vm2.
  const std::vector<Case> cases = {
      {{}, "{}"},
      {{"--backend-ref", "vm1,/compute/projects/p2/regions/r2/virtualMachines/vm9", "--backend-ref",
        "vm2"},
       R"({"backendRefs":[")" + kVM +
           R"(vm1","/compute/projects/p2/regions/r2/virtualMachines/)"
           R"(vm9",")" +
           kVM + R"(vm2"]})"},
  };
  for (const auto& c : cases) {
    client_.requests.clear();
    client_.answer = {"{}", 201};
    std::vector<std::string> args = {"bp", "new", "bp1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ASSERT_TRUE(Run(args).has_value());
    ASSERT_EQ(client_.requests.size(), 1u);
    EXPECT_EQ(SentSpec(0), c.spec);
    EXPECT_EQ(out_.str(), "created\n");
  }
  // --append is bound only for update, so create rejects it.
  EXPECT_EQ(ErrorOf({"bp", "create", "bp1", "--append"}), "unknown flag: --append");
}

TEST_F(BackendPoolTest, UpdateReplacesOrAppends) {
  const std::string vm1 = R"("/compute/projects/p/regions/r/virtualMachines/vm1")";
  const std::string vm3 = "\"" + kVM + "vm3\"";
  struct Case {
    const char* name;
    std::string fetched;
    std::vector<std::string> flags;
    std::string sent;
  };
  const std::string with_vm1 = R"({"backendRefs":[)" + vm1 + "]}";
  // An absent list and an empty one stay distinct: absent is sent as {} while [] is kept.
  // --backend-ref= with no value gives an explicit empty list.
  const std::vector<Case> cases = {
      {"no flag sends the list as fetched", with_vm1, {}, with_vm1},
      {"--append alone changes nothing", with_vm1, {"--append"}, with_vm1},
      {"an absent list stays absent", "{}", {"--append"}, "{}"},
      {"an empty list stays empty", R"({"backendRefs":[]})", {}, R"({"backendRefs":[]})"},
      {"replaced", with_vm1, {"--backend-ref", "vm3"}, R"({"backendRefs":[)" + vm3 + "]}"},
      {"appended after the current ones",
       with_vm1,
       {"--append", "--backend-ref", "vm3"},
       R"({"backendRefs":[)" + vm1 + "," + vm3 + "]}"},
      {"appended to a pool without a list",
       "{}",
       {"--append", "--backend-ref", "vm3"},
       R"({"backendRefs":[)" + vm3 + "]}"},
      {"appended to an empty list",
       R"({"backendRefs":[]})",
       {"--append", "--backend-ref", "vm3"},
       R"({"backendRefs":[)" + vm3 + "]}"},
      {"an explicitly empty list is sent as []",
       with_vm1,
       {"--backend-ref="},
       R"({"backendRefs":[]})"},
  };
  for (const auto& c : cases) {
    client_.requests.clear();
    // The single queued answer serves the fetch, so the fetched spec is what updateSpec edits.
    client_.answer = {R"({"metadata":{"id":"bp1"},"spec":)" + c.fetched + "}", 200};
    std::vector<std::string> args = {"bp", "update", "bp1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << c.name << ": " << st.error().Message();
    // Two requests: the fetch, then the PATCH whose spec is checked at index 1.
    ASSERT_EQ(client_.requests.size(), 2u) << c.name;
    EXPECT_EQ(client_.requests[1].method, "PATCH");
    EXPECT_EQ(SentSpec(1), c.sent) << c.name;
  }
}

}  // namespace
}  // namespace talvo::commands::loadbalancer::backendpool
