/*
 * Tests Walker on real trees built in a fresh temporary folder for each test: the order of files,
 * the handling of links, FIFOs and skipped names, and the errors for a missing root and an
 * unreadable folder. Walk drains a Walker and collects its paths, entries and notes.
 */
#include "platform/fs/walk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace talvo::fs {
namespace {

namespace stdfs = std::filesystem;

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "talvo-walk-XXXXXX").string();
    // mkdtemp replaces the XXXXXX with a unique name and creates the folder.
    root_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { stdfs::remove_all(root_); }

  void File(const std::string& rel, const std::string& data = "x") {
    // Creates the parents first, so a nested path like "a/z/deep" can be written.
    stdfs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << data;
  }

  struct Walked {
    std::vector<std::string> paths;
    std::vector<std::string> notes;
    std::vector<WalkEntry> entries;
  };
  Walked Walk(std::function<bool(std::string_view)> skip = {}) {
    Walked w;
    Walker walker(
        root_.string(),
        [&](const std::string& path, std::string_view why) {
          w.notes.push_back(path + ": " + std::string(why));
        },
        std::move(skip));
    while (true) {
      auto next = walker.Next();
      // An error fails the test and also ends the loop, so Walk returns what came before it.
      EXPECT_TRUE(next) << next.error().Message();
      if (!next || !*next) break;
      w.paths.push_back((*next)->path);
      w.entries.push_back(**next);
    }
    return w;
  }

  stdfs::path root_;
};

// Folders sort as their name and "/": "a-c" and "a.txt" come before "a/b", as S3 lists keys,
// though a walk by names alone would give "a/b" first.
TEST_F(WalkTest, FilesComeInTheByteOrderOfTheirPaths) {
  // 'A' sorts below every lowercase letter. The non-ASCII name starts with a byte above 'z', so it
  // comes after "a/z/deep".
  for (const char* rel :
       {"b", "a/b", "a-c", "a.txt", "a/z/deep", "a/\xc3\xa9t\xc3\xa9", "A", "with blank/f", "a0"}) {
    File(rel);
  }
  // An empty folder adds neither a path nor a note.
  stdfs::create_directories(root_ / "empty");
  const Walked w = Walk();
  std::vector<std::string> sorted = w.paths;
  std::sort(sorted.begin(), sorted.end());
  // The walk order must equal std::string's byte order of the same paths.
  EXPECT_EQ(w.paths, sorted);
  EXPECT_THAT(w.paths, ::testing::ElementsAre("A", "a-c", "a.txt", "a/b", "a/z/deep",
                                              "a/\xc3\xa9t\xc3\xa9", "a0", "b", "with blank/f"));
  EXPECT_TRUE(w.notes.empty());
}

TEST_F(WalkTest, LinksToFilesAreFollowedAndEverythingElseIsNoted) {
  File("real", "12345");
  File("dir/inner");
  stdfs::create_symlink(root_ / "real", root_ / "to-file");
  stdfs::create_symlink(root_ / "dir", root_ / "to-dir");
  // Points back at the root, so following it would never end.
  stdfs::create_symlink(root_, root_ / "dir/loop");
  stdfs::create_symlink(root_ / "missing", root_ / "broken");
  ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
  // Matches the skip function below, so it is passed over without a note.
  File(".real.talvo-download-1-abcdef");
  const Walked w =
      Walk([](std::string_view name) { return name.find(".talvo-download-") != name.npos; });
  EXPECT_THAT(w.paths, ::testing::ElementsAre("dir/inner", "real", "to-file"));
  ASSERT_EQ(w.entries.size(), 3u);
  // entries[2] is "to-file", and "12345" is 5 bytes.
  EXPECT_EQ(w.entries[2].size, 5u) << "the size of the file the link leads to";
  // Unordered, because notes follow the order in which readdir gives names, before sorting.
  EXPECT_THAT(w.notes,
              ::testing::UnorderedElementsAre("broken: a broken symbolic link",
                                              "dir/loop: a symbolic link to a folder, not followed",
                                              "fifo: not a regular file (a socket, FIFO or device)",
                                              "to-dir: a symbolic link to a folder, not followed"));
}

TEST_F(WalkTest, AMissingRootAndAnUnreadableFolderAreErrors) {
  Walker missing((root_ / "nope").string(), {});
  auto first = missing.Next();
  ASSERT_FALSE(first);
  EXPECT_TRUE(Is(first.error(), ErrNotExist()));

  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  File("locked/f");
  stdfs::permissions(root_ / "locked", stdfs::perms::none);
  Walker walker(root_.string(), {});
  auto next = walker.Next();
  // Restored before the assertions, so TearDown's remove_all can still delete the folder if one of
  // them fails.
  stdfs::permissions(root_ / "locked", stdfs::perms::owner_all);
  ASSERT_FALSE(next);
  // The root opens fine; the failure comes when Next opens "locked", its only child.
  EXPECT_THAT(next.error().Message(), ::testing::HasSubstr("locked"));
}

}  // namespace
}  // namespace talvo::fs
