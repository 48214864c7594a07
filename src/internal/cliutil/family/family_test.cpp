// Direct tests of the family form: what each verb constructor and option builds, on families
// made here over test kinds.
#include "internal/cliutil/family/family.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"
#include "support/family_fixture.h"

namespace talvo::internal::cliutil::family {
namespace {

namespace api = sdk::api;

// Spec of the test kinds. Every member is OmitEmpty, so a sent spec holds only nonzero fields: a
// size of 0 disappears, which is why a run with --size 0 alone sends "{}".
struct Spec {
  std::string zone;
  int64_t size = 0;
  std::vector<std::string> tags;

  static constexpr auto Members() {
    return json::Describe(json::OmitEmpty("zone", &Spec::zone),
                          json::OmitEmpty("size", &Spec::size),
                          json::OmitEmpty("tags", &Spec::tags));
  }
};

// A record of a kind of its own, printed through its member table.
struct WidgetMeta {
  std::string ID;
  std::optional<api::StringMap> UserLabels;
  // Both members are Always, so a record without labels prints userLabels as null in json and yaml
  // alike.
  static constexpr auto Members() {
    return json::Describe(json::Always("id", &WidgetMeta::ID),
                          json::Always("userLabels", &WidgetMeta::UserLabels));
  }
};
// A record with Metadata.ID, so the default Identity reads its identifier. Its colour is left out
// of json when empty, yet the yaml output of get still shows it, under the name Colour, as an
// empty string.
struct Widget {
  WidgetMeta Metadata;
  std::string Colour;
  const std::optional<api::StringMap>& GetUserLabels() const { return Metadata.UserLabels; }

