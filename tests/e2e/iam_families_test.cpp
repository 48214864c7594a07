// The identity families (projects, permission sets, role bindings) against talvo-emulator: for
// every verb what arrives at the platform, byte for byte, and what is printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/emulator.h"

namespace talvo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The whole standard error expected from every command in the refused list of WithoutAProject,
// compared exactly, trailing newline included.
const std::string kNoProject =
    "no project is currently selected, start from 'talvo iam project' and 'talvo config'\n";

// Fixture with two helpers on top of EmulatorTest: RunSteps drives a list of commands and checks
// the last /iam/ request of each, and OwnPrincipal reads the signed-in user's organization binding
// so a test can show it survives later changes.
class IAMFamiliesTest : public EmulatorTest {
 protected:
  // One run and the one API request it must send (an empty method: none).
  struct Step {
    // The command line after the binary name; it is also joined with spaces into the trace shown
    // when a check fails.
    std::vector<std::string> args;
    // The whole expected standard output, compared exactly; exit code 0 and an empty standard
    // error are required for every step as well.
    std::string out;
    // When empty, path, query and body are ignored and no request check is made, though the step's
    // requests are still cleared from the log.
    std::string method{};
    std::string path{};
    // Compared with the query string as logged, so encoded characters stay encoded: the selector
    // team=a appears as labelSelector=team%3Da.
    std::string query{};
    std::string body{};  // exact; empty: none
    // Fed to the command's standard input, for example "y\n" to answer the delete prompt.
    std::string stdin_text{};
  };

  // The requests of the last run below /iam/ (token requests excluded); clears the log.
  std::vector<nlohmann::json> IAMRequests() {
    std::vector<nlohmann::json> out;
    for (const auto& r : emulator().Requests()) {
      // rfind with position 0 can only match at the start, so this is a prefix test that drops
      // identity-provider and other services' requests.
      if (r["path"].get<std::string>().rfind("/iam/", 0) == 0) out.push_back(r);
    }
    // Clearing here makes each call return only what was sent since the previous call, which
    // RunSteps relies on to tie requests to one step.
    emulator().ClearRequests();
    return out;
  }

  void RunSteps(const std::vector<Step>& steps) {
    // Drops whatever earlier Talvo calls in the test left in the log, so the first step sees only
    // its own requests.
    emulator().ClearRequests();
    for (const auto& s : steps) {
      std::string trace;
      for (const auto& a : s.args) trace += a + " ";
      SCOPED_TRACE(trace);
      auto r = Talvo(s.args, {.stdin_text = s.stdin_text});
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, s.out);
      EXPECT_EQ(r.err, "");
      // Called even when the step checks no request, so its requests never carry over into the
      // next step.
      auto sent = IAMRequests();
      if (s.method.empty()) continue;
      // The label command reads before it writes: the step's request is the last one.
      ASSERT_FALSE(sent.empty());
      const auto& req = sent.back();
      EXPECT_EQ(req["method"], s.method);
      EXPECT_EQ(req["path"], s.path);
      EXPECT_EQ(req["query"], s.query);
      // Compared as strings, byte for byte: member order, null versus {} for userLabels and absent
      // members all count.
      EXPECT_EQ(req["body"], s.body);
    }
  }

  // The principal of the signed-in user, from its binding in the organization.
  std::string OwnPrincipal() {
    // Runs outside RunSteps; its requests stay in the log until the next clear.
    auto r = Talvo({"iam", "rb", "list", "--organization", "-o", "json"});
    // Parsing without exceptions yields a discarded value on bad output, which fails is_object
    // below instead of throwing.
    auto doc = nlohmann::json::parse(r.out, nullptr, false);
    // On an object without items, operator[] gives null, whose empty() is true, so that case is
    // reported as a failure too.
    if (!doc.is_object() || doc["items"].empty()) {
      ADD_FAILURE() << r.out << r.err;
      return "";
    }
    // Only the first binding is used; the caller checks that the principal starts with
    // /iam/users/.
    return doc["items"][0]["spec"]["principal"];
  }
};

