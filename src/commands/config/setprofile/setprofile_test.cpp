/*
 * Tests set-profile with a SetProfile stub that records every name it receives and returns a fixed
 * status. Other tests build the command directly to check argument completion from a ProfileNames
 * stub whose answer changes between calls.
 */
#include "commands/config/setprofile/setprofile.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/config/config.h"

namespace talvo::commands::config::setprofile {
namespace {

struct Run {
  Status status;
  std::string out;
  // Each entry is one SetProfile call, so its size shows how many times the command wrote.
  std::vector<std::string> names;  // what SetProfile was called with
};

Run Execute(Status answer, std::vector<std::string> args) {
  Run run;
  auto cmd = NewCommand({.SetProfile = [&](const std::string& name) {
    run.names.push_back(name);
    return answer;
  }});
  std::ostringstream out;
  cmd->SetOut(&out);
  run.status = cmd->Execute(Context::Background(), args);
  run.out = out.str();
  return run;
}

TEST(SetProfileTest, SetsTheNameAsTypedAndConfirms) {
  // The names include a space, a leading dash and non-ASCII letters, each of which must reach
  // SetProfile unchanged.
  for (const std::string name : {"prod", "my profile", "-dev", "ünï"}) {
    std::vector<std::string> args = {name};
    // "--" ends flag parsing, so "-dev" is taken as the argument rather than a flag.
    if (name.starts_with("-")) args.insert(args.begin(), "--");
    auto run = Execute(Ok(), args);
    ASSERT_TRUE(run.status) << run.status.error().Message();
    EXPECT_EQ(run.names, std::vector<std::string>{name});
    EXPECT_EQ(run.out, "set profile: " + name + "\n");
  }
}

TEST(SetProfileTest, FailureIsWrappedAndNotConfirmed) {
  const Error not_found = talvo::config::ErrConfigFileNotFound();
  struct Case {
    Error answer;
    std::string want;
  } cases[] = {
      {Error("staging not found"), "failed to set profile: staging not found"},
      {Wrap("config file not found", not_found),
       "failed to set profile: config file not found: config file not found"},
      {Wrap("writing to file", Error("cannot write config file: open /x: permission denied")),
       "failed to set profile: writing to file: cannot write config file: open /x: permission "
       "denied"},
  };
  // Each failure gives "failed to set profile: " plus the provider's text and prints no
  // confirmation.
  for (const auto& c : cases) {
    auto run = Execute(Fail(c.answer), {"staging"});
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().Message(), c.want);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(Is(Execute(Fail(Wrap("x", not_found)), {"a"}).status.error(), not_found));
}

// Both wrong argument counts fail before Run; an empty names vector shows SetProfile was never
// called.
TEST(SetProfileTest, NeedsExactlyOneName) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, "accepts 1 arg(s), received 0"},
      {{"a", "b"}, "accepts 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    auto run = Execute(Ok(), c.args);
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().Message(), c.want);
    EXPECT_TRUE(run.names.empty());
    EXPECT_EQ(run.out, "");
  }
}

TEST(SetProfileTest, CompletesProfileNamesWithoutSettingOne) {
  bool set = false;
  // names is reassigned below, and the lambda reads it by reference, so later completions see the
  // failing answer.
  Result<std::vector<std::string>> names = std::vector<std::string>{"dev", "prod", "prod-eu"};
  auto cmd = NewCommand({.SetProfile =
                             [&](const std::string&) {
                               set = true;
                               return Ok();
                             },
                         .ProfileNames = [&] { return names; }});
  auto complete = [&](const std::string& typed) {
    return cli::CompletionCandidates(*cmd, {typed}).candidates;
  };
  EXPECT_EQ(complete(""), (std::vector<std::string>{"dev", "prod", "prod-eu"}));
  // Candidates are filtered by the typed prefix: "pr" keeps prod and prod-eu and drops dev.
  EXPECT_EQ(complete("pr"), (std::vector<std::string>{"prod", "prod-eu"}));
  // Only one name is taken.
  EXPECT_TRUE(cli::CompletionCandidates(*cmd, {"dev", ""}).candidates.empty());
  names = Fail(Error("config file not found: no such file or directory"));
  EXPECT_TRUE(complete("").empty());
  // When ProfileNames fails, completion offers no names and does not fall back to file names.
  EXPECT_FALSE(cli::CompletionCandidates(*cmd, {""}).files);
  // Completion never sets a profile.
  EXPECT_FALSE(set);
}

}  // namespace
}  // namespace talvo::commands::config::setprofile
