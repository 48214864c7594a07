/*
 * Tests the S3 checksum helpers in three ways. The first checks, for each algorithm, its name
 * lookup, header name and digest size. The second computes whole, incrementally combined and
 * composite values over random data cut into parts, and compares them with values a Python peer
 * computes with crcmod and hashlib. The third reads Checksum values back from response headers,
 * including their part counts and raw decoding.
 */
#include "platform/s3/checksum.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "platform/crypto/crypto.h"
#include "support/python_peer.h"

namespace talvo::s3 {
namespace {

// Fills n bytes from a 64-bit Mersenne Twister seeded with seed, keeping the low byte of each
// draw, so the same seed always yields the same data and a failing case can be rerun exactly.
std::string Random(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The mixed spellings in the table ("crc32", "CRC32C", "Crc64Nvme") show that names are matched
// without regard to case.
TEST(ChecksumTest, NamesHeadersAndSizes) {
  struct Case {
    std::string_view word;
    ChecksumAlgorithm algorithm;
    std::string header;
    size_t size;
  };
  for (const Case& c : std::vector<Case>{
           {"crc32", ChecksumAlgorithm::kCrc32, "x-amz-checksum-crc32", 4},
           {"CRC32C", ChecksumAlgorithm::kCrc32c, "x-amz-checksum-crc32c", 4},
           {"Crc64Nvme", ChecksumAlgorithm::kCrc64Nvme, "x-amz-checksum-crc64nvme", 8},
           {"sha1", ChecksumAlgorithm::kSha1, "x-amz-checksum-sha1", 20},
           {"SHA256", ChecksumAlgorithm::kSha256, "x-amz-checksum-sha256", 32},
       }) {
    EXPECT_EQ(ChecksumAlgorithmNamed(c.word), c.algorithm) << c.word;
    EXPECT_EQ(ChecksumHeader(c.algorithm), c.header);
    EXPECT_EQ(ChecksumSize(c.algorithm), c.size);
    // The raw value of any input, here one byte, is ChecksumSize bytes long, not the length of its
    // base64 form.
    EXPECT_EQ(ChecksumOf(c.algorithm, "x").size(), c.size);
  }
  // "NONE" names a valid choice, kNone, while empty, unknown or near-miss names such as "crc64"
  // and "sha-256" give no algorithm at all.
  EXPECT_EQ(ChecksumAlgorithmNamed("NONE"), ChecksumAlgorithm::kNone);
  for (std::string_view bad : {"", "md5", "crc64", "sha-256"}) {
    EXPECT_EQ(ChecksumAlgorithmNamed(bad), std::nullopt) << bad;
  }
}

// Values as S3 writes them (a CRC as big-endian bytes, in base64), whole and combined from
// parts, and the composite form, against crcmod and hashlib on random data cut at the part
// boundaries a transfer makes: parts of one size and a shorter last one, a last part of one
// byte, parts that fill the object exactly.
TEST(ChecksumTest, WholeCombinedAndCompositeValuesAgreeWithPython) {
  ASSERT_TRUE(crypto::Load());
  struct Case {
    size_t size, part;
  };
  // Worked cuts: 1,048,579 bytes in 262,144-byte parts is four full parts and a last one of 3
  // bytes. 196,609 in 65,536 is three full parts and a last one of 1 byte. 196,608 is exactly
  // three parts, and 1,000 in 1,000 is one part. The empty object is treated by both sides as one
  // empty part.
  const std::vector<Case> cases = {{(1 << 20) + 3, 256 << 10},
                                   {(3 << 16) + 1, 1 << 16},
                                   {3 << 16, 1 << 16},
                                   {1000, 1000},
                                   {0, 1000}};
  nlohmann::json spec = nlohmann::json::array();
  std::map<std::string, std::string> files;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Seed 40 plus the case index gives each case its own data; the same bytes are handed to the
    // Python peer as a file and reused on the C++ side.
    files["data" + std::to_string(i)] = Random(cases[i].size, 40 + i);
    spec.push_back({{"file", "data" + std::to_string(i)}, {"part", cases[i].part}});
  }
  files["cases"] = spec.dump();
  std::string why;
  // The script prints one object per case, mapping each algorithm name to its base64 whole value
  // and to its composite value with "-" and the part count appended. A null result, with the
  // reason in why, stops the test at the next assertion.
  const nlohmann::json want = peers::RunPython(R"PY(
import base64, hashlib, json
import crcmod, crcmod.predefined
crcs = {
    'CRC32': (crcmod.predefined.mkCrcFun('crc-32'), 4),
    'CRC32C': (crcmod.predefined.mkCrcFun('crc-32c'), 4),
    'CRC64NVME': (crcmod.mkCrcFun(0x1AD93D23594C93659, 0, True, 0xFFFFFFFFFFFFFFFF), 8),
}
def raw(name, data):
    if name in crcs:
        f, n = crcs[name]
        return f(data).to_bytes(n, 'big')
    return hashlib.new(name.lower(), data).digest()
out = []
for c in json.load(open('cases')):
    data = open(c['file'], 'rb').read()
    parts = [data[i:i + c['part']] for i in range(0, len(data), c['part'])] or [b'']
    entry = {}
    for name in ['CRC32', 'CRC32C', 'CRC64NVME', 'SHA1', 'SHA256']:
        composite = base64.b64encode(raw(name, b''.join(raw(name, p) for p in parts))).decode()
        entry[name] = {'full': base64.b64encode(raw(name, data)).decode(),
                       'composite': composite + '-' + str(len(parts))}
    out.append(entry)
print(json.dumps(out))
)PY",
                                               files, "install python3-crcmod", why);
  ASSERT_FALSE(want.is_null()) << why;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& data = files["data" + std::to_string(i)];
    // The same part cuts feed three computations: per-part checksums for the composite form, a
    // running combination for algorithms that allow it, and one streaming Checksummer over all
    // parts in order.
    for (ChecksumAlgorithm a : kChecksumAlgorithms) {
      SCOPED_TRACE(std::string(ChecksumName(a)) + ", case " + std::to_string(i));
      const auto& expected = want[i][std::string(ChecksumName(a))];
      std::vector<std::string> parts;
      // The running combination starts from the checksum of no bytes, and each part is folded in
      // together with its length.
      std::string combined = ChecksumOf(a, "");
      Checksummer whole(a);
      size_t at = 0;
      // A do-while, so that the empty object still yields one empty part, matching the Python
      // side's fallback to a single empty part.
      do {
        const std::string_view part = std::string_view(data).substr(at, cases[i].part);
        parts.push_back(ChecksumOf(a, part));
        if (Combinable(a)) combined = CombineChecksums(a, combined, parts.back(), part.size());
        whole.Update(part);
        at += part.size();
      } while (at < data.size());
      EXPECT_EQ(EncodeChecksum(whole.Finish()), expected["full"].get<std::string>());
      if (Combinable(a)) {
        EXPECT_EQ(EncodeChecksum(combined), expected["full"].get<std::string>());
      }
      // The composite value is the base64 checksum of the parts' raw checksums laid end to end,
      // then "-" and the part count, e.g. a "-5" suffix for the first case.
      EXPECT_EQ(CompositeChecksum(a, parts), expected["composite"].get<std::string>());
    }
  }
}

