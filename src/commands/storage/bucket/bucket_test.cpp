/*
 * Tests the storage bucket family through FamilyFixture, whose client records each request and
 * returns a set answer. The tests cover which spec create and update send, the argument limit of
 * list, the order of the verbs and their help texts, how object verbs get tokens, and bucket path
 * completion. Build installs a family under root_. Run executes words, and ErrorOf returns a
 * failed run's message. A test may call Build again to replace the family.
 */
#include <gtest/gtest.h>

#include "commands/storage/bucket/objects.h"
#include "commands/storage/storage.h"
#include "private/pkg/sdk/api/storage/v1/service.h"
#include "support/family_fixture.h"

namespace talvo::commands::storage::bucket {
namespace {

namespace v1 = sdk::api::storage::v1;
using internal::cliutil::completion::Candidate;

class BucketTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

// The collection endpoint for project p and region r; requests about a single bucket add "/<id>"
// to it.
const std::string kPath = "/storage/v1/projects/p/regions/r/buckets";

TEST_F(BucketTest, CreateAndUpdateSendOnlyTheFlagsGiven) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string method, endpoint, body, out;
  };
  auto create = [](const std::string& spec) {
    return R"({"apiVersion":"storage/v1","kind":"Bucket","metadata":{"id":"b1","project":"p",)"
           R"("region":"r"},"spec":)" +
           spec + "}";
  };
  // Unlike create, the update body also carries an empty userLabels map next to the spec.
  auto update = [](const std::string& spec) {
    return R"({"apiVersion":"storage/v1","kind":"Bucket","metadata":{"id":"b1","project":"p",)"
           R"("region":"r","userLabels":{}},"spec":)" +
           spec + "}";
  };
  // Trace of the second case: only the retention mode and the duration are typed, so specOf sets
  // ObjectRetentionMode and DefaultObjectLocking.DurationDays = 30, and leaves out the mode. "new"
  // and "u" are aliases of create and update.
  const std::vector<Case> cases = {
      {"create without flags: the defaults are not sent",
       {"create", "b1"},
       "POST",
       kPath,
       create("{}"),
       "created\n"},
      {"create with retention mode and duration",
       {"new", "b1", "--object-retention-mode", "Locking", "--default-object-lock-duration-days",
        "30"},
       "POST",
       kPath,
       create(R"({"defaultObjectLocking":{"durationDays":30},"objectRetentionMode":"Locking"})"),
       "created\n"},
      {"create with every flag, values passed unchecked",
       {"create", "b1", "--object-retention-mode", "Whatever",
        "--default-object-lock-duration-days=-2", "--default-object-lock-mode", "Soft"},
       "POST",
       kPath,
       create(R"({"defaultObjectLocking":{"durationDays":-2,"mode":"Soft"},)"
              R"("objectRetentionMode":"Whatever"})"),
       "created\n"},
      {"update without flags still sends an empty spec and no label change",
       {"update", "b1"},
       "PATCH",
       kPath + "/b1",
       update("{}"),
       "updated\n"},
      {"update with only the lock mode",
       {"u", "b1", "--default-object-lock-mode", "Immutable"},
       "PATCH",
       kPath + "/b1",
       update(R"({"defaultObjectLocking":{"mode":"Immutable"}})"),
       "updated\n"},
      {"a typed default is sent",
       {"update", "b1", "--default-object-lock-duration-days", "1"},
       "PATCH",
       kPath + "/b1",
       update(R"({"defaultObjectLocking":{"durationDays":1}})"),
       "updated\n"},
      {"an empty retention mode typed is sent as given",
       {"update", "b1", "--object-retention-mode="},
       "PATCH",
       kPath + "/b1",
       update(R"({"objectRetentionMode":""})"),
       "updated\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_.requests.clear();
    // Create is answered with 201 and update with 200; the body only has to carry an id.
    client_.answer = {R"({"metadata":{"id":"b1"}})", c.method == "POST" ? 201 : 200};
    // Every case runs under the group word, so its own words start at the verb.
    std::vector<std::string> args = {"bucket"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    // Each run must send exactly one request.
    ASSERT_EQ(client_.requests.size(), 1u);
    EXPECT_EQ(client_.requests[0].method, c.method);
    EXPECT_EQ(client_.requests[0].endpoint, c.endpoint);
    EXPECT_EQ(client_.requests[0].body, c.body);
    EXPECT_EQ(out_.str(), c.out);
  }
}

TEST_F(BucketTest, ListTakesAtMostOneArgument) {
  client_.answer = {R"({"items":[{"metadata":{"id":"b1"}},{"metadata":{"id":"b2"}}]})", 200};
  // Uses the bu and ls aliases; the -l selector team=a reaches the endpoint URL-encoded as
  // team%3Da.
  ASSERT_TRUE(Run({"bu", "ls", "-l", "team=a"}));
  EXPECT_EQ(out_.str(), "b1\nb2\n");
  ASSERT_EQ(client_.requests.size(), 1u);
  EXPECT_EQ(client_.requests[0].endpoint, kPath + "?labelSelector=team%3Da");
  // Two arguments fail the MaximumNArgs(1) check before any request, so the request count stays at
  // one.
  EXPECT_EQ(ErrorOf({"bucket", "list", "a", "b"}), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(client_.requests.size(), 1u);
}

TEST_F(BucketTest, VerbsInTheGroupsOrderWithTheirTexts) {
  std::vector<std::string> words;
  for (const auto& cmd : root_->FindChild("bucket")->Commands()) words.push_back(cmd->Name());
  EXPECT_EQ(words, (std::vector<std::string>{"list", "get", "create", "update", "delete", "label",
                                             "get-s3-credentials", "copy", "sync"}));
  // The help for create shows each flag's default after its usage text, as the expected strings
  // below spell out.
  ASSERT_TRUE(Run({"bucket", "create", "--help"}));
  const std::string help = out_.str();
  for (const char* want :
       {"--default-object-lock-duration-days int",
        "Default number of days to retain objects with object lock enabled. Can only be used if "
        "the object retention mode is set to \"Locking\". (default 1)",
        "Default object lock mode (Soft or Immutable) to use with object lock enabled. Can only "
        "be used if the object retention mode is set to \"Locking\". (default \"Soft\")",
        "Object retention mode (Disabled, Suspended, Versioned, Locking) (default \"Disabled\")"}) {
    EXPECT_NE(help.find(want), std::string::npos) << want << "\n" << help;
  }
}

TEST_F(BucketTest, ObjectVerbsTakeTokensFromTheProviderTheFamilyWasDescribedWith) {
  int asked = 0;
  // A provider that counts its calls and always fails; with it, each object verb must fail with
  // the provider's own message.
  Build(Family([&](const Context&) -> Result<std::string> {
    ++asked;
    return Fail("profile \"default\" is not signed in");
  }));
  const std::vector<std::vector<std::string>> verbs = {
      {"bucket", "list", "b1"},
      {"bucket", "copy", "--from", "bucket://b1/k", "--to", "bucket://b1/l"},
      {"bucket", "delete", "bucket://b1/k", "--force"},
      {"bucket", "delete", "b1", "--purge", "--force"},
      {"bucket", "get-s3-credentials"},
  };
  for (const auto& args : verbs) {
    SCOPED_TRACE(args[1] + " " + args.back());
    EXPECT_EQ(ErrorOf(args), "profile \"default\" is not signed in");
  }
  // Each verb asks for a token once, and asks before sending anything.
  EXPECT_EQ(asked, static_cast<int>(verbs.size()));
  EXPECT_TRUE(client_.requests.empty()) << "the token comes before any request";
  // Described without a provider, they say so.
  Build(Family());
  for (const auto& args : verbs)
    EXPECT_EQ(ErrorOf(args), "no access token provider") << args.back();
}

// Bucket paths as the positional arguments and as a flag's value, over a small family of the
// buckets' kind with a key source of its own.
class BucketPathsTest : public f::testing::FamilyFixture {};

// The only flag of the custom copy verb below, so that completion of a flag's value can be tested.
struct PathFlags {
  std::string from;
};

TEST_F(BucketPathsTest, BucketsThenKeysWithTheFamilysServices) {
  std::vector<std::string> keysAsked;
  // Records project:bucket/prefix for each key lookup and fails for the bucket named "locked".
  KeyLister keys = [&](const Context&, const f::Deps& deps, const std::string& bucket,
                       const std::string& prefix) -> Result<std::vector<Candidate>> {
    // The key source reaches the current profile through the family's services.
    ASSIGN_OR_RETURN(internal::CurrentProfileResult current, deps.profile());
    keysAsked.push_back(current.profile->Project + ":" + bucket + "/" + prefix);
    if (bucket == "locked") return Fail("no cached keys");
    return std::vector<Candidate>{{"logs/"}, {"logs.txt"}};
  };
  // Two custom verbs that do nothing when run: copy completes --from, and ls completes its one
  // positional argument, both with BucketPaths.
  Build(f::Describe(v1::kBuckets, {.Word = "bucket"},
                    f::Custom<PathFlags>(
                        {.Use = "copy", .Args = cli::NoArgs()},
                        [&](f::Flags<PathFlags>& b, f::Verb) {
                          b.String(&PathFlags::from, "from", "", "From")
                              .Complete(BucketPaths(f::ListerOf(v1::kBuckets), keys));
                        },
                        [](const PathFlags&, const f::Run&) { return Ok(); }),
                    f::Custom({.Use = "ls [path]",
                               .Args = cli::MaximumNArgs(1),
                               .Complete = BucketPaths(f::ListerOf(v1::kBuckets), keys)},
                              [](const f::NoFlags&, const f::Run&) { return Ok(); })));
  // The bucket listing that completion of bucket names receives: b1 and locked.
  client_.answer = {R"({"items":[{"metadata":{"id":"b1"}},{"metadata":{"id":"locked"}}]})", 200};
  struct Case {
    std::vector<std::string> words;
    cli::Completions want;
  };
  const std::vector<Case> cases = {
      {{"bucket", "ls", "buc"}, {.candidates = {"bucket://"}, .no_space = true}},
      {{"bucket", "ls", "bucket://"},
       {.candidates = {"bucket://b1/", "bucket://locked/"}, .no_space = true}},
      {{"bucket", "ls", "bucket://b1/lo"},
       {.candidates = {"bucket://b1/logs/", "bucket://b1/logs.txt"}, .no_space = true}},
      {{"bucket", "ls", "bucket://locked/"}, {}},
      {{"bucket", "ls", "./"}, {.files = true}},
      {{"bucket", "copy", "--from", "bucket://b"},
       {.candidates = {"bucket://b1/"}, .no_space = true}},
      {{"bucket", "copy", "--from=bucket://b1/"},
       {.candidates = {"--from=bucket://b1/logs/", "--from=bucket://b1/logs.txt"},
        .no_space = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    cli::Completions got = cli::CompletionCandidates(*root_, c.words);
    EXPECT_EQ(got.candidates, c.want.candidates);
    EXPECT_EQ(got.files, c.want.files);
    EXPECT_EQ(got.no_space, c.want.no_space);
  }
  // Keys are asked for only once a bucket is named, in the order of the cases; the project comes
  // from the current profile.
  EXPECT_EQ(keysAsked, (std::vector<std::string>{"p:b1/lo", "p:locked/", "p:b1/"}));
  // Every request went to the bucket listing, because the key lister does not use the client.
  for (const auto& r : client_.requests) EXPECT_EQ(r.endpoint, kPath);
  // Not signed in: no bucket names, and keys are not asked for.
  client_error_ = Error("config file not found");
  profile_error_ = Error("config file not found");
  EXPECT_TRUE(cli::CompletionCandidates(*root_, {"bucket", "ls", "bucket://"}).candidates.empty());
  EXPECT_TRUE(
      cli::CompletionCandidates(*root_, {"bucket", "ls", "bucket://b1/"}).candidates.empty());
  EXPECT_EQ(keysAsked.size(), 3u);
}

}  // namespace
}  // namespace talvo::commands::storage::bucket
