// The checksums S3 keeps with objects and parts (CRC-32, CRC-32C, CRC-64/NVME, SHA-1, SHA-256),
// computed with the emulator's own code: a plain CRC table a byte at a time, and combination of
// CRCs by powers of a bit matrix. The client has its own, faster implementation; the two must
// agree on every transfer, so a fault in one of them fails the tests instead of passing both.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/s3_digest.h"

namespace talvo::emulator::s3 {

// One algorithm: its S3 name ("CRC64NVME"), the raw value's size, and for a CRC its reflected
// polynomial and width.
struct ChecksumKind {
  const char* name;
  size_t size;
  uint64_t poly;  // 0 for a digest
  int width;
  const EVP_MD* (*digest)();  // nullptr for a CRC
  bool Crc() const { return digest == nullptr; }
  // "x-amz-checksum-crc64nvme"
  std::string Header() const;
  // "ChecksumCRC64NVME"
  std::string Element() const;
};

// Every algorithm, in the order S3 lists them.
const std::vector<ChecksumKind>& ChecksumKinds();
// The algorithm of an S3 name in any letter case, or nullptr.
const ChecksumKind* ChecksumNamed(std::string_view name);

// A checksum of data fed piece by piece.
class Summer {
 public:
  explicit Summer(const ChecksumKind& kind);
  void Update(const char* data, size_t n);
  // The raw value (a CRC in big-endian bytes).
  std::string Final();

 private:
  const ChecksumKind& kind_;
  uint64_t crc_ = 0;
  std::optional<Digest> md_;
};

// The raw value of data in one piece.
std::string RawChecksum(const ChecksumKind& kind, std::string_view data);
// The raw CRC of a followed by b, from their raw values and the length of b; CRCs only.
std::string CombineCrc(const ChecksumKind& kind, const std::string& a, const std::string& b,
                       uint64_t length_b);

}  // namespace talvo::emulator::s3