TEST_F(IAMFamiliesTest, ProjectVerbs) {
  const std::string projects = "/iam/v1beta1/projects";
  // Project bodies always carry the profile's organization org-alpha; create sends userLabels null
  // and update sends {}.
  RunSteps({
      // The profile's organization org-alpha only; --all adds what else the user can see.
      {{"iam", "project", "list"}, "alpha-dev\nalpha-prod\n", "GET", projects},
      {{"iam", "proj", "ls", "--all"}, "alpha-dev\nalpha-prod\nbeta-main\n", "GET", projects},
      {{"iam", "project", "list", "-a", "-o", "list"},
       "alpha-dev\nalpha-prod\nbeta-main\n",
       "GET",
       projects},
      {{"iam", "project", "create", "p-new"},
       "created\n",
       "POST",
       projects,
       "",
       R"({"kind":"Project","apiVersion":"iam/v1beta1","metadata":{"id":"p-new","userLabels":)"
       R"(null,"systemLabels":null},"spec":{"name":"p-new","organization":"org-alpha"}})"},
      {{"iam", "project", "get", "p-new", "-o", "list"}, "p-new\n", "GET", projects + "/p-new"},
      {{"iam", "project", "update", "p-new", "--name", "Web"},
       "update\n",
       "PATCH",
       projects + "/p-new",
       "",
       R"({"kind":"Project","apiVersion":"iam/v1beta1","metadata":{"id":"p-new","userLabels":)"
       R"({},"systemLabels":null},"spec":{"name":"Web","organization":"org-alpha"}})"},
      // Without --name the project is renamed to its identifier.
      {{"iam", "project", "u", "p-new"},
       "update\n",
       "PATCH",
       projects + "/p-new",
       "",
       R"({"kind":"Project","apiVersion":"iam/v1beta1","metadata":{"id":"p-new","userLabels":)"
       R"({},"systemLabels":null},"spec":{"name":"p-new","organization":"org-alpha"}})"},
      {{"iam", "project", "new", "p-two", "--name", "Two"},
       "created\n",
       "POST",
       projects,
       "",
       R"({"kind":"Project","apiVersion":"iam/v1beta1","metadata":{"id":"p-two","userLabels":)"
       R"(null,"systemLabels":null},"spec":{"name":"Two","organization":"org-alpha"}})"},
      {{"iam", "project", "delete", "p-new"},
       "Are you sure (y/n)?\ndeleted\n",
       "DELETE",
       projects + "/p-new",
       "",
       "",
       "y\n"},
      {{"iam", "project", "rm", "p-two", "--force"}, "deleted\n", "DELETE", projects + "/p-two"},
  });

  // Every format shows the same projects.
  auto json = Talvo({"iam", "project", "list", "-o", "json"});
  // parse throws on invalid output, which gtest reports as a failure of the test.
  auto doc = nlohmann::json::parse(json.out);
  // p-new and p-two were deleted above and beta-main belongs to another organization, so exactly
  // alpha-dev and alpha-prod remain, in that order.
  ASSERT_EQ(doc["items"].size(), 2u) << json.out;
  EXPECT_EQ(doc["items"][0]["metadata"]["id"], "alpha-dev");
  EXPECT_EQ(doc["items"][1]["metadata"]["id"], "alpha-prod");
  auto yaml = Talvo({"iam", "project", "list", "-o", "yaml"});
  EXPECT_THAT(yaml.out, HasSubstr("id: alpha-prod\n"));
  // Without --all the YAML form also keeps to org-alpha.
  EXPECT_THAT(yaml.out, Not(HasSubstr("beta-main")));
  // Without -o a single project is printed as YAML, beginning with kind and apiVersion.
  EXPECT_THAT(Talvo({"iam", "project", "get", "alpha-dev"}).out,
              StartsWith("kind: Project\napiVersion: iam/v1beta1\n"));

  // p-new was deleted in the steps above, so reading it must fail.
  auto gone = Talvo({"iam", "project", "get", "p-new"});
  // 255 is the exit code these tests expect from every failed command.
  EXPECT_EQ(gone.exit_code, 255);
  EXPECT_EQ(gone.out, "");
  EXPECT_THAT(gone.err, StartsWith("failed to get: status: 404\n"));
}

