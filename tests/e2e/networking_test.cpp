// The networking commands against talvo-emulator: the exact requests each verb sends, what is
// stored afterwards, and what is printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/emulator.h"

namespace talvo::e2e {
namespace {

using nlohmann::json;

// Prefix of every request path the commands send. Paths are compared exactly, so an item's path is
// this plus the collection and the id, e.g. kBase + "securityGroups/sg1".
const std::string kBase = "/networking/v1beta1/projects/alpha-dev/regions/se-sto/";
// The form that references to other resources take inside a spec. It has no version segment,
// unlike kBase; the web and db rules build their securityGroupRef and subnetRef from it.
const std::string kRefs = "/networking/projects/alpha-dev/regions/se-sto/";

// The request envelope of one resource, with the labels and spec as sent.
std::string Envelope(const std::string& kind, const std::string& id, const std::string& labels,
                     const std::string& spec) {
  // Built by string concatenation so it can be compared byte for byte with the body sent, key
  // order included. labels and spec go in verbatim as JSON text, so passing "null" yields a
  // literal null: Envelope("PublicIP", "ip1", "null", "null") ends with
  // "userLabels":null,"systemLabels":null},"spec":null}.
  return R"({"kind":")" + kind + R"(","apiVersion":"networking/v1beta1","metadata":{"id":")" + id +
         R"(","project":"alpha-dev","region":"se-sto","userLabels":)" + labels +
         R"(,"systemLabels":null},"spec":)" + spec + "}";
}

// One request as the emulator recorded it. body is compared as text, and "" stands for the empty
// body of a GET or DELETE.
struct Sent {
  std::string method, path, body;
};

// One command, what it must print, the requests it must send, and (when not null) the `spec` the
// emulator holds afterwards for the resource it names.
struct Step {
  // The words after "networking <family>". args[0] is the verb, and args[1] is the id the stored
  // check reads back, so a step with stored set needs both.
  std::vector<std::string> args;
  std::string out;
  // A non-empty err also means the command must exit 255; an empty one means it must exit 0.
  std::string err;
  // The expected requests in order, counting only paths under /networking/.
  std::vector<Sent> sent;
  json stored = nullptr;
  // What the command reads on standard input, e.g. "y\n" to answer the delete confirmation when
  // --force is absent.
  std::string stdin_text = "";
};

class NetworkingTest : public EmulatorTest {
 protected:
  // The steps run in order against the same emulator, so each one sees what the earlier ones
  // created, labelled or removed.
  void RunSteps(const std::string& family, const std::vector<Step>& steps) {
    for (const auto& s : steps) {
      std::vector<std::string> args = {"networking", family};
      args.insert(args.end(), s.args.begin(), s.args.end());
      // Trace name such as "sg addrule sg1", or "sg list" when there is only the verb.
      const std::string name =
          family + " " + s.args[0] + (s.args.size() > 1 ? " " + s.args[1] : "");
      SCOPED_TRACE(name);
      // Cleared before each command so the recorded requests are only its own. The stored check
      // below runs after the comparison, so its extra GET is never counted.
      emulator().ClearRequests();
      auto r = Talvo(args, {.stdin_text = s.stdin_text});
      EXPECT_EQ(r.exit_code, s.err.empty() ? 0 : 255) << r.err;
      EXPECT_EQ(r.out, s.out);
      EXPECT_EQ(r.err, s.err);
      std::vector<Sent> got;
      for (const auto& req : emulator().Requests()) {
        const std::string path = req["path"].get<std::string>();
        // Requests outside the networking API, such as those made to sign in, are not part of the
        // expectation.
        if (!path.starts_with("/networking/")) continue;
        got.push_back({req["method"], path, req["body"]});
      }
      // ASSERT, so that the indexed loop below stays in range; a count mismatch ends this RunSteps
      // call at this step.
      ASSERT_EQ(got.size(), s.sent.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].method, s.sent[i].method) << i;
        EXPECT_EQ(got[i].path, s.sent[i].path) << i;
        EXPECT_EQ(got[i].body, s.sent[i].body) << i;
      }
      // The spec read back is compared as parsed JSON, so key order does not matter here, unlike
      // in request bodies.
      if (!s.stored.is_null()) {
        auto held = Talvo({"networking", family, "get", s.args[1], "-o", "json"});
        ASSERT_EQ(held.exit_code, 0) << held.err;
        EXPECT_EQ(json::parse(held.out)["spec"], s.stored);
      }
    }
  }
};

