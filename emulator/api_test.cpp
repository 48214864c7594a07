// The REST API through real HTTP: every group's collections and status codes, the update rule,
// label selectors, strict bodies, role bindings and the kinds with answers of their own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emulator/util.h"
#include "support/emulator_client.h"

namespace talvo::emulator::testing {
namespace {

// Each case creates res-1, checks the envelope, expects 409 for a duplicate, reads it back by id
// and in the list, updates its labels, and deletes it. The final GET and a repeated DELETE must
// both answer 404. The velmo instance answers 202 throughout because of its hooks.
TEST_F(EmulatorTest, EveryGroupAnswersCreateGetListUpdateDeleteWithItsStatusCodes) {
  // The collection path is group/version, then this project and region part, then the collection
  // word, following the path form of kKinds.
  const std::string r = "/projects/alpha-dev/regions/se-sto/";
  struct Case {
    std::string collection;  // path of the collection
    std::string kind;
    std::string api_version;
    json spec;
    // The expected status codes for create, update and delete, in that order.
    int create, update, del;
  } cases[] = {
      {"/compute/v1beta1" + r + "disks",
       "Disk",
       "compute/v1beta1",
       {{"placement", {{"zone", "a"}}}},
       201,
       200,
       200},
      {"/compute/v1alpha2" + r + "virtualMachines",
       "VirtualMachine",
       "compute/v1alpha2",
       {{"running", true}},
       201,
       200,
       200},
      {"/compute/v1beta1" + r + "hotswapDiskAttachments",
       "HotswapDiskAttachment",
       "compute/v1beta1",
       {{"virtualMachineRef", "v"}, {"diskRef", "d"}},
       201,
       200,
       200},
      {"/networking/v1beta1" + r + "securityGroups", "SecurityGroup", "networking/v1beta1",
       json::object(), 201, 200, 200},
      {"/networking/v1alpha2" + r + "securityGroups",
       "SecurityGroup",
       "networking/v1alpha2",
       {{"rules", json::array()}},
       201,
       200,
       200},
      {"/loadbalancer/v1alpha1" + r + "backendServices",
       "BackendService",
       "loadbalancer/v1alpha1",
       {{"port", 80}},
       201,
       200,
       200},
      {"/loadbalancer/v1alpha1" + r + "loadBalancers",
       "LoadBalancer",
       "loadbalancer/v1alpha1",
       {{"publicIPRef", ""}},
       201,
       200,
       200},
      {"/storage/v1" + r + "buckets", "Bucket", "storage/v1", json::object(), 201, 200, 200},
      {"/storage/v1" + r + "fileStores",
       "FileStore",
       "storage/v1",
       {{"placement", json::object()}},
       201,
       200,
       200},
      {"/velmo/v1beta2" + r + "instances",
       "Instance",
       "velmo/v1beta2",
       {{"model", "talvo/tiny-chat-1b"}, {"size", "1-gpu-8c-32g"}, {"stopped", nullptr}},
       202,
       202,
       202},
  };
  // Each case deletes res-1 at its end, so the next case can reuse the same id. An ASSERT failure
  // ends the whole test, not just that case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.collection);
    json body = Regional(c.kind, c.api_version, "res-1", nullptr, c.spec);
    Answer created = Api("POST", c.collection, body);
    ASSERT_EQ(created.status, c.create) << created.body;
    json env = created.Json();
    EXPECT_EQ(env["kind"], c.kind);
    EXPECT_EQ(env["apiVersion"], c.api_version);
    EXPECT_EQ(env["metadata"]["id"], "res-1");
    EXPECT_EQ(env["metadata"]["project"], "alpha-dev");
    EXPECT_EQ(env["metadata"]["region"], "se-sto");
    // A new item starts at generation 1. The next test shows that only spec changes raise it.
    EXPECT_EQ(env["metadata"]["generation"], 1);
    EXPECT_FALSE(env["metadata"]["uid"].get<std::string>().empty());
    EXPECT_FALSE(env["metadata"]["resourceVersion"].get<std::string>().empty());
    EXPECT_TRUE(env["metadata"]["creationTimestamp"].is_string());

    // The second and third POST of the same body are both refused: one is checked for the reason,
    // the other for the status.
    EXPECT_EQ(Api("POST", c.collection, body).Json()["reason"], "AlreadyExists");
    EXPECT_EQ(Api("POST", c.collection, body).status, 409);
    EXPECT_EQ(Api("GET", c.collection + "/res-1").Json()["metadata"]["uid"],
              env["metadata"]["uid"]);
    EXPECT_EQ(Api("GET", c.collection).Json()["items"].size(), 1u);

    // Labels {k: v} with an empty spec. An empty spec leaves the stored one, so only the labels
    // change.
    json update = Regional(c.kind, c.api_version, "res-1", {{"k", "v"}}, json::object());
    Answer updated = Api("PATCH", c.collection + "/res-1", update);
    ASSERT_EQ(updated.status, c.update) << updated.body;
    EXPECT_EQ(updated.Json()["metadata"]["userLabels"], json({{"k", "v"}}));
    // The resource version changes even on a labels-only update, while the generation does not.
    EXPECT_NE(updated.Json()["metadata"]["resourceVersion"], env["metadata"]["resourceVersion"]);

    EXPECT_EQ(Api("DELETE", c.collection + "/res-1").status, c.del);
    Answer gone = Api("GET", c.collection + "/res-1");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.Json()["reason"], "NotFound");
    EXPECT_EQ(Api("DELETE", c.collection + "/res-1").status, 404);
  }
}