  static constexpr auto Members() {
    return json::Describe(json::Always("metadata", &Widget::Metadata),
                          json::OmitEmpty("colour", &Widget::Colour).Yaml("Colour"));
  }
};

// The version gives the path prefix "/test/v1" of every endpoint and the apiVersion "test/v1"
// written into a sent record.
constexpr api::Version kTest{"/test/v1", "test/v1"};
// For the fixture's profile, regional things live under /test/v1/projects/p/regions/r/things.
constexpr api::Kind<Spec> kThings{kTest.Regional("Thing", "things")};
// The same resource at organization scope, under /test/v1/organizations/o/things.
constexpr api::Kind<Spec> kOrgThings{kTest.Organization("Thing", "things")};
// A project kind whose list takes no selector, so its list verb gets no --label-selector flag, and
// whose actions are answered here with status 202.
constexpr api::Kind<api::NoSpec, Widget> kWidgets{[] {
  api::KindInfo k = kTest.Project("Widget", "widgets");
  k.listSelector = false;
  k.actionStatus = 202;
  return k;
}()};

// One flags struct serves every test; each binder fills only the fields it binds, the rest keep
// their defaults.
struct Flags {
  std::string zone;
  int64_t size = 0;
  std::vector<std::string> tags;
  bool org = false;
  bool all = false;
};

// zone is required only for create, so the update built from this same binder has no required
// flags.
void bindSpec(family::Flags<Flags>& b, Verb verb) {
  auto zone = b.String(&Flags::zone, "zone", "", "Zone");
  if (verb == Verb::kCreate) zone.Required();
  b.Int64(&Flags::size, "size", 0, "Size");
  b.StringSliceP(&Flags::tags, "tag", 't', {}, "Tags");
}

// Binds only --organization, which scopeOf reads to choose between the regional and the
// organization kind.
void bindOrg(family::Flags<Flags>& b, Verb) { b.Bool(&Flags::org, "organization", false, "Org"); }

// The fields whose flags are on the command line.
Result<Spec> changedOnly(const Flags& flags, const Run& run) {
  Spec spec;
  if (run.Changed(&Flags::zone)) spec.zone = flags.zone;
  if (run.Changed(&Flags::size)) spec.size = flags.size;
  spec.tags = flags.tags;
  return spec;
}

const api::Kind<Spec>& scopeOf(const Flags& flags, const Run&) {
  return flags.org ? kOrgThings : kThings;
}

// Uses the fixture's root_, its fake client_ that records requests and answers with
// client_.answer, the in_/out_/err_ streams, and the error and call-count knobs for client,
// profile and validation.
class FamilyTest : public testing::FamilyFixture {
 protected:
  // The kThings endpoint for the fixture's profile: project p, region r.
  const std::string kThingsPath = "/test/v1/projects/p/regions/r/things";
};

// The group's texts are copied verbatim and the group is found by its alias; each verb then
// carries its own texts and aliases, and only the shared flags its kind of verb gets.
TEST_F(FamilyTest, TextsAreTheFamilysOwnAndTheSharedOptionsFollowTheVerb) {
  auto family = Describe(
      kThings,
      {.Word = "thing",
       .Aliases = {"th"},
       .Short = "Thing commands",
       .Long = "Things.",
       .Hidden = true},
      List({.Short = "List Things", .Example = "\n\t$ talvo thing list\n\t"}),
      Get({.Use = "get <thing_ID>", .Short = "Get a Thing"}),
      Create<Flags>({.Use = "create <thingId>", .Short = "Create new thing"}, bindSpec,
                    changedOnly),
      Update<Flags>({.Use = "update <thing_id>",
                     .Short = "Update new thing",
                     .Aliases = std::vector<std::string>{}},
                    bindSpec, changedOnly),
      Delete({.Use = "delete <thing_id>", .Short = "Delete a thing", .Long = "Delete by ID."}),
      Action({.Use = "start <thing_id>", .Short = "Start", .Done = "started"}, "start"),
      Action({.Use = "stop <thing_id>", .Short = "Stop", .Confirm = true}, "stop"), Label());
  Build(family);
  cli::Command* group = root_->FindChild("th");
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(group->Hidden);
  EXPECT_EQ(group->Short, "Thing commands");
  EXPECT_EQ(group->Long, "Things.");

  struct Want {
    std::string use, shortText;
    std::vector<std::string> aliases;
    std::vector<std::string> flags;  // shared flags present
    std::vector<std::string> absent;
  };
  // update's empty Aliases vector overrides the default u; get has no aliases, start and stop as
  // actions have none, and stop's Confirm adds --force.
  const std::vector<Want> wants = {
      {"list", "List Things", {"ls"}, {"out", "label-selector"}, {"force"}},
      {"get <thing_ID>", "Get a Thing", {}, {"out"}, {"force", "label-selector"}},
      {"create <thingId>", "Create new thing", {"new"}, {"zone", "size", "tag"}, {"out", "force"}},
      {"update <thing_id>", "Update new thing", {}, {"zone"}, {"out", "force"}},
      {"delete <thing_id>", "Delete a thing", {"del", "rm"}, {"force"}, {"out"}},
      {"start <thing_id>", "Start", {}, {}, {"out", "force"}},
      {"stop <thing_id>", "Stop", {}, {"force"}, {"out"}},
      {"label", "Add or remove labels", {}, {"add", "remove"}, {"out", "force"}},
  };
  ASSERT_EQ(group->Commands().size(), wants.size());
  for (size_t i = 0; i < wants.size(); ++i) {
    const cli::Command& cmd = *group->Commands()[i];
    SCOPED_TRACE(wants[i].use);
    EXPECT_EQ(cmd.Use, wants[i].use);
    EXPECT_EQ(cmd.Short, wants[i].shortText);
    EXPECT_EQ(cmd.Aliases, wants[i].aliases);
    for (const auto& f : wants[i].flags) EXPECT_NE(cmd.LookupFlag(f), nullptr) << f;
    for (const auto& f : wants[i].absent) EXPECT_EQ(cmd.LookupFlag(f), nullptr) << f;
  }
  EXPECT_EQ(group->Commands()[0]->Example, "\n\t$ talvo thing list\n\t");
  EXPECT_EQ(group->Commands()[4]->Long, "Delete by ID.");
  // create's zone is required because bindSpec sees Verb::kCreate.
  EXPECT_EQ(group->Commands()[2]->RequiredFlags(), std::vector<std::string>{"zone"});
  EXPECT_TRUE(group->Commands()[3]->RequiredFlags().empty()) << "the binder knows the verb";
}

TEST_F(FamilyTest, FlagsFillAFreshStructPerRunAndChangedFollowsTheCommandLine) {
  Build(Describe(kThings, {.Word = "thing"},
                 Update<Flags>({.Use = "update <id>"}, bindSpec, changedOnly)));
  // The one answer is returned for every request of these runs.
  client_.answer = {"{}", 200};
  // -t a,b splits into two tags; size is on the command line but zero, so OmitEmpty leaves it out
  // of the sent spec.
  ASSERT_TRUE(Run({"thing", "update", "t1", "--zone", "z1", "--size", "0", "-t", "a,b"}));
  EXPECT_EQ(SentSpec(0), R"({"zone":"z1","tags":["a","b"]})");
  EXPECT_NE(client_.requests[0].body.find(R"("userLabels":{})"), std::string::npos)
      << "a direct update sends an empty label map";
  // A flag given with its default value is changed all the same.
  ASSERT_TRUE(Run({"thing", "update", "t1", "--size", "0"}));
  EXPECT_EQ(SentSpec(1), "{}");
  ASSERT_TRUE(Run({"thing", "update", "t1", "--size", "7"}));
  EXPECT_EQ(SentSpec(2), R"({"size":7})");
  ASSERT_TRUE(Run({"thing", "update", "t1"}));
  EXPECT_EQ(SentSpec(3), "{}") << "nothing of the earlier runs is kept";
  EXPECT_EQ(out_.str(), "updated\n");
  // The four updates made four client factory calls, and the last sent nothing of the zone, size
  // or tags of earlier runs.
  EXPECT_EQ(client_calls_, 4) << "a client per run";
}

// Then runs after the success word is printed, so its output follows "created" and its error
// arrives with that word already out.
TEST_F(FamilyTest, CreateSendsTheSpecThenConfirmsThenRunsItsLastStep) {
  std::vector<std::string> seen;
  Build(Describe(kThings, {.Word = "thing"},
                 Create<Flags>({.Use = "create <id>"}, bindSpec, changedOnly)
                     .Then([&](const family::Run& run,
                               const api::RegionalResourceResponse& created) -> Status {
                       seen.push_back(run.id + " " + created.Metadata.ID);
                       // A token shown once, when the answer has one.
                       if (auto token = created.Status.StringMember("token")) {
                         run.Out() << "token: " << *token << "\n";
                       }
                       if (created.Metadata.ID == "bad") return Fail("cannot show the token");
                       return Ok();
                     }),
                 Create({.Use = "make <id>", .Done = "made"})));
  client_.answer = {R"({"metadata":{"id":"t1"},"status":{"token":"s3cr3t"}})", 201};
  ASSERT_TRUE(Run({"thing", "create", "t1", "--zone", "z"}));
  EXPECT_EQ(out_.str(), "created\ntoken: s3cr3t\n");
  EXPECT_EQ(seen, std::vector<std::string>{"t1 t1"});
  EXPECT_EQ(client_.requests[0].endpoint, kThingsPath);

  client_.answer = {R"({"metadata":{"id":"t2"},"status":{"token":7}})", 201};
  ASSERT_TRUE(Run({"thing", "create", "t2", "--zone", "z"}));
  EXPECT_EQ(out_.str(), "created\n") << "no text token: nothing more";

  client_.answer = {R"({"metadata":{"id":"bad"}})", 201};
  EXPECT_EQ(ErrorOf({"thing", "create", "t3", "--zone", "z"}), "cannot show the token");
  EXPECT_EQ(out_.str(), "created\n");

  client_.answer = {"{}", 201};
  ASSERT_TRUE(Run({"thing", "make", "t4"}));
  // SentSpec(3) is the fourth request: three creates of thing, then make, which has no spec
  // function and sends the kind's empty spec.
  EXPECT_EQ(SentSpec(3), "{}") << "without a spec function the kind's empty spec";
  EXPECT_EQ(out_.str(), "made\n");
}

// UpdateFetched issues a GET, passes the fetched spec through the function, then a PATCH. The
// unknown member is lost on reading into Spec, so it is absent from the sent spec.
TEST_F(FamilyTest, ReadModifyWriteUpdateConvertsTheFetchedSpec) {
  Build(Describe(
      kThings, {.Word = "thing"},
      UpdateFetched<Flags>({.Use = "addtag <id>", .Short = "Add a tag"}, bindSpec,
                           [](const Flags& flags, const family::Run&, Spec spec) -> Result<Spec> {
                             if (flags.tags.empty()) return Fail("no tag given");
                             for (const auto& t : flags.tags) spec.tags.push_back(t);
                             return spec;
                           })));
  client_.answer = {R"({"spec":{"zone":"z","tags":["a"],"unknown":1}})", 200};
  ASSERT_TRUE(Run({"thing", "addtag", "t1", "-t", "b"}));
  ASSERT_EQ(client_.requests.size(), 2u);
  EXPECT_EQ(client_.requests[0].method, "GET");
  EXPECT_EQ(client_.requests[1].method, "PATCH");
  EXPECT_EQ(SentSpec(1), R"({"zone":"z","tags":["a","b"]})");
  EXPECT_NE(client_.requests[1].body.find(R"("userLabels":{})"), std::string::npos);
  EXPECT_EQ(out_.str(), "updated\n");
  EXPECT_TRUE(root_->FindChild("thing")->FindChild("addtag")->Aliases.empty());

  client_.requests.clear();
  // The no-tag run still fetches before the function refuses, and the unreadable size fails on
  // reading; each costs one GET and no PATCH, hence two requests.
  EXPECT_EQ(ErrorOf({"thing", "addtag", "t1"}), "no tag given");
  client_.answer = {R"({"spec":{"size":"big"}})", 200};
  EXPECT_EQ(ErrorOf({"thing", "addtag", "t1", "-t", "b"}),
            "member \"size\": cannot read string as 64-bit integer");
  EXPECT_EQ(client_.requests.size(), 2u) << "two fetches, no update";
  client_.answer = {R"({"reason":"NotFound","debug":"gone"})", 404};
  // A failed fetch carries the get prefix, not the update's, because the fetch is the first
  // request.
  EXPECT_EQ(ErrorOf({"thing", "addtag", "t1", "-t", "b"}),
            "failed to get: status: 404\nreason: NotFound\ndebug: gone");
}

// Three policies side by side with no project selected: list goes on with an empty project, delete
// stops with ErrNoProjectSelected before any request, and get never reads the profile.
TEST_F(FamilyTest, ProfilePoliciesPerVerb) {
  Build(Describe(kThings, {.Word = "thing"}, List({.Profile = ProfilePolicy::kAllowNoProject}),
                 Get({.Use = "get <id>", .Profile = ProfilePolicy::kNone}),
                 Delete({.Use = "delete <id>"})));
  client_.answer = {R"({"items":[]})", 200};
  profile_->Project = "";
  validation_ = config::ErrNoProjectSelected();

  // Accepted: the run goes on without a project (here the path then refuses the empty value).
  EXPECT_EQ(ErrorOf({"thing", "list"}), "failed to list: invalid project \"\": it is empty");
  EXPECT_EQ(ErrorOf({"thing", "delete", "t1", "--force"}),
            config::ErrNoProjectSelected().Message());
  EXPECT_TRUE(client_.requests.empty());

  // Never read: the location is empty.
  const int asked = profile_calls_;
  EXPECT_EQ(ErrorOf({"thing", "get", "t1"}), "failed to get: invalid project \"\": it is empty");
  // An unchanged profile_calls_ shows that kNone skips the profile read entirely.
  EXPECT_EQ(profile_calls_, asked);

  // Other profile errors stop every verb that reads the profile; the client comes first.
  validation_ = Error("profile has no region");
  // With both a profile error and a client error set, the client's error is reported since the
  // client is built first; get fails on it too despite kNone.
  EXPECT_EQ(ErrorOf({"thing", "list"}), "profile has no region");
  client_error_ = Error("no configuration");
  EXPECT_EQ(ErrorOf({"thing", "list"}), "no configuration");
  EXPECT_EQ(ErrorOf({"thing", "get", "t1"}), "no configuration");
}

// Kind(scopeOf) chooses the kind per run, so the same verbs reach the regional or the organization
// path as --organization says; the selector a=b is sent encoded as a%3Db.
TEST_F(FamilyTest, OwnFlagsOnListGetDeleteChooseTheKind) {
  auto kind = [](auto verb) { return verb.Kind(scopeOf); };
  Build(Describe(kThings, {.Word = "thing"}, kind(List<Flags>({}, bindOrg)),
                 kind(Get<Flags>({.Use = "get <id>"}, bindOrg)),
                 kind(Delete<Flags>({.Use = "delete <id>"}, bindOrg))));
  // One body serves both list and get, having items for the one and metadata for the other.
  client_.answer = {R"({"items":[],"metadata":{"id":"t1"}})", 200};
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"thing", "list", "-l", "a=b"},
           {"thing", "list", "--organization", "-l", "a=b"},
           {"thing", "get", "t1"},
           {"thing", "get", "t1", "--organization"},
           {"thing", "delete", "t1", "--force", "--organization"}}) {
    ASSERT_TRUE(Run(args)) << args[1];
  }
  std::vector<std::string> paths;
  for (const auto& r : client_.requests) paths.push_back(r.endpoint);
  EXPECT_EQ(paths,
            (std::vector<std::string>{kThingsPath + "?labelSelector=a%3Db",
                                      "/test/v1/organizations/o/things?labelSelector=a%3Db",
                                      kThingsPath + "/t1", "/test/v1/organizations/o/things/t1",
                                      "/test/v1/organizations/o/things/t1"}));
}

