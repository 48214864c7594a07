// The emulator's own encoders, which check what the client encodes (known vectors, and the
// inputs each decoder must refuse), and its guarded regular expressions.
#include "emulator/util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvo::emulator {
namespace {

TEST(EmulatorEncodingTest, Base64FormsOfKnownVectors) {
  struct Case {
    std::string data, standard, url;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      // The two letters where the alphabets differ.
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(Base64(c.data), c.standard);
    EXPECT_EQ(Base64Url(c.data), c.url);
    std::string out;
    EXPECT_TRUE(DecodeBase64(c.standard, out));
    EXPECT_EQ(out, c.data);
    EXPECT_TRUE(DecodeBase64Url(c.url, out));
    EXPECT_EQ(out, c.data);
  }
}

TEST(EmulatorEncodingTest, Base64DecodersRefuseWhatIsNotTheirs) {
  struct Case {
    std::string text;
    bool standard, url;
  };
  const std::vector<Case> cases = {
      {"Zm9v", true, true},    {"Zm8=", true, true},  // padded
      {"+/+/", true, false},                          // the standard letters are not URL-safe
      {"-_-_", true, true},  // the URL-safe ones are read in standard text too
      {"Zm9v!", false, false}, {"Zm 9v", false, false},
      {"Z", false, false},  // one leftover character encodes no byte
      {"Zm9vY", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    EXPECT_EQ(DecodeBase64(c.text, out), c.standard);
    EXPECT_EQ(DecodeBase64Url(c.text, out), c.url);
  }
}

TEST(EmulatorEncodingTest, UrlEncodingKeepsUnreservedAndNamedBytes) {
  struct Case {
    std::string in, keep, want;
  };
  const std::vector<Case> cases = {
      {"AZaz09-_.~", "", "AZaz09-_.~"},
      {"a b+c/d", "", "a%20b%2Bc%2Fd"},
      {"a b+c/d", "/", "a%20b%2Bc/d"},
      {"x=1&y=$", "/$&,:;=@", "x=1&y=$"},
      {std::string("\x00\xff", 2), "", "%00%FF"},
      {"\xc3\xa9", "/", "%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(UrlEncode(c.in, c.keep), c.want);
    std::string back;
    ASSERT_TRUE(UrlDecode(c.want, back, false));
    EXPECT_EQ(back, c.in);
  }
}

TEST(EmulatorEncodingTest, FormsAndQueriesReadPlusTheirOwnWay) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  Pairs form, query;
  ASSERT_TRUE(ParseForm("a=1+2&&b&c=%2B%20&=v", form));
  EXPECT_EQ(form, (Pairs{{"a", "1 2"}, {"b", ""}, {"c", "+ "}, {"", "v"}}));
  ASSERT_TRUE(ParseForm("a=1+2&&b&c=%2B%20&=v", query, false));
  EXPECT_EQ(query, (Pairs{{"a", "1+2"}, {"b", ""}, {"c", "+ "}, {"", "v"}}));
  for (const char* bad : {"a=%", "a=%2", "a=%zz", "%g0=1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseForm(bad, form));
    EXPECT_FALSE(ParseForm(bad, query, false));
  }
}

// Fault patterns whose counted repetitions would expand past all memory are refused before
// they are compiled; ordinary patterns still work.
TEST(EmulatorRegexTest, CostlyPatternsAreRefused) {
  struct Case {
    std::string pattern;
    bool ok;
    std::string match;  // a text the pattern matches, when ok
  };
  const std::vector<Case> cases = {
      {"(((a{1,100}){1,100}){1,100}){1,100}", false, ""},
      {"(a{1,100}){1,100}", false, ""},
      {"((ab){50}){100}", false, ""},
      {std::string(2000, 'a'), false, ""},
      {"/disks$", true, "/compute/disks"},
      {"a{1,1000}", true, "aaa"},
      {"[]{}]{1,10}x", true, "}x"},
      {"(a|b)*c{2,}", true, "abcc"},
      {"[A-Za-z0-9]([-A-Za-z0-9_.]{0,251}[A-Za-z0-9])?", true, "disk-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 60));
    Regex re(c.pattern, false);
    EXPECT_EQ(re.Ok(), c.ok) << re.Error();
    if (c.ok) {
      EXPECT_TRUE(re.Match(c.match));
    } else {
      EXPECT_FALSE(re.Error().empty());
    }
  }
}

}  // namespace
}  // namespace talvo::emulator
