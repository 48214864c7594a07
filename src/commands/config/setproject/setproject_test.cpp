/*
 * Tests the set-project command against a World in memory that stands in for both the
 * configuration and the IAM service. The provider lambdas and the factory read World's fields and
 * record each write in calls, and stubService records each identifier sent to GetProject in asked.
 * Execute builds a fresh command for each run, captures standard output, and returns the status
 * together with it. The tests cover an organization switch only when the organization differs,
 * failures and the writes made before them, the argument check, and completion without writes.
 */
#include "commands/config/setproject/setproject.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/config/config.h"

namespace talvo::commands::config::setproject {
namespace {

using sdk::api::iam::v1beta1::ProjectResponse;

// A configuration in memory, and a record of the calls that would rewrite the file.
struct World {
  std::string organization = "org-a";
  std::optional<Error> validation;
  // Both answers start as failures, so a test that forgets to set one gets an error rather than an
  // empty record.
  Result<ProjectResponse> project = Fail(Error("unset"));
  Result<sdk::api::iam::v1beta1::ProjectListResponse> projects = Fail(Error("unset"));
  std::optional<Error> set_org_error, set_project_error, factory_error;
  // Holds "org=..." and "project=..." in the order the command made them, so a test can check that
  // nothing was written or that the switch came before the project.
  std::vector<std::string> calls;
  std::vector<std::string> asked;  // project identifiers sent to GetProject
};

class stubService : public apiService {
 public:
  // Keeps a reference to the World, so the World must outlive the stub; the factory makes a new
  // stub for each run over the same World.
  explicit stubService(World& w) : w_(w) {}
  Result<ProjectResponse> GetProject(const Context&, const std::string& id) override {
    w_.asked.push_back(id);
    return w_.project;
  }
  Result<sdk::api::iam::v1beta1::ProjectListResponse> GetProjects(const Context&) override {
    return w_.projects;
  }

