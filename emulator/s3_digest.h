// Digests and checksums of object data, taken as it streams.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvo::emulator::s3 {

// A digest fed piece by piece (EVP_md5(), EVP_sha256(), ...).
class Digest {
 public:
  explicit Digest(const EVP_MD* md);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void Update(const char* d, size_t n);
  // The raw digest.
  std::string Final();

 private:
  EVP_MD_CTX* ctx_;
};

// The raw digest of data.
std::string DigestOf(const EVP_MD* md, std::string_view data);

// The CRC-32 (poly 0xEDB88320) or CRC-32C (poly 0x82F63B78) of data, as the 4 big-endian bytes
// its checksum header carries in base64.
std::string Crc32Bytes(std::string_view data, uint32_t poly);

}  // namespace talvo::emulator::s3
