// The checksums S3 keeps with objects and parts: their algorithms and names, their values as
// the protocol writes them (base64 of the raw value, a CRC in big-endian order), computed over
// data that arrives in pieces, combined from parts, and the composite form of multipart objects.
//
// A full-object checksum is the checksum of the object's bytes; for a CRC it can be made from the
// parts' values (CombineChecksums). A composite checksum is the checksum of the parts' raw values
// one after the other, written with "-N" for N parts; it can be checked only part by part.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace talvo::crypto {
class Hasher;
}

namespace talvo::s3 {

enum class ChecksumAlgorithm { kNone, kCrc32, kCrc32c, kCrc64Nvme, kSha1, kSha256 };

// Every algorithm but kNone, in the order S3 lists them.
inline constexpr ChecksumAlgorithm kChecksumAlgorithms[] = {
    ChecksumAlgorithm::kCrc32, ChecksumAlgorithm::kCrc32c, ChecksumAlgorithm::kCrc64Nvme,
    ChecksumAlgorithm::kSha1, ChecksumAlgorithm::kSha256};

// The name S3 gives it: "CRC32", "CRC32C", "CRC64NVME", "SHA1", "SHA256" ("" for kNone).
std::string_view ChecksumName(ChecksumAlgorithm a);
// The algorithm a name stands for, in any letter case ("crc64nvme" and "CRC64NVME"), "none"
// included; nullopt for anything else.
std::optional<ChecksumAlgorithm> ChecksumAlgorithmNamed(std::string_view name);
// The header its value travels in: "x-amz-checksum-crc64nvme".
std::string ChecksumHeader(ChecksumAlgorithm a);
// The element of its value in XML answers and bodies: "ChecksumCRC64NVME".
std::string ChecksumElement(ChecksumAlgorithm a);
// The length of its raw value in bytes.
size_t ChecksumSize(ChecksumAlgorithm a);
// Whether parts' values combine into the value of the whole (the CRCs do, digests do not).
bool Combinable(ChecksumAlgorithm a);

enum class ChecksumType { kFullObject, kComposite };
// "FULL_OBJECT" or "COMPOSITE", as the x-amz-checksum-type header and XML answers write it.
std::string_view ChecksumTypeName(ChecksumType t);

// A checksum as S3 gives it for an object or a part.
struct Checksum {
  ChecksumAlgorithm algorithm = ChecksumAlgorithm::kNone;
  // Base64 of the raw value; a composite value is followed by "-N".
  std::string value{};
  ChecksumType type = ChecksumType::kFullObject;

  bool Empty() const { return algorithm == ChecksumAlgorithm::kNone; }
  // The N of a composite value ("...-N"), or 0.
  int Parts() const;
  // The raw value (of a composite value, the part before "-N"), or an error for text that is
  // not base64 of the algorithm's length.
  Result<std::string> Raw() const;
  bool operator==(const Checksum& other) const = default;
};

// Reads the checksum among headers (name, value) an answer carries: the one x-amz-checksum-*
// value of an algorithm named here, and x-amz-checksum-type (composite when the value ends in
// "-N" and no type is given). An empty Checksum when there is none.
Checksum ChecksumFromHeaders(const std::vector<std::pair<std::string, std::string>>& headers);

// A checksum of data that arrives in order. SHA-1 and SHA-256 need the system's libcrypto:
// crypto::Load() first.
class Checksummer {
 public:
  explicit Checksummer(ChecksumAlgorithm a);
  // An MD5 digest instead, for comparing with an ETag (S3 has no MD5 checksum of its own).
  static Checksummer Md5();
  ~Checksummer();
  Checksummer(Checksummer&&) noexcept;
  Checksummer& operator=(Checksummer&&) noexcept;

  ChecksumAlgorithm Algorithm() const { return algorithm_; }
  void Update(std::string_view data);
  // The raw value of everything added since the start (or the last Finish), which starts over.
  std::string Finish();

 private:
  Checksummer(ChecksumAlgorithm a, bool md5);
  ChecksumAlgorithm algorithm_;
  uint64_t crc_ = 0;
  std::unique_ptr<crypto::Hasher> hasher_;
};

// The checksum of data in one piece, raw.
std::string ChecksumOf(ChecksumAlgorithm a, std::string_view data);
// The raw CRC of a followed by b, from their raw values and b's length; Combinable only.
std::string CombineChecksums(ChecksumAlgorithm a, std::string_view raw_a, std::string_view raw_b,
                             uint64_t length_b);
// The composite value of parts with these raw values, in order: base64 of the checksum of
// their concatenation, "-" and their number.
std::string CompositeChecksum(ChecksumAlgorithm a, const std::vector<std::string>& raw_parts);
// Base64 of a raw value.
std::string EncodeChecksum(std::string_view raw);
// The checksum of an object of size bytes from its parts' raw values, all parts but the last of
// part_size bytes: the combined CRC of the whole, or a digest's composite value.
Checksum PartsChecksum(ChecksumAlgorithm a, const std::vector<std::string>& raws,
                       uint64_t part_size, uint64_t size);

}  // namespace talvo::s3
