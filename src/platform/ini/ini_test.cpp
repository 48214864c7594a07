/*
 * Tests of the INI document in platform/ini/ini.h: what Parse takes from each line form, that
 * String gives back untouched input byte for byte, how Set and GetOrCreate rewrite and add lines,
 * how Remove drops sections, and which input Parse, Set and GetOrCreate refuse. Each test builds
 * its document from a string literal and compares whole output strings, so any change to spacing,
 * blank lines or line endings fails a test.
 */
#include "platform/ini/ini.h"

#include <gtest/gtest.h>

namespace talvo::ini {
namespace {

TEST(Ini, ReadsSectionsKeysAndValueForms) {
  // The leading "top = level" comes before any header, so it belongs to the unnamed section that
  // SectionNames leaves out; the header "[ spaced name ]" is read with its blanks trimmed.
  auto doc = Document::Parse(
      "top = level\n"
      "[default]\n"
      "aws_access_key_id=AKID\n"
      "aws_secret_access_key = sec/ret+=x\n"
      "  indented = yes\n"
      "colon: form\n"
      "empty =\n"
      "[ spaced name ] ; comment after the header\n"
      "s3 =\n"
      "  max_concurrent_requests = 20\n"
      "  addressing_style = path\n"
      "after = 1\n");
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->SectionNames(), (std::vector<std::string>{"default", "spaced name"}));
  const Section* def = doc->Find("default");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Get("aws_access_key_id"), "AKID");
  // Only the first delimiter splits; an indented line right after an entry continues its
  // value (as other readers of such files take it).
  EXPECT_EQ(def->Get("aws_secret_access_key"), "sec/ret+=x\nindented = yes");
  EXPECT_EQ(def->Get("colon"), "form");
  EXPECT_EQ(def->Get("empty"), "");
  EXPECT_EQ(def->Get("missing"), std::nullopt);
  EXPECT_EQ(def->Keys(), (std::vector<std::string>{"aws_access_key_id", "aws_secret_access_key",
                                                   "colon", "empty"}));
  const Section* nested = doc->Find("spaced name");
  ASSERT_NE(nested, nullptr);
  // s3 has an empty value, so joining its two indented lines after it with line breaks gives "" +
  // "\n" + first + "\n" + second, a value that starts with the break.
  EXPECT_EQ(nested->Get("s3"), "\nmax_concurrent_requests = 20\naddressing_style = path");
  EXPECT_EQ(nested->Get("after"), "1");
  // Names are case-sensitive; the leading entry is not in any named section.
  EXPECT_EQ(doc->Find("Default"), nullptr);
  EXPECT_EQ(doc->Find(""), nullptr);
}

TEST(Ini, RewriteKeepsEverythingItDidNotChange) {
  const std::string text =
      "; written by hand\n"
      "[other-tool]\n"
      "region=eu-north-1   \n"
      "# keep me\n"
      "\n"
      "[org|talvo.cloud|proj]\n"
      "aws_access_key_id = OLD\n"
      "extra = stays\n"
      "aws_session_token = OLDTOKEN\n"
      "  continued token line\n"
      "\n"
      "; trailing comment\n";
  auto doc = Document::Parse(text);
  ASSERT_TRUE(doc) << doc.error().Message();
  // Parse then String must return the input unchanged, including the blanks after eu-north-1 and
  // the comment before the first header.
  EXPECT_EQ(doc->String(), text);

  auto section = doc->GetOrCreate("org|talvo.cloud|proj");
  ASSERT_TRUE(section);
  ASSERT_TRUE((*section)->Set("aws_access_key_id", "NEW"));
  ASSERT_TRUE((*section)->Set("aws_session_token", "TOKEN"));
  ASSERT_TRUE((*section)->Set("expiration", "1700000000"));
  // The two existing entries are rewritten as "key = value" and the continuation line of
  // aws_session_token is dropped with its old value; the new key goes right after the section's
  // last entry, before the blank line and trailing comment.
  EXPECT_EQ(doc->String(),
            "; written by hand\n"
            "[other-tool]\n"
            "region=eu-north-1   \n"
            "# keep me\n"
            "\n"
            "[org|talvo.cloud|proj]\n"
            "aws_access_key_id = NEW\n"
            "extra = stays\n"
            "aws_session_token = TOKEN\n"
            "expiration = 1700000000\n"
            "\n"
            "; trailing comment\n");

  auto fresh = doc->GetOrCreate("second");
  ASSERT_TRUE(fresh);
  ASSERT_TRUE((*fresh)->Set("a", "b"));
  // A section added to a non-empty document comes at the end, after one blank line.
  EXPECT_TRUE(doc->String().ends_with("; trailing comment\n\n[second]\na = b\n"));
  // What was written reads back to the same values.
  auto again = Document::Parse(doc->String());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Find("org|talvo.cloud|proj")->Get("aws_session_token"), "TOKEN");
  EXPECT_EQ(again->Find("second")->Get("a"), "b");
}

