#include "commands/compute/disk/disk.h"

#include "commands/compute/family_test.h"

namespace talvo::commands::compute::disk {
namespace {

class DiskTest : public testing::FamilyTest {
 protected:
  void SetUp() override { Build(&NewCommand); }
};

constexpr const char* kEnvelope =
    R"({"kind":"Disk","apiVersion":"compute/v1beta1","metadata":{"id":"d1","project":"p",)"
    R"("region":"r","userLabels":null,"systemLabels":null},)";

TEST_F(DiskTest, CreateMapsFlagsToTheSpec) {
  struct Case {
    std::vector<std::string> flags;
    std::string spec;
  };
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
    client_.requests.clear();
    out_.str("");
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

TEST_F(DiskTest, ParserChecksComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"disk", "create", "d1", "--zone", "z1", "--size-amount", "10"},
       "if any flags in the group [size-amount size-unit] are set they must all be set; missing "
       "[size-unit]"},
      {{"disk", "create", "d1"}, "required flag(s) \"zone\" not set"},
      {{"disk", "create"}, "accepts 1 arg(s), received 0"},
      {{"disk", "list", "extra"}, "unknown command \"extra\" for \"talvo disk list\""},
      {{"disk", "get", "d1", "d2"}, "accepts 1 arg(s), received 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.args), c.want);
  auto kind = ErrorOf({"disk", "create", "d1", "--zone", "z", "--size-amount", "x"});
  EXPECT_EQ(kind.rfind("invalid argument \"x\" for \"--size-amount\" flag: ", 0), 0u) << kind;
  EXPECT_TRUE(client_.requests.empty());
}

TEST_F(DiskTest, ListPrintsIdentifiersAndSendsTheSelector) {
  client_.answer = {R"({"items":[{"metadata":{"id":"d1"}},{"metadata":{"id":"d2"}}]})", 200};
  ASSERT_TRUE(Run({"disk", "ls", "-l", "team=a"}).has_value());
  EXPECT_EQ(out_.str(), "d1\nd2\n");
  EXPECT_EQ(client_.requests[0].endpoint,
            "/compute/v1beta1/projects/p/regions/r/disks?labelSelector=team%3Da");
}

TEST_F(DiskTest, FailuresAreWrappedByVerb) {
  client_.answer = {R"({"reason":"NotFound","debug":"disk d1 not found"})", 404};
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"disk", "get", "d1"},
       "failed to get: status: 404\nreason: NotFound\ndebug: disk d1 not found"},
      {{"disk", "list"}, "failed to list: status: 404\nreason: NotFound\ndebug: disk d1 not found"},
      {{"disk", "rm", "d1", "--force"},
       "failed to delete: status: 404\nreason: NotFound\ndebug: disk d1 not found"},
      {{"disk", "new", "d1", "--zone", "z"},
       "failed to create: status: 404\nreason: NotFound\ndebug: disk d1 not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.args), c.want);
  EXPECT_EQ(out_.str(), "");
}

TEST_F(DiskTest, NoProjectStopsBeforeAnyRequest) {
  Error no_project("no project selected");
  validation_ = no_project;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"disk", "list"}, {"disk", "get", "d1"}, {"disk", "delete", "d1", "--force"}}) {
    auto st = Run(args);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(Is(st.error(), no_project)) << st.error().Message();
  }
  EXPECT_TRUE(client_.requests.empty());
}

TEST_F(DiskTest, VerbsAndAliases) {
  auto* disk = root_->FindChild("disk");
  ASSERT_NE(disk, nullptr);
  std::vector<std::string> names;
  for (const auto& c : disk->Commands()) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"list", "get", "create", "delete", "label"}));
  EXPECT_EQ(disk->FindChild("list")->Aliases, std::vector<std::string>{"ls"});
  EXPECT_TRUE(disk->FindChild("get")->Aliases.empty());
  EXPECT_EQ(disk->FindChild("delete")->Aliases, (std::vector<std::string>{"del", "rm"}));
  EXPECT_EQ(disk->FindChild("create")->Aliases, std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace talvo::commands::compute::disk
