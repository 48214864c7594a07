#include "private/pkg/sdk/api/iam/v1beta1/service.h"

#include <gtest/gtest.h>

#include <functional>

#include "private/pkg/sdk/api/stub_client_test.h"

namespace talvo::sdk::api::iam::v1beta1 {
namespace {

using testing::StubClient;

// One operation called with fixed arguments; returns its error, if any.
using Call = std::function<Status(const Service&, const Context&)>;

template <typename R>
Status Drop(const Result<R>& r) {
  if (!r) return Fail(r.error());
  return Ok();
}

struct Op {
  const char* name;
  Call call;
  std::string method;
  std::string endpoint;
  std::string body;  // the exact request body; empty: none
  int expected;
};

std::vector<Op> Operations() {
  ProjectSpec project_spec{"Web", "acme"};
  PermissionSetRequestSpec ps_spec;
  ps_spec.Admin = true;
  ps_spec.Subject = PermissionSetRequestSpecSubject{"user", PermissionSetRequestSpecUser{"a@b.c"}};
  AssignRoleRequest assign{"a@b.c", "viewer", {"/compute/x", "/networking/y"}};
  RevokeRoleRequest revoke{"a@b.c", "viewer"};
  LabelMap labels{{"a", "1"}, {"b", std::nullopt}};
  const std::string b = "/iam/v1beta1";
  return {
      {"GetOrganizations", [](auto& s, auto& c) { return Drop(s.GetOrganizations(c)); }, "GET",
       b + "/organizations", "", 200},
      {"GetOrganization", [](auto& s, auto& c) { return Drop(s.GetOrganization(c, "acme")); },
       "GET", b + "/organizations/acme", "", 200},
      {"GetProjects", [](auto& s, auto& c) { return Drop(s.GetProjects(c)); }, "GET",
       b + "/projects", "", 200},
      {"GetProject", [](auto& s, auto& c) { return Drop(s.GetProject(c, "p1")); }, "GET",
       b + "/projects/p1", "", 200},
      {"CreateProject",
       [=](auto& s, auto& c) { return Drop(s.CreateProject(c, "p1", project_spec)); }, "POST",
       b + "/projects",
       R"({"kind":"Project","apiVersion":"iam/v1beta1","metadata":{"id":"p1","userLabels":null,)"
       R"("systemLabels":null},"spec":{"name":"Web","organization":"acme"}})",
       201},
      {"UpdateProject",
       [=](auto& s, auto& c) { return Drop(s.UpdateProject(c, "p1", labels, ProjectSpec{})); },
       "PATCH", b + "/projects/p1",
       R"({"kind":"Project","apiVersion":"iam/v1beta1","metadata":{"id":"p1",)"
       R"("userLabels":{"a":"1","b":null},"systemLabels":null},"spec":{}})",
       200},
      {"DeleteProject", [](auto& s, auto& c) { return s.DeleteProject(c, "p1"); }, "DELETE",
       b + "/projects/p1", "", 200},
      {"GetPermissionSets",
       [](auto& s, auto& c) { return Drop(s.GetPermissionSets(c, "p1", "env=prod")); }, "GET",
       b + "/projects/p1/permissionSets?labelSelector=env%3Dprod", "", 200},
      {"GetPermissionSet", [](auto& s, auto& c) { return Drop(s.GetPermissionSet(c, "p1", "ps")); },
       "GET", b + "/projects/p1/permissionSets/ps", "", 200},
      {"CreatePermissionSet",
       [=](auto& s, auto& c) { return Drop(s.CreatePermissionSet(c, "p1", "ps", ps_spec)); },
       "POST", b + "/projects/p1/permissionSets",
       R"({"kind":"PermissionSet","apiVersion":"iam/v1beta1","metadata":{"id":"ps",)"
       R"("project":"p1","userLabels":null,"systemLabels":null},)"
       R"("spec":{"admin":true,"subject":{"type":"user","user":{"email":"a@b.c"}}}})",
       201},
      {"UpdatePermissionSet",
       [=](auto& s, auto& c) {
         return Drop(s.UpdatePermissionSet(c, "p1", "ps", labels, PermissionSetRequestSpec{}));
       },
       "PATCH", b + "/projects/p1/permissionSets/ps",
       R"({"kind":"PermissionSet","apiVersion":"iam/v1beta1","metadata":{"id":"ps",)"
       R"("project":"p1","userLabels":{"a":"1","b":null},"systemLabels":null},"spec":{}})",
       200},
      {"DeletePermissionSet", [](auto& s, auto& c) { return s.DeletePermissionSet(c, "p1", "ps"); },
       "DELETE", b + "/projects/p1/permissionSets/ps", "", 200},
      {"AssignProjectRole",
       [=](auto& s, auto& c) { return Drop(s.AssignProjectRole(c, "p1", assign)); }, "POST",
       b + "/projects/p1/roleBindings/assign",
       R"({"principal":"a@b.c","role":"viewer","resources":["/compute/x","/networking/y"]})", 200},
      {"RevokeProjectRole",
       [=](auto& s, auto& c) { return Drop(s.RevokeProjectRole(c, "p1", revoke)); }, "POST",
       b + "/projects/p1/roleBindings/revoke", R"({"principal":"a@b.c","role":"viewer"})", 200},
      {"GetProjectRoleBindings",
       [](auto& s, auto& c) { return Drop(s.GetProjectRoleBindings(c, "p1", "a in (x, y)")); },
       "GET", b + "/projects/p1/roleBindings?labelSelector=a+in+%28x%2C+y%29", "", 200},
      {"GetProjectRoleBinding",
       [](auto& s, auto& c) { return Drop(s.GetProjectRoleBinding(c, "p1", "rb")); }, "GET",
       b + "/projects/p1/roleBindings/rb", "", 200},
      {"DeleteProjectRoleBinding",
       [](auto& s, auto& c) { return s.DeleteProjectRoleBinding(c, "p1", "rb"); }, "DELETE",
       b + "/projects/p1/roleBindings/rb", "", 200},
      {"AssignOrganizationRole",
       [](auto& s, auto& c) {
         return Drop(s.AssignOrganizationRole(c, "acme", AssignRoleRequest{"u", "admin", {}}));
       },
       "POST", b + "/organizations/acme/roleBindings/assign", R"({"principal":"u","role":"admin"})",
       200},
      {"RevokeOrganizationRole",
       [=](auto& s, auto& c) { return Drop(s.RevokeOrganizationRole(c, "acme", revoke)); }, "POST",
       b + "/organizations/acme/roleBindings/revoke", R"({"principal":"a@b.c","role":"viewer"})",
       200},
      {"GetOrganizationRoleBindings",
       [](auto& s, auto& c) { return Drop(s.GetOrganizationRoleBindings(c, "acme", "")); }, "GET",
       b + "/organizations/acme/roleBindings", "", 200},
      {"GetOrganizationRoleBinding",
       [](auto& s, auto& c) { return Drop(s.GetOrganizationRoleBinding(c, "acme", "rb")); }, "GET",
       b + "/organizations/acme/roleBindings/rb", "", 200},
      {"DeleteOrganizationRoleBinding",
       [](auto& s, auto& c) { return s.DeleteOrganizationRoleBinding(c, "acme", "rb"); }, "DELETE",
       b + "/organizations/acme/roleBindings/rb", "", 200},
  };
}

TEST(IAMService, SendsEachOperationAsItsRowSays) {
  for (const auto& op : Operations()) {
    StubClient stub;
    stub.answer = {"{}", op.expected};
    Service svc = NewService(stub);
    auto st = op.call(svc, Context::Background());
    EXPECT_TRUE(st) << op.name << ": " << st.error().Message();
    ASSERT_EQ(stub.requests.size(), 1u) << op.name;
    EXPECT_EQ(stub.requests[0].method, op.method) << op.name;
    EXPECT_EQ(stub.requests[0].endpoint, op.endpoint) << op.name;
    EXPECT_EQ(stub.requests[0].body, op.body) << op.name;
  }
}

TEST(IAMService, AnyOtherStatusFailsWithTheAPIError) {
  for (const auto& op : Operations()) {
    // The neighbour of the expected status: 201 for operations expecting 200 (assign and revoke
    // included) and 200 for creates.
    int other = op.expected == 200 ? 201 : 200;
    StubClient stub;
    stub.answer = {R"({"reason":"Conflict","debug":"no"})", other};
    auto st = op.call(NewService(stub), Context::Background());
    ASSERT_FALSE(st) << op.name;
    EXPECT_EQ(st.error().Message(),
              "status: " + std::to_string(other) + "\nreason: Conflict\ndebug: no")
        << op.name;
  }
}

TEST(IAMService, TransportAndDecodingFailures) {
  StubClient stub;
  stub.fail = Error("connection refused");
  auto sent = NewService(stub).GetProject(Context::Background(), "p1");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), "http request: connection refused");