// Every rule edit is a GET followed by a PATCH of the whole rule list. The label PATCH sends spec
// {} while the stored rules remain. Edits that fail send only the GET.
TEST_F(NetworkingTest, SecurityGroupRulesAreEditedWithoutLosingOthers) {
  const std::string item = kBase + "securityGroups/sg1";
  auto sg = [](const std::string& labels, const std::string& spec) {
    return Envelope("SecurityGroup", "sg1", labels, spec);
  };
  // Adjacent string literals join into one rule object.
  const std::string ssh =
      R"({"name":"ssh","direction":"Ingress","protocol":"TCP","port":22,"remote":)"
      R"({"address":{"ipAddressOrCIDR":"10.0.0.0/8"}}})";
  // The expected body has no port or protocol member, so "--port 0" is expected to be left out of
  // what is sent.
  const std::string web = R"({"name":"web","direction":"Egress","remote":{"securityGroupRef":")" +
                          kRefs + R"(securityGroups/web"}})";
  const std::string db =
      R"({"name":"db","direction":"Ingress","port":5432,"endPort":5433,"remote":{"subnetRef":")" +
      kRefs + R"(subnets/s1"}})";
  // Joins rule texts with commas: rules({ssh, web}) gives {"rules":[ssh,web]}, and an empty vector
  // gives {"rules":[]}.
  auto rules = [](const std::vector<std::string>& r) {
    std::string out = R"({"rules":[)";
    for (size_t i = 0; i < r.size(); ++i) out += (i ? "," : "") + r[i];
    return out + "]}";
  };
  // The read that each rule and label verb makes first. It is the only request when the verb fails
  // on a duplicate name, a missing rule or an empty group.
  const Sent get{"GET", item, ""};
  RunSteps(
      "sg",
      {
          {{"create", "sg1"},
           "created\n",
           "",
           {{"POST", kBase + "securityGroups", sg("null", "{}")}},
           json::object()},
          {{"addrule", "sg1", "--name", "ssh", "--direction", "Ingress", "--protocol", "TCP",
            "--port", "22", "--remote-ip-or-cidr", "10.0.0.0/8"},
           "updated\n",
           "",
           {get, {"PATCH", item, sg("{}", rules({ssh}))}},
           json::parse(rules({ssh}))},
          {{"addrule", "sg1", "--name", "web", "--direction", "Egress", "--port", "0",
            "--security-group", "web"},
           "updated\n",
           "",
           {get, {"PATCH", item, sg("{}", rules({ssh, web}))}},
           json::parse(rules({ssh, web}))},
          {{"addrule", "sg1", "--name", "db", "--direction", "Ingress", "--port", "5432",
            "--end-port", "5433", "--subnet", "s1"},
           "updated\n",
           "",
           {get, {"PATCH", item, sg("{}", rules({ssh, web, db}))}},
           json::parse(rules({ssh, web, db}))},
          // The label command sends no rules, and the stored ones stay.
          {{"label", "sg1", "-a", "env=prod"},
           "updated\n",
           "",
           {get, {"PATCH", item, sg(R"({"env":"prod"})", "{}")}},
           json::parse(rules({ssh, web, db}))},
          {{"addrule", "sg1", "--name", "web", "--direction", "Ingress", "--subnet", "s2"},
           "",
           "security group \"sg1\" already has rule named \"web\"\n",
           {get},
           json::parse(rules({ssh, web, db}))},
          {{"removerule", "sg1", "--name", "web"},
           "updated\n",
           "",
           {get, {"PATCH", item, sg("{}", rules({ssh, db}))}},
           json::parse(rules({ssh, db}))},
          {{"removerule", "sg1", "--name", "web"},
           "",
           "rule \"web\" not found in security group \"sg1\"\n",
           {get},
           json::parse(rules({ssh, db}))},
          {{"removerule", "sg1", "--name", "ssh"},
           "updated\n",
           "",
           {get, {"PATCH", item, sg("{}", rules({db}))}},
           json::parse(rules({db}))},
          // The last rule: an explicit empty list, and the rule is gone.
          {{"removerule", "sg1", "--name", "db"},
           "updated\n",
           "",
           {get, {"PATCH", item, sg("{}", R"({"rules":[]})")}},
           json::parse(R"({"rules":[]})")},
          {{"removerule", "sg1", "--name", "db"},
           "",
           "security group \"sg1\" is empty\n",
           {get},
           json::parse(R"({"rules":[]})")},
          {{"list"}, "sg1\n", "", {{"GET", kBase + "securityGroups", ""}}},
          {{"ls", "-l", "env=prod", "-o", "list"},
           "sg1\n",
           "",
           {{"GET", kBase + "securityGroups", ""}}},
          {{"get", "sg1", "-o", "list"}, "sg1\n", "", {get}},
          {{"addrule", "nope", "--name", "a", "--direction", "Ingress", "--subnet", "s"},
           "",
           "failed to get: status: 404\nreason: NotFound\ndebug: SecurityGroup nope not found\n",
           {{"GET", kBase + "securityGroups/nope", ""}}},
          {{"delete", "sg1"},
           "Are you sure (y/n)?\ndeleted\n",
           "",
           {{"DELETE", item, ""}},
           nullptr,
           "y\n"},
          {{"list"}, "", "", {{"GET", kBase + "securityGroups", ""}}},
      });
}

