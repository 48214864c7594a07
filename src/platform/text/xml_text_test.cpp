#include "platform/text/xml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace talvo::text {
namespace {

TEST(XmlCarries, ControlsSurrogatesNonCharactersAndBrokenUtf8) {
  struct Case {
    std::string text;
    bool carried;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"tab\tlf\ncr\r", true},
      {"\x7F", true},                  // DEL is an XML character
      {"\xC3\xBC\xE2\x82\xAC", true},  // U+00FC U+20AC
      {"\xED\x9F\xBF", true},          // U+D7FF, just below the surrogates
      {"\xEF\xBF\xBD", true},          // U+FFFD
      {"\xF0\x9F\x98\x80", true},      // U+1F600
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {std::string(1, '\0'), false},
      {"a\x01", false},
      {"\x1F", false},
      {"\xED\xA0\x80", false},      // U+D800, a surrogate
      {"\xEF\xBF\xBE", false},      // U+FFFE
      {"\xEF\xBF\xBF", false},      // U+FFFF
      {"\xFF", false},              // never in UTF-8
      {"\xC0\xAF", false},          // "/" in two bytes
      {"\xE0\x80\xAF", false},      // "/" in three bytes
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xC3", false},              // cut short
      {"\xE2\x82", false},
      {"\xC3(", false},  // not a continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XmlCarries(c.text), c.carried) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace talvo::text
