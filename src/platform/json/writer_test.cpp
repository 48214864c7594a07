/*
 * Checks the writer's output byte for byte: escaping against expected text and a JSON reader,
 * separators for nested and empty containers, first-error reporting, the member rules that
 * Describe and Marshal apply to records, referenced values that fail, and generic values with
 * their numbers and key order.
 */
#include "platform/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/describe.h"

namespace talvo::json {
namespace {

TEST(JSONWriter, EscapesStrings) {
  struct Case {
    std::string in;
    std::string want;
  };
  // A NUL needs the explicit string length, and the broken UTF-8 cases expect one U+FFFD per byte,
  // since the writer moves one byte past each invalid lead.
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
  // Written as an expression because the literal 9223372036854775808 does not fit in int64_t.
  w.Int(-9223372036854775807LL - 1);
  w.Key("a");
  w.BeginArray();
  w.Uint(18446744073709551615ULL);
  w.Bool(false);
  w.Null();
  // Empty containers push and pop a first flag with no comma inside them.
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
  // Fail records an error without stopping writes; the second call is ignored.
  w.Fail(Error("first"));
  w.Fail(Error("second"));
  w.EndObject();
  auto r = w.Finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "first");
}

struct Inner {
  std::string zone;
  // The expected output shows an empty zone omitted, leaving {}.
  static constexpr auto Members() { return Describe(OmitEmpty("zone", &Inner::zone)); }
};

// A record exercising every member rule, with every member under rule R.
template <Rule R>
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

  // Every member takes rule R, so one record checks both rules through the same list.
  static constexpr auto Members() {
    return Describe(Member(R, "s", &Sample::s), Member(R, "i", &Sample::i),
                    Member(R, "u", &Sample::u), Member(R, "b", &Sample::b),
                    Member(R, "list", &Sample::list), Member(R, "optList", &Sample::opt_list),
                    Member(R, "optS", &Sample::opt_s), Member(R, "optB", &Sample::opt_b),
                    Member(R, "labels", &Sample::labels), Member(R, "map", &Sample::plain_map),
                    Member(R, "inner", &Sample::inner), Member(R, "optInner", &Sample::opt_inner),
                    Member(R, "records", &Sample::records));
  }
};

template <Rule R>
Sample<R> Full() {
  Sample<R> full;
  full.s = "x";
  full.i = -3;
  // Above the int32_t range, so u checks that unsigned values keep every digit.
  full.u = 4000000000u;
  full.b = true;
  full.list = {"a", "b"};
  full.opt_list = std::vector<std::string>{};
  full.opt_s = "";
  full.opt_b = false;
  // Inserted out of order; the expected output lists B, a, b because uppercase sorts before
  // lowercase in byte order, and the absent b is written as null.
  full.labels = std::map<std::string, std::optional<std::string>>{
      {"b", std::nullopt}, {"a", "1"}, {"B", "upper"}};
  full.plain_map = {{"k", "v"}};
  full.inner.zone = "z1";
  full.opt_inner = Inner{};
  full.records = {Inner{"r1"}, Inner{}};
  return full;
}

TEST(JSONMembers, Rules) {
  const std::string full =
      R"({"s":"x","i":-3,"u":4000000000,"b":true,"list":["a","b"],"optList":[],"optS":"",)"
      R"("optB":false,"labels":{"B":"upper","a":"1","b":null},"map":{"k":"v"},)"
      R"("inner":{"zone":"z1"},"optInner":{},"records":[{"zone":"r1"},{}]})";
  struct Case {
    const char* name;
    Result<std::string> got;
    std::string want;
  };
  // Under kOmitEmpty empty values and absent optionals vanish but present optionals stay even when
  // empty; under kAlways absent optionals and empty lists and maps become null while empty scalars
  // are written as they are.
  const std::vector<Case> cases = {
      {"all omitted; the nested record stays as {}", Marshal(Sample<Rule::kOmitEmpty>{}),
       R"({"inner":{}})"},
      {"always writes empties, absent and plain empty lists as null",
       Marshal(Sample<Rule::kAlways>{}),
       R"({"s":"","i":0,"u":0,"b":false,"list":null,"optList":null,"optS":null,"optB":null,)"
       R"("labels":null,"map":null,"inner":{},"optInner":null,"records":null})"},
      {"present optionals written even when empty; maps in byte order",
       Marshal(Full<Rule::kOmitEmpty>()), full},
      {"always with values", Marshal(Full<Rule::kAlways>()), full},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.got.has_value()) << c.name;
    EXPECT_EQ(*c.got, c.want) << c.name;
  }
}

// A value that writes itself and records a failure, as a time outside the writable years does.
struct Failing {
  // Writes null after failing so the text stays well formed while Marshal returns the error.
  void WriteJSON(Writer& w) const {
    w.Fail(Error("year outside 0 to 9999"));
    w.Null();
  }
};

struct Envelope {
  std::string kind;
  WriteRef spec;
  static constexpr auto Members() {
    return Describe(Always("kind", &Envelope::kind), Always("spec", &Envelope::spec));
  }
};

TEST(JSONMembers, ReferencedValuesAndFailures) {
  Inner inner{"z"};
  EXPECT_EQ(*Marshal(Envelope{"k", inner}), R"({"kind":"k","spec":{"zone":"z"}})");
  // An empty spec is expected as null.
  EXPECT_EQ(*Marshal(Envelope{"k", {}}), R"({"kind":"k","spec":null})");
  auto failed = Marshal(Envelope{"k", Failing{}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "year outside 0 to 9999");
}

TEST(JSONWriter, GenericValuesKeepTheirForm) {
  // ordered_json keeps z before a, so the output checks that Generic keeps the held order.
  auto v = nlohmann::ordered_json::parse(
      R"({"z":1234567890123456789,"a":[0.5,1e-7,1e21,-0.0,"<&>",null,true],"m":{}})");
  Writer w;
  w.Generic(v);
  // The exponent rule gives 1e-7 and 1e+21, fixed format gives -0, and the large integer keeps
  // every digit.
  EXPECT_EQ(w.Bytes(),
            R"({"z":1234567890123456789,"a":[0.5,1e-7,1e+21,-0,"\u003c\u0026\u003e",null,true],)"
            R"("m":{}})");
  Writer nan;
  // NaN is not finite, so Double writes null.
  nan.Double(std::nan(""));
  EXPECT_EQ(nan.Bytes(), "null");
}

}  // namespace
}  // namespace talvo::json
