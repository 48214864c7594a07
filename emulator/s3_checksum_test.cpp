/*
 * Checks the emulator's checksum code against the catalogued check values of "123456789", never
 * against its own output. Each algorithm is looked up by a name in mixed case, then summed whole
 * and in two pieces through Summer. For CRCs, two parts' values are combined at several split
 * points. A long combination tests the high matrix powers.
 */
#include "emulator/s3_checksum.h"

#include <gtest/gtest.h>

#include <string>

#include "emulator/util.h"

namespace talvo::emulator::s3 {
namespace {

TEST(EmulatorChecksumTest, CheckValuesAndCombination) {
  // The catalogued check values (the CRC of "123456789") and the digests' test vectors.
  const std::pair<const char*, const char*> want[] = {
      {"CRC32", "cbf43926"},
      {"crc32c", "e3069283"},
      {"CRC64NVME", "ae8b14860a799888"},
      {"SHA1", "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
      {"sha256", "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
  };
  const std::string data = "123456789";
  for (const auto& [name, hex] : want) {
    const ChecksumKind* kind = ChecksumNamed(name);
    ASSERT_NE(kind, nullptr) << name;
    EXPECT_EQ(Hex(RawChecksum(*kind, data)), hex) << name;
    Summer pieces(*kind);
    pieces.Update(data.data(), 4);
    pieces.Update(data.data() + 4, 5);
    EXPECT_EQ(Hex(pieces.Final()), hex) << name;
    if (!kind->Crc()) continue;
    // Splits 0 and 9 leave one part empty. An empty part's CRC is zero, since Summer starts at
    // TopMask and Final xors TopMask again. Split 9 has length_b 0, so no power is applied.
    for (size_t split : {0, 1, 4, 9}) {
      const std::string a = data.substr(0, split), b = data.substr(split);
      EXPECT_EQ(Hex(CombineCrc(*kind, RawChecksum(*kind, a), RawChecksum(*kind, b), b.size())), hex)
          << name << " split at " << split;
    }
  }
  // Combination over a long second part, against the value of the whole.
  const ChecksumKind& crc64 = *ChecksumNamed("CRC64NVME");
  // 3 << 20 is 3145728 bytes, which is 2^21 + 2^20. CombineCrc therefore applies powers 20 and 21,
  // far beyond what the nine-byte splits reach.
  const std::string first(1000, 'a'), second(3 << 20, 'b');
  EXPECT_EQ(CombineCrc(crc64, RawChecksum(crc64, first), RawChecksum(crc64, second), second.size()),
            RawChecksum(crc64, first + second));
  EXPECT_EQ(ChecksumNamed("MD5"), nullptr);
  EXPECT_EQ(crc64.Header(), "x-amz-checksum-crc64nvme");
}

}  // namespace
}  // namespace talvo::emulator::s3