// With an argument, WithArgument's step replaces the listing and sends nothing of the kind;
// without one, the list runs as usual.
TEST_F(FamilyTest, AListWithAnArgumentRunsItsOwnStepInstead) {
  std::vector<std::string> seen;
  Build(Describe(kThings, {.Word = "thing"},
                 List<Flags>({.Args = cli::MaximumNArgs(1)}, bindOrg)
                     .Kind(scopeOf)
                     .WithArgument([&](const Flags& flags, const family::Run& run) -> Status {
                       seen.push_back(run.id + (flags.org ? " org" : "") + " in " +
                                      run.location.project);
                       if (run.id == "bad") return Fail("kept as it is");
                       run.Out() << "inside " << run.id << "\n";
                       return Ok();
                     })));
  client_.answer = {R"({"items":[{"metadata":{"id":"a"}}]})", 200};
  struct Case {
    std::vector<std::string> args;
    std::string out, error;
  };
  const std::vector<Case> cases = {
      {{"thing", "list"}, "a\n", ""},
      {{"thing", "list", "--organization"}, "a\n", ""},
      {{"thing", "list", "t1", "--organization"}, "inside t1\n", ""},
      {{"thing", "list", ""}, "inside \n", ""},
      {{"thing", "list", "bad"}, "", "kept as it is"},
      {{"thing", "list", "a", "b"}, "", "accepts at most 1 arg(s), received 2"},
  };
  // "a b" is refused by MaximumNArgs before the step, so seen holds three entries, not four, and
  // "bad" returns its error unwrapped.
  for (const auto& c : cases) {
    auto st = Run(c.args);
    EXPECT_EQ(st ? "" : st.error().Message(), c.error) << c.args.back();
    EXPECT_EQ(out_.str(), c.out) << c.args.back();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"t1 org in p", " in p", "bad in p"}))
      << "an empty argument is still an argument";
  std::vector<std::string> paths;
  for (const auto& r : client_.requests) paths.push_back(r.endpoint);
  EXPECT_EQ(paths, (std::vector<std::string>{kThingsPath, "/test/v1/organizations/o/things"}))
      << "only the listings without an argument reach the kind";
}