// The steps act in order on the same disk d1, so each one starts from the result of the step
// before it.
TEST_F(EmulatorTest, UpdatesApplyTheLabelMapAndMergeTheSpec) {
  // Starts with placement {zone a} and diskSize {20, GiB}. For v1beta1 disks, "diskSize" is the
  // only replaced member.
  json spec = {{"placement", {{"zone", "a"}}}, {"diskSize", {{"amount", 20}, {"unit", "GiB"}}}};
  ASSERT_EQ(Api("POST", kDisks, Disk("d1", nullptr, spec)).status, 201);
  struct Step {
    json labels;
    json spec;
    json want_labels;
    json want_spec;
    // Walkthrough: step 0 sets labels a and b, and its empty placement object leaves the spec, so
    // generation stays 1. In step 1, a's null drops a and c is added, and the empty diskImageRef
    // adds nothing. Step 2 replaces diskSize whole, losing its unit, so generation becomes 2. Step
    // 3's empty map and null spec change nothing.
    int want_generation;
  } steps[] = {
      // The label command's update: the whole map, nulls for labels to drop, an empty `spec`.
      {{{"a", "1"}, {"b", "2"}},
       {{"placement", json::object()}},
       {{"a", "1"}, {"b", "2"}},
       spec,
       1},
      {{{"a", nullptr}, {"b", "2"}, {"c", "3"}},
       {{"placement", json::object()}, {"diskImageRef", ""}},
       {{"b", "2"}, {"c", "3"}},
       spec,
       1},
      // A null label map leaves the labels; present members replace, absent ones stay. The
      // disk size is an optional member: when sent, it replaces the stored one whole.
      {nullptr,
       {{"diskSize", {{"amount", 30}}}},
       {{"b", "2"}, {"c", "3"}},
       {{"placement", {{"zone", "a"}}}, {"diskSize", {{"amount", 30}}}},
       2},
      // An empty map (what an update that is not about labels sends) leaves them too.
      {json::object(),
       nullptr,
       {{"b", "2"}, {"c", "3"}},
       {{"placement", {{"zone", "a"}}}, {"diskSize", {{"amount", 30}}}},
       2},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    // The failure messages carry the step index i, so a broken step can be found.
    Answer a = Api("PATCH", std::string(kDisks) + "/d1", Disk("d1", s.labels, s.spec));
    ASSERT_EQ(a.status, 200) << i << ": " << a.body;
    json got = Api("GET", std::string(kDisks) + "/d1").Json();
    EXPECT_EQ(got["metadata"]["userLabels"], s.want_labels) << i;
    EXPECT_EQ(got["spec"], s.want_spec) << i;
    EXPECT_EQ(got["metadata"]["generation"], s.want_generation) << i;
  }
}

