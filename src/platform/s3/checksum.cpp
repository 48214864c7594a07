/*
 * Names, sizes, parses, computes and merges S3 checksums. Checksummer keeps a running CRC in crc_
 * for the CRC algorithms and hands SHA-1, SHA-256 and MD5 to a crypto::Hasher. Raw values are
 * big-endian bytes, converted by BigEndian and FromBigEndian, and are base64-encoded for the
 * protocol. PartsChecksum either merges part CRCs into a full-object value or builds a composite
 * value from digests.
 */
#include "platform/s3/checksum.h"

#include <fmt/format.h>

#include <charconv>

#include "platform/crc/crc.h"
#include "platform/crypto/crypto.h"
#include "platform/text/ascii.h"

namespace talvo::s3 {
namespace {

// A CRC's raw value: its width in big-endian bytes.
std::string BigEndian(uint64_t v, size_t bytes) {
  std::string out(bytes, '\0');
  // Most significant byte first: v = 0x0a0b0c0d with 4 bytes gives 0a 0b 0c 0d, and bits above the
  // width are dropped.
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
  return out;
}

uint64_t FromBigEndian(std::string_view raw) {
  uint64_t v = 0;
  // The inverse of BigEndian, for values of up to 8 bytes.
  for (unsigned char c : raw) v = v << 8 | c;
  return v;
}

crypto::Hasher::Algorithm DigestOf(ChecksumAlgorithm a) {
  // Called only for kSha1 or kSha256, so anything but kSha1 maps to SHA-256.
  return a == ChecksumAlgorithm::kSha1 ? crypto::Hasher::Algorithm::kSha1
                                       : crypto::Hasher::Algorithm::kSha256;
}

uint64_t ContinueCrc(ChecksumAlgorithm a, uint64_t crc, std::string_view data) {
  switch (a) {
    case ChecksumAlgorithm::kCrc32:
      return crc::Crc32(static_cast<uint32_t>(crc), data);
    case ChecksumAlgorithm::kCrc32c:
      return crc::Crc32c(static_cast<uint32_t>(crc), data);
    // Update calls this only for Combinable algorithms, so the remaining case is CRC64NVME.
    default:
      return crc::Crc64Nvme(crc, data);
  }
}

}  // namespace

std::string_view ChecksumName(ChecksumAlgorithm a) {
  switch (a) {
    case ChecksumAlgorithm::kNone:
      return "";
    case ChecksumAlgorithm::kCrc32:
      return "CRC32";
    case ChecksumAlgorithm::kCrc32c:
      return "CRC32C";
    case ChecksumAlgorithm::kCrc64Nvme:
      return "CRC64NVME";
    case ChecksumAlgorithm::kSha1:
      return "SHA1";
    case ChecksumAlgorithm::kSha256:
      return "SHA256";
  }
  return "";
}

std::optional<ChecksumAlgorithm> ChecksumAlgorithmNamed(std::string_view name) {
  const std::string lower = text::AsciiLower(name);
  // "none" is checked first, because kNone is not in kChecksumAlgorithms and its own name is
  // empty.
  if (lower == "none") return ChecksumAlgorithm::kNone;
  for (ChecksumAlgorithm a : kChecksumAlgorithms) {
    if (lower == text::AsciiLower(ChecksumName(a))) return a;
  }
  return std::nullopt;
}

std::string ChecksumHeader(ChecksumAlgorithm a) {
  return "x-amz-checksum-" + text::AsciiLower(ChecksumName(a));
}

std::string ChecksumElement(ChecksumAlgorithm a) {
  return "Checksum" + std::string(ChecksumName(a));
}

size_t ChecksumSize(ChecksumAlgorithm a) {
  switch (a) {
    case ChecksumAlgorithm::kNone:
      return 0;
    case ChecksumAlgorithm::kCrc32:
    case ChecksumAlgorithm::kCrc32c:
      return 4;
    case ChecksumAlgorithm::kCrc64Nvme:
      return 8;
    case ChecksumAlgorithm::kSha1:
      return 20;
    case ChecksumAlgorithm::kSha256:
      return 32;
  }
  return 0;
}

bool Combinable(ChecksumAlgorithm a) {
  return a == ChecksumAlgorithm::kCrc32 || a == ChecksumAlgorithm::kCrc32c ||
         a == ChecksumAlgorithm::kCrc64Nvme;
}

std::string_view ChecksumTypeName(ChecksumType t) {
  return t == ChecksumType::kComposite ? "COMPOSITE" : "FULL_OBJECT";
}

int Checksum::Parts() const {
  // The count follows the last dash; standard base64 has no '-', so a dash can only mark the
  // count. "AAAA-3" gives 3, while "AAAA", "AAAA-0" and "AAAA-3x" give 0.
  const size_t dash = value.rfind('-');
  if (dash == std::string::npos) return 0;
  int n = 0;
  const char* end = value.data() + value.size();
  auto [p, ec] = std::from_chars(value.data() + dash + 1, end, n);
  if (ec != std::errc() || p != end || n < 1) return 0;
  return n;
}

Result<std::string> Checksum::Raw() const {
  std::string_view text = value;
  // The "-N" suffix is cut off before decoding; a value without a dash is decoded whole.
  if (const size_t dash = text.rfind('-'); dash != std::string_view::npos) {
    text = text.substr(0, dash);
  }
  auto raw = crypto::Base64Decode(text);
  // A wrong length is refused as well as bad base64, for example a SHA-256 value that decodes to
  // 20 bytes.
  if (!raw || raw->size() != ChecksumSize(algorithm)) {
    return Fail(fmt::format("the {} checksum {:?} is not the base64 of {} bytes",
                            ChecksumName(algorithm), value, ChecksumSize(algorithm)));
  }
  return std::move(*raw);
}

Checksum ChecksumFromHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
  Checksum out;
  std::string type;
  for (const auto& [name, value] : headers) {
    const std::string lower = text::AsciiLower(name);
    // This is checked before the prefix test, because the type header also starts with
    // "x-amz-checksum-".
    if (lower == "x-amz-checksum-type") {
      type = text::AsciiLower(value);
      continue;
    }
    // Once one algorithm's value is found, later checksum headers are ignored, so the first one in
    // order wins.
    if (!lower.starts_with("x-amz-checksum-") || !out.Empty()) continue;
    for (ChecksumAlgorithm a : kChecksumAlgorithms) {
      if (lower == ChecksumHeader(a)) {
        out.algorithm = a;
        out.value = value;
      }
    }
  }
  if (out.Empty()) return out;
  // A value "abc=-2" with no type header becomes composite, while an explicit FULL_OBJECT type
  // stays full-object whatever the value looks like.
  out.type = type == "composite" || (type.empty() && out.Parts() > 0) ? ChecksumType::kComposite
                                                                      : ChecksumType::kFullObject;
  return out;
}