// A profile without a project: the project verbs that work before any project exists, and the
// ones that stop before any request.
TEST_F(IAMFamiliesTest, WithoutAProject) {
  // The empty first argument leaves the profile without a project while org-alpha stays selected.
  WriteConfig("", "org-alpha");
  // Creating, reading and deleting a project go through the organization, so they work before any
  // project is selected.
  RunSteps({
      {{"iam", "project", "list"}, "alpha-dev\nalpha-prod\n", "GET", "/iam/v1beta1/projects"},
      {{"iam", "project", "create", "p1"},
       "created\n",
       "POST",
       "/iam/v1beta1/projects",
       "",
       R"({"kind":"Project","apiVersion":"iam/v1beta1","metadata":{"id":"p1","userLabels":)"
       R"(null,"systemLabels":null},"spec":{"name":"p1","organization":"org-alpha"}})"},
      {{"iam", "project", "get", "p1", "-o", "list"}, "p1\n", "GET", "/iam/v1beta1/projects/p1"},
      {{"iam", "project", "delete", "p1", "--force"},
       "deleted\n",
       "DELETE",
       "/iam/v1beta1/projects/p1"},
  });
  // Every command that needs a selected project, including organization-scoped role-binding calls
  // with --organization and an update of an existing project; each must stop before any request.
  const std::vector<std::vector<std::string>> refused = {
      {"iam", "project", "update", "alpha-dev"},
      {"iam", "permissionset", "list"},
      {"iam", "ps", "get", "ps1"},
      {"iam", "ps", "create", "ps1", "--email", "a@b.c"},
      {"iam", "ps", "update", "ps1"},
      {"iam", "ps", "delete", "ps1", "--force"},
      {"iam", "ps", "label", "ps1", "-a", "x=1"},
      {"iam", "rolebinding", "list"},
      {"iam", "rb", "list", "--organization"},
      {"iam", "rb", "get", "rb1", "--organization"},
      {"iam", "rb", "delete", "rb1", "--force"},
      {"iam", "rb", "assign", "--principal", "/iam/users/u", "--role", "/iam/roles/r",
       "--organization"},
      {"iam", "rb", "revoke", "--principal", "/iam/users/u", "--role", "/iam/roles/r"},
  };
  for (const auto& args : refused) {
    auto r = Talvo(args);
    // The family and verb in the message tell the cases apart.
    EXPECT_EQ(r.exit_code, 255) << args[1] << " " << args[2];
    EXPECT_EQ(r.out, "") << args[1] << " " << args[2];
    EXPECT_EQ(r.err, kNoProject) << args[1] << " " << args[2];
    // IAMRequests also clears the log, so each case is checked against its own requests only.
    EXPECT_TRUE(IAMRequests().empty()) << args[1] << " " << args[2];
  }
}

