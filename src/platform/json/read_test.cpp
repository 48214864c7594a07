/*
 * Tests reading through Decode and FromValue with one record whose member table covers a string,
 * signed and unsigned integers of two widths, a bool, an optional map, a list and a generic Value.
 * It also covers the Parse and CheckDepth limits. Each test feeds JSON text or a Value and checks
 * either the fields that were read or the text of the error.
 */
#include "platform/json/read.h"

#include "platform/json/record.h"

#include <gtest/gtest.h>

namespace talvo::json {
namespace {

struct Rec {
  std::string kind;
  int64_t generation = 0;
  uint32_t port = 0;
  bool flag = false;
  std::optional<std::map<std::string, std::string>> labels;
  std::vector<std::string> items;
  Value generic;

  int32_t offset = 0;

  static constexpr auto Members() {
    return Describe(Always("kind", &Rec::kind), Always("generation", &Rec::generation),
                    Always("port", &Rec::port), Always("flag", &Rec::flag),
                    Always("labels", &Rec::labels), Always("items", &Rec::items),
                    Always("generic", &Rec::generic), Always("offset", &Rec::offset));
  }
};

// Decodes text straight into a record through the full parse-and-read path.
template <typename T>
Result<T> ReadRecord(std::string_view text) {
  return Decode<T>(text);
}

TEST(JSONRead, MatchesNamesWithoutCaseExactFirst) {
  auto r = ReadRecord<Rec>(R"({"KIND":"folded","Generation":7,"unknown":1})");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->kind, "folded");
  EXPECT_EQ(r->generation, 7);

