/*
 * Exercises the completion helpers the way a shell would reach them: FromPlatform with fetches
 * that succeed, fail or never answer, then BucketPath with fixed bucket and key sources, called
 * directly and attached to a command tree through BucketPaths. Each call gets a fresh command
 * because FromPlatform takes its time limit from that command's Context. The checks cover the
 * files and no_space flags as well as the candidates, since a failure must leave the shell with
 * nothing at all, not file names.
 */
#include "internal/cliutil/completion/completion.h"

#include <gtest/gtest.h>

namespace talvo::internal::cliutil::completion {
namespace {

using Words = std::vector<std::string>;

// args stays empty because FromPlatform reads only the command's context and the typed text.
cli::Completions Complete(std::string_view typed, const Fetch& fetch,
                          std::chrono::milliseconds limit = kTimeLimit) {
  auto cmd = cli::New({.Use = "get"});
  Words args;
  return FromPlatform({.cmd = *cmd, .args = args, .typed = typed}, fetch, limit);
}

// With "disk" typed, "other" fails the prefix, "disk\tbroken" is dropped for the tab in its value
// and the empty value is dropped. The fetched order is kept, and disk-c's newline and tab become
// spaces. With "" typed, disk-b, disk-a, other and disk-c pass, hence four.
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

// The error text is never shown anywhere; the result carries neither candidates nor the files
// flag.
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
        // Wait returns only when the context ends, so the test finishes by way of the 50 ms
        // deadline set by FromPlatform; without it the call would never return.
        ctx.Wait();  // a platform that never answers
        return Fail(*ctx.Err());
      },
      std::chrono::milliseconds(50));
  ASSERT_TRUE(deadline.has_value());
  // The 20 ms slack covers the time between reading before and the creation of the timed context.
  EXPECT_LE(*deadline, before + std::chrono::milliseconds(50) + std::chrono::milliseconds(20));
  EXPECT_TRUE(got.candidates.empty());
}

TEST(BucketPathTest, SchemeBucketsKeysAndLocalFiles) {
  std::vector<std::string> asked;  // the key listings asked for: bucket and prefix
  BucketSources sources{
      .buckets = [](const Context&) -> Result<std::vector<Candidate>> {
        return std::vector<Candidate>{{"logs"}, {"media", "EU"}};
      },
      .keys = [&](const Context&, const std::string& bucket,
                  const std::string& prefix) -> Result<std::vector<Candidate>> {
        asked.push_back(bucket + "|" + prefix);
        return std::vector<Candidate>{{"2026/"}, {"2026-index.json"}, {"readme.txt"}};
      }};
  struct Case {
    std::string typed;
    Words want;
    bool files = false;
    bool no_space = false;
  } cases[] = {
      {"", {}, true},  // a local path, as far as anyone can tell
      {"./bu", {}, true},
      {"buc", {"bucket://"}, false, true},  // the scheme, with nothing after it yet
      {"bucket://", {"bucket://logs/", "bucket://media/\tEU"}, false, true},
      {"bucket://m", {"bucket://media/\tEU"}, false, true},
      {"bucket://logs/2026", {"bucket://logs/2026/", "bucket://logs/2026-index.json"}, false, true},
      {"bucket://logs/r", {"bucket://logs/readme.txt"}, false, false},  // a whole key: a blank
      {"bucket://logs/x", {}},
  };
  for (const auto& c : cases) {
    auto cmd = cli::New({.Use = "copy"});
    Words args;
    auto got = BucketPath({.cmd = *cmd, .args = args, .typed = c.typed}, sources);
    EXPECT_EQ(got.candidates, c.want) << c.typed;
    EXPECT_EQ(got.files, c.files) << c.typed;
    EXPECT_EQ(got.no_space, c.no_space) << c.typed;
  }
  // Only typed text with a slash after the bucket name lists keys; the bucket-level cases go to
  // the buckets source, which records nothing.
  EXPECT_EQ(asked, (Words{"logs|2026", "logs|r", "logs|x"}));

  // A source that fails (no cached keys, no network) gives nothing, not even file names.
  sources.keys = [](const Context&, const std::string&,
                    const std::string&) -> Result<std::vector<Candidate>> {
    return Fail(Error("no cached object-storage keys"));
  };
  auto cmd = cli::New({.Use = "copy"});
  Words args;
  // The failing keys source turns into an empty result through FromPlatform, so the shell is not
  // told to fall back on files.
  auto got = BucketPath({.cmd = *cmd, .args = args, .typed = "bucket://logs/"}, sources);
  EXPECT_TRUE(got.candidates.empty());
  EXPECT_FALSE(got.files);
}

// One BucketPaths value serves a positional argument and a flag alike. keys stays empty because
// only bucket names are asked for, and the --to= form comes back with its flag part kept.
TEST(BucketPathTest, AttachesToArgumentsAndFlagsInOneCall) {
  BucketSources sources{.buckets = [](const Context&) -> Result<std::vector<Candidate>> {
                          return std::vector<Candidate>{{"logs"}};
                        },
                        .keys = {}};
  auto root = cli::New({.Use = "talvo"});
  auto copy = cli::New({.Use = "copy", .Run = [](cli::Command&, const auto&) { return Ok(); }});
  copy->Flags().String("to", "", "Destination");
  copy->Flags().Lookup("to")->SetCompletionFunc(BucketPaths(sources));
  copy->ArgsCompletion = BucketPaths(sources);
  root->AddCommand(std::move(copy));
  for (const auto& words : {Words{"copy", "bucket://"}, Words{"copy", "--to", "bucket://"}}) {
    auto got = cli::CompletionCandidates(*root, words);
    EXPECT_EQ(got.candidates, Words{"bucket://logs/"}) << words.size();
    EXPECT_TRUE(got.no_space);
  }
  EXPECT_EQ(cli::CompletionCandidates(*root, {"copy", "--to=bucket://l"}).candidates,
            Words{"--to=bucket://logs/"});
}

}  // namespace
}  // namespace talvo::internal::cliutil::completion