// One rule for the `spec` of every update: absent or null leaves; a member the client always
// writes leaves the stored value when it is "", 0, [] or {} (and objects merge); a member the
// client leaves out when absent or empty replaces whenever it is sent, so [] clears it.
TEST_F(EmulatorTest, UpdatesFollowOnePatchRuleForSpecsInEveryCollection) {
  const std::string r = "/projects/alpha-dev/regions/se-sto/";
  const json rule_a = {{"name", "a"}, {"direction", "Ingress"}, {"remote", json::object()}};
  const json rule_b = {{"name", "b"}, {"direction", "Egress"}, {"remote", json::object()}};
  const json listener = {{"name", "l1"}, {"protocol", "TCP"}, {"port", 80}};
  // A reference value; its "2" variant below shows that an always-written reference is replaced by
  // any non-empty value.
  const std::string ip = "/networking/projects/alpha-dev/regions/se-sto/publicIPs/ip1";
  // Each expectation follows the kind's replaced list. "rules", "listeners", "backendRefs",
  // "buckets", "proxyProtocol" and "backendPoolRef" are listed, so any sent value replaces,
  // including [], false and "". port and publicIPRef are not listed, so 0 and "" leave the stored
  // value. The VM's placement and osSettings are not listed at top level, so they merge and {}
  // leaves them. The bucket's dotted "defaultObjectLocking.mode" replaces only mode and keeps
  // durationDays.
  struct Case {
    std::string name, collection, kind, api_version;
    json created, patch, want;
  } cases[] = {
      {"a sent empty rule list clears the rules",
       "/networking/v1beta1" + r + "securityGroups",
       "SecurityGroup",
       "networking/v1beta1",
       {{"rules", {rule_a, rule_b}}},
       {{"rules", json::array()}},
       {{"rules", json::array()}}},
      {"an empty spec leaves the rules",
       "/networking/v1beta1" + r + "securityGroups",
       "SecurityGroup",
       "networking/v1beta1",
       {{"rules", {rule_a, rule_b}}},
       json::object(),
       {{"rules", {rule_a, rule_b}}}},
      {"a null rule list leaves the rules",
       "/networking/v1alpha2" + r + "securityGroups",
       "SecurityGroup",
       "networking/v1alpha2",
       {{"rules", {rule_a}}},
       {{"rules", nullptr}},
       {{"rules", {rule_a}}}},
      {"a rule list replaces the rules in its order",
       "/networking/v1alpha2" + r + "securityGroups",
       "SecurityGroup",
       "networking/v1alpha2",
       {{"rules", {rule_a}}},
       {{"rules", {rule_b, rule_a}}},
       {{"rules", {rule_b, rule_a}}}},
      {"the label command's load balancer spec changes nothing",
       "/loadbalancer/v1alpha1" + r + "loadBalancers",
       "LoadBalancer",
       "loadbalancer/v1alpha1",
       {{"publicIPRef", ip}, {"listeners", {listener}}},
       {{"publicIPRef", ""}},
       {{"publicIPRef", ip}, {"listeners", {listener}}}},
      {"sent empty listeners clear them, an always-written reference replaces",
       "/loadbalancer/v1alpha1" + r + "loadBalancers",
       "LoadBalancer",
       "loadbalancer/v1alpha1",
       {{"publicIPRef", ip}, {"listeners", {listener}}},
       {{"publicIPRef", ip + "2"}, {"listeners", json::array()}},
       {{"publicIPRef", ip + "2"}, {"listeners", json::array()}}},
      {"port 0 leaves the port; a sent false proxy protocol replaces",
       "/loadbalancer/v1alpha1" + r + "backendServices",
       "BackendService",
       "loadbalancer/v1alpha1",
       {{"port", 80}, {"proxyProtocol", true}, {"backendPoolRef", "p"}},
       {{"port", 0}, {"proxyProtocol", false}},
       {{"port", 80}, {"proxyProtocol", false}, {"backendPoolRef", "p"}}},
      {"an optional reference sent empty replaces",
       "/loadbalancer/v1alpha1" + r + "backendServices",
       "BackendService",
       "loadbalancer/v1alpha1",
       {{"port", 80}, {"backendPoolRef", "p"}},
       {{"backendPoolRef", ""}},
       {{"port", 80}, {"backendPoolRef", ""}}},
      {"sent empty backend references clear them",
       "/loadbalancer/v1alpha1" + r + "backendPools",
       "BackendPool",
       "loadbalancer/v1alpha1",
       {{"backendRefs", {"x", "y"}}},
       {{"backendRefs", json::array()}},
       {{"backendRefs", json::array()}}},
      {"a service account's bucket list sent empty takes its access away",
       "/storage/v1" + r + "bucketServiceAccounts",
       "BucketServiceAccount",
       "storage/v1",
       {{"buckets", {"b1"}}},
       {{"buckets", json::array()}},
       {{"buckets", json::array()}}},
      {"an optional member of a nested object replaces; its siblings stay",
       "/storage/v1" + r + "buckets",
       "Bucket",
       "storage/v1",
       {{"defaultObjectLocking", {{"durationDays", 30}, {"mode", "Soft"}}}},
       {{"defaultObjectLocking", {{"mode", "Immutable"}}}},
       {{"defaultObjectLocking", {{"durationDays", 30}, {"mode", "Immutable"}}}}},
      {"a nested always-written object merges; an empty one leaves",
       "/compute/v1beta1" + r + "virtualMachines",
       "VirtualMachine",
       "compute/v1beta1",
       {{"placement", {{"zone", "a"}, {"placementGroupRef", "g"}}}, {"osSettings", {{"x", 1}}}},
       {{"placement", {{"zone", "b"}}}, {"osSettings", json::object()}},
       {{"placement", {{"zone", "b"}, {"placementGroupRef", "g"}}}, {"osSettings", {{"x", 1}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string item = c.collection + "/s1";
    // Clears what an earlier case left under the same id s1. Its status, 404 on first use, is
    // ignored.
    Api("DELETE", item);
    Answer created =
        Api("POST", c.collection, Regional(c.kind, c.api_version, "s1", nullptr, c.created));
    ASSERT_EQ(created.status, 201) << created.body;
    // The labels are {}, which leaves them, so only the spec rule is under test.
    Answer updated =
        Api("PATCH", item, Regional(c.kind, c.api_version, "s1", json::object(), c.patch));
    ASSERT_EQ(updated.status, 200) << updated.body;
    // Both the answer and a fresh GET must show the merged spec.
    EXPECT_EQ(updated.Json()["spec"], c.want);
    EXPECT_EQ(Api("GET", item).Json()["spec"], c.want);
  }
}

TEST_F(EmulatorTest, PublicIPsAreUpdatedThroughTheCollectionPath) {
  const std::string ips = "/networking/v1beta1/projects/alpha-dev/regions/se-sto/publicIPs";
  json create = Regional("PublicIP", "networking/v1beta1", "ip1", nullptr, nullptr);
  Answer created = Api("POST", ips, create);
  ASSERT_EQ(created.status, 201) << created.body;
  // The address comes from PublicIPStatus at create time.
  EXPECT_TRUE(created.Json()["status"]["address"].is_string());
  json update = Regional("PublicIP", "networking/v1beta1", "ip1", {{"env", "prod"}}, nullptr);
  // The update goes to the collection path, and the body names ip1.
  Answer updated = Api("PATCH", ips, update);
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.Json()["metadata"]["userLabels"]["env"], "prod");
  // The item path refuses PATCH for this kind.
  EXPECT_EQ(Api("PATCH", ips + "/ip1", update).status, 405);
  // An id in the body that names no item answers 404.
  EXPECT_EQ(
      Api("PATCH", ips, Regional("PublicIP", "networking/v1beta1", "nope", {}, nullptr)).status,
      404);
}

TEST_F(EmulatorTest, ListsFilterByLabelSelector) {
  json labels[] = {{{"env", "prod"}, {"tier", "web"}},
                   {{"env", "prod"}, {"tier", "db"}},
                   {{"env", "dev"}},
                   json::object()};
  // Creates d0 to d3. d3 has no labels at all.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Api("POST", kDisks, Disk("d" + std::to_string(i), labels[i])).status, 201);
  }
  // The queries are URL-encoded: %3D is '=', %2C is ',', %21 is '!', %28 and %29 are parentheses,
  // and '+' is a space. For example, "env=prod,tier!=db" keeps only d0. "env notin (prod)" also
  // keeps d3, which has no env, and "!env" keeps only d3. Results come back in id order.
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"d0", "d1", "d2", "d3"}},
      {"?labelSelector=env%3Dprod", {"d0", "d1"}},
      {"?labelSelector=env%3Dprod%2Ctier%21%3Ddb", {"d0"}},
      {"?labelSelector=env+in+%28dev%2C+qa%29", {"d2"}},
      {"?labelSelector=env+notin+%28prod%29", {"d2", "d3"}},
      {"?labelSelector=%21env", {"d3"}},
      {"?labelSelector=tier", {"d0", "d1"}},
  };
  for (const auto& c : cases) {
    Answer a = Api("GET", kDisks + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    std::vector<std::string> got;
    const json items = a.Json()["items"];
    for (const auto& item : items) got.push_back(item["metadata"]["id"]);
    EXPECT_EQ(got, c.want) << c.query;
  }
  // "%zz" is not a valid percent escape.
  EXPECT_EQ(Api("GET", std::string(kDisks) + "?labelSelector=%zz").status, 400);
  // "in" without a parenthesized list is refused as BadRequest.
  Answer bad = Api("GET", std::string(kDisks) + "?labelSelector=env+in+prod");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.Json()["reason"], "BadRequest");
  // Permission sets and role bindings take selectors too.
  EXPECT_EQ(Api("GET", "/iam/v1beta1/projects/alpha-dev/permissionSets?labelSelector=%3D").status,
            400);
  // Role bindings accept a well-formed selector.
  EXPECT_EQ(Api("GET", "/iam/v1beta1/projects/alpha-dev/roleBindings?labelSelector=a%3Db").status,
            200);
}

