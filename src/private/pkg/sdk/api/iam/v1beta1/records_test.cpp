/*
 * Checks the JSON and YAML forms of the IAM records against exact expected text. Request specs go
 * straight through json::Marshal. Response bodies are decoded with json::Decode and printed
 * through printer::PrintableRecord in both forms, so each expectation pins decoding defaults,
 * member order, key spelling and omission rules together. A last group of bodies must be refused
 * by the decoder.
 */
#include "private/pkg/sdk/api/iam/v1beta1/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "pkg/printer/printer.h"
#include "private/pkg/sdk/api/iam/v1beta1/service.h"

namespace talvo::sdk::api::iam::v1beta1 {
namespace {

// Optional members follow presence, not emptiness: an absent optional disappears, while a present
// false, an empty nested record or an empty string is still written. Plain vectors under OmitEmpty
// vanish when empty, and Always strings stay even when empty.
TEST(IAMRequests, WriteMembersByTheirRules) {
  PermissionSetRequestSpec admin_false;
  admin_false.Admin = false;
  PermissionSetRequestSpec empty_subject;
  empty_subject.Subject = PermissionSetRequestSpecSubject{};
  PermissionSetRequestSpec empty_user;
  empty_user.Subject =
      PermissionSetRequestSpecSubject{std::nullopt, PermissionSetRequestSpecUser{}};
  PermissionSetRequestSpec empty_email;
  empty_email.Subject =
      PermissionSetRequestSpecSubject{"", PermissionSetRequestSpecUser{std::string()}};

  struct Case {
    const char* name;
    Result<std::string> got;
    std::string want;
  };
  // Each marshal runs while the table is built; the loop then checks that it succeeded before
  // comparing the text.
  const std::vector<Case> cases = {
      {"absent admin is left out", json::Marshal(PermissionSetRequestSpec{}), "{}"},
      {"present false admin is written", json::Marshal(admin_false), R"({"admin":false})"},
      {"present empty subject", json::Marshal(empty_subject), R"({"subject":{}})"},
      {"present empty user", json::Marshal(empty_user), R"({"subject":{"user":{}}})"},
      {"present empty strings are written", json::Marshal(empty_email),
       R"({"subject":{"type":"","user":{"email":""}}})"},
      {"project spec with nothing", json::Marshal(ProjectSpec{}), "{}"},
      {"project spec with an empty present name", json::Marshal(ProjectSpec{"", std::nullopt}),
       R"({"name":""})"},
      {"assign with no resources sends only principal and role",
       json::Marshal(AssignRoleRequest{"u", "r", {}}), R"({"principal":"u","role":"r"})"},
      {"assign and revoke keep empty principal and role", json::Marshal(RevokeRoleRequest{"", ""}),
       R"({"principal":"","role":""})"},
      {"escapes in values", json::Marshal(AssignRoleRequest{"a\"b", "r", {"x\\y"}}),
       R"({"principal":"a\"b","role":"r","resources":["x\\y"]})"},
  };
  for (const auto& c : cases) {
    // ASSERT ends the test at the first failed marshal, so the comparison below never reads a
    // missing value.
    ASSERT_TRUE(c.got.has_value()) << c.name;
    EXPECT_EQ(*c.got, c.want) << c.name;
  }
}

// Both helpers record a failed print with EXPECT_TRUE but still return whatever reached the
// stream, so the caller's comparison also shows the mismatch.
std::string YAML(const printer::Printable& v) {
  std::ostringstream out;
  EXPECT_TRUE(printer::YAMLTo(out, v));
  return out.str();
}
std::string JSON(const printer::Printable& v) {
  std::ostringstream out;
  EXPECT_TRUE(printer::JSONTo(out, v));
  return out.str();
}
// A failed decode is reported with its message and replaced by a default T, so the later
// expectations still run against visible output.
template <typename T>
T Decode(std::string_view body) {
  auto out = json::Decode<T>(body);
  EXPECT_TRUE(out) << out.error().Message();
  return out.value_or(T{});
}

// Only the top-level apiVersion key is lower-cased in YAML; nested metadata keys keep their JSON
// spelling, such as userLabels. Members missing from the body, uid and systemLabels, still print,
// as an empty string and null.
TEST(IAMResponses, PermissionSetPrintsLowerCaseYAMLKeys) {
  auto ps = Decode<PermissionSetResponse>(
      R"({"kind":"PermissionSet","apiVersion":"iam/v1beta1","metadata":{"id":"ps","project":"p1",)"
      R"("userLabels":{"b":"2","a10":"x","a9":"y"},"generation":3},)"
      R"("spec":{"admin":true,"subject":{"type":"user","user":{"email":"a@b.c"}}},)"
      R"("status":{"conditions":[{"z":1,"a":"<ok>"}]}})");
  printer::PrintableRecord<PermissionSetResponse> rec(ps);
  // YAML orders the label keys so that a9 comes before a10, and it quotes scalars that a plain
  // reading would not take as strings, such as "2", "y" and the empty uid.
  EXPECT_EQ(YAML(rec),
            "kind: PermissionSet\n"
            "apiversion: iam/v1beta1\n"
            "metadata:\n"
            "    id: ps\n"
            "    project: p1\n"
            "    uid: \"\"\n"
            "    userLabels:\n"
            "        a9: \"y\"\n"
            "        a10: x\n"
            "        b: \"2\"\n"
            "    systemLabels: null\n"
            "    creationTimestamp: \"\"\n"
            "    generation: 3\n"
            "spec:\n"
            "    admin: true\n"
            "    subject:\n"
            "        type: user\n"
            "        user:\n"
            "            email: a@b.c\n"
            "status:\n"
            "    conditions:\n"
            "        - a: <ok>\n"
            "          z: 1\n");
  EXPECT_EQ(JSON(rec),
            R"({"kind":"PermissionSet","apiVersion":"iam/v1beta1","metadata":{"id":"ps",)"
            R"("project":"p1","uid":"","userLabels":{"a10":"x","a9":"y","b":"2"},)"
            R"("systemLabels":null,"creationTimestamp":"","generation":3},)"
            R"("spec":{"admin":true,"subject":{"type":"user","user":{"email":"a@b.c"}}},)"
            R"("status":{"conditions":[{"a":"\u003cok\u003e","z":1}]}})"
            "\n");
}

// The JSON form drops the absent displayName and the viewer role's empty resources, while YAML
// writes them as an empty quoted string and [].
TEST(IAMResponses, RoleBindingsOmitEmptyMembersOnlyInJSON) {
  auto rb = Decode<RoleBindingResponse>(
      R"({"principalType":"user","principalID":"u1","roles":[{"name":"viewer"},)"
      R"({"name":"editor","resources":["/compute/x"]}],"uid":"id1","resourceVersion":"7",)"
      R"("creationTimestamp":"2026-01-01T00:00:00Z"})");
  printer::PrintableRecord<RoleBindingResponse> rec(rb);
  EXPECT_EQ(JSON(rec),
            R"({"principalType":"user","principalID":"u1","roles":[{"name":"viewer"},)"
            R"({"name":"editor","resources":["/compute/x"]}],"uid":"id1","resourceVersion":"7",)"
            R"("creationTimestamp":"2026-01-01T00:00:00Z"})"
            "\n");
  EXPECT_EQ(YAML(rec),
            "principaltype: user\n"
            "principalid: u1\n"
            "displayname: \"\"\n"
            "roles:\n"
            "    - name: viewer\n"
            "      resources: []\n"
            "    - name: editor\n"
            "      resources:\n"
            "          - /compute/x\n"
            "uid: id1\n"
            "resourceversion: \"7\"\n"
            "creationtimestamp: \"2026-01-01T00:00:00Z\"\n");
  // A non-empty display name is no longer omitted, so it reappears in the JSON form.
  rb.DisplayName = "Ada";
  EXPECT_NE(JSON(printer::PrintableRecord<RoleBindingResponse>(rb)).find(R"("displayName":"Ada")"),
            std::string::npos);

  // The item has no status, and its metadata holds only id, so the defaults print as an empty uid,
  // null labels, generation 0 and an empty conditions list.
  auto list = Decode<RoleBindingListResponse>(
      R"({"items":[{"kind":"RoleBinding","apiVersion":"iam/v1beta1","metadata":{"id":"rb"},)"
      R"("spec":{"name":"rb","principal":"u1","roles":[{"name":"viewer"}]}}]})");
  ASSERT_EQ(list.Items.size(), 1u);
  printer::PrintableRecord<RoleBindingListResponse> lrec(list);
  EXPECT_EQ(JSON(lrec),
            R"({"items":[{"kind":"RoleBinding","apiVersion":"iam/v1beta1","metadata":{"id":"rb",)"
            R"("uid":"","userLabels":null,"systemLabels":null,"creationTimestamp":"",)"
            R"("generation":0},"spec":{"name":"rb","principal":"u1","roles":[{"name":"viewer"}]},)"
            R"("status":{"conditions":[]}}]})"
            "\n");
  // List items print with the lower-cased apiversion key of OrganizationRoleBindingResponse,
  // indented under the list dash.
  EXPECT_EQ(YAML(lrec),
            "items:\n"
            "    - kind: RoleBinding\n"
            "      apiversion: iam/v1beta1\n"
            "      metadata:\n"
            "          id: rb\n"
            "          uid: \"\"\n"
            "          userLabels: null\n"
            "          systemLabels: null\n"
            "          creationTimestamp: \"\"\n"
            "          generation: 0\n"
            "      spec:\n"
            "          name: rb\n"
            "          principal: u1\n"
            "          roles:\n"
            "              - name: viewer\n"
            "                resources: []\n"
            "      status:\n"
            "          conditions: []\n");
}

TEST(IAMResponses, ProjectsAndOrganizationsPrintJSONNamesInYAML) {
  // Member names are matched without regard to case, so Kind and apiversion fill Kind and
  // APIVersion, and the unknown extra member is skipped without error.
  auto projects = Decode<ProjectListResponse>(
      R"({"items":[{"Kind":"Project","apiversion":"iam/v1beta1","metadata":{"id":"p1"},)"
      R"("spec":{"name":"Web","organization":"acme"},"extra":1}]})");
  ASSERT_EQ(projects.Items.size(), 1u);
  EXPECT_EQ(projects.Items[0].Kind, "Project");  // names matched without regard to case
  EXPECT_EQ(projects.Items[0].APIVersion, "iam/v1beta1");
  // A body without userLabels leaves the optional empty, and YAML prints it as null.
  EXPECT_FALSE(projects.Items[0].GetUserLabels().has_value());
  // ProjectResponse has no YAML renames, so apiVersion keeps its JSON spelling here, unlike in
  // permission sets and role bindings.
  EXPECT_EQ(YAML(printer::PrintableRecord<ProjectResponse>(projects.Items[0])),
            "kind: Project\n"
            "apiVersion: iam/v1beta1\n"
            "metadata:\n"
            "    id: p1\n"
            "    uid: \"\"\n"
            "    userLabels: null\n"
            "    systemLabels: null\n"
            "    creationTimestamp: \"\"\n"
            "    generation: 0\n"
            "spec:\n"
            "    name: Web\n"
            "    organization: acme\n"
            "status:\n"
            "    conditions: []\n");

  // A body without apiVersion decodes to an empty string, which JSON still writes because the
  // member is Always.
  auto orgs = Decode<OrganizationListResponse>(
      R"({"items":[{"kind":"Organization","metadata":{"id":"acme"},"spec":{"name":"ACME"}}]})");
  ASSERT_EQ(orgs.Items.size(), 1u);
  EXPECT_EQ(JSON(printer::PrintableRecord<OrganizationListResponse>(orgs)),
            R"({"items":[{"kind":"Organization","apiVersion":"","metadata":{"id":"acme","uid":"",)"
            R"("userLabels":null,"systemLabels":null,"creationTimestamp":"","generation":0},)"
            R"("spec":{"name":"ACME"}}]})"
            "\n");
}

// Each body must be refused: text that is not JSON, a fractional number for generation, and an
// array where spec expects an object.
TEST(IAMResponses, DecodingFailures) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"not JSON", "<html>"},
      {"a fraction for generation", R"({"metadata":{"generation":1.5}})"},
      {"a list where a record belongs", R"({"spec":[]})"},
  };
  for (const auto& c : cases) EXPECT_FALSE(json::Decode<ProjectResponse>(c.body)) << c.name;
}

}  // namespace
}  // namespace talvo::sdk::api::iam::v1beta1