// A public IP is created and patched with spec null. Label changes PATCH the collection path
// rather than the item, and removing a label sends its key with null, e.g. "team":null.
TEST_F(NetworkingTest, PublicIPsAreCreatedWithoutSpecAndLabelledThroughTheCollection) {
  const std::string item = kBase + "publicIPs/ip1";
  auto ip = [](const std::string& labels) { return Envelope("PublicIP", "ip1", labels, "null"); };
  RunSteps("publicip",
           {
               {{"create", "ip1"}, "created\n", "", {{"POST", kBase + "publicIPs", ip("null")}}},
               {{"label", "ip1", "-a", "env=prod", "-a", "team=net"},
                "updated\n",
                "",
                {{"GET", item, ""},
                 {"PATCH", kBase + "publicIPs", ip(R"({"env":"prod","team":"net"})")}}},
               {{"label", "ip1", "-r", "team"},
                "updated\n",
                "",
                {{"GET", item, ""},
                 {"PATCH", kBase + "publicIPs", ip(R"({"env":"prod","team":null})")}}},
               {{"list", "-l", "team"}, "", "", {{"GET", kBase + "publicIPs", ""}}},
               {{"list", "-l", "env=prod"}, "ip1\n", "", {{"GET", kBase + "publicIPs", ""}}},
               {{"get", "ip1", "-o", "list"}, "ip1\n", "", {{"GET", item, ""}}},
               {{"delete", "ip1", "--force"}, "deleted\n", "", {{"DELETE", item, ""}}},
               {{"delete", "ip1", "--force"},
                "",
                "failed to delete: status: 404\nreason: NotFound\ndebug: PublicIP ip1 not found\n",
                {{"DELETE", item, ""}}},
           });
}

// Only list and get exist for these families. Argument errors are reported before any request is
// made, so their sent lists are empty.
TEST_F(NetworkingTest, SubnetsAndVirtualPrivateCloudsAreReadOnly) {
  RunSteps("subnet", {
                         {{"list"}, "default\n", "", {{"GET", kBase + "subnets", ""}}},
                         {{"get", "default", "-o", "list"},
                          "default\n",
                          "",
                          {{"GET", kBase + "subnets/default", ""}}},
                         {{"list", "extra"},
                          "",
                          "unknown command \"extra\" for \"talvo networking subnet list\"\n",
                          {}},
                     });
  // A second RunSteps call on the same emulator, for the vpc family; "ls" must behave as list
  // does.
  RunSteps("vpc", {
                      {{"ls"}, "default\n", "", {{"GET", kBase + "virtualPrivateClouds", ""}}},
                      {{"get", "default", "-o", "list"},
                       "default\n",
                       "",
                       {{"GET", kBase + "virtualPrivateClouds/default", ""}}},
                      {{"get"}, "", "accepts 1 arg(s), received 0\n", {}},
                  });
}

// The help pages keep each verb's own spelling of its placeholder and its texts.
TEST_F(NetworkingTest, HelpPagesKeepTheirOwnTexts) {
  // --gen-help writes one markdown page per command into this folder, named talvo_ followed by the
  // command path joined with underscores.
  TempDir work;
  auto r = Talvo({"--gen-help", work.str()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string sg = "talvo_networking_securitygroup";
  // A page file and a substring it must hold. The same file can appear twice so that two separate
  // parts of it are each checked.
  struct Page {
    std::string file, text;
  } pages[] = {
      {sg + "_get.md", "```\ntalvo networking securitygroup get <securityGroup_id> [flags]\n```"},
      {sg + "_addrule.md",
       "Add a new rule to a securitygroup\n\n### Synopsis\n\nAdd a new rule to a securitygroup\n"
       "\n```\ntalvo networking securitygroup addrule <securitygroup_id> [flags]\n```"},
      {sg + "_addrule.md",
       "      --port int                   Port the rule applies to (empty or '0' indicates all "
       "ports)\n"},
      {sg + "_removerule.md", "      --name string   The name of the rule to remove\n"},
      {sg + ".md", "```\nsecuritygroup, sg\n```"},
      {sg + "_list.md", "List Security groups"},
      {"talvo_networking_publicip_create.md",
       "```\ntalvo networking publicip create <publicIP_id> [flags]\n```"},
      {"talvo_networking_subnet.md",
       "Subnet commands\n\n### Synopsis\n\nSubnet management commands"},
      {"talvo_networking_virtualprivatecloud_get.md",
       "talvo networking virtualprivatecloud get <virtualprivatecloud_id> [flags]"},
  };
  for (const auto& p : pages) {
    // A substring match, so a page may hold more than the given text; the file name is printed
    // when the check fails.
    EXPECT_THAT(ReadFile(work.path() / p.file), ::testing::HasSubstr(p.text)) << p.file;
  }
  // The rule verbs have neither aliases nor the confirmation.
  for (const char* verb : {"_addrule.md", "_removerule.md"}) {
    const std::string page = ReadFile(work.path() / (sg + verb));
    // A page with aliases would have an "### Aliases" section, and the confirmation would show as
    // a --force flag; both are absent from the rule verbs' pages.
    EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("### Aliases"))) << verb;
    EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("--force"))) << verb;
  }
}

}  // namespace
}  // namespace talvo::e2e
