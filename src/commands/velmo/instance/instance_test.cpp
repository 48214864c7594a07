/*
 * Tests the velmo instance family. It checks how create and update flags map to the spec, that
 * --model is required only on create, and the start and stop actions with their confirmation and
 * their handling of a 202 answer without a body.
 */
#include <gtest/gtest.h>

#include "commands/velmo/velmo.h"
#include "support/family_fixture.h"

namespace talvo::commands::velmo::instance {
namespace {

class InstanceTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

TEST_F(InstanceTest, CreateAndUpdateMapFlagsToTheSpec) {
  // A command line after the family word, the expected HTTP method, and the expected spec JSON.
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string spec;
  };
  // model and size are always sent as strings, empty when not given. stopped is null unless
  // --stopped is true. "u" is an alias of update.
  const std::vector<Case> cases = {
      {{"create", "i1", "--model", "org/m"},
       "POST",
       R"({"model":"org/m","size":"","stopped":null})"},
      {{"create", "i1", "--model", "m", "--size", "s", "--stopped"},
       "POST",
       R"({"model":"m","size":"s","stopped":true})"},
      // false is never sent: it reads as "leave as it is".
      {{"create", "i1", "--model", "m", "--stopped=false"},
       "POST",
       R"({"model":"m","size":"","stopped":null})"},
      {{"update", "i1", "--size", "s2"}, "PATCH", R"({"model":"","size":"s2","stopped":null})"},
      {{"update", "i1"}, "PATCH", R"({"model":"","size":"","stopped":null})"},
      {{"u", "i1", "--stopped"}, "PATCH", R"({"model":"","size":"","stopped":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.spec);
    client_.requests.clear();
    // 202 is what the platform answers to writes, and the family treats it as success.
    client_.answer = {"{}", 202};
    std::vector<std::string> args = {"instance"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    ASSERT_EQ(client_.requests.size(), 1u);
    EXPECT_EQ(client_.requests[0].method, c.method);
    EXPECT_EQ(SentSpec(0), c.spec);
    // Updates carry no label map.
    EXPECT_NE(client_.requests[0].body.find(R"("userLabels":null)"), std::string::npos);
    EXPECT_EQ(out_.str(), c.method == "POST" ? "created\n" : "updated\n");
  }
}

// The Required mark is only in create's binder, so an update with only --size goes through.
TEST_F(InstanceTest, ModelIsRequiredOnCreateOnly) {
  EXPECT_EQ(ErrorOf({"instance", "create", "i1", "--size", "s"}),
            "required flag(s) \"model\" not set");
  EXPECT_TRUE(client_.requests.empty());
  client_.answer = {"{}", 202};
  EXPECT_TRUE(Run({"instance", "update", "i1", "--size", "s"}).has_value());
}

TEST_F(InstanceTest, StartAndStop) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string path;  // the request's endpoint; empty: none is sent
  };
  // The shared endpoint prefix; each case appends the action's name.
  const std::string at = "/velmo/v1beta2/projects/p/regions/r/instances/i1/";
  const std::vector<Case> cases = {
      {{"start", "i1"}, "", "started\n", at + "start"},
      {{"stop", "i1", "--force"}, "", "stopped\n", at + "stop"},
      {{"stop", "i1"}, "y\n", "Are you sure (y/n)?\nstopped\n", at + "stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.input);
    client_.requests.clear();
    client_.answer = {R"({"kind":"Instance"})", 202};
    // Clears the stream's state, which may be at end-of-file after an earlier case read it, so
    // that reading the new input can succeed.
    in_.clear();
    in_.str(c.input);
    std::vector<std::string> args = {"instance"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(out_.str(), c.out);
    ASSERT_EQ(client_.requests.size(), 1u);
    EXPECT_EQ(client_.requests[0].method, "POST");
    EXPECT_EQ(client_.requests[0].endpoint, c.path);
    EXPECT_EQ(client_.requests[0].body, "");
  }

  // A declined stop sends nothing; start never asks.
  client_.requests.clear();
  in_.clear();
  in_.str("n\n");
  // A declined stop fails the run and sends no request.
  EXPECT_FALSE(Run({"instance", "stop", "i1"}).has_value());
  EXPECT_TRUE(client_.requests.empty());
  // start is not marked Confirm, so it has no --force flag at all.
  EXPECT_EQ(ErrorOf({"instance", "start", "i1", "--force"}), "unknown flag: --force");

  // 202 without a body is not an answer the start can stand on.
  client_.answer = {"", 202};
  // start must parse the answer, so an empty 202 body fails with the JSON error, and nothing is
  // printed.
  EXPECT_EQ(ErrorOf({"instance", "start", "i1"}),
            "failed to start: unmarshal: unexpected end of JSON input");
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace talvo::commands::velmo::instance
