/*
 * Wraps an OpenSSL digest context. The constructor creates and initialises it, Update feeds bytes,
 * and Final returns the raw digest as a string. DigestOf runs all three over one buffer.
 */
#include "emulator/s3_digest.h"

namespace talvo::emulator::s3 {

Digest::Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, md, nullptr); }

Digest::~Digest() { EVP_MD_CTX_free(ctx_); }

void Digest::Update(const char* d, size_t n) { EVP_DigestUpdate(ctx_, d, n); }

std::string Digest::Final() {
  // EVP_MAX_MD_SIZE bounds every OpenSSL digest. len receives the real size, for example 16 for
  // MD5 or 32 for SHA-256.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string DigestOf(const EVP_MD* md, std::string_view data) {
  Digest d(md);
  d.Update(data.data(), data.size());
  return d.Final();
}

}  // namespace talvo::emulator::s3