TEST(Ini, LineEndingsBomAndMissingFinalBreakAreKept) {
  const std::string crlf = "\xEF\xBB\xBF[a]\r\nk = v\r\nlast = x";
  auto doc = Document::Parse(crlf);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->String(), crlf);
  EXPECT_EQ(doc->Find("a")->Get("k"), "v");
  EXPECT_EQ(doc->Find("a")->Get("last"), "x");
  ASSERT_TRUE((*doc->GetOrCreate("b"))->Set("n", "1"));
  // Added lines use the input's CRLF ending, and the last line, which had no break, gets one
  // before the new section.
  EXPECT_EQ(doc->String(), "\xEF\xBB\xBF[a]\r\nk = v\r\nlast = x\r\n\r\n[b]\r\nn = 1\r\n");
}

TEST(Ini, NewDocumentAndDuplicates) {
  Document doc;
  // An empty document prints nothing, and the first section of a new document has no blank line
  // before it.
  EXPECT_EQ(doc.String(), "");
  ASSERT_TRUE((*doc.GetOrCreate("p"))->Set("k", "v"));
  EXPECT_EQ(doc.String(), "[p]\nk = v\n");

  // The first section of a name is the one read and changed; every entry of a repeated key
  // is rewritten so that no reader sees the old value.
  auto dup = Document::Parse("[p]\nk = 1\nk = 2\n[p]\nk = 3\n");
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->Find("p")->Get("k"), "1");
  ASSERT_TRUE(dup->Find("p")->Set("k", "9"));
  // Both k entries of the first [p] become "k = 9"; the second [p] keeps k = 3.
  EXPECT_EQ(dup->String(), "[p]\nk = 9\nk = 9\n[p]\nk = 3\n");
}

TEST(Ini, RemoveTakesEverySectionOfTheNameAndKeepsTheRest) {
  auto doc = Document::Parse(
      "top = 1\n[a|b|c]\nkey = 1\n; about a\n\n[keep]\nk = v\n[a|b|c]\nkey = 2\n  more\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Remove("a|b|c"), 2u);
  // Each "a|b|c" section goes with its comment, blank line and continuation line; the leading
  // entry and [keep] stay as written.
  EXPECT_EQ(doc->String(), "top = 1\n[keep]\nk = v\n");
  EXPECT_EQ(doc->Find("a|b|c"), nullptr);
  // Nothing of that name, or the unnamed leading section: nothing changes.
  EXPECT_EQ(doc->Remove("a|b|c"), 0u);
  EXPECT_EQ(doc->Remove(""), 0u);
  EXPECT_EQ(doc->String(), "top = 1\n[keep]\nk = v\n");
  // A new section after a removal goes where it would have gone.
  ASSERT_TRUE((*doc->GetOrCreate("new"))->Set("x", "y"));
  EXPECT_EQ(doc->String(), "top = 1\n[keep]\nk = v\n\n[new]\nx = y\n");
}

TEST(Ini, ErrorsNameTheLineAndNeverItsText) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[ok]\nk = v\nSECRETLINE\n",
       "ini: line 3: expected a \"[section]\" header or a \"name = value\" entry"},
      {"[unclosed\n", "ini: line 1: a section header must end with \"]\""},
      {"[]\n", "ini: line 1: empty section name"},
      {"[a] junk\n", "ini: line 1: unexpected text after the section header"},
      {"\n\n = value\n", "ini: line 3: an entry without a name"},
      // An indented line with no entry before it is read as a line of its own.
      {"[a]\n\n   stray\n",
       "ini: line 3: expected a \"[section]\" header or a \"name = value\" entry"},
  };
  for (const auto& c : cases) {
    auto doc = Document::Parse(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().Message(), c.message) << c.text;
    EXPECT_EQ(doc.error().Message().find("SECRET"), std::string::npos);
  }
}

TEST(Ini, RefusesWhatCouldNotBeReadBack) {
  Document doc;
  auto section = doc.GetOrCreate("s");
  ASSERT_TRUE(section);
  // Each key has a blank at an end, a delimiter, a header or comment start, or a line break, so it
  // would read back as another key or not at all.
  for (const char* key : {"", " k", "k ", "a=b", "a:b", "[k", ";k", "#k", "a\nb"}) {
    EXPECT_FALSE((*section)->Set(key, "v")) << key;
  }
  for (const char* value : {"a\nb", "a\rb", " v", "v "}) {
    EXPECT_FALSE((*section)->Set("k", value)) << value;
  }
  for (const char* name : {"", "a]b", "[a", " a", "a\n"}) {
    EXPECT_FALSE(doc.GetOrCreate(name)) << name;
  }
  // No refused Set or GetOrCreate leaves anything behind: the document holds only the header of s.
  EXPECT_EQ(doc.String(), "[s]\n");
}

}  // namespace
}  // namespace talvo::ini
