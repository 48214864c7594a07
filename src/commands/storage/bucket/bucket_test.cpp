#include <gtest/gtest.h>

#include "commands/storage/storage.h"
#include "support/family_fixture.h"

namespace talvo::commands::storage::bucket {
namespace {

class BucketTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

const std::string kPath = "/storage/v1/projects/p/regions/r/buckets";

TEST_F(BucketTest, CreateAndUpdateSendOnlyTheFlagsGiven) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string method, endpoint, body, out;
  };
  auto create = [](const std::string& spec) {
    return R"({"apiVersion":"storage/v1","kind":"Bucket","metadata":{"id":"b1","project":"p",)"
           R"("region":"r"},"spec":)" +
           spec + "}";
  };
  auto update = [](const std::string& spec) {
    return R"({"apiVersion":"storage/v1","kind":"Bucket","metadata":{"id":"b1","project":"p",)"
           R"("region":"r","userLabels":{}},"spec":)" +
           spec + "}";
  };
  const std::vector<Case> cases = {
      {"create without flags: the defaults are not sent",
       {"create", "b1"},
       "POST",
       kPath,
       create("{}"),
       "created\n"},
      {"create with retention mode and duration",
       {"new", "b1", "--object-retention-mode", "Locking", "--default-object-lock-duration-days",
        "30"},
       "POST",
       kPath,
       create(R"({"defaultObjectLocking":{"durationDays":30},"objectRetentionMode":"Locking"})"),
       "created\n"},
      {"create with every flag, values passed unchecked",
       {"create", "b1", "--object-retention-mode", "Whatever",
        "--default-object-lock-duration-days=-2", "--default-object-lock-mode", "Soft"},
       "POST",
       kPath,
       create(R"({"defaultObjectLocking":{"durationDays":-2,"mode":"Soft"},)"
              R"("objectRetentionMode":"Whatever"})"),
       "created\n"},
      {"update without flags still sends an empty spec and no label change",
       {"update", "b1"},
       "PATCH",
       kPath + "/b1",
       update("{}"),
       "updated\n"},
      {"update with only the lock mode",
       {"u", "b1", "--default-object-lock-mode", "Immutable"},
       "PATCH",
       kPath + "/b1",
       update(R"({"defaultObjectLocking":{"mode":"Immutable"}})"),
       "updated\n"},
      {"a typed default is sent",
       {"update", "b1", "--default-object-lock-duration-days", "1"},
       "PATCH",
       kPath + "/b1",
       update(R"({"defaultObjectLocking":{"durationDays":1}})"),
       "updated\n"},
      {"an empty retention mode typed is sent as given",
       {"update", "b1", "--object-retention-mode="},
       "PATCH",
       kPath + "/b1",
       update(R"({"objectRetentionMode":""})"),
       "updated\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_.requests.clear();
    client_.answer = {R"({"metadata":{"id":"b1"}})", c.method == "POST" ? 201 : 200};
    std::vector<std::string> args = {"bucket"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    ASSERT_EQ(client_.requests.size(), 1u);
    EXPECT_EQ(client_.requests[0].method, c.method);
    EXPECT_EQ(client_.requests[0].endpoint, c.endpoint);
    EXPECT_EQ(client_.requests[0].body, c.body);
    EXPECT_EQ(out_.str(), c.out);
  }
}

TEST_F(BucketTest, ListTakesAtMostOneArgument) {
  client_.answer = {R"({"items":[{"metadata":{"id":"b1"}},{"metadata":{"id":"b2"}}]})", 200};
  ASSERT_TRUE(Run({"bu", "ls", "-l", "team=a"}));
  EXPECT_EQ(out_.str(), "b1\nb2\n");
  ASSERT_EQ(client_.requests.size(), 1u);
  EXPECT_EQ(client_.requests[0].endpoint, kPath + "?labelSelector=team%3Da");
  EXPECT_EQ(ErrorOf({"bucket", "list", "a", "b"}), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(client_.requests.size(), 1u);
}

TEST_F(BucketTest, VerbsInTheGroupsOrderWithTheirTexts) {
  std::vector<std::string> words;
  for (const auto& cmd : root_->FindChild("bucket")->Commands()) words.push_back(cmd->Name());
  EXPECT_EQ(words, (std::vector<std::string>{"list", "get", "create", "update", "delete", "label",
                                             "get-s3-credentials", "copy"}));
  ASSERT_TRUE(Run({"bucket", "create", "--help"}));
  const std::string help = out_.str();
  for (const char* want :
       {"--default-object-lock-duration-days int",
        "Default number of days to retain objects with object lock enabled. Can only be used if "
        "the object retention mode is set to \"Locking\". (default 1)",
        "Default object lock mode (Soft or Immutable) to use with object lock enabled. Can only "
        "be used if the object retention mode is set to \"Locking\". (default \"Soft\")",
        "Object retention mode (Disabled, Suspended, Versioned, Locking) (default \"Disabled\")"}) {
    EXPECT_NE(help.find(want), std::string::npos) << want << "\n" << help;
  }
}

}  // namespace
}  // namespace talvo::commands::storage::bucket