// Done and Fails set a verb's success line and error prefix; Delete's Done may be a function of
// the run, and a Call prints its Done word on success and puts Fails before its step's error.
TEST_F(FamilyTest, SuccessWordsAndErrorPrefixesPerVerb) {
  Build(Describe(
      kWidgets, {.Word = "widget"},
      Delete({.Use = "delete <id>",
              .Done = [](const family::Run& run) { return run.id + " deletion requested"; }}),
      Action({.Use = "start <id>", .Done = "started"}, "start"),
      Action({.Use = "stop <id>", .Confirm = true, .Done = "stopped", .Fails = "could not stop"},
             "stop"),
      Call<Flags>(
          {.Use = "assign", .Done = "assigned", .Fails = "failed to assign", .Args = cli::NoArgs()},
          bindOrg, [](const Flags& flags, const family::Run& run) -> Result<int> {
            if (flags.org) return Fail("refused");
            return api::Delete(run.ctx, run.client, kWidgets, run.location, "w")
                       ? Result<int>(1)
                       : Fail("unreachable");
          })));
  client_.answer = {"{}", 202};
  // start on kWidgets is answered with 202 and sends an empty body to the action's path.
  ASSERT_TRUE(Run({"widget", "start", "w1"}));
  EXPECT_EQ(out_.str(), "started\n");
  EXPECT_EQ(client_.requests.back().endpoint, "/test/v1/projects/p/widgets/w1/start");
  EXPECT_EQ(client_.requests.back().body, "");

  client_.answer = {"{}", 200};
  ASSERT_TRUE(Run({"widget", "delete", "w1", "--force"}));
  EXPECT_EQ(out_.str(), "w1 deletion requested\n");
  ASSERT_TRUE(Run({"widget", "assign"}));
  EXPECT_EQ(out_.str(), "assigned\n");
  EXPECT_EQ(ErrorOf({"widget", "assign", "--organization"}), "failed to assign: refused");

  client_.answer = {R"({"reason":"Busy","debug":"later"})", 409};
  EXPECT_EQ(ErrorOf({"widget", "start", "w1"}),
            "failed to start: status: 409\nreason: Busy\ndebug: later");
  EXPECT_EQ(ErrorOf({"widget", "stop", "w1", "--force"}),
            "could not stop: status: 409\nreason: Busy\ndebug: later");

  // The confirmation comes before anything else of the run.
  const size_t sent = client_.requests.size();
  in_.str("n\n");
  EXPECT_EQ(ErrorOf({"widget", "stop", "w1"}), "canceled");
  // No request and only the question printed: the answer n ends the run as canceled.
  EXPECT_EQ(client_.requests.size(), sent);
  EXPECT_EQ(out_.str(), "Are you sure (y/n)?\n");
}

