/*
 * Tests current-project with a stub that returns a fixed answer and counts its calls. The test
 * checks the printed line, the wrapped failure messages, and that arguments are refused.
 */
#include "commands/config/currentproject/currentproject.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/config/config.h"

namespace talvo::commands::config::currentproject {
namespace {

// The profile is always "dev" in "org-1"; only its project and validation outcome vary.
internal::CurrentProfileResult Profile(const std::string& project,
                                       std::optional<Error> validation) {
  auto p = std::make_shared<talvo::config::Profile>();
  p->Organization = "org-1";
  p->Project = project;
  return {{"dev", p}, std::move(validation)};
}

struct Run {
  Status status;
  std::string out;
  int calls = 0;
};

// answer is returned by copy on each call, so the same case can be run more than once.
Run Execute(Result<internal::CurrentProfileResult> answer, std::vector<std::string> args = {}) {
  Run run;
  auto cmd = NewCommand({.CurrentProfile = [&]() {
    ++run.calls;
    return answer;
  }});
  std::ostringstream out;
  cmd->SetOut(&out);
  run.status = cmd->Execute(Context::Background(), args);
  run.out = out.str();
  return run;
}

TEST(CurrentProjectTest, PrintsProjectOrEmptyLine) {
  auto run = Execute(Profile("proj-1", std::nullopt));
  ASSERT_TRUE(run.status) << run.status.error().Message();
  EXPECT_EQ(run.out, "proj-1\n");

  // An empty project together with the sentinel succeeds and prints a lone newline.
  auto none = Execute(Profile("", talvo::config::ErrNoProjectSelected()));
  ASSERT_TRUE(none.status) << none.status.error().Message();
  EXPECT_EQ(none.out, "\n");
}

// A read failure, a parse error and a missing Region field each give "failed to get profile: "
// plus the provider's text, with nothing printed.
TEST(CurrentProjectTest, FailuresAreWrappedAndPrintNothing) {
  const Error not_found = talvo::config::ErrConfigFileNotFound();
  struct Case {
    Result<internal::CurrentProfileResult> answer;
    std::string want;
  } cases[] = {
      {Fail(Wrap("config file not found", not_found)),
       "failed to get profile: config file not found: config file not found"},
      {Fail(Error("yaml unmarshal: line 1: end of map not found")),
       "failed to get profile: yaml unmarshal: line 1: end of map not found"},
      {Profile("proj-1", Error("Key: 'Profile.Region' Error:Field validation for 'Region' failed "
                               "on the 'required' tag")),
       "failed to get profile: Key: 'Profile.Region' Error:Field validation for 'Region' failed on "
       "the 'required' tag"},
  };
  for (const auto& c : cases) {
    auto run = Execute(c.answer);
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().Message(), c.want);
    EXPECT_EQ(run.out, "");
  }
  // The sentinel stays detectable through both the test's wrap and the command's own.
  EXPECT_TRUE(Is(Execute(Fail(Wrap("x", not_found))).status.error(), not_found));
}

TEST(CurrentProjectTest, RejectsArgumentsBeforeReadingTheFile) {
  auto run = Execute(Profile("proj-1", std::nullopt), {"proj-2"});
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().Message(), "unknown command \"proj-2\" for \"current-project\"");
  // The provider is never called, because NoArgs fails before Run.
  EXPECT_EQ(run.calls, 0);
}

}  // namespace
}  // namespace talvo::commands::config::currentproject
