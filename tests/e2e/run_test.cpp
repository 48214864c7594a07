// The process-running helper itself: large input and output both ways, environment, working
// directory, exit codes and the time bound.
#include <gtest/gtest.h>

#include "e2e/run.h"

namespace talvo::e2e {
namespace {

// 3 << 20 is 3145728 bytes, more than a pipe holds. cat can only keep reading if its output is
// drained, so the helper must write standard input and read standard output in the same poll loop.
TEST(RunProcessTest, LargeInputAndOutputDoNotDeadlock) {
  std::string big(3 << 20, 'x');  // larger than any pipe buffer
  for (size_t i = 0; i < big.size(); i += 100) big[i] = '\n';
  auto r = RunProcess("/bin/sh", {"-c", "cat; echo err >&2; exit 3"}, {.stdin_text = big});
  EXPECT_EQ(r.exit_code, 3);
  // The size is compared first, and the contents with EXPECT_TRUE, so a mismatch does not print
  // two 3 MiB strings.
  EXPECT_EQ(r.out.size(), big.size());
  EXPECT_TRUE(r.out == big);
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(r.timed_out);
}

TEST(RunProcessTest, EnvironmentAndWorkingDirectory) {
  TempDir dir;
  // The variable is set in our own environment so the child inherits it; .unset must then remove
  // it. ${VAR-unset} prints "unset" only when the variable is absent, not when it is empty.
  setenv("TALVO_RUN_TEST_DROP", "1", 1);
  auto r = RunProcess("/bin/sh", {"-c", "pwd; echo \"$A|${TALVO_RUN_TEST_DROP-unset}\""},
                      {.env = {{"A", "b c"}}, .unset = {"TALVO_RUN_TEST_DROP"}, .cwd = dir.str()});
  unsetenv("TALVO_RUN_TEST_DROP");
  EXPECT_EQ(r.exit_code, 0);
  // canonical resolves symlinks in the temporary path, which pwd may print resolved.
  EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\nb c|unset\n");
}

TEST(RunProcessTest, TimeBoundKillsTheChild) {
  auto start = std::chrono::steady_clock::now();
  auto r = RunProcess("/bin/sleep", {"30"}, {.timeout = std::chrono::milliseconds(200)});
  EXPECT_TRUE(r.timed_out);
  // A child killed at the deadline reports 128 + 9 = 137.
  EXPECT_EQ(r.exit_code, 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The directory holds both a file and a subdirectory, so removal must be recursive.
TEST(RunProcessTest, TempDirIsRemoved) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    WriteFile(kept / "f", "x");
    std::filesystem::create_directory(kept / "sub");
    ASSERT_TRUE(std::filesystem::exists(kept / "f"));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace talvo::e2e