// Custom verbs get the client, profile and flags, then only their own step: no --force though the
// verb is named delete, and the step's error is returned as it is.
TEST_F(FamilyTest, CustomVerbsGetTheCommonBeginningOnly) {
  std::vector<std::string> seen;
  Build(Describe(
      kThings, {.Word = "thing"},
      Custom<Flags>(
          {.Use = "delete <id> [flags]", .Aliases = std::vector<std::string>{"rm"}}, bindOrg,
          [&](const Flags& flags, const family::Run& run) -> Status {
            seen.push_back(run.id + "@" + run.location.project + (flags.org ? " org" : ""));
            run.Out() << "asked my own questions\n";
            return Fail("kept as it is");
          }),
      Custom({.Use = "ping <id>", .Profile = ProfilePolicy::kNone},
             [](const NoFlags&, const family::Run& run) -> Status {
               run.Out() << "pong " << run.id << "\n";
               return Ok();
             })));
  // rm reaches the custom verb through the alias its texts give.
  EXPECT_EQ(ErrorOf({"thing", "rm", "t1", "--organization"}), "kept as it is");
  EXPECT_EQ(seen, std::vector<std::string>{"t1@p org"});
  EXPECT_EQ(out_.str(), "asked my own questions\n");
  EXPECT_EQ(root_->FindChild("thing")->FindChild("delete")->LookupFlag("force"), nullptr);
  // The default policy still requires a project, so without one the step is never reached and seen
  // keeps one entry.
  validation_ = config::ErrNoProjectSelected();
  EXPECT_EQ(ErrorOf({"thing", "rm", "t1"}), config::ErrNoProjectSelected().Message());
  EXPECT_EQ(seen.size(), 1u);
  ASSERT_TRUE(Run({"thing", "ping", "t1"})) << "a verb that never reads the profile";
  EXPECT_EQ(out_.str(), "pong t1\n");
}

// As(Verb::kDelete) gives a custom verb the delete's aliases, --force, confirmation and error
// prefix, while its step alone does the deleting.
TEST_F(FamilyTest, ACustomVerbMayStandForADelete) {
  std::vector<std::string> seen;
  const auto family =
      Describe(kThings, {.Word = "thing"},
               Custom<Flags>({.Use = "delete <id>"}, bindOrg,
                             [&](const Flags& flags, const family::Run& run) -> Status {
                               seen.push_back(run.id + (flags.org ? " org" : ""));
                               if (run.id == "bad")
                                 return Fail(Wrap("failed to delete", Error("refused")));
                               run.Out() << "gone\n";
                               return Ok();
                             })
                   .As(Verb::kDelete));
  Build(family);
  const cli::Command* del = root_->FindChild("thing")->FindChild("delete");
  EXPECT_EQ(del->Aliases, (std::vector<std::string>{"del", "rm"}));
  EXPECT_NE(del->LookupFlag("force"), nullptr);
  ASSERT_EQ(family.Verbs().size(), 1u);
  EXPECT_EQ(family.Verbs()[0].verb, Verb::kDelete);
  // firstFails is the delete's prefix even though the step sends no request of the kind.
  EXPECT_EQ(family.Verbs()[0].firstFails, "failed to delete");

  // The confirmation comes first; then only the verb's own step, with its own words.
  in_.str("n\n");
  EXPECT_EQ(ErrorOf({"thing", "rm", "t1"}), "canceled");
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(Run({"thing", "rm", "t1", "--force", "--organization"}));
  EXPECT_EQ(out_.str(), "gone\n");
  EXPECT_EQ(ErrorOf({"thing", "del", "bad", "--force"}), "failed to delete: refused");
  EXPECT_EQ(seen, (std::vector<std::string>{"t1 org", "bad"}));
  EXPECT_TRUE(client_.requests.empty()) << "the kind's own delete is never called";
}

