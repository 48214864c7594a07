/*
 * Tests of the jq wrapper: Query compiles an expression and collects every result Run hands to
 * emit, so cases compare whole result lists, and the error cases check the messages of compiling,
 * running and loading. Every test but the missing-library one compiles through Load, so the
 * system's libjq must be installed for them.
 */
#include "platform/jq/jq.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace talvo::jq {
namespace {

using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

// The results of expression over input, or the error of compiling or running it.
Result<Lines> Query(std::string_view expression, std::string_view input) {
  // A compile error and a run error come back through the same Result, so a case sees one error
  // whichever step failed.
  ASSIGN_OR_RETURN(auto program, Program::Compile(expression));
  Lines out;
  TRY(program.Run(input, [&](std::string_view text) { out.emplace_back(text); }));
  return out;
}

TEST(JqTest, ResultsOfEveryKind) {
  const std::string doc =
      R"({"metadata":{"id":"d1","labels":{"env":"prod"}},"spec":{"size":10,"tags":["a","b"]},)"
      R"("status":null,"ok":true,"name":"line\nbreak"})";
  struct Case {
    std::string expression;
    Lines want;
  } cases[] = {
      {".metadata.id", {"d1"}},  // a string prints as its text
      {".spec.size", {"10"}},
      {".spec.tags", {R"(["a","b"])"}},  // anything else as compact JSON
      {".spec.tags[]", {"a", "b"}},
      {".metadata.labels", {R"({"env":"prod"})"}},
      {".status, .ok, .missing", {"null", "true", "null"}},
      {".name", {"line\nbreak"}},
      {"empty", {}},
      {".spec | keys | length", {"2"}},
  };
  for (const auto& c : cases) {
    auto got = Query(c.expression, doc);
    ASSERT_TRUE(got) << c.expression << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.expression;
  }
  // Every JSON text of the input in turn.
  EXPECT_EQ(Query(".id", "{\"id\":1}\n{\"id\":2}\n").value(), (Lines{"1", "2"}));
  // A program runs again on new input.
  auto program = Program::Compile(".[0]");
  ASSERT_TRUE(program);
  for (const char* input : {"[1]", "[2]"}) {
    Lines out;
    ASSERT_TRUE(program->Run(input, [&](std::string_view t) { out.emplace_back(t); }));
    // Each run gives the text of the first element, the character between the brackets: "[1]"
    // gives "1".
    EXPECT_EQ(out, Lines{std::string(input).substr(1, 1)});
  }
}

TEST(JqTest, ErrorsSayWhatWentWrong) {
  auto syntax = Query(".items[", "{}");
  ASSERT_FALSE(syntax);
  // The syntax message comes from the error callback libjq calls while compiling, put after the
  // wrapper's prefix.
  EXPECT_THAT(syntax.error().Message(), HasSubstr("invalid --jq expression: jq: error: syntax"));
  auto unknown = Query("nosuchfunction(1)", "{}");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().Message(), HasSubstr("nosuchfunction/1 is not defined"));

  // The results before a run-time error are handed over, then the run fails.
  Lines out;
  auto program = Program::Compile(".[] | .x");
  ASSERT_TRUE(program);
  auto st = program->Run(R"([{"x":1},[2]])", [&](std::string_view t) { out.emplace_back(t); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "jq: error: Cannot index array with string \"x\"");
  // The first element's x, 1, reaches emit before indexing the second element, [2], with "x"
  // fails.
  EXPECT_EQ(out, Lines{"1"});

  auto not_json = Query(".", "Current profile: dev\n");
  ASSERT_FALSE(not_json);
  // Plain text fails in the JSON parser before the program sees any value, and the parser's
  // message follows the prefix.
  EXPECT_THAT(not_json.error().Message(), HasSubstr("--jq: the result is not JSON: "));
}

TEST(JqTest, AMissingLibraryNamesThePackage) {
  // LoadForTest calls the loader directly rather than through Load's once-only cached outcome, so
  // the failure shows even when the real library is already loaded.
  auto st = LoadForTest("libjq-not-installed.so.1");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(),
              HasSubstr("--jq needs libjq, which is not installed (cannot load "
                        "libjq-not-installed.so.1: "));
  EXPECT_THAT(st.error().Message(), HasSubstr("install the libjq1 package"));
}

}  // namespace
}  // namespace talvo::jq
