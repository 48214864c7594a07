/*
 * Checks LabelSelector against fixed label sets: a table of selectors with expected matches,
 * empty-value and null-label cases, and malformed texts that Parse must refuse.
 */
#include "emulator/selector.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace talvo::emulator {
namespace {

TEST(LabelSelectorTest, MatchesKubernetesSemantics) {
  // n holds "7" so the > and < cases compare integers.
  const nlohmann::json labels = {{"env", "prod"}, {"tier", "web"}, {"n", "7"}};
  struct Case {
    const char* selector;
    bool want;
  } cases[] = {
      {"", true},
      {"env=prod", true},
      {"env==prod", true},
      {"env=dev", false},
      {"env!=dev", true},
      {"env!=prod", false},
      {"missing!=x", true},  // != also holds when the label is absent
      {"env in (dev, prod)", true},
      {"env in (dev,qa)", false},
      {"missing in (a)", false},
      {"env notin (dev,qa)", true},
      {"env notin (prod)", false},
      {"missing notin (a)", true},
      {"env", true},
      {"missing", false},
      {"!missing", true},
      {"!env", false},
      {"env=prod,tier=web", true},  // comma is AND
      {"env=prod,tier=db", false},
      {" env = prod , !missing ", true},
      {"n>5", true},
      {"n<5", false},
      {"example.com/team", false},
      {"env=", false},  // an empty value is a value
  };
  // Each selector must parse before its match is checked; the message shows Parse's error.
  for (const auto& c : cases) {
    auto sel = LabelSelector::Parse(c.selector);
    ASSERT_TRUE(sel) << c.selector << ": " << sel.error().Message();
    EXPECT_EQ(sel->Matches(labels), c.want) << c.selector;
  }
}

TEST(LabelSelectorTest, EmptyValueMatchesEmptyLabelAndNullLabelsMatchNothingRequired) {
  auto sel = LabelSelector::Parse("k=");
  ASSERT_TRUE(sel);
  EXPECT_TRUE(sel->Matches(nlohmann::json{{"k", ""}}));
  auto exists = LabelSelector::Parse("k");
  ASSERT_TRUE(exists);
  // Null labels have no entries: an existence requirement fails and its negation holds.
  EXPECT_FALSE(exists->Matches(nullptr));
  auto absent = LabelSelector::Parse("!k");
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->Matches(nullptr));
}

TEST(LabelSelectorTest, RefusesMalformedSelectors) {
  // Each text breaks one parse rule, e.g. "a=b/c" a value with '/', "a,,b" an empty requirement,
  // "n>x" a non-integer bound.
  for (const char* bad : {"=x", "env in prod", "env in (a", "env notin", "a=b c", "a,,b", "!",
                          "a=(b)", "-bad=x", "a=b/c", "env in (a) b", "n>x", "a=b,", ",a"}) {
    EXPECT_FALSE(LabelSelector::Parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace talvo::emulator