// The question is built from the command's flags at run time; --force skips it, and a question
// function that fails stops the verb before prompting or sending.
TEST_F(FamilyTest, TheConfirmationsQuestionMayDependOnTheFlags) {
  Build(Describe(kThings, {.Word = "thing"},
                 Delete<Flags>({.Use = "delete <id>",
                                .Question = [](const cli::Command& cmd) -> Result<std::string> {
                                  ASSIGN_OR_RETURN(bool org, cmd.GetBool("organization"));
                                  return std::string(
                                      org ? "Delete it for the whole organization (y/n)?"
                                          : "Are you sure (y/n)?");
                                }},
                               bindOrg)
                     .Kind(scopeOf),
                 Action({.Use = "stop <id>",
                         .Confirm = true,
                         .Question = [](const cli::Command&) -> Result<std::string> {
                           return Fail("cannot ask");
                         }},
                        "stop")));
  client_.answer = {"{}", 200};
  struct Case {
    std::vector<std::string> args;
    std::string answer, out, error;
    std::vector<std::string> sent;
  };
  // The one request the organization deletes send, as method and endpoint.
  const std::string org = "DELETE /test/v1/organizations/o/things/t1";
  const std::vector<Case> cases = {
      {{"delete", "t1"}, "n\n", "Are you sure (y/n)?\n", "canceled", {}},
      {{"delete", "t1", "--organization"},
       "y\n",
       "Delete it for the whole organization (y/n)?\ndeleted\n",
       "",
       {org}},
      {{"delete", "t1", "--organization", "--force"}, "", "deleted\n", "", {org}},
      // A question that cannot be made stops the verb before anything is asked or sent.
      {{"stop", "t1"}, "y\n", "", "cannot ask", {}},
      {{"stop", "t1", "--force"}, "", "", "", {"POST " + kThingsPath + "/t1/stop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    client_.requests.clear();
    // in_ is cleared of the end-of-input state left by the previous case, since setting new text
    // with str() keeps the stream's state flags.
    in_.clear();
    in_.str(c.answer);
    std::vector<std::string> args = {"thing"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto st = Run(args);
    EXPECT_EQ(st ? "" : st.error().Message(), c.error);
    EXPECT_EQ(out_.str(), c.out);
    std::vector<std::string> sent;
    for (const auto& r : client_.requests) sent.push_back(r.method + " " + r.endpoint);
    EXPECT_EQ(sent, c.sent);
  }
}

// A verb made where its type cannot be named, as a family's verb in a file of its own is.
AnyVerb erasedGet() { return {kThings, Get({.Use = "get <id>", .Short = "Get a thing"})}; }

// An AnyVerb keeps its VerbInfo, runs as before and still gets identifier completion from the
// family's list. The label verb over kThings has the empty spec "{}" because every Spec member is
// OmitEmpty.
TEST_F(FamilyTest, AnErasedVerbKeepsWhatItIsAndDoes) {
  const auto family =
      Describe(kThings, {.Word = "thing"}, List(), erasedGet(), AnyVerb(kThings, Label()));
  ASSERT_EQ(family.Verbs().size(), 3u);
  EXPECT_EQ(family.Verbs()[1].verb, Verb::kGet);
  EXPECT_EQ(family.Verbs()[1].firstFails, "failed to get");
  EXPECT_EQ(family.Verbs()[1].texts.Short, "Get a thing");
  EXPECT_EQ(family.Verbs()[2].verb, Verb::kLabel);
  EXPECT_EQ(family.Verbs()[2].emptySpec, "{}");
  Build(family);
  // The body has both items and metadata, so the get run and the completion's list call can both
  // read it.
  client_.answer = {R"({"items":[{"metadata":{"id":"t1"}}],"metadata":{"id":"t1"}})", 200};
  // -o list prints only each record's identifier.
  ASSERT_TRUE(Run({"thing", "get", "t1", "-o", "list"}));
  EXPECT_EQ(out_.str(), "t1\n");
  EXPECT_EQ(client_.requests.back().endpoint, kThingsPath + "/t1");
  // Its identifier completes from the family's list, as that of a verb given directly.
  auto tabbed = cli::CompletionCandidates(*root_, {"thing", "get", ""});
  EXPECT_EQ(tabbed.candidates, std::vector<std::string>{"t1"});
  EXPECT_EQ(client_.requests.back().endpoint, kThingsPath);
  ASSERT_TRUE(Run({"thing", "label", "t1", "-a", "k=v"}));
  EXPECT_EQ(out_.str(), "updated\n");
}

// Keep edits the fetched list before printing, so every output format shows only the kept items;
// --all returns before the filter.
TEST_F(FamilyTest, AnyRecordWithAMemberTablePrints) {
  Build(Describe(
      kWidgets, {.Word = "widget"},
      List<Flags>(
          {}, [](family::Flags<Flags>& b, Verb) { b.BoolP(&Flags::all, "all", 'a', false, "All"); })
          .Keep([](const Flags& flags, const family::Run&, api::ListResponse<Widget>& list) {
            if (flags.all) return;
            std::erase_if(list.Items, [](const Widget& w) { return w.Colour != "red"; });
          }),
      Get({.Use = "get <id>"})));
  client_.answer = {R"({"items":[{"metadata":{"id":"a"},"colour":"red"},)"
                    R"({"metadata":{"id":"b"},"colour":"blue"}]})",
                    200};
  ASSERT_TRUE(Run({"widget", "list"}));
  EXPECT_EQ(out_.str(), "a\n");
  ASSERT_TRUE(Run({"widget", "list", "-a"}));
  EXPECT_EQ(out_.str(), "a\nb\n");
  ASSERT_TRUE(Run({"widget", "list", "-o", "json"}));
  EXPECT_EQ(out_.str(), R"({"items":[{"metadata":{"id":"a","userLabels":null},"colour":"red"}]})"
                        "\n")
      << "the printed record holds only what was kept";
  EXPECT_EQ(client_.requests[0].endpoint, "/test/v1/projects/p/widgets");
  EXPECT_EQ(root_->FindChild("widget")->FindChild("list")->LookupFlag("label-selector"), nullptr);

  client_.answer = {R"({"metadata":{"id":"w1"}})", 200};
  ASSERT_TRUE(Run({"widget", "get", "w1"}));
  // The yaml shows the widget's empty Colour and null userLabels, while the json output leaves the
  // empty colour out.
  EXPECT_EQ(out_.str(), "metadata:\n    id: w1\n    userLabels: null\nColour: \"\"\n");
  ASSERT_TRUE(Run({"widget", "get", "w1", "-o", "json"}));
  EXPECT_EQ(out_.str(), R"({"metadata":{"id":"w1","userLabels":null}})"
                        "\n");
}

// Label fetches the record, then sends it back whole with the label changes: a removed label goes
// as null, a new one is added, and the spec is NoSpec's empty value, null.
TEST_F(FamilyTest, LabelUsesTheKindsGetAndUpdateWithItsEmptySpec) {
  const auto family = Describe(kWidgets, {.Word = "widget"}, Label());
  Build(family);
  client_.answer = {R"({"metadata":{"id":"w1","userLabels":{"keep":"1","drop":"2"}}})", 200};
  ASSERT_TRUE(Run({"widget", "label", "w1", "-a", "new=3", "-r", "drop"}));
  ASSERT_EQ(client_.requests.size(), 2u);
  EXPECT_EQ(client_.requests[0].endpoint, "/test/v1/projects/p/widgets/w1");
  EXPECT_EQ(client_.requests[1].body,
            R"({"kind":"Widget","apiVersion":"test/v1","metadata":{"id":"w1","project":"p",)"
            R"("userLabels":{"drop":null,"keep":"1","new":"3"},"systemLabels":null},"spec":null})");
  EXPECT_EQ(out_.str(), "updated\n");
  ASSERT_EQ(family.Verbs().size(), 1u);
  EXPECT_EQ(family.Verbs()[0].emptySpec, "null");
}

// What Tab offers after the words, and whether the shell adds file names.
struct Tabbed {
  std::vector<std::string> candidates;
  // Kept with the candidates so that nothing and only file names compare as different results.
  bool files = false;
  bool operator==(const Tabbed&) const = default;
};
// Lets gtest print a Tabbed on a failed comparison, marking +files when the shell would add file
// names.
void PrintTo(const Tabbed& t, std::ostream* os) {
  *os << "{";
  for (const auto& c : t.candidates) *os << c << " ";
  *os << (t.files ? "+files}" : "}");
}

class FamilyCompletionTest : public FamilyTest {
 protected:
  // Empties out_ and err_ first so each case can check that completion printed nothing.
  Tabbed Tab(const std::vector<std::string>& words) {
    out_.str("");
    err_.str("");
    cli::Completions c = cli::CompletionCandidates(*root_, words);
    return {c.candidates, c.files};
  }
  // The endpoints asked, in order.
  std::vector<std::string> Asked() const {
    std::vector<std::string> out;
    for (const auto& r : client_.requests) out.push_back(r.method + " " + r.endpoint);
    return out;
  }
};

// Every verb that takes an identifier gets it from the family's one list request; create, list and
// a verb with its own completer never list.
TEST_F(FamilyCompletionTest, EveryVerbOnAnItemCompletesItsIdentifierFromTheFamilysList) {
  Build(Describe(kThings, {.Word = "thing"}, List(), Get({.Use = "get <id>"}),
                 Create<Flags>({.Use = "create <id>"}, bindSpec, changedOnly),
                 Update<Flags>({.Use = "update <id>"}, bindSpec, changedOnly),
                 UpdateFetched<Flags>(
                     {.Use = "addtag <id>"}, bindSpec,
                     [](const Flags&, const family::Run&, Spec s) -> Result<Spec> { return s; }),
                 Delete({.Use = "delete <id>"}), Action({.Use = "start <id>"}, "start"),
                 Call({.Use = "attach <id> <other>", .Args = cli::ExactArgs(2)},
                      [](const NoFlags&, const family::Run&) { return Ok(); }),
                 Custom({.Use = "import <file>", .Complete = Files()},
                        [](const NoFlags&, const family::Run&) { return Ok(); }),
                 Label()));
  client_.answer = {R"({"items":[{"metadata":{"id":"t1"}},{"metadata":{"id":"t2"}},)"
                    R"({"metadata":{"id":"u3"}}]})",
                    200};
  // The answer holds three items, so a prefix like t keeps two of them and x keeps none.
  const Tabbed all{{"t1", "t2", "u3"}};
  struct Case {
    std::vector<std::string> words;
    Tabbed want;
    bool lists;  // whether the family's list is asked
  };
  // For attach's second word the family's completer asks for file names, while get's second word
  // gets nothing at all.
  const std::vector<Case> cases = {
      {{"thing", "get", ""}, all, true},
      {{"thing", "get", "t"}, {{"t1", "t2"}}, true},
      {{"thing", "get", "x"}, {}, true},
      {{"thing", "update", "--zone", "z", ""}, all, true},
      {{"thing", "addtag", "u"}, {{"u3"}}, true},
      {{"thing", "rm", "--force", ""}, all, true},
      {{"thing", "start", ""}, all, true},
      {{"thing", "label", ""}, all, true},
      {{"thing", "attach", ""}, all, true},
      // Only the first argument is an identifier of the kind.
      {{"thing", "attach", "t1", ""}, {{}, true}, false},
      {{"thing", "get", "t1", ""}, {}, false},
      // A new identifier, no argument, or a verb that says otherwise.
      {{"thing", "create", ""}, {{}, true}, false},
      {{"thing", "list", ""}, {}, false},
      {{"thing", "import", ""}, {{}, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[1] + " \"" + c.words.back() + "\"");
    client_.requests.clear();
    EXPECT_EQ(Tab(c.words), c.want);
    // Each case that completes an identifier makes exactly one GET of the family's list.
    EXPECT_EQ(Asked(), c.lists ? std::vector<std::string>{"GET " + kThingsPath}
                               : std::vector<std::string>{});
    EXPECT_EQ(out_.str() + err_.str(), "");
  }
}

// Three faults stop before any request and three fail at or after the server; all give no
// candidates, no file names and no output.
TEST_F(FamilyCompletionTest, NothingAtAllWhenTheListCannotBeHad) {
  Build(Describe(kThings, {.Word = "thing"}, Get({.Use = "get <id>"}),
                 Delete({.Use = "delete <id>"})));
  struct Case {
    std::string name;
    std::function<void()> fault;
    bool asks;  // whether a request is sent at all
  };
  const std::vector<Case> cases = {
      {"not signed in", [this] { client_error_ = Error("config file not found"); }, false},
      {"no profile", [this] { profile_error_ = Error("no profile"); }, false},
      {"no project", [this] { validation_ = config::ErrNoProjectSelected(); }, false},
      {"unreachable", [this] { client_.fail = Error("connection refused"); }, true},
      {"refused",
       [this] {
         client_.answer = {R"({"reason":"Unauthorized","debug":"expired"})", 401};
       },
       true},
      {"not a list",
       [this] {
         client_.answer = {"[1]", 200};
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every fault is reset and a working answer restored, then checked by a first Tab, so each
    // case shows the effect of its own fault only.
    client_error_.reset();
    profile_error_.reset();
    validation_.reset();
    client_.fail.reset();
    client_.answer = {R"({"items":[{"metadata":{"id":"t1"}}]})", 200};
    ASSERT_EQ(Tab({"thing", "get", ""}), (Tabbed{{"t1"}}));
    client_.requests.clear();
    c.fault();
    // No candidates and no file names either: an identifier is never a file.
    EXPECT_EQ(Tab({"thing", "get", ""}), Tabbed{});
    EXPECT_EQ(Tab({"thing", "delete", "t"}), Tabbed{});
    EXPECT_EQ(out_.str() + err_.str(), "");
    // Two Tabs per case: faults past the client and profile cost one GET each, the earlier ones
    // none.
    EXPECT_EQ(client_.requests.size(), c.asks ? 2u : 0u);
    for (const auto& r : client_.requests) EXPECT_EQ(r.method, "GET");
  }
}

// Completion uses the verb's own policy, so the organization kind lists with no project; the tag
// flag's IDs(ListerOf(kThings)) uses the default kRequireProject and gives nothing until a project
// is set.
TEST_F(FamilyCompletionTest, TheVerbsProfilePolicyAndOwnCompletionsAreKept) {
  Build(Describe(kOrgThings, {.Word = "thing"},
                 Get<Flags>({.Use = "get <id>", .Profile = ProfilePolicy::kAllowNoProject},
                            [](family::Flags<Flags>& b, Verb) {
                              b.String(&Flags::zone, "zone", "", "Zone").Complete({"z1", "z2"});
                              b.StringSliceP(&Flags::tags, "tag", 't', {}, "Other things")
                                  .Complete(IDs(ListerOf(kThings)));
                            })));
  client_.answer = {R"({"items":[{"metadata":{"id":"o1"}}]})", 200};
  profile_->Project = "";
  validation_ = config::ErrNoProjectSelected();
  // An organization's things need no project, as the verb says.
  EXPECT_EQ(Tab({"thing", "get", ""}), (Tabbed{{"o1"}}));
  EXPECT_EQ(Asked(), std::vector<std::string>{"GET /test/v1/organizations/o/things"});
  // The zone flag offers its fixed values and sends no request.
  EXPECT_EQ(Tab({"thing", "get", "--zone", ""}), (Tabbed{{"z1", "z2"}}));
  // A flag naming an item of another kind lists that kind (here without the project it needs).
  client_.requests.clear();
  EXPECT_EQ(Tab({"thing", "get", "o1", "-t", ""}), Tabbed{});
  profile_->Project = "p";
  validation_.reset();
  // The fake returns the same body for every request, so the regional list yields o1 as well.
  EXPECT_EQ(Tab({"thing", "get", "o1", "-t", ""}), (Tabbed{{"o1"}}));
  EXPECT_EQ(Asked(), std::vector<std::string>{"GET " + kThingsPath});
}

// The VerbInfo that shared tests read: a list without selector, firstFails from the first request
// each verb sends, and label's empty spec for kThings.
TEST_F(FamilyTest, VerbsDescribeThemselvesForTheSharedTests) {
  const auto family = Describe(kThings, {.Word = "thing"}, List({.Selector = false}),
                               UpdateFetched<Flags>({.Use = "update <id>"}, bindSpec,
                                                    [](const Flags&, const family::Run&,
                                                       Spec s) -> Result<Spec> { return s; }),
                               Action({.Use = "start <id>"}, "start"), Label());
  const auto& verbs = family.Verbs();
  ASSERT_EQ(verbs.size(), 4u);
  EXPECT_EQ(verbs[0].verb, Verb::kList);
  EXPECT_FALSE(verbs[0].selector);
  EXPECT_EQ(verbs[0].firstFails, "failed to list");
  EXPECT_EQ(verbs[1].firstFails, "failed to get") << "a fetch comes first";
  EXPECT_EQ(verbs[2].firstFails, "failed to start");
  EXPECT_EQ(verbs[3].emptySpec, "{}");
}

}  // namespace
}  // namespace talvo::internal::cliutil::family