Checksummer::Checksummer(ChecksumAlgorithm a) : Checksummer(a, false) {}

Checksummer::Checksummer(ChecksumAlgorithm a, bool md5) : algorithm_(a) {
  // MD5 overrides the algorithm, which Md5() sets to kNone; the CRCs keep no hasher and run in
  // crc_.
  if (md5) {
    hasher_ = std::make_unique<crypto::Hasher>(crypto::Hasher::Algorithm::kMd5);
  } else if (a == ChecksumAlgorithm::kSha1 || a == ChecksumAlgorithm::kSha256) {
    hasher_ = std::make_unique<crypto::Hasher>(DigestOf(a));
  }
}

Checksummer Checksummer::Md5() { return Checksummer(ChecksumAlgorithm::kNone, true); }

Checksummer::~Checksummer() = default;
Checksummer::Checksummer(Checksummer&&) noexcept = default;
Checksummer& Checksummer::operator=(Checksummer&&) noexcept = default;

void Checksummer::Update(std::string_view data) {
  if (hasher_) {
    hasher_->Update(data);
  } else if (Combinable(algorithm_)) {
    crc_ = ContinueCrc(algorithm_, crc_, data);
  }
}

std::string Checksummer::Finish() {
  if (hasher_) return hasher_->Finish();
  const uint64_t v = crc_;
  // Resetting crc_ lets the next Update start a new value, as a fresh Checksummer in ChecksumOf
  // would.
  crc_ = 0;
  return BigEndian(v, ChecksumSize(algorithm_));
}

std::string ChecksumOf(ChecksumAlgorithm a, std::string_view data) {
  Checksummer c(a);
  c.Update(data);
  return c.Finish();
}

std::string CombineChecksums(ChecksumAlgorithm a, std::string_view raw_a, std::string_view raw_b,
                             uint64_t length_b) {
  // Both values are read back from big-endian bytes; the CRC32 variants keep only the low 32 bits.
  const uint64_t x = FromBigEndian(raw_a), y = FromBigEndian(raw_b);
  switch (a) {
    case ChecksumAlgorithm::kCrc32:
      return BigEndian(
          crc::Crc32Combine(static_cast<uint32_t>(x), static_cast<uint32_t>(y), length_b), 4);
    case ChecksumAlgorithm::kCrc32c:
      return BigEndian(
          crc::Crc32cCombine(static_cast<uint32_t>(x), static_cast<uint32_t>(y), length_b), 4);
    default:
      return BigEndian(crc::Crc64NvmeCombine(x, y, length_b), 8);
  }
}

std::string CompositeChecksum(ChecksumAlgorithm a, const std::vector<std::string>& raw_parts) {
  Checksummer c(a);
  for (const std::string& raw : raw_parts) c.Update(raw);
  // The digest covers the parts' raw values in order, not their data; three parts give
  // "<base64>-3".
  return fmt::format("{}-{}", EncodeChecksum(c.Finish()), raw_parts.size());
}

std::string EncodeChecksum(std::string_view raw) { return crypto::Base64Encode(raw); }

Checksum PartsChecksum(ChecksumAlgorithm a, const std::vector<std::string>& raws,
                       uint64_t part_size, uint64_t size) {
  if (a == ChecksumAlgorithm::kNone) return {};
  // Digests cannot be merged, so their value is composite.
  if (!Combinable(a)) return {a, CompositeChecksum(a, raws), ChecksumType::kComposite};
  // The value starts as the checksum of no data, and each part is appended with its own length.
  std::string whole = ChecksumOf(a, "");
  for (size_t i = 0; i < raws.size(); ++i) {
    const uint64_t first = static_cast<uint64_t>(i) * part_size;
    // Every part but the last has part_size bytes: size 25 with part_size 10 gives lengths 10, 10
    // and 5.
    whole = CombineChecksums(a, whole, raws[i], std::min(part_size, size - first));
  }
  return {a, EncodeChecksum(whole), ChecksumType::kFullObject};
}

}  // namespace talvo::s3