// Header names are matched without regard to case. The type comes from x-amz-checksum-type or,
// without it, from a "-N" suffix that marks a composite value, and otherwise it is full-object.
// Headers naming an unknown algorithm are passed over, so a later known one still counts.
TEST(ChecksumTest, ChecksumsReadFromHeaders) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    Headers headers;
    Checksum want;
  };
  const std::vector<Case> cases = {
      {"none", {{"ETag", "\"x\""}}, {}},
      {"full",
       {{"X-Amz-Checksum-Crc64nvme", "AAAAAAAAAAA="}, {"x-amz-checksum-type", "FULL_OBJECT"}},
       {ChecksumAlgorithm::kCrc64Nvme, "AAAAAAAAAAA=", ChecksumType::kFullObject}},
      {"composite by type",
       {{"x-amz-checksum-sha256", "abc-3"}, {"x-amz-checksum-type", "COMPOSITE"}},
       {ChecksumAlgorithm::kSha256, "abc-3", ChecksumType::kComposite}},
      {"composite by form",
       {{"x-amz-checksum-crc32c", "AAAAAA==-2"}},
       {ChecksumAlgorithm::kCrc32c, "AAAAAA==-2", ChecksumType::kComposite}},
      {"unknown algorithm skipped",
       {{"x-amz-checksum-md7", "zz"}, {"x-amz-checksum-sha1", "s"}},
       {ChecksumAlgorithm::kSha1, "s", ChecksumType::kFullObject}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChecksumFromHeaders(c.headers), c.want) << c.name;
  }
  // Parts reads the count after the "-", 3 here.
  EXPECT_EQ((Checksum{ChecksumAlgorithm::kSha256, "abc-3", ChecksumType::kComposite}.Parts()), 3);
  // For CRC32, Raw decodes the base64 value and is expected to give four zero bytes.
  EXPECT_EQ((Checksum{ChecksumAlgorithm::kCrc32, "AAAAAA==", {}}.Raw()), std::string(4, '\0'));
  // Each of these values is malformed for a CRC32 in the test's view, and Raw gives no value for
  // any of them.
  for (std::string_view bad : {"AAAA", "!!!!!!==", "AAAAAAAAAAA="}) {
    EXPECT_FALSE((Checksum{ChecksumAlgorithm::kCrc32, std::string(bad), {}}.Raw())) << bad;
  }
}

}  // namespace
}  // namespace talvo::s3
