/*
 * Checks how a KindInfo becomes requests by calling the generic verbs against a StubClient, which
 * records each request and replies with a chosen body and status. The kinds declared below differ
 * in scope (regional, project, global, organization), in body style and in per-kind switches. The
 * tables pair each call with the exact method, path, JSON body and reply status expected. Other
 * tests cover how location and name values are checked and escaped in paths, that a refused value
 * sends no request, and the errors returned when writing the body or reading the reply fails.
 */
#include "private/pkg/sdk/api/kind.h"

#include <gtest/gtest.h>

#include "support/stub_client.h"

namespace talvo::sdk::api {
namespace {

using testing::Operation;
using testing::Sent;
using testing::StubClient;

// Zone is left out when empty, so ZoneSpec{} writes the spec as {} and ZoneSpec{"z"} writes it as
// {"zone":"z"}.
struct ZoneSpec {
  std::string zone;
  static constexpr auto Members() {
    return json::Describe(json::OmitEmpty("zone", &ZoneSpec::zone));
  }
};

// A spec whose writing fails, as a time outside the writable years does.
struct Unwritable {
  // Records a failure on the writer and still writes null. FailuresBeforeAndAfterSending expects
  // the call to return "marshal: cannot write time" and to send nothing, so the recorded failure
  // decides the outcome, not the null that was written.
  void WriteJSON(json::Writer& w) const {
    w.Fail(Error("cannot write time"));
    w.Null();
  }
};

// The first string prefixes every request path (/test/v1/...); the second is the apiVersion
// written into request bodies.
constexpr Version kTest{"/test/v1", "test/v1"};
// Regional kinds put project and region in both the path and the metadata. The project, global and
// organization kinds below name GlobalProjectResourceResponse as their second parameter, where
// this one keeps the default.
constexpr Kind<ZoneSpec> kRegional{kTest.Regional("Thing", "things")};
constexpr Kind<ZoneSpec, GlobalProjectResourceResponse> kProject{kTest.Project("Key", "keys")};
constexpr Kind<ZoneSpec, GlobalProjectResourceResponse> kGlobal{kTest.Global("Proj", "projects")};
constexpr Kind<NoSpec, GlobalProjectResourceResponse> kOrganization{
    kTest.Organization("Binding", "bindings")};
// Body style kObject, set for both create and update, writes apiVersion before kind. On create it
// leaves out both label members; on update it sends userLabels but no systemLabels, as the table
// below expects.
constexpr Kind<ZoneSpec> kObject{[] {
  KindInfo k = kTest.Regional("Bucket", "buckets");
  k.createStyle = k.updateStyle = BodyStyle::kObject;
  return k;
}()};
// Every switch moved off its default. Updates PATCH the collection path, lists drop the selector,
// and updates send userLabels as null whatever map is given. Create, delete and action expect 202,
// 204 and 202, where kRegional gets 201 on create and 200 on delete.
constexpr Kind<NoSpec> kOddOnes{[] {
  KindInfo k = kTest.Regional("IP", "ips");
  k.updateOnCollection = true;
  k.listSelector = false;
  k.updateLabels = false;
  k.createStatus = 202;
  k.deleteStatus = 204;
  k.actionStatus = 202;
  return k;
}()};

// Organization, project and region. Each scope uses only the parts it needs: the project kind
// drops r, the global kind uses none, and the organization kind uses only org.
const Location kAt{"org", "p", "r"};
// A nullopt value is written as JSON null ("b":null) rather than being dropped.
const LabelMap kLabels{{"a", "1"}, {"b", std::nullopt}};

// Each row holds a description, the call, then the expected method, path and body, and the status
// the stub replies with. The status is the one that kind accepts for that verb, so a row fails if
// the kind expects another.
TEST(Kinds, OperationsByScopeAndStyle) {
  const std::string regional_meta = R"("metadata":{"id":"n1","project":"p","region":"r",)";
  std::vector<Operation> ops = {
      {"regional list with a selector",
       [](Client& c) { return Sent(List(Context::Background(), c, kRegional, kAt, "env=prod")); },
       "GET", "/test/v1/projects/p/regions/r/things?labelSelector=env%3Dprod", "", 200},
      {"regional create: record style, labels null",
       [](Client& c) {
         return Sent(Create(Context::Background(), c, kRegional, kAt, "n1", ZoneSpec{"z"}));
       },
       "POST", "/test/v1/projects/p/regions/r/things",
       R"({"kind":"Thing","apiVersion":"test/v1",)" + regional_meta +
           R"("userLabels":null,"systemLabels":null},"spec":{"zone":"z"}})",
       201},
      {"regional update: the caller's labels",
       [](Client& c) {
         return Sent(Update(Context::Background(), c, kRegional, kAt, "n1", kLabels, ZoneSpec{}));
       },
       "PATCH", "/test/v1/projects/p/regions/r/things/n1",
       R"({"kind":"Thing","apiVersion":"test/v1",)" + regional_meta +
           R"("userLabels":{"a":"1","b":null},"systemLabels":null},"spec":{}})",
       200},
      {"regional update without a map sends null",
       [](Client& c) {
         // std::nullopt writes userLabels as null, whereas LabelMap{} in the global row writes {}.
         return Sent(
             Update(Context::Background(), c, kRegional, kAt, "n1", std::nullopt, ZoneSpec{}));
       },
       "PATCH", "/test/v1/projects/p/regions/r/things/n1",
       R"({"kind":"Thing","apiVersion":"test/v1",)" + regional_meta +
           R"("userLabels":null,"systemLabels":null},"spec":{}})",
       200},
      {"regional delete",
       [](Client& c) { return Delete(Context::Background(), c, kRegional, kAt, "n1"); }, "DELETE",
       "/test/v1/projects/p/regions/r/things/n1", "", 200},
      {"project scope ignores the region",
       [](Client& c) {
         return Sent(Create(Context::Background(), c, kProject, kAt, "k1", ZoneSpec{}));
       },
       "POST", "/test/v1/projects/p/keys",
       R"({"kind":"Key","apiVersion":"test/v1","metadata":{"id":"k1","project":"p",)"
       R"("userLabels":null,"systemLabels":null},"spec":{}})",
       201},
      {"global scope: no project in path or metadata",
       [](Client& c) {
         return Sent(Update(Context::Background(), c, kGlobal, kAt, "p1", LabelMap{}, ZoneSpec{}));
       },
       "PATCH", "/test/v1/projects/p1",
       R"({"kind":"Proj","apiVersion":"test/v1","metadata":{"id":"p1","userLabels":{},)"
       R"("systemLabels":null},"spec":{}})",
       200},
      {"organization scope",
       [](Client& c) { return Sent(Get(Context::Background(), c, kOrganization, kAt, "b1")); },
       "GET", "/test/v1/organizations/org/bindings/b1", "", 200},
      {"object-style create: no userLabels at all",
       [](Client& c) {
         return Sent(Create(Context::Background(), c, kObject, kAt, "b1", ZoneSpec{}));
       },
       "POST", "/test/v1/projects/p/regions/r/buckets",
       R"({"apiVersion":"test/v1","kind":"Bucket","metadata":{"id":"b1","project":"p",)"
       R"("region":"r"},"spec":{}})",
       201},
      {"object-style update: userLabels, no systemLabels",
       [](Client& c) {
         return Sent(Update(Context::Background(), c, kObject, kAt, "b1", kLabels, ZoneSpec{"z"}));
       },
       "PATCH", "/test/v1/projects/p/regions/r/buckets/b1",
       R"({"apiVersion":"test/v1","kind":"Bucket","metadata":{"id":"b1","project":"p",)"
       R"("region":"r","userLabels":{"a":"1","b":null}},"spec":{"zone":"z"}})",
       200},
      {"a list that takes no selector never sends one",
       [](Client& c) { return Sent(List(Context::Background(), c, kOddOnes, kAt, "env=prod")); },
       "GET", "/test/v1/projects/p/regions/r/ips", "", 200},
      {"an update on the collection path, without labels, with a null spec",
       [](Client& c) {
         // kLabels is not sent because updateLabels is false, and NoSpec is written as null.
         return Sent(Update(Context::Background(), c, kOddOnes, kAt, "ip1", kLabels, NoSpec{}));
       },
       "PATCH", "/test/v1/projects/p/regions/r/ips",
       R"({"kind":"IP","apiVersion":"test/v1","metadata":{"id":"ip1","project":"p",)"
       R"("region":"r","userLabels":null,"systemLabels":null},"spec":null})",
       200},
      {"the kind's own statuses",
       [](Client& c) {
         return Sent(Create(Context::Background(), c, kOddOnes, kAt, "ip1", NoSpec{}));
       },
       "POST", "/test/v1/projects/p/regions/r/ips",
       R"({"kind":"IP","apiVersion":"test/v1","metadata":{"id":"ip1","project":"p",)"
       R"("region":"r","userLabels":null,"systemLabels":null},"spec":null})",
       202},
      {"delete with no content",
       [](Client& c) { return Delete(Context::Background(), c, kOddOnes, kAt, "ip1"); }, "DELETE",
       "/test/v1/projects/p/regions/r/ips/ip1", "", 204, ""},
      {"an action posts no body and decodes the answer",
       [](Client& c) { return Action(Context::Background(), c, kOddOnes, kAt, "ip1", "start"); },
       "POST", "/test/v1/projects/p/regions/r/ips/ip1/start", "", 202},
      {"a collection action posts the bare body",
       [](Client& c) {
         // CollectionAction writes the spec alone, with no kind or metadata around it, to the
         // collection path plus the action name. It takes the status it accepts (200) as an
         // argument.
         return Sent(CollectionAction<ErrorResponse>(Context::Background(), c, kOrganization, kAt,
                                                     "assign", ZoneSpec{"z"}, 200));
       },
       "POST", "/test/v1/organizations/org/bindings/assign", R"({"zone":"z"})", 200},
  };
  testing::ExpectOperations(ops);
}

// Every value goes through api::PathSegments (tested on its own in path_test.cpp), each under
// its own name in errors.
TEST(Kinds, ValuesInPathsFollowThePathPolicy) {
  // want holds the expected path when the values pass, otherwise the message of the returned
  // error.
  struct Case {
    Location at;
    std::string name;
    std::string want;  // the path, or the error
  };
  // A name is escaped one piece at a time: "/" stays as a separator, while "?", "#", "%" and a
  // space become %3F, %23, %25 and %20. Empty, "." or ".." pieces are refused, and each error
  // names the part it came from (name, region or project).
  const std::vector<Case> cases = {
      {kAt, "org/model", "/test/v1/projects/p/regions/r/things/org/model"},
      {kAt, "d1?force=1#x", "/test/v1/projects/p/regions/r/things/d1%3Fforce=1%23x"},
      {kAt, "50%", "/test/v1/projects/p/regions/r/things/50%25"},
      {{"o", "p 1", "r"}, "n", "/test/v1/projects/p%201/regions/r/things/n"},
      {kAt, "", "invalid name \"\": it is empty"},
      {kAt, "..", "invalid name \"..\": \".\" and \"..\" are not allowed as a piece"},
      {kAt, "a/",
       "invalid name \"a/\": it has an empty piece (a leading, trailing or doubled \"/\")"},
      {{"o", "p", ""}, "n", "invalid region \"\": it is empty"},
      {{"o", "../other", "r"},
       "n",
       "invalid project \"../other\": \".\" and \"..\" are not allowed as a piece"},
  };
  for (const auto& c : cases) {
    auto path = ItemPath(kRegional.info, c.at, c.name);
    EXPECT_EQ(path ? *path : path.error().Message(), c.want) << c.name;
  }
  // A collection path checks only the values its scope uses, so the organization kind refuses an
  // empty Location while the global collection needs none.
  EXPECT_EQ(CollectionPath(kOrganization.info, {}).error().Message(),
            "invalid organization \"\": it is empty");
  EXPECT_EQ(*CollectionPath(kGlobal.info, {}), "/test/v1/projects");
  // With replaces the item field, and the empty value is then reported as a project, so that field
  // sets the label used in the message.
  EXPECT_EQ(ItemPath(kGlobal.info.With(&KindInfo::item, "project"), {}, "").error().Message(),
            "invalid project \"\": it is empty");
}

TEST(Kinds, RefusedValuesSendNothing) {
  StubClient client;
  const Context ctx = Context::Background();
  // Each call carries an empty name, ".", "..", or an empty project. Every one must fail, and the
  // stub must have recorded no request at all.
  const std::vector<std::pair<std::string, Status>> calls = {
      {"get", Sent(Get(ctx, client, kRegional, kAt, ""))},
      {"create without a project", Sent(Create(ctx, client, kRegional, {"o", "", "r"}, "n", {}))},
      {"update", Sent(Update(ctx, client, kRegional, kAt, ".", LabelMap{}, ZoneSpec{}))},
      {"delete", Delete(ctx, client, kRegional, kAt, "")},
      {"list without a project", Sent(List(ctx, client, kRegional, {"o", "", "r"}, ""))},
      {"action", Action(ctx, client, kOddOnes, kAt, "..", "stop")},
  };
  for (const auto& [name, st] : calls) EXPECT_FALSE(st.has_value()) << name;
  EXPECT_TRUE(client.requests.empty());
}

TEST(Kinds, FailuresBeforeAndAfterSending) {
  StubClient client;
  const Context ctx = Context::Background();
  // Unwritable fails while the body is being written, before anything reaches the client.
  auto unwritable =
      CollectionAction<ErrorResponse>(ctx, client, kOrganization, kAt, "assign", Unwritable{}, 200);
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().Message(), "marshal: cannot write time");
  EXPECT_TRUE(client.requests.empty()) << "nothing is sent for a body that cannot be written";

  struct Case {
    const char* name;
    Response answer;
    std::function<Status()> call;
    std::string want;
  };
  // Each case sets the stub's reply before the call. A reply whose status is not the one the verb
  // accepts is read as an error record, even when it holds a resource. A matching status with an
  // empty body fails to decode.
  const std::vector<Case> cases = {
      {"a create answered with 200 reads the resource as an error record",
       {R"({"kind":"Thing"})", 200},
       [&] { return Sent(Create(ctx, client, kRegional, kAt, "n1", ZoneSpec{})); },
       "status: 200\nreason: \ndebug: "},
      {"a delete answered with 204 and no body",
       {"", 204},
       [&] { return Delete(ctx, client, kRegional, kAt, "n1"); },
       "status: 204, failed to parse error response: unexpected end of JSON input"},
      {"an action's answer must carry JSON",
       {"", 202},
       [&] { return Action(ctx, client, kOddOnes, kAt, "ip1", "start"); },
       "unmarshal: unexpected end of JSON input"},
      {"a get answered with an empty body",
       {"", 200},
       [&] { return Sent(Get(ctx, client, kRegional, kAt, "n1")); },
       "unmarshal: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    client.answer = c.answer;
    auto st = c.call();
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().Message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace talvo::sdk::api
