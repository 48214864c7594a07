// Small cryptographic helpers: the operating system's random source, SHA-256, HMAC-SHA-256 and
// base64 in its standard and URL-safe forms.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace talvo::crypto {

// Loads the system's libcrypto, which the digests below compute with (see libcrypto.h); later
// calls return the outcome of the first. Code that can report an error calls it before the first
// digest, so that a missing library is an error naming the package to install.
Status Load();

// n bytes from the operating system's cryptographically secure random source.
Result<std::string> RandomBytes(size_t n);

// The 32-byte SHA-256 digest of data.
std::string Sha256(std::string_view data);
// The 16-byte MD5 digest of data (for checksums the S3 protocol asks for, never for security).
std::string Md5(std::string_view data);

// A digest computed over data that arrives in pieces.
class Hasher {
 public:
  // SHA-1 and MD5 only where a protocol names them for checksums, never for security.
  enum class Algorithm { kSha256, kSha1, kMd5 };
  explicit Hasher(Algorithm algorithm);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  // Adds the next piece.
  void Update(std::string_view data);
  // The digest of everything added; the hasher then starts again, empty.
  std::string Finish();

 private:
  void* ctx_;  // EVP_MD_CTX
  Algorithm algorithm_;
};

// The 32-byte HMAC-SHA-256 of data under key.
std::string HmacSha256(std::string_view key, std::string_view data);
// Lower-case hexadecimal form of bytes.
std::string HexEncode(std::string_view bytes);

// Standard base64 with padding.
std::string Base64Encode(std::string_view bytes);
// URL-safe base64 without padding (as in JWTs and PKCE).
std::string Base64URLEncode(std::string_view bytes);
// Decodes standard base64 (padding required when the length needs it).
Result<std::string> Base64Decode(std::string_view text);
// Decodes URL-safe base64; padding is optional.
Result<std::string> Base64URLDecode(std::string_view text);

}  // namespace talvo::crypto
