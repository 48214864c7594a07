#include "platform/json/writer.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/members.h"

namespace talvo::json {
namespace {

TEST(JSONWriter, EscapesStrings) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f\x7f", R"("\u001f\u007f")"},
      {"<a & b>", R"("\u003ca \u0026 b\u003e")"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"bad\xff byte", R"("bad\ufffd byte")"},
      {"cut\xe2\x82", R"("cut\ufffd\ufffd")"},
      {"overlong\xc0\xaf", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xed\xa0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
    // Whatever we write must read back as valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
  }
}

TEST(JSONWriter, WritesInCallOrderWithSeparators) {
  Writer w;
  w.BeginObject();
  w.Key("z");
  w.Int(-9223372036854775807LL - 1);
  w.Key("a");
  w.BeginArray();
  w.Uint(18446744073709551615ULL);
  w.Bool(false);
  w.Null();
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.String("");
  w.EndArray();
  w.EndObject();
  EXPECT_EQ(*w.Finish(),
            R"({"z":-9223372036854775808,"a":[18446744073709551615,false,null,{},[],""]})");
}

TEST(JSONWriter, FailKeepsFirstError) {
  Writer w;
  w.BeginObject();
  w.Fail(Error("first"));
  w.Fail(Error("second"));
  w.EndObject();
  auto r = w.Finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "first");
}

struct Inner {
  std::string zone;
  void WriteJSON(Writer& w) const { Object(w).OmitEmpty("zone", zone); }
};

// A record exercising every member rule.
struct Sample {
  std::string s;
  int64_t i = 0;
  uint32_t u = 0;
  bool b = false;
  std::vector<std::string> list;
  std::optional<std::vector<std::string>> opt_list;
  std::optional<std::string> opt_s;
  std::optional<bool> opt_b;
  std::optional<std::map<std::string, std::optional<std::string>>> labels;
  std::map<std::string, std::string> plain_map;
  Inner inner;
  std::optional<Inner> opt_inner;
  std::vector<Inner> records;
  bool always = false;

  void WriteJSON(Writer& w) const {
    Object o(w);
    if (always) {
      o.Always("s", s).Always("i", i).Always("u", u).Always("b", b).Always("list", list);
      o.Always("optList", opt_list).Always("optS", opt_s).Always("optB", opt_b);
      o.Always("labels", labels).Always("map", plain_map).Always("inner", inner);
      o.Always("optInner", opt_inner).Always("records", records);
    } else {
      o.OmitEmpty("s", s).OmitEmpty("i", i).OmitEmpty("u", u).OmitEmpty("b", b);
      o.OmitEmpty("list", list).OmitEmpty("optList", opt_list).OmitEmpty("optS", opt_s);
      o.OmitEmpty("optB", opt_b).OmitEmpty("labels", labels).OmitEmpty("map", plain_map);
      o.OmitEmpty("inner", inner).OmitEmpty("optInner", opt_inner);
      o.OmitEmpty("records", records);
    }
  }
};

TEST(JSONMembers, Rules) {
  struct Case {
    const char* name;
    Sample rec;
    std::string want;
  };
  Sample empty_always;
  empty_always.always = true;
  Sample full;
  full.s = "x";
  full.i = -3;
  full.u = 4000000000u;
  full.b = true;
  full.list = {"a", "b"};
  full.opt_list = std::vector<std::string>{};
  full.opt_s = "";
  full.opt_b = false;
  full.labels = std::map<std::string, std::optional<std::string>>{
      {"b", std::nullopt}, {"a", "1"}, {"B", "upper"}};
  full.plain_map = {{"k", "v"}};
  full.inner.zone = "z1";
  full.opt_inner = Inner{};
  full.records = {Inner{"r1"}, Inner{}};
  Sample full_always = full;
  full_always.always = true;
  const std::vector<Case> cases = {
      {"all omitted; the nested record stays as {}", Sample{}, R"({"inner":{}})"},
      {"always writes empties, absent and plain empty lists as null", empty_always,
       R"({"s":"","i":0,"u":0,"b":false,"list":null,"optList":null,"optS":null,"optB":null,)"
       R"("labels":null,"map":null,"inner":{},"optInner":null,"records":null})"},
      {"present optionals written even when empty; maps in byte order", full,
       R"({"s":"x","i":-3,"u":4000000000,"b":true,"list":["a","b"],"optList":[],"optS":"",)"
       R"("optB":false,"labels":{"B":"upper","a":"1","b":null},"map":{"k":"v"},)"
       R"("inner":{"zone":"z1"},"optInner":{},"records":[{"zone":"r1"},{}]})"},
      {"always with values", full_always,
       R"({"s":"x","i":-3,"u":4000000000,"b":true,"list":["a","b"],"optList":[],"optS":"",)"
       R"("optB":false,"labels":{"B":"upper","a":"1","b":null},"map":{"k":"v"},)"
       R"("inner":{"zone":"z1"},"optInner":{},"records":[{"zone":"r1"},{}]})"},
  };
  for (const auto& c : cases) {
    auto got = Marshal(c.rec);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(JSONMembers, CustomMemberAndEarlyEnd) {
  Writer w;
  w.BeginArray();
  {
    Object o(w);
    o.Custom("spec", [](Writer& inner) { inner.Null(); });
    o.End();
    w.String("after");
  }
  w.EndArray();
  EXPECT_EQ(w.Bytes(), R"([{"spec":null},"after"])");
}

}  // namespace
}  // namespace talvo::json
