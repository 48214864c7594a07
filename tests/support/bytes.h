// Test data of any size, and a comparison of large byte strings that says where they part
// instead of printing them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace talvo::support {

// size bytes that look random, the same for the same seed.
inline std::string Pattern(size_t size, uint64_t seed) {
  std::string data(size, '\0');
  std::mt19937_64 rng(seed);
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

// Whether got holds exactly want; a difference is told by sizes and where it starts, not by
// printing megabytes.
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  const size_t common = std::min(got.size(), want.size());
  size_t at = 0;
  while (at < common && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                       << " were expected, differing from byte " << at;
}

}  // namespace talvo::support
