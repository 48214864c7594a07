/*
 * Gives the operating system's random bytes, one-shot and piecewise digests and HMAC-SHA-256
 * through the loaded libcrypto functions, and hexadecimal and base64 text forms. Every digest call
 * goes through Lib(), so a library that failed to load ends the process at the first of them
 * unless the caller checked Load. Encode and Decode serve both base64 forms; the four public
 * functions only choose the alphabet and the padding rule.
 */
#include "platform/crypto/crypto.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "platform/crypto/libcrypto.h"

namespace talvo::crypto {
namespace {

constexpr std::string_view kStd =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(std::string_view in, std::string_view alphabet, bool pad) {
  std::string out;
  // Room for the padded length: 4 characters per started group of 3 bytes, so 4 bytes reserve 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 1) {
    // One byte left gives 8 bits: two characters, the second carrying the byte's last 2 bits
    // followed by four zero bits.
    uint32_t v = byte(i) << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

Result<std::string> Decode(std::string_view in, std::string_view alphabet, bool pad_required) {
  std::array<int, 256> value;
  value.fill(-1);
  for (size_t k = 0; k < alphabet.size(); ++k)
    value[static_cast<unsigned char>(alphabet[k])] = static_cast<int>(k);
  size_t len = in.size();
  size_t padding = 0;
  // At most two '=' are stripped; a third stays in the text and fails as an illegal byte, so
  // "Z===" fails at input byte 1.
  while (len > 0 && in[len - 1] == '=' && padding < 2) {
    --len;
    ++padding;
  }
  // Padding is accepted only when the whole text, padding included, is a multiple of 4 long, even
  // where padding is optional.
  if (padding > 0 && in.size() % 4 != 0) return Fail("illegal base64 data: bad padding");
  if (pad_required && in.size() % 4 != 0) return Fail("illegal base64 data: bad length");
  // A single character left over after full groups carries 6 bits, too few for one byte.
  if (len % 4 == 1) return Fail("illegal base64 data: bad length");
  std::string out;
  out.reserve(len * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t k = 0; k < len; ++k) {
    int v = value[static_cast<unsigned char>(in[k])];
    if (v < 0) return Fail("illegal base64 data at input byte " + std::to_string(k));
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    // Traced for "Zh==": 'Z' is 25 and 'h' is 33, so acc is 1633 with 12 bits; one byte, 1633 >> 4
    // = 102, comes out, and the 4 bits left hold 1, which the check below rejects as trailing
    // bits.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  // Leftover bits must be zero, so that every text has exactly one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return Fail("illegal base64 data: trailing bits");
  return out;
}

}  // namespace

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  // getrandom can return fewer bytes than asked, so the loop continues from where the last read
  // stopped; an interrupted call is retried, and n of 0 returns an empty string without calling
  // it.
  while (got < n) {
    ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail("reading the system's random source: " + ErrnoText(errno));
    }
    got += static_cast<size_t>(r);
  }
  return out;
}

std::string Sha256(std::string_view data) {
  const LibCrypto& c = Lib();
  std::string out(32, '\0');
  unsigned int len = 0;
  c.EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
               c.EVP_sha256(), nullptr);
  return out;
}

std::string Md5(std::string_view data) {
  const LibCrypto& c = Lib();
  std::string out(16, '\0');
  unsigned int len = 0;
  c.EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
               c.EVP_md5(), nullptr);
  return out;
}

namespace {
const EVP_MD* DigestOf(Hasher::Algorithm algorithm) {
  switch (algorithm) {
    case Hasher::Algorithm::kMd5:
      return Lib().EVP_md5();
    case Hasher::Algorithm::kSha1:
      return Lib().EVP_sha1();
    case Hasher::Algorithm::kSha256:
      break;
  }
  return Lib().EVP_sha256();
}
}  // namespace

Hasher::Hasher(Algorithm algorithm) : ctx_(Lib().EVP_MD_CTX_new()), algorithm_(algorithm) {
  Lib().EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), DigestOf(algorithm_), nullptr);
}

Hasher::~Hasher() { Lib().EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Hasher::Update(std::string_view data) {
  Lib().EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

std::string Hasher::Finish() {
  const LibCrypto& c = Lib();
  // Sized for the largest digest, then cut to the length the algorithm produced: 16 for MD5, 20
  // for SHA-1, 32 for SHA-256.
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int len = 0;
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
  c.EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()), &len);
  out.resize(len);
  // Reinitialising after the final step is what lets the same Hasher take a new message.
  c.EVP_DigestInit_ex(ctx, DigestOf(algorithm_), nullptr);
  return out;
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  const LibCrypto& c = Lib();
  std::string out(32, '\0');
  unsigned int len = 0;
  c.HMAC(c.EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(out.data()), &len);
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) { return Encode(bytes, kStd, true); }
std::string Base64URLEncode(std::string_view bytes) { return Encode(bytes, kURL, false); }
Result<std::string> Base64Decode(std::string_view text) { return Decode(text, kStd, true); }
Result<std::string> Base64URLDecode(std::string_view text) { return Decode(text, kURL, false); }

}  // namespace talvo::crypto
