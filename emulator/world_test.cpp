// The world from a seed file, and seeds that would expand without bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "emulator/util.h"
#include "emulator/world.h"
#include "support/emulator_client.h"

namespace talvo::emulator::testing {
namespace {

// Starts the emulator on a YAML seed, then a JSON one, and checks that users, groups, regions,
// catalogue specs and project visibility all come from the seed.
TEST_F(EmulatorTest, SeedFileDefinesTheWorld) {
  auto dir = std::filesystem::temp_directory_path() / ("emu-seed-" + RandomToken(6));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "seed.yaml") << R"(regions: [se-sto, se-got]
users:
  - name: ada@example.com
    password: "s3cret-pass"
    groups: [admins]
  - name: cy
    password: cy-pass
organizations:
  - id: acme
    name: ACME
    members: [ada@example.com]
projects:
  - id: acme-web
    organization: acme
  - id: acme-api
    organization: acme
    members: [cy]
models:
  - id: m1
    spec: {task: chat, params: 7}
sizes: []
)";
  Options o;
  o.seed = (dir / "seed.yaml").string();
  StartWith(o);
  json login = PasswordLogin("ada@example.com", "s3cret-pass");
  // The groups claim is exactly the seed's groups list for ada.
  EXPECT_EQ(DecodeJwtPayload(login["id_token"])["groups"], json({"admins"}));
  token_ = login["access_token"];
  json projects = Api("GET", "/iam/v1beta1/projects").Json();
  ASSERT_EQ(projects["items"].size(), 2u);
  // The seed gives acme-web no name, so its name falls back to the id.
  EXPECT_EQ(projects["items"][1]["spec"], json({{"name", "acme-web"}, {"organization", "acme"}}));
  // se-got is accepted only because the seed's regions list names it.
  EXPECT_EQ(Api("GET", "/compute/v1beta1/projects/acme-web/regions/se-got/disks").status, 200);
  EXPECT_EQ(Api("GET", "/velmo/v1beta2/projects/acme-web/models/m1").Json()["spec"]["params"], 7);

  // A binding on one project shows that project and its organization, nothing more.
  token_ = PasswordLogin("cy", "cy-pass")["access_token"];
  // cy is bound to acme-api alone, not to the organization.
  const json cy_projects = Api("GET", "/iam/v1beta1/projects").Json()["items"];
  ASSERT_EQ(cy_projects.size(), 1u);
  EXPECT_EQ(cy_projects[0]["metadata"]["id"], "acme-api");
  EXPECT_EQ(Api("GET", "/iam/v1beta1/organizations").Json()["items"].size(), 1u);
  EXPECT_EQ(Api("GET", "/iam/v1beta1/organizations/acme").status, 200);
  // A project binding shows the organization itself but neither its role bindings nor a sibling
  // project, hence 403 on both.
  EXPECT_EQ(Api("GET", "/iam/v1beta1/organizations/acme/roleBindings").status, 403);
  EXPECT_EQ(Api("GET", "/iam/v1beta1/projects/acme-web").status, 403);

  // JSON reads as well.
  std::ofstream(dir / "seed.json")
      << R"({"users":[{"name":"bo","password":"pw-2"}],"organizations":[{"id":"o","members":["bo"]}],)"
      << R"("projects":[{"id":"p","organization":"o"}],"sizes":[{"id":"s1","spec":{"gpus":2}}]})";
  o.seed = (dir / "seed.json").string();
  StartWith(o);
  token_ = PasswordLogin("bo", "pw-2")["access_token"];
  EXPECT_EQ(Api("GET", "/velmo/v1beta2/projects/p/sizes").Json()["items"][0]["spec"]["gpus"], 2);

  // planets is not a known top-level key, so the seed is refused and Start fails.
  std::ofstream(dir / "bad.yaml") << "users: [{name: x}]\nplanets: []\n";
  o.seed = (dir / "bad.yaml").string();
  EXPECT_FALSE(Emulator::Start(o));
  std::filesystem::remove_all(dir);
}

// Seeds that expand without end, or to billions of values, are refused with a message that
// names the limit, promptly and without a crash.
TEST(EmulatorSeedTest, ExpansionIsBounded) {
  // Anchor a holds ten scalars and each later anchor b to j lists the previous one ten times, so j
  // alone would expand to ten billion values.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    // The first alias is written without a leading comma, the other nine with one.
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + char(c - 1);
    laughs += "]\n";
  }
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"alias inside the node it names", "a: &a [*a]\n", "nests deeper than 64 levels"},
      {"billion laughs", laughs, "expands to more than 1000000 values"},
      {"deep flow nesting", std::string(200, '[') + std::string(200, ']'),
       "nests deeper than 64 levels"},
  };
  auto dir = std::filesystem::temp_directory_path() / ("emu-seed-" + RandomToken(6));
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // trunc rewrites the same file for each case, so no text from an earlier case remains.
    std::ofstream(dir / "seed.yaml", std::ios::trunc) << c.text;
    auto w = LoadSeed((dir / "seed.yaml").string());
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().Message().find(c.want), std::string::npos) << w.error().Message();
  }
  std::filesystem::remove_all(dir);
}
}  // namespace
}  // namespace talvo::emulator::testing