TEST_F(EmulatorTest, MalformedBodiesAreRefusedAndClientEncodingsAccepted) {
  json good = Disk("ok");
  // Copies the good disk body, applies one change, and returns the dumped text for ApiRaw.
  auto with = [&](auto change) {
    json b = good;
    change(b);
    return b.dump();
  };
  // Builds a spec of levels-1 nested arrays around {}; for example, levels 3 gives [[{}]]. Both
  // depths must come back as an ordinary 400 answer.
  auto deep_spec = [&](size_t levels) {
    std::string body = with([](json& b) { b["spec"] = "@"; });
    // Replaces the three characters of the quoted placeholder "@" with the nested text.
    body.replace(body.find("\"@\""), 3,
                 std::string(levels - 1, '[') + "{}" + std::string(levels - 1, ']'));
    return body;
  };
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"not json", "{\"kind\":"},
      {"array", "[]"},
      {"wrong kind", with([](json& b) { b["kind"] = "Bucket"; })},
      {"wrong version", with([](json& b) { b["apiVersion"] = "compute/v1alpha2"; })},
      {"unknown member", with([](json& b) { b["extra"] = 1; })},
      {"unknown metadata member", with([](json& b) { b["metadata"]["name"] = "x"; })},
      {"no id", with([](json& b) { b["metadata"].erase("id"); })},
      {"bad id", with([](json& b) { b["metadata"]["id"] = "a/b"; })},
      {"other project", with([](json& b) { b["metadata"]["project"] = "alpha-prod"; })},
      {"other region", with([](json& b) { b["metadata"]["region"] = "xx"; })},
      {"label number", with([](json& b) {
         b["metadata"]["userLabels"] = {{"a", 1}};
       })},
      {"spec array", with([](json& b) { b["spec"] = json::array(); })},
      {"spec nesting 513 levels", deep_spec(513)},
      {"spec nesting 100000 levels (a crash before)", deep_spec(100000)},
  };
  // ApiRaw sends each body as it is, so invalid JSON reaches the server unchanged.
  for (const auto& c : cases) {
    Answer a = ApiRaw("POST", kDisks, c.body);
    EXPECT_EQ(a.status, 400) << c.name << ": " << a.body;
    EXPECT_EQ(a.Json()["reason"], "BadRequest") << c.name;
  }
  // What the client sends: null labels and system labels, object-style bodies without them.
  EXPECT_EQ(ApiRaw("POST", kDisks, good.dump()).status, 201);
  // Has no userLabels or systemLabels members at all, and is still accepted.
  json object_style = {{"apiVersion", "storage/v1"},
                       {"kind", "Bucket"},
                       {"metadata", {{"id", "b1"}, {"project", "alpha-dev"}, {"region", "se-sto"}}},
                       {"spec", json::object()}};
  EXPECT_EQ(
      Api("POST", "/storage/v1/projects/alpha-dev/regions/se-sto/buckets", object_style).status,
      201);
  // An update must name the resource of its path.
  EXPECT_EQ(Api("PATCH", std::string(kDisks) + "/ok", Disk("other")).status, 400);
}

