/*
 * Checks Quote's escapes and Escaped's handling of terminal control sequences, C1 characters and
 * truncation.
 */
#include "platform/text/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvo::text {
namespace {

TEST(QuoteTest, Escapes) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\x01\"");
  // A two-byte UTF-8 character passes through Quote unchanged.
  EXPECT_EQ(Quote("h\xc3\xa9"), "\"h\xc3\xa9\"");
}

TEST(QuoteTest, EscapedOutsideText) {
  struct Case {
    std::string name, text;
    size_t max;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain text, quotes kept", "a \"b\" \\c", 100, "a \"b\" \\c"},
      {"clear screen", "x\x1b[2Jy", 100, "x\\x1b[2Jy"},
      {"retitle", "\x1b]0;owned\x07", 100, "\\x1b]0;owned\\x07"},
      {"line breaks and DEL", "a\r\nb\tc\x7f", 100, "a\\r\\nb\\tc\\x7f"},
      {"C1 control sequence introducer",
       "a\xc2\x9b"
       "2Jb",
       100, "a\\u009b2Jb"},
      {"other UTF-8 kept", "h\xc3\xa9 \xc2\xa0", 100, "h\xc3\xa9 \xc2\xa0"},
      {"cut short", std::string(10, 'a'), 4, "aaaa... (6 more bytes)"},
      {"cut at a character boundary", "ab\xc3\xa9", 3, "ab... (2 more bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Escaped(c.text, c.max), c.want);
  }
}

}  // namespace
}  // namespace talvo::text
