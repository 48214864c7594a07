/*
 * Tests the permissionset family against FamilyFixture's fake client. Each case runs one command
 * line, then checks the single request's method and endpoint, the sent spec and the printed line.
 * Create and update are told apart by the expected output, which also sets the fake's status code.
 * A second test checks that --email is enforced only on create.
 */
#include <gtest/gtest.h>

#include "commands/iam/iam.h"
#include "support/family_fixture.h"

namespace talvo::commands::iam::permissionset {
namespace {

class PermissionSetTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

TEST_F(PermissionSetTest, FlagsToSpec) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string spec;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"create without --admin sends admin false",
       {"create", "ps1", "--email", "a@b.c"},
       R"({"admin":false,"subject":{"type":"user","user":{"email":"a@b.c"}}})",
       "created\n"},
      {"create with --admin",
       {"new", "ps1", "--admin", "--email", "a@b.c"},
       R"({"admin":true,"subject":{"type":"user","user":{"email":"a@b.c"}}})",
       "created\n"},
      {"create with an empty --email keeps the member",
       {"create", "ps1", "--email", ""},
       R"({"admin":false,"subject":{"type":"user","user":{"email":""}}})",
       "created\n"},
      {"update without flags sends an empty spec", {"update", "ps1"}, "{}", "updated\n"},
      {"update does not send --email", {"u", "ps1", "--email", "a@b.c"}, "{}", "updated\n"},
      {"update --admin", {"update", "ps1", "--admin"}, R"({"admin":true})", "updated\n"},
      {"update --admin=false sends false",
       {"update", "ps1", "--admin=false"},
       R"({"admin":false})",
       "updated\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests pile up in the fake across runs, so each case starts from an empty list.
    client_.requests.clear();
    // The expected output picks the verb: "created\n" means a create, including the alias "new",
    // which expects a POST answered with 201. Every other case is an update, a PATCH answered with
    // 200.
    const bool create = c.out == "created\n";
    client_.answer = {"{}", create ? 201 : 200};
    std::vector<std::string> args = {"permissionset"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    ASSERT_EQ(client_.requests.size(), 1u);
    EXPECT_EQ(client_.requests[0].method, create ? "POST" : "PATCH");
    EXPECT_EQ(client_.requests[0].endpoint, create ? "/iam/v1beta1/projects/p/permissionSets"
                                                   : "/iam/v1beta1/projects/p/permissionSets/ps1");
    EXPECT_EQ(SentSpec(0), c.spec);
    // An update never changes labels.
    if (!create) {
      EXPECT_NE(client_.requests[0].body.find(R"("userLabels":{})"), std::string::npos);
    }
    EXPECT_EQ(out_.str(), c.out);
  }
}

TEST_F(PermissionSetTest, EmailIsRequiredOnCreateOnly) {
  EXPECT_EQ(ErrorOf({"permissionset", "create", "ps1", "--admin"}),
            "required flag(s) \"email\" not set");
  // A missing required flag fails before any request is made. The update after it does send one,
  // so the fake needs an answer.
  EXPECT_TRUE(client_.requests.empty());
  client_.answer = {"{}", 200};
  EXPECT_TRUE(Run({"permissionset", "update", "ps1", "--admin"}));
}

}  // namespace
}  // namespace talvo::commands::iam::permissionset
