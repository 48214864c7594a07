/*
 * Table-driven tests of the flag parsing helpers and of Flag and FlagSet. They cover key=value
 * pairs and CSV fields, RFC 3339 and the three time-flag forms with their round trip through
 * FormatRFC3339, Set for each kind, Bind with Reset, and the aligned help of FlagUsages. Each row
 * compares the whole result or the exact error text, so any change to a message fails here.
 */
#include "platform/cli/flags.h"

#include <gtest/gtest.h>

#include "platform/text/quote.h"

namespace talvo::cli {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The map kind reads its text as one CSV record and splits each field at its first equals sign. A
// single pair therefore keeps its commas in the value, while several pairs need quotes around a
// field that holds a comma.
TEST(ParsePairsTest, Rules) {
  struct Case {
    const char* in;
    Pairs want;
  } cases[] = {
      {"k=v", {{"k", "v"}}},
      {"k=a,b", {{"k", "a,b"}}},                      // one equals sign: commas belong to the value
      {"\"k=a,b\"", {{"k", "a,b"}}},                  // quotes at both ends dropped
      {"k=", {{"k", ""}}},                            // empty value
      {"a=1,b=2", {{"a", "1"}, {"b", "2"}}},          // several pairs as one CSV record
      {"k=v=w", {{"k", "v=w"}}},                      // split at the first equals sign
      {"a=1,\"b=x,y\"", {{"a", "1"}, {"b", "x,y"}}},  // quotes protect commas
  };
  for (const auto& c : cases) {
    auto got = ParsePairs(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// The two quote errors come from the CSV reader; a field without an equals sign is named alone,
// not the whole text.
TEST(ParsePairsTest, Errors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"novalue", "novalue must be formatted as key=value"},
      {"a=1,b=2,c", "c must be formatted as key=value"},
      {"a=1,\"b=2", "extraneous or missing \" in quoted field"},
      {"a=1,b=x\"y\"", "bare \" in non-quoted field"},
  };
  for (const auto& c : cases) {
    auto got = ParsePairs(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Message(), c.want) << c.in;
  }
}

// The empty text gives no fields while a lone comma gives two empty ones; blanks around fields
// stay.
TEST(SplitCSVTest, Fields) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {" a , b", {" a ", " b"}},  // blanks are kept
  };
  for (const auto& c : cases) {
    auto got = SplitCSV(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// Every accepted form prints back in UTC, so the +02:00 row checks that two hours are taken off;
// lower-case t and z are accepted.
TEST(RFC3339Test, ParseAndFormat) {
  struct Case {
    const char* in;
    const char* utc;
  } cases[] = {
      {"2026-06-23T10:39:28Z", "2026-06-23T10:39:28Z"},
      {"2026-06-23t10:39:28z", "2026-06-23T10:39:28Z"},
      {"2026-06-23T12:39:28+02:00", "2026-06-23T10:39:28Z"},
      {"2026-01-01T00:30:00-01:00", "2026-01-01T01:30:00Z"},
      {"2024-02-29T23:59:59.5Z", "2024-02-29T23:59:59.5Z"},
      {"1969-12-31T23:59:59.123456789Z", "1969-12-31T23:59:59.123456789Z"},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(FormatRFC3339(*got), c.utc) << c.in;
  }
  // These lack an offset or a time, name a day past the month's end or hour 24, have a dot with no
  // digits, use a blank separator, write the offset without a colon or trail text; all give one
  // message.
  for (const char* bad : {"2026-06-23", "2026-06-23T10:39:28", "2026-02-30T10:00:00Z",
                          "2026-06-23T24:00:00Z", "2026-06-23T10:39:28.Z", "2026-06-23 10:39:28Z",
                          "2026-06-23T10:39:28+0200", "2026-06-23T10:39:28Zjunk"}) {
    auto got = ParseRFC3339(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Message(),
              "parsing time " + text::Quote(bad) + ": not an RFC 3339 date-time");
  }
}

// ParseTime keeps the offset as written while FormatRFC3339 shows UTC: -01:30 is stored as -90
// minutes, and 00:30 at that offset prints as 02:00Z.
TEST(TimeFlagTest, ThreeFormsAndTheOffsetKept) {
  using namespace std::chrono;
  struct Case {
    const char* in;
    const char* utc;
    minutes offset;
  } cases[] = {
      {"2026-06-23T12:39:28.25+02:00", "2026-06-23T10:39:28.25Z", hours(2)},
      {"  2026-06-23T10:39:28Z\t", "2026-06-23T10:39:28Z", minutes(0)},
      {"2026-06-23 10:39:28", "2026-06-23T10:39:28Z", minutes(0)},
      {" 2026-06-23 ", "2026-06-23T00:00:00Z", minutes(0)},
      // Years a nanosecond clock cannot hold.
      {"9999-12-31", "9999-12-31T00:00:00Z", minutes(0)},
      {"0000-01-01T00:30:00Z", "0000-01-01T00:30:00Z", minutes(0)},
      {"2026-01-01T00:30:00-01:30", "2026-01-01T02:00:00Z", -minutes(90)},
  };
  for (const auto& c : cases) {
    auto got = ParseTime(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(FormatRFC3339(*got), c.utc) << c.in;
    EXPECT_EQ(got->Offset, c.offset) << c.in;
  }
  // IsZero compares the instant only, so 02:00 at +02:00 on the first day of year 1 counts as
  // unset, while the Unix epoch does not.
  EXPECT_TRUE(ParseTime("0001-01-01")->IsZero());
  EXPECT_TRUE(ParseTime("0001-01-01T02:00:00+02:00")->IsZero()) << "the same instant";
  EXPECT_FALSE(ParseTime("1970-01-01")->IsZero());
  EXPECT_TRUE(TimePoint{}.IsZero());

  // A double blank, missing seconds, a month without its leading zero or a zone after the blank
  // form all fail with the message listing the three forms.
  for (const char* bad : {"", "tomorrow", "2026-06-23T10:39:28", "2026-06-23  10:39:28",
                          "2026-06-23 10:39", "2026-02-30", "2026-6-23", "2026-06-23 10:39:28Z"}) {
    auto got = ParseTime(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().Message(),
              std::string("invalid time format `") + bad +
                  "` must be one of: `YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)`, "
                  "`YYYY-MM-DD hh:mm:ss`, `YYYY-MM-DD`");
  }
}

// The first value of a list or map replaces its default (the map loses its old key); later values
// append or merge, a repeated key taking the later value.
TEST(FlagTest, SetByKind) {
  FlagSet fs;
  Flag& list = fs.StringSlice("names", {"default"}, "");
  // The first value replaces the default; later ones are appended.
  ASSERT_TRUE(list.Set("a,\"b,c\""));
  ASSERT_TRUE(list.Set("d"));
  EXPECT_EQ(std::get<std::vector<std::string>>(list.Value()),
            (std::vector<std::string>{"a", "b,c", "d"}));

  Flag& map = fs.StringToString("add", {{"old", "1"}}, "");
  ASSERT_TRUE(map.Set("k=v"));
  ASSERT_TRUE(map.Set("k=w,x=1"));
  EXPECT_EQ(std::get<StringMap>(map.Value()), (StringMap{{"k", "w"}, {"x", "1"}}));

  Flag& bools = fs.BoolSlice("bools", {}, "");
  // Bool lists also accept forms such as F and 1; one bad element fails the whole Set, quoting
  // that element.
  ASSERT_TRUE(bools.Set("true,F,1"));
  EXPECT_EQ(std::get<std::vector<bool>>(bools.Value()), (std::vector<bool>{true, false, true}));
  auto bad = bools.Set("true,maybe");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "parsing \"maybe\": invalid syntax");

  Flag& port = fs.Uint16("port", 8000, "");
  EXPECT_TRUE(port.Set("65535"));
  EXPECT_EQ(port.Set("65536").error().Message(), "parsing \"65536\": value out of range");
  // A minus sign is a syntax error for the unsigned kind, not a range error, while 65536 is one
  // past its range.
  EXPECT_EQ(port.Set("-1").error().Message(), "parsing \"-1\": invalid syntax");
  Flag& n = fs.Int64("n", 0, "");
  EXPECT_TRUE(n.Set("-9223372036854775808"));
  EXPECT_EQ(std::get<int64_t>(n.Value()), INT64_MIN);
  EXPECT_EQ(n.Set("12x").error().Message(), "parsing \"12x\": invalid syntax");
  EXPECT_EQ(n.Set("").error().Message(), "parsing \"\": invalid syntax");
}

TEST(FlagTest, BindFollowsValueAndReset) {
  FlagSet fs;
  std::string config = "unset";
  // Bind overwrites the target with the default at once; Set and Reset keep it in step afterwards.
  Flag& f = fs.String("config", "/home/a/.talvo/config.yaml", "").Bind(&config);
  EXPECT_EQ(config, "/home/a/.talvo/config.yaml");
  ASSERT_TRUE(f.Set("/tmp/c.yaml"));
  EXPECT_EQ(config, "/tmp/c.yaml");
  EXPECT_TRUE(f.Changed());
  f.Reset();
  EXPECT_EQ(config, "/home/a/.talvo/config.yaml");
  EXPECT_FALSE(f.Changed());
}

TEST(FlagUsagesTest, AlignedSortedWithDefaults) {
  FlagSet fs;
  fs.StringP("out", 'o', "yaml", "Output format");
  fs.Bool("force", false, "Skips prompts.");
  fs.Uint16("port", 8000, "Callback port");
  fs.Int64("size-amount", 0, "The size");
  fs.StringToStringP("add", 'a', {}, "Label to add.");
  fs.StringSliceP("remove", 'r', {}, "Label to remove.");
  fs.String("secret", "", "never shown").SetHidden();
  fs.StringP("label-selector", 'l', "", "First line. \n        Second line.");
  std::vector<const Flag*> all;
  for (const auto& f : fs.All()) all.push_back(f.get());
  // Rows are sorted by name, the hidden flag left out, bools show no kind, and text starts at
  // column 32, three blanks after the longest left part. A continuation line gets that indent
  // before its own eight blanks, giving 40. Defaults appear only when not the kind's zero value.
  EXPECT_EQ(FlagUsages(all),
            "  -a, --add stringToString      Label to add.\n"
            "      --force                   Skips prompts.\n"
            "  -l, --label-selector string   First line. \n"
            "                                        Second line.\n"
            "  -o, --out string              Output format (default \"yaml\")\n"
            "      --port uint16             Callback port (default 8000)\n"
            "  -r, --remove strings          Label to remove.\n"
            "      --size-amount int         The size\n");
}

}  // namespace
}  // namespace talvo::cli
