/*
 * Tests the pure rules of tree.h: modification times as metadata text and the one-millisecond
 * tolerance between them, which keys may become local paths, ETags read as MD5 hex, and the
 * outcome of include and exclude filters.
 */
#include "platform/s3/tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace talvo::s3 {
namespace {

TEST(TreeRules, ModificationTimesAsMetadata) {
  struct Case {
    int64_t nanos;
    std::string text;
  } cases[] = {
      {1700000000123456789, "1700000000.123456789"},
      {1700000000500000000, "1700000000.5"},
      {1700000000000000000, "1700000000"},
      {0, "0"},
      {-1500000000, "-1.5"},
  };
  // Each case must format to its text and parse back to the same nanoseconds. -1.5 is the signed
  // seconds with a fraction, not -2 plus 0.5.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatModTime(c.nanos), c.text);
    EXPECT_EQ(ParseModTime(c.text), c.nanos) << c.text;
  }
  // Fewer than nine fraction digits are padded: .12 is 120000000 ns.
  EXPECT_EQ(ParseModTime("1700000000.12"), 1700000000120000000);
  // Rejected: an empty text, a missing integer part or fraction digits, ten fraction digits, an
  // exponent, trailing text, and 14 digits of seconds.
  for (const char* bad : {"", ".5", "1.", "1.1234567890", "1e9", "x", "1.5x", "12345678901234"}) {
    EXPECT_EQ(ParseModTime(bad), std::nullopt) << bad;
  }
  // More than a millisecond apart differs; exactly one does not.
  EXPECT_FALSE(ModTimeDiffers(1000000000, 1001000000));
  EXPECT_TRUE(ModTimeDiffers(1000000000, 1001000001));
  EXPECT_TRUE(ModTimeDiffers(1001000001, 1000000000));
}

TEST(TreeRules, KeysThatCannotBeLocalPaths) {
  for (const std::string& ok : {std::string("a"), std::string("a/b c/\xc3\xa9"),
                                std::string("..a/b.."), std::string(255, 'n')}) {
    EXPECT_EQ(UnsafePath(ok), std::nullopt) << ok;
  }
  for (const std::string& bad :
       {std::string(""), std::string("/etc/passwd"), std::string("a/../b"), std::string(".."),
        std::string("a/./b"), std::string("a//b"), std::string("a/"), std::string("a\0b", 3),
        std::string(256, 'n'), std::string(2100, 'a') + "/" + std::string(2100, 'b')}) {
    // Refused: an empty key, an absolute path, "." or ".." components, empty components, a
    // trailing slash, a NUL byte, and components over 255 bytes.
    EXPECT_NE(UnsafePath(bad), std::nullopt) << bad;
  }
}

TEST(TreeRules, ETagsAndFilters) {
  // Quotes are dropped and hex is lowercased; an ETag with a "-2" suffix, or one that is not hex,
  // gives no MD5.
  EXPECT_EQ(Md5OfETag("\"900150983CD24fb0d6963f7d28e17f72\""), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5OfETag("900150983cd24fb0d6963f7d28e17f72"),
            Md5OfETag("\"900150983cd24fb0d6963f7d28e17f72\""));
  EXPECT_EQ(Md5OfETag("\"900150983cd24fb0d6963f7d28e17f72-2\""), std::nullopt);
  EXPECT_EQ(Md5OfETag("\"zz0150983cd24fb0d6963f7d28e17f72\""), std::nullopt);

  auto f = [](bool include, const char* p) {
    return TreeFilter{include, *pattern::Pattern::Compile(p)};
  };
  const std::vector<TreeFilter> filters = {f(false, "*.log"), f(true, "keep*"),
                                           f(false, "keep/x*")};
  // The last filter that matches decides: "keep.log" matches "*.log" and then "keep*", so it is
  // included. A path that matches none is included.
  EXPECT_TRUE(Included({}, "anything"));
  EXPECT_TRUE(Included(filters, "a.txt"));
  EXPECT_FALSE(Included(filters, "dir/a.log"));
  EXPECT_TRUE(Included(filters, "keep.log"));
  EXPECT_FALSE(Included(filters, "keep/x.log"));
}

}  // namespace
}  // namespace talvo::s3