TEST_F(EmulatorTest, ProjectsAndOrganizationsFollowRoleBindings) {
  // Only org-alpha and org-beta are listed. org-hidden exists but is refused below with 403 rather
  // than 404.
  const json orgs = Api("GET", "/iam/v1beta1/organizations").Json()["items"];
  std::vector<std::string> ids;
  for (const auto& o : orgs) ids.push_back(o["metadata"]["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"org-alpha", "org-beta"}));

  // A project or organization outside the caller's bindings answers 403 on IAM paths and on
  // collection paths alike. An unknown project or region answers 404.
  EXPECT_EQ(Api("GET", "/iam/v1beta1/projects/hidden-main").status, 403);
  EXPECT_EQ(Api("GET", "/iam/v1beta1/organizations/org-hidden").status, 403);
  EXPECT_EQ(Api("GET", "/compute/v1beta1/projects/hidden-main/regions/se-sto/disks").status, 403);
  EXPECT_EQ(Api("GET", "/compute/v1beta1/projects/nope/regions/se-sto/disks").status, 404);
  EXPECT_EQ(Api("GET", "/compute/v1beta1/projects/alpha-dev/regions/xx-nowhere/disks").status, 404);

  // Projects are global: the metadata carries no project or region.
  auto project = [](const std::string& id, const json& spec) {
    return json{{"kind", "Project"},
                {"apiVersion", "iam/v1beta1"},
                {"metadata", {{"id", id}, {"userLabels", nullptr}, {"systemLabels", nullptr}}},
                {"spec", spec}};
  };
  // Creating a project in an organization the caller cannot see is refused with 403.
  EXPECT_EQ(Api("POST", "/iam/v1beta1/projects",
                project("p-new", {{"name", "New"}, {"organization", "org-hidden"}}))
                .status,
            403);
  Answer created = Api("POST", "/iam/v1beta1/projects",
                       project("p-new", {{"name", "New"}, {"organization", "org-alpha"}}));
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.Json()["spec"], json({{"name", "New"}, {"organization", "org-alpha"}}));
  EXPECT_EQ(Api("POST", "/iam/v1beta1/projects",
                project("p-new", {{"name", "New"}, {"organization", "org-alpha"}}))
                .status,
            409);
  // A PATCH on the project path changes spec.name.
  Answer renamed = Api("PATCH", "/iam/v1beta1/projects/p-new",
                       project("p-new", {{"name", "p-new"}, {"organization", "org-alpha"}}));
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.Json()["spec"]["name"], "p-new");

  const std::string disks = "/compute/v1beta1/projects/p-new/regions/se-sto/disks";
  ASSERT_EQ(Api("POST", disks,
                Regional("Disk", "compute/v1beta1", "d1", nullptr, json::object(), "p-new"))
                .status,
            201);
  // Deleting the project also takes its collections away, so the disk path below answers 404.
  ASSERT_EQ(Api("DELETE", "/iam/v1beta1/projects/p-new").status, 200);
  EXPECT_EQ(Api("GET", "/iam/v1beta1/projects/p-new").status, 404);
  EXPECT_EQ(Api("GET", disks).status, 404);
}

