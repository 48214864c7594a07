#include "platform/crc/crc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/python_peer.h"

namespace talvo::crc {
namespace {

constexpr Polynomial kAll[] = {Polynomial::kCrc32, Polynomial::kCrc32c, Polynomial::kCrc64Nvme};
constexpr Method kMethods[] = {Method::kTable, Method::kPclmul, Method::kVpclmul,
                               Method::kCrcInstruction};

std::string Random(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Lengths at and around every width the methods work in: a lane (16 bytes), the eight lanes of
// the 128-bit loop, the 256 bytes of the 512-bit loop, the three CRC-32C streams (3 x 128 and
// 3 x 2048 bytes), and one long enough to run every loop many times.
const std::vector<size_t>& Lengths() {
  static const std::vector<size_t> lengths = [] {
    std::vector<size_t> out = {0, 1, 2, 3, 4, 5, 7, 8, 9};
    for (size_t edge : {16, 32, 64, 128, 256, 384, 512, 1024, 2048, 6144, 12288}) {
      for (int d = -1; d <= 1; ++d) out.push_back(edge + d);
    }
    out.push_back(100'003);
    out.push_back((1 << 20) + 77);
    return out;
  }();
  return lengths;
}

// The values of Debian's python3-crcmod, an implementation that is not ours, for every length
// of Lengths() over data, as [crc32, crc32c, crc64nvme] per length; null with a reason when it
// cannot run.
nlohmann::json Crcmod(const std::string& data, std::string& why) {
  return peers::RunPython(R"PY(
import json
import crcmod, crcmod.predefined
data = open('data', 'rb').read()
crc32 = crcmod.predefined.mkCrcFun('crc-32')
crc32c = crcmod.predefined.mkCrcFun('crc-32c')
crc64nvme = crcmod.mkCrcFun(0x1AD93D23594C93659, 0, True, 0xFFFFFFFFFFFFFFFF)
out = [[f(data[:n]) for f in (crc32, crc32c, crc64nvme)] for n in json.load(open('lengths'))]
print(json.dumps(out))
)PY",
                          {{"data", data}, {"lengths", nlohmann::json(Lengths()).dump()}},
                          "install python3-crcmod with scripts/setup", why);
}

TEST(CrcTest, CheckValuesOfEachPolynomial) {
  // The catalogued check values: the CRC of "123456789".
  EXPECT_EQ(Crc32(0, "123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32c(0, "123456789"), 0xE3069283u);
  EXPECT_EQ(Crc64Nvme(0, "123456789"), 0xAE8B14860A799888ull);
}

// Every method this processor has, on random data of every length around the widths it works
// in, against crcmod; the methods it lacks are reported, not silently passed.
TEST(CrcTest, EveryMethodAgreesWithCrcmodAtEveryWidth) {
  const std::string data = Random((1 << 20) + 77, 29);
  std::string why;
  const nlohmann::json want = Crcmod(data, why);
  ASSERT_FALSE(want.is_null()) << why;
  ASSERT_EQ(want.size(), Lengths().size());
  for (Polynomial p : kAll) {
    for (Method m : kMethods) {
      if (m == Method::kCrcInstruction && p != Polynomial::kCrc32c) continue;
      if (!Supported(p, m)) {
        std::printf("[ info ] %s is not available for polynomial %d here\n",
                    std::string(MethodName(m)).c_str(), static_cast<int>(p));
        continue;
      }
      for (size_t i = 0; i < Lengths().size(); ++i) {
        const size_t n = Lengths()[i];
        const uint64_t expected = want[i][static_cast<int>(p)].get<uint64_t>();
        EXPECT_EQ(Compute(p, m, 0, std::string_view(data).substr(0, n)), expected)
            << MethodName(m) << ", polynomial " << static_cast<int>(p) << ", " << n << " bytes";
      }
    }
  }
}

// Data that arrives in pieces of every size gives the value of the whole, whichever method
// each piece goes through (a piece shorter than a method's width falls back to another).
TEST(CrcTest, PiecesContinueTheRunningValue) {
  const std::string data = Random(300'000, 31);
  std::mt19937_64 rng(5);
  for (Polynomial p : kAll) {
    const uint64_t whole = Compute(p, Method::kTable, 0, data);
    for (Method m : kMethods) {
      if (!Supported(p, m)) continue;
      uint64_t crc = 0;
      for (size_t at = 0; at < data.size();) {
        const size_t n = std::min<size_t>(data.size() - at, rng() % 9000);
        crc = Compute(p, m, crc, std::string_view(data).substr(at, n));
        at += n;
      }
      EXPECT_EQ(crc, whole) << MethodName(m) << ", polynomial " << static_cast<int>(p);
    }
  }
}

TEST(CrcTest, CombinedPartsGiveTheValueOfTheWhole) {
  const std::string data = Random(200'000, 37);
  for (size_t split :
       {size_t{0}, size_t{1}, size_t{15}, size_t{4096}, size_t{199'999}, data.size()}) {
    SCOPED_TRACE(split);
    const std::string_view a = std::string_view(data).substr(0, split);
    const std::string_view b = std::string_view(data).substr(split);
    EXPECT_EQ(Crc32Combine(Crc32(0, a), Crc32(0, b), b.size()), Crc32(0, data));
    EXPECT_EQ(Crc32cCombine(Crc32c(0, a), Crc32c(0, b), b.size()), Crc32c(0, data));
    EXPECT_EQ(Crc64NvmeCombine(Crc64Nvme(0, a), Crc64Nvme(0, b), b.size()), Crc64Nvme(0, data));
  }
  // Parts of an upload, combined one after the other.
  uint64_t whole = 0;
  for (size_t at = 0; at < data.size(); at += 50'000) {
    const std::string_view part = std::string_view(data).substr(at, 50'000);
    whole = Crc64NvmeCombine(whole, Crc64Nvme(0, part), part.size());
  }
  EXPECT_EQ(whole, Crc64Nvme(0, data));
  // A long second part, against the running value continued over it.
  const std::string zeros(1 << 20, '\0');
  const uint64_t z = Crc64Nvme(0, zeros);
  EXPECT_EQ(Crc64NvmeCombine(z, z, zeros.size()), Crc64Nvme(z, zeros));
}

}  // namespace
}  // namespace talvo::crc
