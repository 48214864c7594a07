#include "platform/fs/spool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace talvo::fs {
namespace {

TEST(Spool, GivesBackEveryPieceInOrderWhetherInMemoryOrSpilled) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "talvo-spool-XXXXXX").string();
  const std::string dir = mkdtemp(tmpl.data());
  support::ScopedEnv tmpdir("TMPDIR", dir);
  for (size_t limit : {size_t{1} << 20, size_t{7}}) {
    Spool spool(limit);
    std::string want;
    for (int i = 0; i < 5000; ++i) {
      const std::string piece = "entry " + std::to_string(i) + (i % 3 ? "\n" : "");
      ASSERT_TRUE(spool.Append(piece));
      want += piece;
    }
    ASSERT_TRUE(spool.Append(""));
    EXPECT_EQ(spool.Spilled(), limit < want.size()) << limit;
    std::ostringstream out;
    ASSERT_TRUE(spool.CopyTo(out));
    EXPECT_EQ(out.str(), want) << limit;
    std::string read;
    ASSERT_TRUE(spool.Read([&read](std::string_view piece) -> Status {
      read += piece;
      return Ok();
    }));
    EXPECT_EQ(read, want) << limit;
    // An error of the reader stops the reading at that piece.
    int pieces = 0;
    auto stopped = spool.Read([&pieces](std::string_view) -> Status {
      ++pieces;
      return Fail("stop");
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().Message(), "stop");
    EXPECT_EQ(pieces, 1) << limit;
    // The spool file was unlinked as it was made: nothing of it is left for others to read.
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << limit;
  }
  std::filesystem::remove_all(dir);
}

// Records come back whole whatever bytes they hold, also when one straddles the memory limit
// and the file, and the reading can be repeated after more records were added.
TEST(Spool, RecordsComeBackWholeAcrossTheMemoryLimit) {
  for (size_t limit : {size_t{1} << 20, size_t{5}}) {
    Spool spool(limit);
    std::vector<std::string> want = {"a\nb", "", std::string("\0\x01\xff", 3),
                                     std::string(70000, 'x'), "last"};
    for (const auto& r : want) ASSERT_TRUE(spool.AppendRecord(r));
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::string> got;
      ASSERT_TRUE(spool.ForEachRecord([&](std::string_view r) -> Status {
        got.emplace_back(r);
        return Ok();
      }));
      EXPECT_EQ(got, want) << limit;
      ASSERT_TRUE(spool.AppendRecord("more"));
      want.push_back("more");
    }
    // The first failure of fn ends the reading with its error.
    int seen = 0;
    auto st = spool.ForEachRecord(
        [&](std::string_view) -> Status { return ++seen == 2 ? Fail("stop") : Ok(); });
    EXPECT_FALSE(st);
    EXPECT_EQ(seen, 2);
  }
}

TEST(Spool, AFolderThatCannotHoldTheFileIsNamed) {
  support::ScopedEnv tmpdir("TMPDIR", "/nonexistent/talvo-spool-test");
  Spool spool(4);
  ASSERT_TRUE(spool.Append("abc"));
  auto st = spool.Append("defgh");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("/nonexistent/talvo-spool-test"), std::string::npos)
      << st.error().Message();
}

}  // namespace
}  // namespace talvo::fs
