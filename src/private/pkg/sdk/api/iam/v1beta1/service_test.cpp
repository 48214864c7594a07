/*
 * Checks the IAM endpoint set against a stub client: the method, endpoint, body and status of
 * every operation, how transport, status and decoding failures are reported, how identifiers are
 * placed in paths, and how answers decode into records. The first test hands a table of rows to
 * testing::ExpectOperations. Each row pairs a call made with a given client with the method,
 * endpoint, body and status that call is expected to produce. The other tests give a StubClient a
 * canned answer or failure, then inspect the result and the requests the stub recorded.
 */
#include "private/pkg/sdk/api/iam/v1beta1/service.h"

#include <gtest/gtest.h>

#include "support/stub_client.h"

namespace talvo::sdk::api::iam::v1beta1 {
namespace {

using testing::Sent;
using testing::StubClient;

// Locations hold organization, project and region in that order, so kProject fills only the
// project and kOrg only the organization, which is all a project-scoped or organization-scoped
// kind reads.
const Location kProject{"", "p1", ""};
const Location kOrg{"acme", "", ""};

// Every operation of the set, through the kinds and the named operations.
TEST(IAMService, SendsEachOperationAsItsRowSays) {
  // The fields follow the spec's member order: name then organization, as the expected create body
  // shows.
  ProjectSpec project_spec{"Web", "acme"};
  PermissionSetRequestSpec ps_spec;
  ps_spec.Admin = true;
  ps_spec.Subject = PermissionSetRequestSpecSubject{"user", PermissionSetRequestSpecUser{"a@b.c"}};
  // Principal, role, then resources; the expected assign body keeps this order and lists the
  // resources as an array.
  AssignRoleRequest assign{"a@b.c", "viewer", {"/compute/x", "/networking/y"}};
  RevokeRoleRequest revoke{"a@b.c", "viewer"};
  // A label whose value is nullopt is written as null ("b":null in the update bodies), separately
  // from the labels that have values.
  LabelMap labels{{"a", "1"}, {"b", std::nullopt}};
  // This is the base path of kVersion, and every expected endpoint below is built on it.
  const std::string b = "/iam/v1beta1";
  const Context ctx = Context::Background();
  // Builds the endpoint set over each row's client, so the named reads go through Service rather
  // than the generic operations.
  auto named = [](Client& c) { return NewService(c); };
  // Creates expect 201 and everything else expects 200, matching the KindInfo defaults. kProjects
  // and kOrganizations turn listSelector off, so their "env=prod" is dropped with no query. The
  // selectors that are sent get escaped: "env=prod" becomes "env%3Dprod", and "a in (x, y)"
  // becomes "a+in+%28x%2C+y%29".
  testing::ExpectOperations({
      {"GetOrganizations", [&](Client& c) { return Sent(named(c).GetOrganizations(ctx)); }, "GET",
       b + "/organizations", "", 200},
      {"GetOrganization", [&](Client& c) { return Sent(named(c).GetOrganization(ctx, "acme")); },
       "GET", b + "/organizations/acme", "", 200},
      {"GetProjects sends no selector",
       [&](Client& c) { return Sent(List(ctx, c, kProjects, {}, "env=prod")); }, "GET",
       b + "/projects", "", 200},
      {"GetOrganizations sends no selector",
       [&](Client& c) { return Sent(List(ctx, c, kOrganizations, {}, "env=prod")); }, "GET",
       b + "/organizations", "", 200},
      {"GetProject", [&](Client& c) { return Sent(named(c).GetProject(ctx, "p1")); }, "GET",
       b + "/projects/p1", "", 200},
      {"CreateProject",
       [&](Client& c) { return Sent(Create(ctx, c, kProjects, {}, "p1", project_spec)); }, "POST",
       b + "/projects",
       R"({"kind":"Project","apiVersion":"iam/v1beta1","metadata":{"id":"p1","userLabels":null,)"
       R"("systemLabels":null},"spec":{"name":"Web","organization":"acme"}})",
       201},
      {"UpdateProject",
       [&](Client& c) { return Sent(Update(ctx, c, kProjects, {}, "p1", labels, ProjectSpec{})); },
       "PATCH", b + "/projects/p1",
       R"({"kind":"Project","apiVersion":"iam/v1beta1","metadata":{"id":"p1",)"
       R"("userLabels":{"a":"1","b":null},"systemLabels":null},"spec":{}})",
       200},
      {"DeleteProject", [&](Client& c) { return Delete(ctx, c, kProjects, {}, "p1"); }, "DELETE",
       b + "/projects/p1", "", 200},
      {"GetPermissionSets",
       [&](Client& c) { return Sent(List(ctx, c, kPermissionSets, kProject, "env=prod")); }, "GET",
       b + "/projects/p1/permissionSets?labelSelector=env%3Dprod", "", 200},
      {"GetPermissionSet",
       [&](Client& c) { return Sent(Get(ctx, c, kPermissionSets, kProject, "ps")); }, "GET",
       b + "/projects/p1/permissionSets/ps", "", 200},
      {"CreatePermissionSet",
       [&](Client& c) { return Sent(Create(ctx, c, kPermissionSets, kProject, "ps", ps_spec)); },
       "POST", b + "/projects/p1/permissionSets",
       R"({"kind":"PermissionSet","apiVersion":"iam/v1beta1","metadata":{"id":"ps",)"
       R"("project":"p1","userLabels":null,"systemLabels":null},)"
       R"("spec":{"admin":true,"subject":{"type":"user","user":{"email":"a@b.c"}}}})",
       201},
      {"UpdatePermissionSet, the region ignored",
       [&](Client& c) {
         // Permission sets are project-scoped, so CollectionPath adds no /regions piece and the
         // project envelope has no region member; "se-sto" therefore appears in neither the path
         // nor the body.
         return Sent(Update(ctx, c, kPermissionSets, {"", "p1", "se-sto"}, "ps", labels, {}));
       },
       "PATCH", b + "/projects/p1/permissionSets/ps",
       R"({"kind":"PermissionSet","apiVersion":"iam/v1beta1","metadata":{"id":"ps",)"
       R"("project":"p1","userLabels":{"a":"1","b":null},"systemLabels":null},"spec":{}})",
       200},
      {"DeletePermissionSet",
       [&](Client& c) { return Delete(ctx, c, kPermissionSets, kProject, "ps"); }, "DELETE",
       b + "/projects/p1/permissionSets/ps", "", 200},
      {"AssignProjectRole",
       [&](Client& c) { return Sent(AssignRole(ctx, c, kProjectRoleBindings, kProject, assign)); },
       "POST", b + "/projects/p1/roleBindings/assign",
       R"({"principal":"a@b.c","role":"viewer","resources":["/compute/x","/networking/y"]})", 200},
      {"RevokeProjectRole",
       [&](Client& c) { return Sent(RevokeRole(ctx, c, kProjectRoleBindings, kProject, revoke)); },
       "POST", b + "/projects/p1/roleBindings/revoke", R"({"principal":"a@b.c","role":"viewer"})",
       200},
      {"GetProjectRoleBindings",
       [&](Client& c) { return Sent(List(ctx, c, kProjectRoleBindings, kProject, "a in (x, y)")); },
       "GET", b + "/projects/p1/roleBindings?labelSelector=a+in+%28x%2C+y%29", "", 200},
      {"GetProjectRoleBinding",
       [&](Client& c) { return Sent(Get(ctx, c, kProjectRoleBindings, kProject, "rb")); }, "GET",
       b + "/projects/p1/roleBindings/rb", "", 200},
      {"DeleteProjectRoleBinding",
       [&](Client& c) { return Delete(ctx, c, kProjectRoleBindings, kProject, "rb"); }, "DELETE",
       b + "/projects/p1/roleBindings/rb", "", 200},
      {"AssignOrganizationRole with no resources sends principal and role only",
       [&](Client& c) {
         // With an empty resource list the expected body has no "resources" member at all, rather
         // than an empty array.
         return Sent(AssignRole(ctx, c, kOrganizationRoleBindings, kOrg, {"u", "admin", {}}));
       },
       "POST", b + "/organizations/acme/roleBindings/assign", R"({"principal":"u","role":"admin"})",
       200},
      {"RevokeOrganizationRole",
       [&](Client& c) { return Sent(RevokeRole(ctx, c, kOrganizationRoleBindings, kOrg, revoke)); },
       "POST", b + "/organizations/acme/roleBindings/revoke",
       R"({"principal":"a@b.c","role":"viewer"})", 200},
      {"GetOrganizationRoleBindings",
       [&](Client& c) { return Sent(List(ctx, c, kOrganizationRoleBindings, kOrg)); }, "GET",
       b + "/organizations/acme/roleBindings", "", 200},
      {"GetOrganizationRoleBinding",
       [&](Client& c) { return Sent(Get(ctx, c, kOrganizationRoleBindings, kOrg, "rb")); }, "GET",
       b + "/organizations/acme/roleBindings/rb", "", 200},
      {"DeleteOrganizationRoleBinding",
       [&](Client& c) { return Delete(ctx, c, kOrganizationRoleBindings, kOrg, "rb"); }, "DELETE",
       b + "/organizations/acme/roleBindings/rb", "", 200},
  });
}

// Each stub produces one failure, and the test checks the prefix that tells where that failure
// arose.
TEST(IAMService, TransportAndDecodingFailures) {
  const Context ctx = Context::Background();
  StubClient stub;
  // A transport failure comes back wrapped as "http request: ".
  stub.fail = Error("connection refused");
  auto sent = NewService(stub).GetProject(ctx, "p1");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), "http request: connection refused");