 private:
  World& w_;
};

// Fills only the identifier and the organization. The default id matches Execute's default
// argument, so an answer is about the project asked for unless a test passes another id.
ProjectResponse Project(const std::string& org, const std::string& id = "proj-1") {
  ProjectResponse p;
  p.Metadata.ID = id;
  p.Spec.Organization = org;
  return p;
}

struct Run {
  Status status;
  std::string out;
};

// Every lambda captures the World by reference, so a test may change it after building the command
// and the next run sees the change. CurrentProfile returns a new profile named "dev" on each call,
// with w.validation as its validation outcome.
std::unique_ptr<cli::Command> Command(World& w) {
  return NewCommand({
                        .CurrentProfile = [&]() -> Result<internal::CurrentProfileResult> {
                          auto p = std::make_shared<talvo::config::Profile>();
                          p->Organization = w.organization;
                          return internal::CurrentProfileResult{{"dev", p}, w.validation};
                        },
                        .SetOrganization = [&](const std::string& org) -> Status {
                          w.calls.push_back("org=" + org);
                          if (w.set_org_error) return Fail(*w.set_org_error);
                          return Ok();
                        },
                        .SetProject = [&](const std::string& id) -> Status {
                          w.calls.push_back("project=" + id);
                          if (w.set_project_error) return Fail(*w.set_project_error);
                          return Ok();
                        },
                    },
                    [&](const Context&) -> Result<std::shared_ptr<apiService>> {
                      if (w.factory_error) return Fail(*w.factory_error);
                      return std::make_shared<stubService>(w);
                    });
}

// Runs the command once with one identifier by default; a new command each time leaves no output
// or state from an earlier run.
Run Execute(World& w, std::vector<std::string> args = {"proj-1"}) {
  auto cmd = Command(w);
  std::ostringstream out;
  cmd->SetOut(&out);
  Run r{cmd->Execute(Context::Background(), args), ""};
  r.out = out.str();
  return r;
}

TEST(SetProjectTest, SwitchesOrganizationOnlyWhenItDiffers) {
  World same;
  same.project = Project("org-a");
  // Here the project's organization equals the profile's "org-a", so the only write is the project
  // and nothing about organizations is printed.
  auto r = Execute(same);
  ASSERT_TRUE(r.status) << r.status.error().Message();
  EXPECT_EQ(r.out, "set project: proj-1\n");
  EXPECT_EQ(same.calls, std::vector<std::string>{"project=proj-1"});  // the id as typed
  EXPECT_EQ(same.asked, std::vector<std::string>{"proj-1"});

  World other;
  // An organization containing quotes shows that the message quotes it with escapes: org "b" is
  // printed as "org \"b\"".
  other.project = Project("org \"b\"");
  // A profile without a project may choose one.
  other.validation = talvo::config::ErrNoProjectSelected();
  r = Execute(other);
  ASSERT_TRUE(r.status) << r.status.error().Message();
  EXPECT_EQ(r.out, "switched to organization \"org \\\"b\\\"\"\nset project: proj-1\n");
  EXPECT_EQ(other.calls, (std::vector<std::string>{"org=org \"b\"", "project=proj-1"}));
}

TEST(SetProjectTest, Failures) {
  struct Case {
    const char* name;
    std::function<void(World&)> setup;
    std::string want;
    std::vector<std::string> calls;
    std::string out;
  };
  // Each case runs on a fresh World. want is the whole error message, calls are the writes made
  // before the failure, and out is what was printed before it.
  const std::vector<Case> cases = {
      {"invalid profile",
       [](World& w) { w.validation = Error("Key: 'Profile.Domain' failed"); },
       "failed to get current profile: Key: 'Profile.Domain' failed",
       {},
       ""},
      {"factory error unchanged",
       [](World& w) { w.factory_error = Error("failed to create OIDC client: x"); },
       "failed to create OIDC client: x",
       {},
       ""},
      {"project not accessible, nothing written",
       [](World& w) {
         // The service error is kept whole, including its line breaks, behind the "project is not
         // accessible: " prefix.
         w.project = Fail(Error("status: 404\nreason: NotFound\ndebug: project p not found"));
       },
       "project is not accessible: status: 404\nreason: NotFound\ndebug: project p not found",
       {},
       ""},
      {"an answer about another project (or a listing, which has no id) writes nothing",
       [](World& w) { w.project = Project("org-b", ""); },
       "project is not accessible: the platform answered with project \"\" instead of "
       "\"proj-1\"; nothing was changed",
       {},
       ""},
      {"an answer that differs from the identifier only in case writes nothing",
       [](World& w) { w.project = Project("org-a", "PROJ-1"); },
       "project is not accessible: the platform answered with project \"PROJ-1\" instead of "
       "\"proj-1\"; nothing was changed",
       {},
       ""},
      {"organization switch fails",
       [](World& w) {
         // The switch is attempted and fails, so calls shows the attempt but no project write
         // follows.
         w.project = Project("org-b");
         w.set_org_error = Error("writing to file: denied");
       },
       "failed to switch to organization \"org-b\": writing to file: denied",
       {"org=org-b"},
       ""},
      {"project write fails after the switch",
       [](World& w) {
         // The organization has already been written and printed when the project write fails; the
         // expected calls and output show that the switch stays in place.
         w.project = Project("org-b");
         w.set_project_error = Error("writing to file: denied");
       },
       "failed to set project: writing to file: denied",
       {"org=org-b", "project=proj-1"},
       "switched to organization \"org-b\"\n"},
  };
  for (const auto& c : cases) {
    World w;
    c.setup(w);
    auto r = Execute(w);
    ASSERT_FALSE(r.status) << c.name;
    EXPECT_EQ(r.status.error().Message(), c.want) << c.name;
    EXPECT_EQ(w.calls, c.calls) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
  World w;
  // Two arguments fail the command's argument check before the factory or GetProject is used,
  // which the empty asked list confirms.
  auto two = Execute(w, {"a", "b"});
  ASSERT_FALSE(two.status);
  EXPECT_EQ(two.status.error().Message(), "accepts 1 arg(s), received 2");
  EXPECT_TRUE(w.asked.empty());
}

// Completion offers the identifiers that start with the typed prefix, so "alpha" drops beta-main.
// A project with a Spec.Name gets it after a tab as its description, and files being false means
// no fallback to file names.
TEST(SetProjectTest, CompletesProjectIdentifiersWithoutWriting) {
  World w;
  sdk::api::iam::v1beta1::ProjectListResponse list;
  list.Items = {Project("org-a", "alpha-dev"), Project("org-a", "alpha-prod"),
                Project("org-b", "beta-main")};
  list.Items[0].Spec.Name = "Alpha development";
  w.projects = list;
  auto cmd = Command(w);
  auto got = cli::CompletionCandidates(*cmd, {"alpha"});
  EXPECT_EQ(got.candidates,
            (std::vector<std::string>{"alpha-dev\tAlpha development", "alpha-prod"}));
  EXPECT_FALSE(got.files);
  // Not signed in (the client cannot be made), or the listing fails: nothing.
  w.factory_error = Error("config file not found");
  EXPECT_TRUE(cli::CompletionCandidates(*cmd, {""}).candidates.empty());
  w.factory_error.reset();
  // A failing listing also gives no candidates, the same as a failing factory.
  w.projects = Fail(Error("status: 503"));
  EXPECT_TRUE(cli::CompletionCandidates(*cmd, {""}).candidates.empty());
  // Completion neither writes the configuration nor asks for a single project.
  EXPECT_TRUE(w.calls.empty());
  EXPECT_TRUE(w.asked.empty());
}

}  // namespace
}  // namespace talvo::commands::config::setproject
