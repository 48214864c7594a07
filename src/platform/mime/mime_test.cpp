/*
 * Checks lookups against a small parsed table: comment and type-only lines, CRLF endings, a
 * repeated extension, letter case, dots in directory names, and a table that cannot be read.
 */
#include "platform/mime/mime.h"

#include <gtest/gtest.h>

namespace talvo::mime {
namespace {

TEST(MimeTest, TypesComeFromTheLastExtensionInAnyCase) {
  // text/x-second also lists html, but the earlier text/html keeps it.
  const Types types = Types::Parse(
      "# comment text/x-ignored ign\n"
      "\n"
      "text/html\thtml htm\r\n"
      "image/jpeg jpeg jpg jpe\n"
      "application/gzip gz\n"
      "text/x-second html\n"
      "application/x-lonely\n");
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"index.html", "text/html"},
      {"dir.v2/INDEX.HTM", "text/html"},
      {"photo.JPG", "image/jpeg"},
      {"archive.tar.gz", "application/gzip"},
      {"a.ign", "application/octet-stream"},  // commented out
      {"README", "application/octet-stream"},
      {".bashrc", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  // dir.d/file checks that only the last path component is searched for a dot.
  for (const auto& c : cases) EXPECT_EQ(types.Of(c.name), c.want) << c.name;
}

TEST(MimeTest, AMissingTableGivesTheDefault) {
  EXPECT_EQ(Types::Load("/nonexistent/mime.types").Of("a.html"), kDefaultType);
}

}  // namespace
}  // namespace talvo::mime