  StubClient empty;
  // A 200 answer with an empty body passes the status check but fails decoding. The same stub
  // still lets Delete succeed, because Delete never decodes the answer.
  empty.answer = {"", 200};
  auto got = NewService(empty).GetProject(ctx, "p1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "unmarshal: unexpected end of JSON input");
  // Deletes ignore the body of their expected status.
  EXPECT_TRUE(Delete(ctx, empty, kProjects, {}, "p1"));

  StubClient wrong_type;
  // A string where the permission-set spec expects a boolean fails decoding, so only the
  // "unmarshal: " prefix is checked.
  wrong_type.answer = {R"({"spec":{"admin":"yes"}})", 200};
  auto ps = Get(ctx, wrong_type, kPermissionSets, kProject, "ps");
  ASSERT_FALSE(ps);
  EXPECT_TRUE(ps.error().Message().starts_with("unmarshal: ")) << ps.error().Message();

  StubClient created;
  // AssignRole accepts only 200, so this decodable body answered with 201 is reported as a status
  // error instead.
  created.answer = {R"({"principalType":"user"})", 201};
  auto assign = AssignRole(ctx, created, kProjectRoleBindings, kProject, {"u", "r", {}});
  ASSERT_FALSE(assign);
  EXPECT_TRUE(assign.error().Message().starts_with("status: 201\n")) << assign.error().Message();
}

// Identifiers are escaped piece by piece and never address another resource: an empty or dot
// identifier is refused before any request.
TEST(IAMService, IdentifiersInPaths) {
  const Context ctx = Context::Background();
  const std::string b = "/iam/v1beta1";
  // An empty endpoint marks a case that must be refused. Such a case is checked for its exact
  // error and for having sent no request.
  struct Case {
    const char* name;
    std::function<Status(Client&)> call;
    std::string endpoint;  // empty: refused, with error
    std::string error;
  };
  // "?" and "#" are escaped so they cannot start a query or fragment, while "=" is kept. "%"
  // becomes "%25", so an escape already present in the input is never decoded into a slash. The
  // error label is the kind's item name: kProjects uses "project" and kPermissionSets keeps the
  // default "name".
  const std::vector<Case> cases = {
      {"query and fragment stay in the segment",
       [&](Client& c) { return Sent(NewService(c).GetProject(ctx, "alpha-prod?x=1#f")); },
       b + "/projects/alpha-prod%3Fx=1%23f", ""},
      {"a percent sign is escaped",
       [&](Client& c) { return Sent(NewService(c).GetProject(ctx, "a%2F")); },
       b + "/projects/a%252F", ""},
      {"empty project is not the project list",
       [&](Client& c) { return Sent(NewService(c).GetProject(ctx, "")); }, "",
       "invalid project \"\": it is empty"},
      {"a slash alone", [&](Client& c) { return Sent(NewService(c).GetProject(ctx, "/")); }, "",
       "invalid project \"/\": it has an empty piece (a leading, trailing or doubled \"/\")"},
      {"empty name is not the collection",
       [&](Client& c) { return Delete(ctx, c, kPermissionSets, kProject, ""); }, "",
       "invalid name \"\": it is empty"},
      {"dot organization",
       [&](Client& c) {
         // Here ".." is refused as an organization piece, so it can never climb out of the
         // /organizations path.
         return Sent(List(ctx, c, kOrganizationRoleBindings, {"..", "", ""}));
       },
       "", "invalid organization \"..\": \".\" and \"..\" are not allowed as a piece"},
      {"project of an assignment",
       [&](Client& c) {
         // An empty Location fails while the collection path is built, before the request body is
         // marshalled.
         return Sent(AssignRole(ctx, c, kProjectRoleBindings, {}, AssignRoleRequest{}));
       },
       "", "invalid project \"\": it is empty"},
      {"project update",
       [&](Client& c) { return Sent(Update(ctx, c, kProjects, {}, ".", LabelMap{}, {})); }, "",
       "invalid project \".\": \".\" and \"..\" are not allowed as a piece"},
  };
  // Each case gets a fresh stub answering "{}" with 200, so accepted calls decode and each stub's
  // request list reflects only its own case.
  for (const auto& c : cases) {
    StubClient stub;
    stub.answer = {"{}", 200};
    auto st = c.call(stub);
    if (c.endpoint.empty()) {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().Message(), c.error) << c.name;
      EXPECT_TRUE(stub.requests.empty()) << c.name;
    } else {
      // An accepted call sends exactly one request, to the escaped endpoint.
      ASSERT_EQ(stub.requests.size(), 1u) << c.name;
      EXPECT_EQ(stub.requests[0].endpoint, c.endpoint) << c.name;
    }
  }
}

