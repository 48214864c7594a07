/*
 * Tests the velmo apikey family. It checks how --expiry-timestamp forms become the spec's
 * expiryTimestamp, that a create answer without a usable token still succeeds with a note on
 * standard error, and that delete accepts only a 204 answer.
 */
#include <gtest/gtest.h>

#include "commands/velmo/velmo.h"
#include "support/family_fixture.h"

namespace talvo::commands::velmo::apikey {
namespace {

class APIKeyTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

TEST_F(APIKeyTest, ExpiryForms) {
  // Flags appended after "apikey create k1", and the spec JSON expected from SentSpec.
  struct Case {
    std::vector<std::string> flags;
    std::string spec;
  };
  // A date alone means midnight Z, and the space form is read as Z. A fraction of .120 is sent as
  // .12. Spaces around a value given with "=" are trimmed. 0001-01-01T01:00:00+01:00 is the zero
  // time and so is left out, while 1970-01-01 is not zero and is sent.
  const std::vector<Case> cases = {
      {{}, "{}"},
      {{"--expiry-timestamp", "2030-01-02"}, R"({"expiryTimestamp":"2030-01-02T00:00:00Z"})"},
      {{"--expiry-timestamp", "2030-01-02 03:04:05"},
       R"({"expiryTimestamp":"2030-01-02T03:04:05Z"})"},
      // The offset and the fraction are passed on as written.
      {{"--expiry-timestamp", "2030-01-02T03:04:05.120+05:30"},
       R"({"expiryTimestamp":"2030-01-02T03:04:05.12+05:30"})"},
      {{"--expiry-timestamp= 9999-12-31T23:59:59Z "},
       R"({"expiryTimestamp":"9999-12-31T23:59:59Z"})"},
      // The zero time is no expiry, however it is written.
      {{"--expiry-timestamp", "0001-01-01"}, "{}"},
      {{"--expiry-timestamp", "0001-01-01T01:00:00+01:00"}, "{}"},
      {{"--expiry-timestamp", "1970-01-01"}, R"({"expiryTimestamp":"1970-01-01T00:00:00Z"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    client_.requests.clear();
    // Every answer carries the token secret-1, so each case also checks the token line printed
    // after "created".
    client_.answer = {R"({"status":{"token":"secret-1"}})", 200};
    std::vector<std::string> args = {"apikey", "create", "k1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    ASSERT_EQ(client_.requests.size(), 1u);
    EXPECT_EQ(client_.requests[0].endpoint, "/velmo/v1beta2/projects/p/apiKeys");
    EXPECT_EQ(SentSpec(0), c.spec);
    EXPECT_EQ(out_.str(), "created\nAPI key (will not be shown again): secret-1\n");
  }

  // An unparsable time fails at flag parsing, and the message lists the three accepted formats.
  EXPECT_EQ(ErrorOf({"apikey", "create", "k1", "--expiry-timestamp", "next week"}),
            "invalid argument \"next week\" for \"--expiry-timestamp\" flag: invalid time format "
            "`next week` must be one of: `YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)`, "
            "`YYYY-MM-DD hh:mm:ss`, `YYYY-MM-DD`");
}

TEST_F(APIKeyTest, AnAnswerWithoutATokenStillSucceeds) {
  // A status with no token, a null status, a token that is not a string, an empty token and a
  // missing status all take showToken's no-token path.
  for (const std::string answer :
       {R"({"status":{}})", R"({"status":null})", R"({"status":{"token":7}})",
        R"({"status":{"token":""}})", R"({})"}) {
    SCOPED_TRACE(answer);
    client_.answer = {answer, 200};
    auto st = Run({"apikey", "create", "k1"});
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(out_.str(), "created\n");
    EXPECT_EQ(err_.str(),
              "the platform's answer held no token for API key \"k1\"; delete the key and create "
              "it again to get one\n");
  }
}

TEST_F(APIKeyTest, DeleteExpectsNoContent) {
  client_.answer = {"", 204};
  // A 204 with an empty body counts as success and prints "deleted".
  ASSERT_TRUE(Run({"apikey", "rm", "k1", "--force"}).has_value());
  EXPECT_EQ(out_.str(), "deleted\n");
  ASSERT_EQ(client_.requests.size(), 1u);
  EXPECT_EQ(client_.requests[0].method, "DELETE");
  EXPECT_EQ(client_.requests[0].endpoint, "/velmo/v1beta2/projects/p/apiKeys/k1");
  // Any other success code is not what the platform answers to this deletion.
  client_.answer = {R"({"reason":"OK","debug":"gone"})", 200};
  // A 200 with a body fails, and the error message carries the status and the body's reason and
  // debug.
  EXPECT_EQ(ErrorOf({"apikey", "delete", "k1", "--force"}),
            "failed to delete: status: 200\nreason: OK\ndebug: gone");
}

}  // namespace
}  // namespace talvo::commands::velmo::apikey