TEST_F(EmulatorTest, RoleBindingsChangeThroughAssignAndRevoke) {
  const std::string base = "/iam/v1beta1/projects/alpha-dev/roleBindings";
  // "/iam/users/u-123" is split into principalType "user" and principalID "u-123" in the answer.
  json assign = {{"principal", "/iam/users/u-123"},
                 {"role", "/iam/roles/projectViewer"},
                 {"resources", {"/compute/projects/alpha-dev/regions/se-sto/disks/d1"}}};
  Answer a = Api("POST", base + "/assign", assign);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Json()["principalType"], "user");
  EXPECT_EQ(a.Json()["principalID"], "u-123");
  EXPECT_EQ(a.Json()["roles"][0]["name"], "/iam/roles/projectViewer");
  EXPECT_EQ(a.Json()["roles"][0]["resources"].size(), 1u);

  json list = Api("GET", base).Json();
  ASSERT_EQ(list["items"].size(), 1u);
  // The binding's id is generated, so it is read back from the list.
  const std::string name = list["items"][0]["metadata"]["id"];
  EXPECT_EQ(list["items"][0]["kind"], "RoleBinding");
  EXPECT_EQ(Api("GET", base + "/" + name).Json()["spec"]["principal"], "/iam/users/u-123");

  json revoke = {{"principal", "/iam/users/u-123"}, {"role", "/iam/roles/projectViewer"}};
  // Revoking the only role removes the binding; a second revoke finds nothing and answers 404.
  EXPECT_EQ(Api("POST", base + "/revoke", revoke).status, 200);
  EXPECT_EQ(Api("GET", base + "/" + name).status, 404);
  EXPECT_EQ(Api("POST", base + "/revoke", revoke).status, 404);
  // A principal that is not a "/iam/users/..." path is refused with 400.
  EXPECT_EQ(
      Api("POST", base + "/assign", {{"principal", "u-123"}, {"role", "/iam/roles/x"}}).status,
      400);
  // Organization bindings use the same assign action under the organization's path.
  EXPECT_EQ(Api("POST", "/iam/v1beta1/organizations/org-alpha/roleBindings/assign",
                {{"principal", "/iam/users/u-9"}, {"role", "/iam/roles/organizationViewer"}})
                .status,
            200);
}

