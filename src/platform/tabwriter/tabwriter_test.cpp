/*
 * Checks column alignment, minimum width, pad characters, tab padding, and that each Flush
 * measures only its own text.
 */
#include "platform/tabwriter/tabwriter.h"

#include <gtest/gtest.h>

#include <sstream>

namespace talvo::tabwriter {
namespace {

struct Case {
  std::string name;
  std::string input;
  std::string want;
};

// Returns what a single Flush writes for input under the given settings.
std::string Align(const std::string& input, size_t min_width, size_t tab_width, size_t padding,
                  char pad_char) {
  std::ostringstream out;
  Writer w(out, min_width, tab_width, padding, pad_char);
  // Written in pieces: cells and lines may be split across writes.
  for (size_t i = 0; i < input.size(); i += 3) w.Write(std::string_view(input).substr(i, 3));
  EXPECT_TRUE(w.Flush());
  return out.str();
}

TEST(TabWriter, AlignsColumnBlocks) {
  const std::vector<Case> cases = {
      {"table", "INDEX\tID\tNAME\n-----\t--\t----\n1\torg-a\tAcme\n2\torg-b\tBeta\n",
       "INDEX  ID     NAME\n-----  --     ----\n1      org-a  Acme\n2      org-b  Beta\n"},
      {"trailing cell not padded", "a\tb\tlong trailing\nxx\ty\tz\n",
       "a   b  long trailing\nxx  y  z\n"},
      {"fewer cells end the column", "a\tb\tc\nxx\ty\n", "a   b  c\nxx  y\n"},
      {"line without tabs breaks blocks", "a\tb\nlonger line\nccc\td\n",
       "a  b\nlonger line\nccc  d\n"},
      {"width in characters", "ä☃\tx\nabc\ty\n", "ä☃   x\nabc  y\n"},
      {"empty cells", "\tx\naaa\ty\n", "     x\naaa  y\n"},
      {"last line without newline", "a\tb\ncc\td", "a   b\ncc  d"},
      {"empty", "", ""},
  };
  // No minimum width, no tab width, padding 2 and spaces: "INDEX" and the widest ID "org-a" are
  // both 5 wide, so both columns become 7.
  for (const auto& tc : cases) EXPECT_EQ(Align(tc.input, 0, 0, 2, ' '), tc.want) << tc.name;
}

TEST(TabWriter, MinWidthPadCharAndTabs) {
  // The column width is max(5, 1+1, 7+1) = 8, so "a" gets seven dots and "abcdefg" gets one.
  EXPECT_EQ(Align("a\tb\nabcdefg\tc\n", 5, 0, 1, '.'), "a.......b\nabcdefg.c\n");
  // Minimum width 6 beats 2+1 = 3, so "ab" gets four dots.
  EXPECT_EQ(Align("ab\tb\n", 6, 0, 1, '.'), "ab....b\n");
  // With tabs the column is rounded up to the tab width and padded with whole tabs.
  EXPECT_EQ(Align("a\tb\nabcdefgh\tc\n", 0, 8, 1, '\t'), "a\t\tb\nabcdefgh\tc\n");
}

TEST(TabWriter, FlushEmptiesTheBuffer) {
  std::ostringstream out;
  Writer w(out, 0, 0, 2, ' ');
  w.Write("long cell\tx\n");
  ASSERT_TRUE(w.Flush());
  w.Write("a\ty\n");
  ASSERT_TRUE(w.Flush());
  // The second Flush measures "a" alone (1+2 = 3) rather than against "long cell".
  EXPECT_EQ(out.str(), "long cell  x\na  y\n");
}

}  // namespace
}  // namespace talvo::tabwriter
