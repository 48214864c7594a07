/*
 * Tests the project family through FamilyFixture's fake client. It covers list filtering by the
 * profile's organization in each output format, the full body that create and update send, and
 * which verbs still run with no project selected. Each test queues one fake answer, runs a command
 * line, and reads back the recorded requests and printed output.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/iam/iam.h"
#include "support/family_fixture.h"

namespace talvo::commands::iam::project {
namespace {

class ProjectTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

// Two projects of the profile's organization o around one of another organization.
const std::string kProjects =
    R"({"items":[{"kind":"Project","metadata":{"id":"p1"},"spec":{"name":"P1","organization":"o"}},)"
    R"({"kind":"Project","metadata":{"id":"x1"},"spec":{"name":"X1","organization":"other"}},)"
    R"({"kind":"Project","metadata":{"id":"p2"},"spec":{"name":"P2","organization":"o"}},)"
    R"({"kind":"Project","metadata":{"id":"o2"},"spec":{"name":"O2","organization":"o "}}]})";

TEST_F(ProjectTest, ListKeepsTheOrganizationsProjectsInEveryFormat) {
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> ids;
  };
  // Without --all only p1 and p2 survive, and x1 is dropped. o2 has organization "o " with a
  // trailing space and is also dropped, so the match is exact. With --all or -a, all four come
  // back in the server's order.
  const std::vector<Case> cases = {
      {{}, {"p1", "p2"}},
      {{"--all"}, {"p1", "x1", "p2", "o2"}},
      {{"-a"}, {"p1", "x1", "p2", "o2"}},
  };
  for (const auto& c : cases) {
    // Each case runs in every output format, which shows the filter acts before formatting.
    for (const std::string format : {"list", "json", "yaml"}) {
      SCOPED_TRACE(format + (c.flags.empty() ? "" : " " + c.flags[0]));
      client_.requests.clear();
      client_.answer = {kProjects, 200};
      std::vector<std::string> args = {"project", "list", "-o", format};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      auto st = Run(args);
      ASSERT_TRUE(st.has_value()) << st.error().Message();
      ASSERT_EQ(client_.requests.size(), 1u);
      // The project list takes no selector.
      EXPECT_EQ(client_.requests[0].endpoint, "/iam/v1beta1/projects");
      std::vector<std::string> shown;
      // The list format prints one id per line.
      if (format == "list") {
        std::istringstream lines(out_.str());
        for (std::string line; std::getline(lines, line);) shown.push_back(line);
      } else if (format == "json") {
        // JSON output keeps the items array, so ids are read from each item's metadata.
        const auto doc = nlohmann::json::parse(out_.str());
        for (const auto& item : doc.at("items")) {
          shown.push_back(item.at("metadata").at("id"));
        }
      } else {
        std::istringstream lines(out_.str());
        for (std::string line; std::getline(lines, line);) {
          // YAML output is scanned for lines holding a four-space-indented "id: " key. The id
          // starts 8 characters after the match, the length of "    id: ".
          auto at = line.find("    id: ");
          if (at != std::string::npos) shown.push_back(line.substr(at + 8));
        }
      }
      EXPECT_EQ(shown, c.ids) << out_.str();
    }
  }
}

TEST_F(ProjectTest, CreateAndUpdateNameTheProjectInTheProfilesOrganization) {
  struct Case {
    std::vector<std::string> args;
    std::string method, endpoint, body, out;
  };
  const std::vector<Case> cases = {
      {{"project", "create", "p1"},
       "POST",
       "/iam/v1beta1/projects",
       R"({"kind":"Project","apiVersion":"iam/v1beta1","metadata":{"id":"p1","userLabels":null,)"
       R"("systemLabels":null},"spec":{"name":"p1","organization":"o"}})",
       "created\n"},
      {{"project", "new", "p1", "--name", "Web"},
       "POST",
       "/iam/v1beta1/projects",
       R"({"kind":"Project","apiVersion":"iam/v1beta1","metadata":{"id":"p1","userLabels":null,)"
       R"("systemLabels":null},"spec":{"name":"Web","organization":"o"}})",
       "created\n"},
      // Without --name the update renames the project to its identifier.
      {{"project", "update", "p1"},
       "PATCH",
       "/iam/v1beta1/projects/p1",
       R"({"kind":"Project","apiVersion":"iam/v1beta1","metadata":{"id":"p1","userLabels":{},)"
       R"("systemLabels":null},"spec":{"name":"p1","organization":"o"}})",
       "update\n"},
      {{"project", "u", "p1", "--name", "Web"},
       "PATCH",
       "/iam/v1beta1/projects/p1",
       R"({"kind":"Project","apiVersion":"iam/v1beta1","metadata":{"id":"p1","userLabels":{},)"
       R"("systemLabels":null},"spec":{"name":"Web","organization":"o"}})",
       "update\n"},
  };
  for (const auto& c : cases) {
    // Verb and argument count together tell the cases apart, e.g. "create 3" versus "new 5".
    SCOPED_TRACE(c.args[1] + " " + std::to_string(c.args.size()));
    client_.requests.clear();
    client_.answer = {"{}", c.method == "POST" ? 201 : 200};
    auto st = Run(c.args);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    ASSERT_EQ(client_.requests.size(), 1u);
    EXPECT_EQ(client_.requests[0].method, c.method);
    EXPECT_EQ(client_.requests[0].endpoint, c.endpoint);
    // The whole body is compared. A create leaves userLabels null while an update sends an empty
    // object, and organization is the profile's "o" in every case.
    EXPECT_EQ(client_.requests[0].body, c.body);
    EXPECT_EQ(out_.str(), c.out);
  }
}

// list and create work before a project is selected (in the profile's organization); update
// does not.
TEST_F(ProjectTest, WithoutAProject) {
  // Simulates a profile with no project: validation reports ErrNoProjectSelected and the project
  // field is emptied.
  validation_ = talvo::config::ErrNoProjectSelected();
  profile_.profile->Project = "";
  client_.answer = {kProjects, 200};
  ASSERT_TRUE(Run({"project", "list"}));
  // List still filters to organization o even without a project.
  EXPECT_EQ(out_.str(), "p1\np2\n");
  client_.answer = {"{}", 201};
  ASSERT_TRUE(Run({"project", "create", "p3"}));
  EXPECT_EQ(out_.str(), "created\n");
  EXPECT_NE(client_.requests.back().body.find(R"("organization":"o")"), std::string::npos);
  client_.requests.clear();
  // Update sets no profile policy, so the validation error surfaces as its message and no request
  // is sent.
  EXPECT_EQ(ErrorOf({"project", "update", "p3"}), talvo::config::ErrNoProjectSelected().Message());
  EXPECT_TRUE(client_.requests.empty());
}

}  // namespace
}  // namespace talvo::commands::iam::project
