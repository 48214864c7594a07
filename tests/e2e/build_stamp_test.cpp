// The build stamp script on a scratch git repository: a clean tree is stamped with its commit,
// a modified one with "-dirty" and a stamp of its own each time it changes again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/run.h"

namespace talvo::e2e {
namespace {

using ::testing::HasSubstr;

class BuildStampTest : public ::testing::Test {
 protected:
  RunResult Git(const std::vector<std::string>& args) {
    std::vector<std::string> full = {
        "git", "-C", repo_.str(), "-c", "user.name=t", "-c", "user.email=t@example.com"};
    full.insert(full.end(), args.begin(), args.end());
    return RunProcess("/usr/bin/env", full);
  }
  // Runs the stamp script; returns the header it leaves.
  std::string Stamp() {
    auto r =
        RunProcess("/usr/bin/env", {"cmake", "-DSOURCE_DIR=" + repo_.str(), "-DOUT=" + out_, "-P",
                                    std::string(TALVO_SOURCE_DIR) + "/cmake/stamp.cmake"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return ReadFile(out_);
  }
  TempDir repo_;
  TempDir out_dir_;
  std::string out_ = (out_dir_.path() / "version_stamp.h").string();
};

TEST_F(BuildStampTest, ModifiedTreeIsMarkedAndRestamped) {
  if (Git({"init", "-q"}).exit_code != 0) GTEST_SKIP() << "git is not available";
  WriteFile(repo_.path() / "a.txt", "one\n");
  ASSERT_EQ(Git({"add", "a.txt"}).exit_code, 0);
  ASSERT_EQ(Git({"commit", "-q", "-m", "first"}).exit_code, 0);
  auto head = Git({"rev-parse", "--short=10", "HEAD"});
  const std::string commit = head.out.substr(0, head.out.find('\n'));
  ASSERT_EQ(commit.size(), 10u);

  const std::string clean = Stamp();
  EXPECT_THAT(clean, HasSubstr("#define TALVO_COMMIT \"" + commit + "\"\n"));
  EXPECT_EQ(Stamp(), clean) << "an unchanged tree keeps its stamp";

  WriteFile(repo_.path() / "a.txt", "two\n");
  const std::string dirty = Stamp();
  EXPECT_THAT(dirty, HasSubstr("#define TALVO_COMMIT \"" + commit + "-dirty\"\n"));
  EXPECT_EQ(Stamp(), dirty) << "the same changes keep their stamp";

  // Another change to the dirty tree gives a stamp of its own.
  WriteFile(repo_.path() / "a.txt", "three\n");
  const std::string again = Stamp();
  EXPECT_THAT(again, HasSubstr("-dirty\""));
  EXPECT_NE(again, dirty);

  // A new file counts as a change; back to the commit's content, the stamp is clean again.
  WriteFile(repo_.path() / "a.txt", "one\n");
  WriteFile(repo_.path() / "new.txt", "x\n");
  EXPECT_THAT(Stamp(), HasSubstr("-dirty\""));
  std::filesystem::remove(repo_.path() / "new.txt");
  EXPECT_THAT(Stamp(), HasSubstr("#define TALVO_COMMIT \"" + commit + "\"\n"));
}

}  // namespace
}  // namespace talvo::e2e
