// Digests of object data, taken as it streams (the checksums S3 defines are in s3_checksum.h).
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

}  // namespace talvo::emulator::s3