TEST_F(IAMFamiliesTest, PermissionSetVerbs) {
  // All permission sets live under the selected project alpha-dev.
  const std::string sets = "/iam/v1beta1/projects/alpha-dev/permissionSets";
  // The envelope start shared by every ps1 body; what follows begins with the labels, null on
  // create and {} on update.
  const std::string head =
      R"({"kind":"PermissionSet","apiVersion":"iam/v1beta1","metadata":{"id":"ps1",)"
      R"("project":"alpha-dev",)";
  // create and new both require --email; --admin is sent as admin true, and admin false is written
  // when it is absent on create.
  RunSteps({
      {{"iam", "permissionset", "create", "ps1", "--email", "ada@example.com"},
       "created\n",
       "POST",
       sets,
       "",
       head + R"("userLabels":null,"systemLabels":null},"spec":{"admin":false,"subject":)"
              R"({"type":"user","user":{"email":"ada@example.com"}}}})"},
      {{"iam", "ps", "new", "ps2", "--admin", "--email", "bob@example.com"},
       "created\n",
       "POST",
       sets,
       "",
       R"({"kind":"PermissionSet","apiVersion":"iam/v1beta1","metadata":{"id":"ps2",)"
       R"("project":"alpha-dev","userLabels":null,"systemLabels":null},"spec":{"admin":true,)"
       R"("subject":{"type":"user","user":{"email":"bob@example.com"}}}})"},
      {{"iam", "ps", "list"}, "ps1\nps2\n", "GET", sets},
      {{"iam", "ps", "get", "ps1", "-o", "list"}, "ps1\n", "GET", sets + "/ps1"},
      // No flags and --email alone send the same empty `spec`.
      {{"iam", "ps", "update", "ps1"},
       "updated\n",
       "PATCH",
       sets + "/ps1",
       "",
       head + R"("userLabels":{},"systemLabels":null},"spec":{}})"},
      {{"iam", "ps", "update", "ps1", "--email", "eve@example.com"},
       "updated\n",
       "PATCH",
       sets + "/ps1",
       "",
       head + R"("userLabels":{},"systemLabels":null},"spec":{}})"},
      {{"iam", "ps", "u", "ps1", "--admin"},
       "updated\n",
       "PATCH",
       sets + "/ps1",
       "",
       head + R"("userLabels":{},"systemLabels":null},"spec":{"admin":true}})"},
      {{"iam", "ps", "update", "ps1", "--admin=false"},
       "updated\n",
       "PATCH",
       sets + "/ps1",
       "",
       head + R"("userLabels":{},"systemLabels":null},"spec":{"admin":false}})"},
      // The label command sends the new map with an empty `spec`.
      {{"iam", "ps", "label", "ps1", "-a", "team=a"},
       "updated\n",
       "PATCH",
       sets + "/ps1",
       "",
       head + R"("userLabels":{"team":"a"},"systemLabels":null},"spec":{}})"},
      {{"iam", "ps", "list", "-l", "team=a"}, "ps1\n", "GET", sets, "labelSelector=team%3Da"},
      {{"iam", "ps", "delete", "ps2", "--force"}, "deleted\n", "DELETE", sets + "/ps2"},
      {{"iam", "ps", "ls"}, "ps1\n", "GET", sets},
  });
  // What the platform keeps after the updates, and the lower-case key of the YAML form.
  auto yaml = Talvo({"iam", "ps", "get", "ps1"});
  // Unlike the project YAML, which begins with apiVersion, this form uses the key apiversion.
  EXPECT_THAT(yaml.out, StartsWith("kind: PermissionSet\napiversion: iam/v1beta1\n"));
  EXPECT_THAT(yaml.out, HasSubstr("admin: false\n"));  // --admin, then --admin=false
  EXPECT_THAT(yaml.out, HasSubstr("email: ada@example.com\n"));
  // The label from the label step is kept next to the other changes.
  EXPECT_THAT(yaml.out, HasSubstr("team: a\n"));

  // create without --email fails before any request, with the flag parser's message.
  auto missing = Talvo({"iam", "ps", "create", "ps3"});
  EXPECT_EQ(missing.exit_code, 255);
  EXPECT_EQ(missing.err, "required flag(s) \"email\" not set\n");
}

