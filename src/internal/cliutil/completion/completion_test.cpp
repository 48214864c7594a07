#include "internal/cliutil/completion/completion.h"

#include <gtest/gtest.h>

namespace talvo::internal::cliutil::completion {
namespace {

using Words = std::vector<std::string>;

cli::Completions Complete(std::string_view typed, const Fetch& fetch,
                          std::chrono::milliseconds limit = kTimeLimit) {
  auto cmd = cli::New({.Use = "get"});
  Words args;
  return FromPlatform({.cmd = *cmd, .args = args, .typed = typed}, fetch, limit);
}

TEST(FromPlatformTest, OffersWhatStartsWithTheTypedTextInOrder) {
  Fetch fetch = [](const Context&) -> Result<std::vector<Candidate>> {
    return std::vector<Candidate>{
        {"disk-b", "Second"}, {"disk-a"}, {"other"}, {"disk-c", "two\nlines\tand a tab"},
        {"disk\tbroken"},     {""}};
  };
  auto got = Complete("disk", fetch);
  EXPECT_EQ(got.candidates, (Words{"disk-b\tSecond", "disk-a", "disk-c\ttwo lines and a tab"}));
  EXPECT_FALSE(got.files);
  EXPECT_EQ(Complete("", fetch).candidates.size(), 4u);
}

TEST(FromPlatformTest, NothingWhenTheFetchFails) {
  auto got = Complete("", [](const Context&) -> Result<std::vector<Candidate>> {
    return Fail(Error("config file not found: open /h/.talvo/config.yaml: no such file"));
  });
  EXPECT_TRUE(got.candidates.empty());
  EXPECT_FALSE(got.files);  // and no file names instead
}

TEST(FromPlatformTest, FetchRunsUnderTheTimeLimit) {
  std::optional<Context::Clock::time_point> deadline;
  auto before = Context::Clock::now();
  auto got = Complete(
      "",
      [&](const Context& ctx) -> Result<std::vector<Candidate>> {
        deadline = ctx.Deadline();
        ctx.Wait();  // a platform that never answers
        return Fail(*ctx.Err());
      },
      std::chrono::milliseconds(50));
  ASSERT_TRUE(deadline.has_value());
  EXPECT_LE(*deadline, before + std::chrono::milliseconds(50) + std::chrono::milliseconds(20));
  EXPECT_TRUE(got.candidates.empty());
}

}  // namespace
}  // namespace talvo::internal::cliutil::completion