TEST_F(EmulatorTest, BucketServiceAccountSecretCarriesItsKeys) {
  const std::string r = "/storage/v1/projects/alpha-dev/regions/se-sto/";
  json sa = {{"apiVersion", "storage/v1"},
             {"kind", "BucketServiceAccount"},
             {"metadata", {{"id", "sa1"}, {"project", "alpha-dev"}, {"region", "se-sto"}}},
             {"spec", {{"buckets", {"b1"}}}}};
  ASSERT_EQ(Api("POST", r + "bucketServiceAccounts", sa).status, 201);
  // The secret is served under bucketServiceAccountSecrets/<account id> and carries the keys made
  // at creation.
  Answer secret = Api("GET", r + "bucketServiceAccountSecrets/sa1");
  ASSERT_EQ(secret.status, 200) << secret.body;
  json s = secret.Json();
  EXPECT_EQ(s["metadata"]["id"], "sa1");
  EXPECT_FALSE(s["data"]["accessKeyId"].get<std::string>().empty());
  EXPECT_FALSE(s["data"]["secretAccessKey"].get<std::string>().empty());
  // The keys stay the same on every read and are not part of the account's envelope.
  EXPECT_EQ(Api("GET", r + "bucketServiceAccountSecrets/sa1").Json()["data"], s["data"]);
  // The secret key must not appear anywhere in the body of the account's own GET.
  EXPECT_EQ(Api("GET", r + "bucketServiceAccounts/sa1")
                .body.find(s["data"]["secretAccessKey"].get<std::string>()),
            std::string::npos);
  // A secret for an account that does not exist answers 404.
  EXPECT_EQ(Api("GET", r + "bucketServiceAccountSecrets/nope").status, 404);
}

TEST_F(EmulatorTest, AServiceAccountsBucketListIsReplacedByAnyListAndKeptByNull) {
  const std::string r = "/storage/v1/projects/alpha-dev/regions/se-sto/bucketServiceAccounts";
  // A null labels argument omits userLabels from the metadata entirely.
  auto sa = [](const json& labels, const json& buckets) {
    json meta = {{"id", "sa1"}, {"project", "alpha-dev"}, {"region", "se-sto"}};
    if (!labels.is_null()) meta["userLabels"] = labels;
    return json{{"apiVersion", "storage/v1"},
                {"kind", "BucketServiceAccount"},
                {"metadata", meta},
                {"spec", {{"buckets", buckets}}}};
  };
  ASSERT_EQ(Api("POST", r, sa(nullptr, {"b1", "b2"})).status, 201);
  // Null buckets leaves the list, ["b3"] replaces it, and [] clears it because "buckets" is a
  // replaced member. A later null keeps the empty list.
  struct Step {
    json labels, buckets, want;
  } steps[] = {
      {{{"a", "1"}}, nullptr, {"b1", "b2"}},
      {json::object(), {"b3"}, {"b3"}},
      {json::object(), json::array(), json::array()},
      {{{"a", "2"}}, nullptr, json::array()},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    Answer a = Api("PATCH", r + "/sa1", sa(steps[i].labels, steps[i].buckets));
    ASSERT_EQ(a.status, 200) << i << ": " << a.body;
    EXPECT_EQ(Api("GET", r + "/sa1").Json()["spec"]["buckets"], steps[i].want) << i;
  }
}

