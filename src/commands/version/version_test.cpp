/*
 * Tests the version output. The table checks that build time and commit lines appear only when
 * stamped. The command test checks that running version prints exactly what WriteVersion gives for
 * this build.
 */
#include "commands/version/version.h"

#include <gtest/gtest.h>

#include <sstream>

namespace talvo::commands::version {
namespace {

TEST(VersionTest, LinesDependOnStampedValues) {
  struct Case {
    Info info;
    std::string want;
  } cases[] = {
      {{"2026-06-23T10:39:28Z", "0123456789", "linux", "amd64"},
       "Build time: 2026-06-23T10:39:28Z\nCommit: 0123456789\nOS: linux\nArchitecture: amd64\n"},
      {{"", "", "windows", "amd64"}, "OS: windows\nArchitecture: amd64\n"},
      {{"", "abc", "linux", "arm64"}, "Commit: abc\nOS: linux\nArchitecture: arm64\n"},
      {{"2026-06-23T10:39:28Z", "", "linux", "amd64"},
       "Build time: 2026-06-23T10:39:28Z\nOS: linux\nArchitecture: amd64\n"},
  };
  // The cases cover both values set, neither, only the commit, and only the build time.
  for (const auto& c : cases) {
    std::ostringstream out;
    WriteVersion(out, c.info);
    EXPECT_EQ(out.str(), c.want);
  }
}

// Compares against WriteVersion of BuildInfo, so it holds whatever was stamped; the literal check
// runs only on a linux amd64 build.
TEST(VersionTest, CommandPrintsThisBuild) {
  auto cmd = NewCommand();
  std::ostringstream out;
  cmd->SetOut(&out);
  ASSERT_TRUE(cmd->Execute(Context::Background(), {}));
  std::ostringstream want;
  WriteVersion(want, BuildInfo());
  EXPECT_EQ(out.str(), want.str());
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_NE(out.str().find("OS: linux\nArchitecture: amd64\n"), std::string::npos);
#endif
}

}  // namespace
}  // namespace talvo::commands::version
