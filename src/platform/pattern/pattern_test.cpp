/*
 * Table tests for Pattern: matching whole texts, including stars crossing "/" but not a backslash
 * and "?" taking a two-byte character, and Compile refusing malformed classes.
 */
#include "platform/pattern/pattern.h"

#include <gtest/gtest.h>

namespace talvo::pattern {
namespace {

TEST(Pattern, MatchesWholeKeys) {
  struct Case {
    std::string pattern, text;
    bool match;
  };
  // "*a*b*" against "zzbzza" fails because no "b" follows the only "a", which the star
  // backtracking must find.
  const std::vector<Case> cases = {
      {"*.txt", "a.txt", true},      {"*.txt", "dir/sub/a.txt", true},  // "*" crosses "/"
      {"*.txt", "a.txt.bak", false}, {"*", "", true},
      {"a*", "a\\b", false},   // but not a backslash
      {"a\\b", "a\\b", true},  // a backslash is an ordinary character
      {"a?c", "abc", true},          {"a?c", "a\\c", false},
      {"a?c", "ac", false},          {"a?c", "aéc", true},  // one character, two bytes
      {"[a-c]x", "bx", true},        {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},       {"[^a-c]x", "ax", false},
      {"[xyz]", "y", true},          {"*a*b*", "zzazzbzz", true},
      {"*a*b*", "zzbzza", false},    {"logs/*/x", "logs/2024/01/x", true},
  };
  for (const auto& c : cases) {
    auto p = Pattern::Compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->Match(c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

TEST(Pattern, MalformedPatternsAreErrors) {
  // Unclosed, empty, leading "-", range without an end, and a doubled "-" each break one of
  // Compile's class rules.
  for (const char* bad : {"[abc", "[]", "[^]", "[-a]", "[a-]", "a[", "[a--b]"}) {
    EXPECT_FALSE(Pattern::Compile(bad)) << bad;
  }
}

}  // namespace
}  // namespace talvo::pattern