TEST_F(EmulatorTest, VelmoAnswersWithItsOwnStatusCodes) {
  const std::string keys = "/velmo/v1beta2/projects/alpha-dev/apiKeys";
  // API keys are project-scoped: no region in the metadata or the path.
  json key = {{"kind", "APIKey"},
              {"apiVersion", "velmo/v1beta2"},
              {"metadata",
               {{"id", "k1"},
                {"project", "alpha-dev"},
                {"userLabels", nullptr},
                {"systemLabels", nullptr}}},
              {"spec", {{"expiryTimestamp", "2030-01-02T03:04:05Z"}}}};
  Answer created = Api("POST", keys, key);
  // The create answers 200 rather than 201 because of the kind's create_status.
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string token = created.Json()["status"]["token"];
  EXPECT_FALSE(token.empty());
  Answer listed = Api("GET", keys);
  EXPECT_EQ(listed.Json()["items"].size(), 1u);
  // The token from the create answer must not appear in a later list.
  EXPECT_EQ(listed.body.find(token), std::string::npos);  // shown once only
  // Reuses the body with a new id k2, so the 400 comes from the expiry check and not from a
  // duplicate id.
  key["spec"]["expiryTimestamp"] = "tomorrow";
  key["metadata"]["id"] = "k2";
  EXPECT_EQ(Api("POST", keys, key).status, 400);
  Answer deleted = Api("DELETE", keys + "/k1");
  // Deleting a key answers 204 with an empty body.
  EXPECT_EQ(deleted.status, 204);
  EXPECT_TRUE(deleted.body.empty());

  const std::string inst = "/velmo/v1beta2/projects/alpha-dev/regions/se-sto/instances";
  json body =
      Regional("Instance", "velmo/v1beta2", "i1", nullptr,
               {{"model", "talvo/tiny-chat-1b"}, {"size", "1-gpu-8c-32g"}, {"stopped", true}});
  // Created with stopped true, so InstanceStatus gives "Stopped".
  ASSERT_EQ(Api("POST", inst, body).status, 202);
  EXPECT_EQ(Api("GET", inst + "/i1").Json()["status"]["state"], "Stopped");
  // The start action takes no body, answers 202, and the returned envelope already shows
  // "Running".
  Answer started = Api("POST", inst + "/i1/start");
  ASSERT_EQ(started.status, 202);
  EXPECT_EQ(started.Json()["status"]["state"], "Running");
  EXPECT_EQ(Api("POST", inst + "/i1/stop").Json()["status"]["state"], "Stopped");
  // The action on an unknown id answers 404.
  EXPECT_EQ(Api("POST", inst + "/nope/start").status, 404);

  json models = Api("GET", "/velmo/v1beta2/projects/alpha-dev/models").Json();
  ASSERT_FALSE(models["items"].empty());
  // Catalogue items carry the project of the request path.
  EXPECT_EQ(models["items"][0]["metadata"]["project"], "alpha-dev");
  // A model id with a slash in it is reachable under the models path.
  EXPECT_EQ(Api("GET", "/velmo/v1beta2/projects/alpha-dev/models/talvo/tiny-chat-1b").status, 200);
  // The two sizes come from the emulator's world.
  EXPECT_EQ(Api("GET", "/velmo/v1beta2/projects/alpha-dev/sizes").Json()["items"].size(), 2u);
  EXPECT_EQ(Api("GET", "/velmo/v1beta2/projects/alpha-dev/sharedModels").status, 200);
  // Catalogues are read-only, so a POST answers 405.
  EXPECT_EQ(Api("POST", "/velmo/v1beta2/projects/alpha-dev/models", key).status, 405);
}

TEST_F(EmulatorTest, HoldsThousandsOfResources) {
  const int n = 2000;
  for (int i = 0; i < n; ++i) {
    // An odd i gives "odd", so d1234 is "even" and half of the 2000 disks, 1000, are odd.
    json labels = {{"parity", i % 2 ? "odd" : "even"}};
    ASSERT_EQ(Api("POST", kDisks, Disk("d" + std::to_string(i), labels)).status, 201) << i;
  }
  EXPECT_EQ(Api("GET", std::string(kDisks) + "/d1234").Json()["metadata"]["userLabels"]["parity"],
            "even");
  EXPECT_EQ(Api("GET", std::string(kDisks) + "?labelSelector=parity%3Dodd").Json()["items"].size(),
            size_t(n / 2));
}

TEST_F(EmulatorTest, ParallelClientsSeeConsistentState) {
  AccessToken();
  // 8 threads of 40 creates each, 320 in all, with ids that never collide.
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> versions(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Answer a = Api("POST", kDisks, Disk("t" + std::to_string(t) + "-" + std::to_string(i)));
        // A failed create records "", so a failure shows as a missing count or a "" entry.
        versions[t].push_back(a.status == 201 ? a.Json()["metadata"]["resourceVersion"] : "");
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> unique;
  for (const auto& v : versions) unique.insert(v.begin(), v.end());
  // All 320 resource versions must differ, so no two concurrent creates were given the same
  // version.
  EXPECT_EQ(unique.size(), size_t(kThreads * kEach));
  EXPECT_FALSE(unique.contains(""));
  // The list must hold every one of the 320 disks.
  EXPECT_EQ(Api("GET", kDisks).Json()["items"].size(), size_t(kThreads * kEach));
}
}  // namespace
}  // namespace talvo::emulator::testing
