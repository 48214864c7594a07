/*
 * Checks NaturalLess, the key order Emit's callers use, and how Emit writes values at the top
 * level.
 */
#include "platform/yaml/emit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>

namespace talvo::yaml {
namespace {

TEST(NaturalLess, Order) {
  const std::vector<std::string> sorted = {
      "",
      "-x",
      "01",
      "1",
      "2",
      "10",
      "99999999999999999999",
      "100000000000000000000",
      "A",
      "B2",
      "B10",
      "a",
      "a-b",
      "a1",
      "a01b",
      "a1b",
      "a2",
      "a02x",
      "a10",
      "a10b",
      "ab",
      "b",
      "é",
  };
  // Every pair compares as its position says, and the order is a strict one.
  for (size_t i = 0; i < sorted.size(); ++i) {
    // Irreflexivity, then a one-way strict less-than for each later pair, shows the list is a
    // strict order.
    EXPECT_FALSE(NaturalLess(sorted[i], sorted[i])) << sorted[i];
    for (size_t j = i + 1; j < sorted.size(); ++j) {
      EXPECT_TRUE(NaturalLess(sorted[i], sorted[j])) << sorted[i] << " < " << sorted[j];
      EXPECT_FALSE(NaturalLess(sorted[j], sorted[i])) << sorted[j] << " < " << sorted[i];
    }
  }
  std::vector<std::string> shuffled = sorted;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  // Sorting a shuffle with a fixed seed must restore the list.
  std::sort(shuffled.begin(), shuffled.end(), NaturalLess);
  EXPECT_EQ(shuffled, sorted);
}

TEST(Emit, TopLevelValues) {
  EXPECT_EQ(Emit(nlohmann::ordered_json::object(), 4), "{}\n");
  EXPECT_EQ(Emit(nlohmann::ordered_json::array(), 4), "[]\n");
  EXPECT_EQ(Emit(nullptr, 4), "null\n");
  // yes is a reserved word, so it is quoted to stay a string.
  EXPECT_EQ(Emit("yes", 4), "\"yes\"\n");
  EXPECT_EQ(Emit(nlohmann::ordered_json{{"a", {{"b", 1}}}}, 2), "a:\n  b: 1\n");
}

}  // namespace
}  // namespace talvo::yaml