// Reads both a project and a role binding back from canned answers.
TEST(IAMService, DecodesTheAnswer) {
  StubClient stub;
  // The spec member arrives as "Organization", and the test expects it to decode into
  // Spec.Organization. Extra status conditions also decode.
  stub.answer = {
      R"({"kind":"Project","metadata":{"id":"p1","userLabels":{"env":"dev"}},)"
      R"("spec":{"name":"Web","Organization":"acme"},"status":{"conditions":[{"a":1}]}})",
      200};
  auto p = NewService(stub).GetProject(Context::Background(), "p1");
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Metadata.ID, "p1");
  EXPECT_EQ(p->Spec.Organization, "acme");
  ASSERT_TRUE(p->GetUserLabels().has_value());
  EXPECT_EQ(p->GetUserLabels()->at("env"), "dev");
  EXPECT_EQ(p->Status.Conditions.size(), 1u);

  // AssignRole decodes its answer as a RoleBindingResponse: principalID becomes PrincipalID and
  // each role keeps its name.
  stub.answer = {R"({"principalType":"user","principalID":"u1","roles":[{"name":"viewer"}]})", 200};
  auto rb =
      AssignRole(Context::Background(), stub, kProjectRoleBindings, kProject, {"u1", "viewer", {}});
  ASSERT_TRUE(rb) << rb.error().Message();
  EXPECT_EQ(rb->PrincipalID, "u1");
  ASSERT_EQ(rb->Roles.size(), 1u);
  EXPECT_EQ(rb->Roles[0].Name, "viewer");
}

}  // namespace
}  // namespace talvo::sdk::api::iam::v1beta1