TEST_F(IAMFamiliesTest, RoleBindingVerbs) {
  // Hidden from the help of iam, yet it runs, also as rb.
  auto help = Talvo({"iam", "--help"});
  // permissionset appearing shows that the help lists the iam families, so a missing rolebinding
  // comes from hiding, not from empty output.
  EXPECT_THAT(help.out, HasSubstr("permissionset"));
  EXPECT_THAT(help.out, Not(HasSubstr("rolebinding")));
  // Read before any change, so the end of the test can show that the signed-in user's own
  // organization binding survives the revokes and the delete.
  const std::string own = OwnPrincipal();
  ASSERT_THAT(own, StartsWith("/iam/users/"));

  const std::string project = "/iam/v1beta1/projects/alpha-dev/roleBindings";
  const std::string org = "/iam/v1beta1/organizations/org-alpha/roleBindings";
  // The first list prints nothing because the project has no bindings yet; repeated --resource
  // flags and comma-separated values are joined into one resources list of three, and without
  // --resource the body has no resources member at all.
  RunSteps({
      {{"iam", "rolebinding", "list"}, "", "GET", project},
      {{"iam", "rb", "assign", "--principal", "/iam/users/bob", "--role",
        "/iam/roles/projectViewer", "--resource",
        "/compute/projects/alpha-dev/regions/se-sto/vms/a", "--resource",
        "/compute/projects/alpha-dev/regions/se-sto/vms/b,/networking/x"},
       "assigned\n",
       "POST",
       project + "/assign",
       "",
       R"({"principal":"/iam/users/bob","role":"/iam/roles/projectViewer","resources":[)"
       R"("/compute/projects/alpha-dev/regions/se-sto/vms/a",)"
       R"("/compute/projects/alpha-dev/regions/se-sto/vms/b","/networking/x"]})"},
      {{"iam", "rb", "assign", "--principal", "/iam/users/bob", "--role",
        "/iam/roles/projectAdmin"},
       "assigned\n",
       "POST",
       project + "/assign",
       "",
       R"({"principal":"/iam/users/bob","role":"/iam/roles/projectAdmin"})"},
      {{"iam", "rb", "assign", "--principal", "/iam/users/bob", "--role",
        "/iam/roles/organizationViewer", "--organization"},
       "assigned\n",
       "POST",
       org + "/assign",
       "",
       R"({"principal":"/iam/users/bob","role":"/iam/roles/organizationViewer"})"},
  });

  // The bindings' names come from the platform.
  auto listed = Talvo({"iam", "rb", "list", "-o", "json"});
  auto doc = nlohmann::json::parse(listed.out);
  // Both project assignments went to the same principal, so the project holds one binding with two
  // roles.
  ASSERT_EQ(doc["items"].size(), 1u) << listed.out;
  // The identifier is chosen by the platform, so the later steps use the one read here.
  const std::string bob = doc["items"][0]["metadata"]["id"];
  EXPECT_EQ(doc["items"][0]["spec"]["roles"].size(), 2u);
  auto in_org = Talvo({"iam", "rb", "ls", "--organization"});
  // The organization assignment shows up under the same identifier in the organization's list.
  EXPECT_THAT(in_org.out, HasSubstr(bob + "\n"));

  // Each revoke removes one role; after the delete the project list is empty again.
  RunSteps({
      {{"iam", "rb", "list"}, bob + "\n", "GET", project},
      {{"iam", "rb", "get", bob, "-o", "list"}, bob + "\n", "GET", project + "/" + bob},
      {{"iam", "rb", "get", bob, "--organization", "-o", "list"},
       bob + "\n",
       "GET",
       org + "/" + bob},
      {{"iam", "rb", "revoke", "--principal", "/iam/users/bob", "--role",
        "/iam/roles/projectAdmin"},
       "revoked\n",
       "POST",
       project + "/revoke",
       "",
       R"({"principal":"/iam/users/bob","role":"/iam/roles/projectAdmin"})"},
      {{"iam", "rb", "revoke", "--principal", "/iam/users/bob", "--role",
        "/iam/roles/organizationViewer", "--organization"},
       "revoked\n",
       "POST",
       org + "/revoke",
       "",
       R"({"principal":"/iam/users/bob","role":"/iam/roles/organizationViewer"})"},
      {{"iam", "rb", "delete", bob},
       "Are you sure (y/n)?\ndeleted\n",
       "DELETE",
       project + "/" + bob,
       "",
       "",
       "y\n"},
      {{"iam", "rb", "list"}, "", "GET", project},
  });
  // The organization binding of the signed-in user is untouched.
  EXPECT_THAT(Talvo({"iam", "rb", "list", "--organization", "-o", "json"}).out, HasSubstr(own));

  // err is the expected start of standard error, so messages may carry more lines after it.
  struct Failure {
    std::vector<std::string> args;
    std::string err;
  };
  // An unbound role gives 404 and a principal that is not a path gives 400; the delete case checks
  // only the prefix, so any status passes; the last case is refused by the flag parser.
  const std::vector<Failure> failures = {
      {{"iam", "rb", "revoke", "--principal", "/iam/users/bob", "--role", "/iam/roles/none"},
       "failed to revoke: status: 404\n"},
      {{"iam", "rb", "assign", "--principal", "bob", "--role", "/iam/roles/r"},
       "failed to assign: status: 400\n"},
      {{"iam", "rb", "delete", bob, "--force", "--organization"}, "failed to delete: "},
      {{"iam", "rb", "assign", "--role", "/iam/roles/r"},
       "required flag(s) \"principal\" not set\n"},
  };
  for (const auto& f : failures) {
    auto r = Talvo(f.args);
    EXPECT_EQ(r.exit_code, 255) << f.args[3];
    EXPECT_EQ(r.out, "") << f.args[3];
    EXPECT_THAT(r.err, StartsWith(f.err)) << f.args[3];
  }
}

}  // namespace
}  // namespace talvo::e2e
