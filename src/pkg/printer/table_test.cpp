#include "pkg/printer/table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace talvo::printer {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string TableText(const std::vector<std::string>& headers, const Rows& rows,
                      std::optional<size_t> width = std::nullopt) {
  std::ostringstream out;
  EXPECT_TRUE(TableTo(out, headers, rows, width));
  return out.str();
}

TEST(Table, Layout) {
  std::ostringstream out;
  ASSERT_TRUE(
      TableTo(out, {"INDEX", "ID", "NAME"}, {{"1", "org-a", "Acme"}, {"2", "org-b", "Beta"}}));
  EXPECT_EQ(out.str(),
            "INDEX  ID     NAME\n"
            "-----  --     ----\n"
            "1      org-a  Acme\n"
            "2      org-b  Beta\n");

  // Cells wider than the header widen the column (in characters); the rule stays as long as
  // the header in bytes, and the last cell is never padded.
  std::ostringstream wide;
  ASSERT_TRUE(TableTo(wide, {"ÄB", "NAME"}, {{"ÄÄÄÄÄ", "x"}, {"1", "a much longer name"}}));
  EXPECT_EQ(wide.str(),
            "ÄB     NAME\n"
            "---    ----\n"
            "ÄÄÄÄÄ  x\n"
            "1      a much longer name\n");

  std::ostringstream empty;
  ASSERT_TRUE(TableTo(empty, {"ID"}, {}));
  EXPECT_EQ(empty.str(), "ID\n--\n");
}

TEST(Table, ControlCharactersInCellsAreEscaped) {
  // A tab or line feed from a server would break the columns; an escape sequence would reach
  // the terminal.
  EXPECT_EQ(TableText({"ID", "NAME"}, {{"a\tb", "x\x1b[2J"}, {"c\nd", "y"}, {"e", "\xc2\x9b"}}),
            "ID    NAME\n"
            "--    ----\n"
            "a\\tb  x\\x1b[2J\n"
            "c\\nd  y\n"
            "e     \\u009b\n");
}

TEST(Table, GivesWayToAWidth) {
  const std::vector<std::string> headers{"KEY", "SIZE", "CLASS"};
  const Rows rows{{"photos/2024/very-long-name.jpg", "123", "STANDARD"}, {"a", "5", "COLD"}};
  struct Case {
    std::optional<size_t> width;
    std::string want;
  } cases[] = {
      // No width (a pipe, a file): never cut.
      {std::nullopt,
       "KEY                             SIZE  CLASS\n"
       "---                             ----  -----\n"
       "photos/2024/very-long-name.jpg  123   STANDARD\n"
       "a                               5     COLD\n"},
      // Exactly as wide as the table: nothing to do.
      {46,
       "KEY                             SIZE  CLASS\n"
       "---                             ----  -----\n"
       "photos/2024/very-long-name.jpg  123   STANDARD\n"
       "a                               5     COLD\n"},
      // The widest column gives way; its long cells end in "...".
      {30,
       "KEY             SIZE  CLASS\n"
       "---             ----  -----\n"
       "photos/2024...  123   STANDARD\n"
       "a               5     COLD\n"},
      // Every column at its narrowest and still too wide: the lines are cut at the width.
      {20,
       "KEY       SIZE  CLAS\n"
       "---       ----  ----\n"
       "photo...  123   STAN\n"
       "a         5     COLD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width ? std::to_string(*c.width) : "none");
    EXPECT_EQ(TableText(headers, rows, c.width), c.want);
  }
}

TEST(Table, CutsWholeCharactersAndKeepsNarrowColumns) {
  // Characters are counted, not bytes, and a cut never splits one; columns narrower than eight
  // characters, or than their header, keep their width.
  EXPECT_EQ(TableText({"NAME", "ZONE"}, {{"ÄÄÄÄÄÄÄÄÄÄÄÄ", "se-sto-a"}}, 18),
            "NAME      ZONE\n"
            "----      ----\n"
            "ÄÄÄÄÄ...  se-sto-a\n");
  EXPECT_EQ(TableText({"ID", "CREATED"}, {{"d1", "2024-05-01T12:34:56Z"}}, 12),
            "ID  CREATED\n"
            "--  -------\n"
            "d1  2024-...\n");
}

TEST(SpooledTable, PrintsAsTheTableOfTheSameRowsInMemoryOrSpilled) {
  const std::vector<std::string> headers{"KEY", "SIZE"};
  Rows rows;
  for (int i = 0; i < 3000; ++i) {
    rows.push_back(
        {"logs/" + std::string(static_cast<size_t>(i % 40), 'x') + "\t" + std::to_string(i),
         std::to_string(i * 7)});
  }
  rows.push_back({"", ""});
  for (size_t memory : {size_t{1} << 20, size_t{100}}) {
    for (std::optional<size_t> width : {std::optional<size_t>(), std::optional<size_t>(24)}) {
      SCOPED_TRACE(std::to_string(memory) + (width ? " cut" : ""));
      SpooledTable table(headers, memory);
      for (const auto& row : rows) ASSERT_TRUE(table.Add(row));
      std::ostringstream out;
      ASSERT_TRUE(table.WriteTo(out, width));
      EXPECT_EQ(out.str(), TableText(headers, rows, width));
    }
  }
}

TEST(Table, WriteFailureIsReported) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  auto st = TableTo(out, {"ID"}, {{"a"}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "cannot write output");
}

}  // namespace
}  // namespace talvo::printer
