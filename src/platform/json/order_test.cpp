/*
 * Checks the natural name order and that both sorted copies reorder objects at every depth, inside
 * arrays too, without changing any number.
 */
#include "platform/json/order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace talvo::json {
namespace {

TEST(NaturalLess, SortsDigitRunsByValue) {
  std::vector<std::string> keys = {"a10",
                                   "a9",
                                   "a",
                                   "b1",
                                   "a01",
                                   "a1",
                                   "A",
                                   "a1b",
                                   "a1a",
                                   "10",
                                   "9",
                                   "",
                                   "99999999999999999999999",
                                   "100000000000000000000000"};
  // The expected order puts the empty name first and all-digit names before letters. It compares
  // the 23-digit and 24-digit runs by value even though both exceed 64 bits, ranks "A" before "a"
  // by byte, and places "a01" before "a1".
  std::sort(keys.begin(), keys.end(),
            [](const auto& x, const auto& y) { return NaturalLess(x, y); });
  const std::vector<std::string> want = {"",
                                         "9",
                                         "10",
                                         "99999999999999999999999",
                                         "100000000000000000000000",
                                         "A",
                                         "a",
                                         "a01",
                                         "a1",
                                         "a1a",
                                         "a1b",
                                         "a9",
                                         "a10",
                                         "b1"};
  EXPECT_EQ(keys, want);
  EXPECT_FALSE(NaturalLess("x1", "x1"));
  // A leading zero makes the otherwise equal name sort first, so NaturalLess is a strict order
  // that still separates "x01" from "x1".
  EXPECT_TRUE(NaturalLess("x01", "x1"));
}

TEST(SortedFor, OrdersKeysAtEveryDepthAndKeepsNumbers) {
  // -9007199254740993 is below -2^53, so a double could not hold it, and 12345678901234567890 fits
  // only an unsigned 64-bit integer. Both must come through the copy unchanged.
  const auto in = nlohmann::json::parse(
      R"({"k10":{"b":1,"a":[{"y":2,"x":1}]},"k9":12345678901234567890,"K":-9007199254740993,"k1":1.5})");
  const auto js = SortedForJSON(in);
  EXPECT_EQ(
      js.dump(),
      R"({"K":-9007199254740993,"k1":1.5,"k10":{"a":[{"x":1,"y":2}],"b":1},"k9":12345678901234567890})");
  // Byte order puts "k10" before "k9", while natural order compares 9 with 10 by value and swaps
  // them. "K" stays first in both orders.
  const auto ys = SortedForYAML(in);
  EXPECT_EQ(
      ys.dump(),
      R"({"K":-9007199254740993,"k1":1.5,"k9":12345678901234567890,"k10":{"a":[{"x":1,"y":2}],"b":1}})");
}

}  // namespace
}  // namespace talvo::json
