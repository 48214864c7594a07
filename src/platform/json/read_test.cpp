#include "platform/json/read.h"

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

  Status ReadJSON(Members& m) {
    m.Read("kind", kind) && m.Read("generation", generation) && m.Read("port", port) &&
        m.Read("flag", flag) && m.Read("labels", labels) && m.Read("items", items) &&
        m.Read("generic", generic);
    return m.Err();
  }
};

TEST(JSONRead, MatchesNamesWithoutCaseExactFirst) {
  auto r = ReadRecord<Rec>(R"({"KIND":"folded","Generation":7,"unknown":1})");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->kind, "folded");
  EXPECT_EQ(r->generation, 7);

  r = ReadRecord<Rec>(R"({"Kind":"folded","kind":"exact"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, "exact");
}

TEST(JSONRead, MissingAndNullLeaveFieldsEmpty) {
  auto r = ReadRecord<Rec>(R"({"kind":null,"labels":null,"items":null})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, "");
  EXPECT_FALSE(r->labels.has_value());
  EXPECT_TRUE(r->generic.IsNull());

  r = ReadRecord<Rec>(R"({"labels":{},"items":["a",null]})");
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->labels.has_value());
  EXPECT_TRUE(r->labels->empty());
  EXPECT_EQ(r->items, (std::vector<std::string>{"a", ""}));

  r = ReadRecord<Rec>("null");
  EXPECT_TRUE(r.has_value());
}

TEST(JSONRead, RejectsWhatDoesNotFit) {
  struct Case {
    std::string body;
    std::string want;
  };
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
  EXPECT_EQ(r->generic.Get().dump(),
            R"({"big":1234567890123456789,"f":0.5,"l":[true,null],"n":1000000,"s":"x"})");
  r = ReadRecord<Rec>(R"({"generation":9223372036854775807,"port":4294967295})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->generation, 9223372036854775807LL);
  EXPECT_EQ(r->port, 4294967295u);
}

}  // namespace
}  // namespace talvo::json