  StubClient empty;
  empty.answer = {"", 200};
  auto got = NewService(empty).GetProject(Context::Background(), "p1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "unmarshal: unexpected end of JSON input");
  // Deletes ignore the body of their expected status.
  EXPECT_TRUE(NewService(empty).DeleteProject(Context::Background(), "p1"));

  StubClient wrong_type;
  wrong_type.answer = {R"({"spec":{"admin":"yes"}})", 200};
  auto ps = NewService(wrong_type).GetPermissionSet(Context::Background(), "p1", "ps");
  ASSERT_FALSE(ps);
  EXPECT_TRUE(ps.error().Message().starts_with("unmarshal: ")) << ps.error().Message();
}

// Identifiers are escaped piece by piece and never address another resource: an empty or dot
// identifier is refused before any request.
TEST(IAMService, IdentifiersInPaths) {
  const Context ctx = Context::Background();
  const std::string b = "/iam/v1beta1";
  struct Case {
    const char* name;
    Call call;
    std::string endpoint;  // empty: refused, with error
    std::string error;
  };
  const std::vector<Case> cases = {
      {"query and fragment stay in the segment",
       [](auto& s, auto& c) { return Drop(s.GetProject(c, "alpha-prod?x=1#f")); },
       b + "/projects/alpha-prod%3Fx=1%23f", ""},
      {"a percent sign is escaped", [](auto& s, auto& c) { return Drop(s.GetProject(c, "a%2F")); },
       b + "/projects/a%252F", ""},
      {"empty project is not the project list",
       [](auto& s, auto& c) { return Drop(s.GetProject(c, "")); }, "",
       "invalid project \"\": it is empty"},
      {"a slash alone", [](auto& s, auto& c) { return Drop(s.GetProject(c, "/")); }, "",
       "invalid project \"/\": it has an empty piece (a leading, trailing or doubled \"/\")"},
      {"empty name is not the collection",
       [](auto& s, auto& c) { return s.DeletePermissionSet(c, "p1", ""); }, "",
       "invalid name \"\": it is empty"},
      {"dot organization",
       [](auto& s, auto& c) { return Drop(s.GetOrganizationRoleBindings(c, "..", "")); }, "",
       "invalid organization \"..\": \".\" and \"..\" are not allowed as a piece"},
      {"project of an assignment",
       [](auto& s, auto& c) { return Drop(s.AssignProjectRole(c, "", AssignRoleRequest{})); }, "",
       "invalid project \"\": it is empty"},
      {"project update", [](auto& s, auto& c) { return Drop(s.UpdateProject(c, ".", {}, {})); }, "",
       "invalid project \".\": \".\" and \"..\" are not allowed as a piece"},
  };
  for (const auto& c : cases) {
    StubClient stub;
    stub.answer = {"{}", 200};
    auto st = c.call(NewService(stub), ctx);
    if (c.endpoint.empty()) {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().Message(), c.error) << c.name;
      EXPECT_TRUE(stub.requests.empty()) << c.name;
    } else {
      ASSERT_EQ(stub.requests.size(), 1u) << c.name;
      EXPECT_EQ(stub.requests[0].endpoint, c.endpoint) << c.name;
    }
  }
}

TEST(IAMService, DecodesTheAnswer) {
  StubClient stub;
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

  stub.answer = {R"({"principalType":"user","principalID":"u1","roles":[{"name":"viewer"}]})", 200};
  auto rb = NewService(stub).AssignProjectRole(Context::Background(), "p1", {"u1", "viewer", {}});
  ASSERT_TRUE(rb) << rb.error().Message();
  EXPECT_EQ(rb->PrincipalID, "u1");
  ASSERT_EQ(rb->Roles.size(), 1u);
  EXPECT_EQ(rb->Roles[0].Name, "viewer");
}

}  // namespace
}  // namespace talvo::sdk::api::iam::v1beta1
