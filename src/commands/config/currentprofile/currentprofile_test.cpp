/*
 * Tests current-profile against a stub provider. The stub returns a fixed answer and counts its
 * calls, and the test captures what the command writes to its output stream.
 */
#include "commands/config/currentprofile/currentprofile.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/config/config.h"

namespace talvo::commands::config::currentprofile {
namespace {

// Builds an answer for profile name, with organization "org-1", and the given validation outcome.
internal::CurrentProfileResult Profile(const std::string& name, std::optional<Error> validation) {
  auto p = std::make_shared<talvo::config::Profile>();
  p->Organization = "org-1";
  return {{name, p}, std::move(validation)};
}

struct Run {
  Status status;
  std::string out;
  int calls = 0;
};

// The stub captures run and answer by reference; both outlive cmd, which is destroyed when Execute
// returns.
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

TEST(CurrentProfileTest, PrintsNameWithOrWithoutProject) {
  // Covers both accepted outcomes: no validation error, and the no-project sentinel, which must
  // print the same line.
  for (const auto& validation :
       {std::optional<Error>{}, std::optional<Error>{talvo::config::ErrNoProjectSelected()}}) {
    auto run = Execute(Profile("dev", validation));
    ASSERT_TRUE(run.status) << run.status.error().Message();
    EXPECT_EQ(run.out, "Current profile: dev\n");
  }
  // The sentinel is recognised by identity, also behind a wrap.
  auto wrapped = Execute(Profile("dev", Wrap("context", talvo::config::ErrNoProjectSelected())));
  EXPECT_TRUE(wrapped.status);
  // An error with the sentinel's text but not the sentinel itself is a failure.
  auto lookalike = Execute(Profile("dev", Error(talvo::config::ErrNoProjectSelected().Message())));
  EXPECT_FALSE(lookalike.status);
}

TEST(CurrentProfileTest, FailuresAreWrappedAndPrintNothing) {
  // A sentinel used both to build a failing answer and to check, with Is, that the command's wrap
  // keeps its identity.
  const Error not_found = talvo::config::ErrConfigFileNotFound();
  struct Case {
    Result<internal::CurrentProfileResult> answer;
    std::string want;
  } cases[] = {
      {Fail(Wrap("config file not found", not_found)),
       "failed to get current profile: config file not found: config file not found"},
      {Fail(Error("failed to get current profile: currentProfile is set to \"x\" but no such "
                  "profile found in config")),
       "failed to get current profile: failed to get current profile: currentProfile is set to "
       "\"x\" but no such profile found in config"},
      // A profile that breaks the field rules is not shown.
      {Profile("dev", Error("Key: 'Profile.Domain' Error:Field validation for 'Domain' failed on "
                            "the 'required' tag")),
       "failed to get current profile: Key: 'Profile.Domain' Error:Field validation for 'Domain' "
       "failed on the 'required' tag"},
  };
  // Each message is the command's "failed to get current profile: " prefix followed by the
  // provider's own text. So the second case, whose text already has that prefix, shows it twice.
  for (const auto& c : cases) {
    auto run = Execute(c.answer);
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error().Message(), c.want);
    EXPECT_EQ(run.out, "");
  }
  // Sentinels keep their identity through the command's wrap.
  auto missing = Execute(Fail(Wrap("config file not found", not_found)));
  EXPECT_TRUE(Is(missing.status.error(), not_found));
}

// The profile given would succeed, so only the argument check can fail here.
TEST(CurrentProfileTest, RejectsArgumentsBeforeReadingTheFile) {
  auto run = Execute(Profile("dev", std::nullopt), {"prod"});
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().Message(), "unknown command \"prod\" for \"current-profile\"");
  // Zero calls shows that NoArgs rejects "prod" before Run reads the configuration.
  EXPECT_EQ(run.calls, 0);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace talvo::commands::config::currentprofile
