/*
 * Table test of PathSegments: each case gives an identifier, the expected path text or the full
 * error message, and whether the call should succeed.
 */
#include "private/pkg/sdk/api/path.h"

#include <gtest/gtest.h>

namespace talvo::sdk::api {
namespace {

TEST(PathSegments, EscapesEachPieceAndRefusesPiecesThatAddressSomethingElse) {
  struct Case {
    std::string id;
    std::string want;  // the path text, or the error message
    bool ok;
  };
  // "..a" passes because only a whole piece equal to "." or ".." is refused. "alpha-prod%2F"
  // becomes "%252F" because the percent sign itself is escaped, so the id cannot smuggle an
  // encoded slash into the path.
  const std::vector<Case> cases = {
      {"d1", "d1", true},
      // Catalogue names keep their slash; each piece is escaped on its own.
      {"meta/llama-3.1-8b", "meta/llama-3.1-8b", true},
      {"alpha-prod?x=1", "alpha-prod%3Fx=1", true},
      {"alpha-prod#frag", "alpha-prod%23frag", true},
      {"alpha-prod%2F", "alpha-prod%252F", true},
      {"a b", "a%20b", true},
      {"..a", "..a", true},
      {"", "invalid project \"\": it is empty", false},
      {"/", "invalid project \"/\": it has an empty piece (a leading, trailing or doubled \"/\")",
       false},
      {"alpha-prod/",
       "invalid project \"alpha-prod/\": it has an empty piece (a leading, trailing or doubled "
       "\"/\")",
       false},
      {"a//b",
       "invalid project \"a//b\": it has an empty piece (a leading, trailing or doubled \"/\")",
       false},
      {".", "invalid project \".\": \".\" and \"..\" are not allowed as a piece", false},
      {"a/../b", "invalid project \"a/../b\": \".\" and \"..\" are not allowed as a piece", false},
  };
  for (const auto& c : cases) {
    auto got = PathSegments("project", c.id);
    // ASSERT rather than EXPECT, so a case on the wrong side of the result stops before *got or
    // error() is read from it.
    ASSERT_EQ(got.has_value(), c.ok) << c.id;
    EXPECT_EQ(c.ok ? *got : got.error().Message(), c.want) << c.id;
  }
}

}  // namespace
}  // namespace talvo::sdk::api