  // Both names fold to "kind", and the exact match wins whichever member comes first.
  r = ReadRecord<Rec>(R"({"Kind":"folded","kind":"exact"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, "exact");
}

TEST(JSONRead, MissingAndNullLeaveFieldsEmpty) {
  // A null member is skipped for every field except a Value, so kind keeps its default "" and
  // labels stays absent. generic is missing, so it stays null.
  auto r = ReadRecord<Rec>(R"({"kind":null,"labels":null,"items":null})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, "");
  EXPECT_FALSE(r->labels.has_value());
  EXPECT_TRUE(r->generic.IsNull());

  // An empty object still makes the optional present, and a null list element reads as a
  // default-constructed string.
  r = ReadRecord<Rec>(R"({"labels":{},"items":["a",null]})");
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->labels.has_value());
  EXPECT_TRUE(r->labels->empty());
  EXPECT_EQ(r->items, (std::vector<std::string>{"a", ""}));

  // A whole-document null reads as a record with every field at its default.
  r = ReadRecord<Rec>("null");
  EXPECT_TRUE(r.has_value());
}

TEST(JSONRead, RejectsWhatDoesNotFit) {
  struct Case {
    std::string body;
    std::string want;
  };
  // Each body must fail with want inside its message. 9223372036854775808 is 2^63, one past the
  // int64 maximum. 1e3 parses as a float and is rejected although its value is whole. The offset
  // and port bounds sit one past each end of their types.
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {"<html></html>", "invalid JSON: "},
      {R"({"kind":1})", "member \"kind\": cannot read number 1 as string"},
      {R"({"generation":1.5})", "member \"generation\": cannot read number 1.5 as 64-bit integer"},
      {R"({"generation":9223372036854775808})", "cannot read number 9223372036854775808 as"},
      {R"({"generation":1e3})", "as 64-bit integer"},
      {R"({"port":-1})", "as 32-bit unsigned integer"},
      {R"({"port":4294967296})", "as 32-bit unsigned integer"},
      {R"({"offset":-2147483649})", "cannot read number -2147483649 as 32-bit integer"},
      {R"({"offset":2147483648})", "as 32-bit integer"},
      {R"({"flag":"true"})", "cannot read string as bool"},
      {R"({"labels":{"a":1}})", "member \"labels\": cannot read number 1 as string"},
      {R"({"items":{}})", "cannot read object as list"},
      {R"([1])", "cannot read array as object"},
  };
  for (const auto& c : cases) {
    auto r = ReadRecord<Rec>(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_NE(r.error().Message().find(c.want), std::string::npos)
        << c.body << " -> " << r.error().Message();
  }
}

TEST(JSONRead, GenericValuesKeepTheirForm) {
  auto r = ReadRecord<Rec>(
      R"({"generic":{"big":1234567890123456789,"n":1000000,"f":0.5,"s":"x","l":[true,null]}})");
  ASSERT_TRUE(r.has_value());
  // The generic map comes back with its keys in byte order and the 19-digit integer unchanged.
  EXPECT_EQ(r->generic.Get().dump(),
            R"({"big":1234567890123456789,"f":0.5,"l":[true,null],"n":1000000,"s":"x"})");
  // Each value sits exactly at its type's limit: the int64 maximum, the uint32 maximum and the
  // int32 minimum.
  r = ReadRecord<Rec>(
      R"({"generation":9223372036854775807,"port":4294967295,"offset":-2147483648})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->generation, 9223372036854775807LL);
  EXPECT_EQ(r->port, 4294967295u);
  EXPECT_EQ(r->offset, -2147483648LL);

  // FromValue skips parsing but folds member names in the same way.
  auto generic = FromValue<Rec>(Value(nlohmann::json::parse(R"({"KIND":"k","offset":-1})")));
  ASSERT_TRUE(generic.has_value());
  EXPECT_EQ(generic->kind, "k");
  EXPECT_EQ(generic->offset, -1);
  EXPECT_TRUE(FromValue<Rec>(Value()).has_value()) << "a null value gives an empty record";
  auto wrong = FromValue<Rec>(Value(nlohmann::json::parse("[1]")));
  ASSERT_FALSE(wrong.has_value());
  // At the top level there is no member to name, so the error carries no "member" prefix.
  EXPECT_EQ(wrong.error().Message(), "cannot read array as object");
}

// Builds depth levels that alternate arrays and objects around inner. For example, Nested(3) is
// [{"k":[1]}].
std::string Nested(size_t depth, std::string_view inner = "1") {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  text += inner;
  for (size_t i = depth; i > 0; --i) text += (i - 1) % 2 == 0 ? "]" : "}";
  return text;
}

TEST(JSONRead, DepthIsBoundedWithAnErrorNamingTheLimit) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  // For each case, CheckDepth alone and Parse must both agree with ok. Nested(kMaxDepth) opens
  // exactly 512 brackets. The string case holds 5000 openers, an escaped quote and a brace inside
  // one string, so the counted depth never passes 1.
  const std::vector<Case> cases = {
      {"at the limit", Nested(kMaxDepth), true},
      {"one level past the limit", Nested(kMaxDepth + 1), false},
      {"far past the limit (a crash before)", Nested(100000), false},
      {"brackets inside strings do not count", "[\"" + std::string(5000, '[') + "\\\"{\"]", true},
      {"unbalanced closers do not hide depth", std::string(10, ']') + Nested(kMaxDepth + 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Parse(c.text);
    auto depth = CheckDepth(c.text);
    EXPECT_EQ(bool(depth), c.ok);
    if (c.ok) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(
          r.error().Message().starts_with("invalid JSON: JSON nests deeper than 512 levels"))
          << r.error().Message();
    }
  }
}

TEST(JSONRead, ParseErrorsQuoteLittleOfTheText) {
  // The parser's message quotes all it read of the bad token: here a whole MiB.
  const std::vector<std::string> texts = {"\"" + std::string(1 << 20, 'a') + "\x01",
                                          "[" + std::string(1 << 20, '7') + "x]"};
  for (const auto& text : texts) {
    auto r = Parse(text);
    ASSERT_FALSE(r.has_value());
    const std::string& msg = r.error().Message();
    // The message must stay under 2 KiB, contain no raw control byte, and end its quote with the
    // note that escaping adds when it cuts text short.
    EXPECT_LT(msg.size(), 2048u);
    EXPECT_EQ(msg.find('\x01'), std::string::npos) << msg;
    EXPECT_NE(msg.find("more bytes)"), std::string::npos) << msg;
  }
}

}  // namespace
}  // namespace talvo::json
