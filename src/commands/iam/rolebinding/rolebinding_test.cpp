/*
 * Tests the hidden rolebinding family through FamilyFixture's fake client. One table runs every
 * verb in both scopes and checks the request's method, endpoint and body and the printed line. A
 * second table checks flag and argument errors and how a non-200 answer to assign is reported.
 */
#include <gtest/gtest.h>

#include "commands/iam/iam.h"
#include "support/family_fixture.h"

namespace talvo::commands::iam::rolebinding {
namespace {

class RoleBindingTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

// Each verb works on the project's bindings, or on the organization's with --organization.
TEST_F(RoleBindingTest, ScopeByVerb) {
  struct Case {
    std::vector<std::string> args;
    std::string method, endpoint, body, out;
  };
  // The fixture's profile names project p and organization o, giving the two endpoint prefixes
  // every case chooses between.
  const std::string p = "/iam/v1beta1/projects/p/roleBindings";
  const std::string o = "/iam/v1beta1/organizations/o/roleBindings";
  const std::string list = R"({"items":[{"metadata":{"id":"rb1"}}]})";
  // The aliases ls and rm act as list and delete. -l a=b is sent as the query labelSelector=a%3Db,
  // with "=" percent-encoded.
  const std::vector<Case> cases = {
      {{"list"}, "GET", p, "", "rb1\n"},
      {{"list", "--organization"}, "GET", o, "", "rb1\n"},
      {{"ls", "-l", "a=b", "--organization"}, "GET", o + "?labelSelector=a%3Db", "", "rb1\n"},
      {{"get", "rb1", "-o", "list"}, "GET", p + "/rb1", "", "rb1\n"},
      {{"get", "rb1", "--organization", "-o", "list"}, "GET", o + "/rb1", "", "rb1\n"},
      {{"delete", "rb1", "--force"}, "DELETE", p + "/rb1", "", "deleted\n"},
      {{"rm", "rb1", "--force", "--organization"}, "DELETE", o + "/rb1", "", "deleted\n"},
      {{"assign", "--principal", "/iam/users/u", "--role", "/iam/roles/r"},
       "POST",
       p + "/assign",
       R"({"principal":"/iam/users/u","role":"/iam/roles/r"})",
       "assigned\n"},
      {{"assign", "--principal", "U", "--role", "R", "--resource", "B", "--resource", "A,C",
        "--organization"},
       "POST",
       o + "/assign",
       R"({"principal":"U","role":"R","resources":["B","A","C"]})",
       "assigned\n"},
      {{"revoke", "--principal", "U", "--role", "R"},
       "POST",
       p + "/revoke",
       R"({"principal":"U","role":"R"})",
       "revoked\n"},
      {{"revoke", "--principal", "U", "--role", "R", "--organization"},
       "POST",
       o + "/revoke",
       R"({"principal":"U","role":"R"})",
       "revoked\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"rb"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string trace;
    // The trace holds the full command line because many cases share a verb.
    for (const auto& a : args) trace += a + " ";
    SCOPED_TRACE(trace);
    client_.requests.clear();
    // List verbs get an items array. Every other verb gets a single binding with id rb1, which get
    // prints with -o list.
    client_.answer = {
        c.args[0] == "list" || c.args[0] == "ls" ? list : R"({"metadata":{"id":"rb1"}})", 200};
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    ASSERT_EQ(client_.requests.size(), 1u);
    EXPECT_EQ(client_.requests[0].method, c.method);
    EXPECT_EQ(client_.requests[0].endpoint, c.endpoint);
    EXPECT_EQ(client_.requests[0].body, c.body);
    EXPECT_EQ(out_.str(), c.out);
  }
}

TEST_F(RoleBindingTest, AssignAndRevokeChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"rb", "assign", "--role", "R"}, "required flag(s) \"principal\" not set"},
      {{"rb", "revoke"}, "required flag(s) \"principal\", \"role\" not set"},
      {{"rb", "revoke", "--principal", "U", "--role", "R", "--resource", "A"},
       "unknown flag: --resource"},
      {{"rb", "assign", "x", "--principal", "U", "--role", "R"},
       "unknown command \"x\" for \"talvo rolebinding assign\""},
  };
  // Each of these fails during flag or argument checks, including an extra argument that NoArgs
  // rejects, so no request is recorded.
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.args), c.error) << c.args[1];
  EXPECT_TRUE(client_.requests.empty());

  // The answer of assign must be 200: a 201 is the API's error.
  client_.answer = {"{}", 201};
  auto err = ErrorOf({"rb", "assign", "--principal", "U", "--role", "R"});
  // rfind at position 0 checks only that the error starts with the Fails prefix and the status.
  // The empty output confirms the Done text is not printed.
  EXPECT_EQ(err.rfind("failed to assign: status: 201", 0), 0u) << err;
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace talvo::commands::iam::rolebinding
