#include "emulator/s3_checksum.h"

#include <array>
#include <cctype>

namespace talvo::emulator::s3 {

namespace {

uint64_t TopMask(int width) { return width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }

// The byte table of a reflected CRC.
const std::array<uint64_t, 256>& TableOf(const ChecksumKind& kind) {
  static std::array<uint64_t, 256> tables[3];
  static const bool built = [] {
    const auto& kinds = ChecksumKinds();
    for (size_t k = 0; k < 3; ++k) {
      for (uint64_t i = 0; i < 256; ++i) {
        uint64_t r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ kinds[k].poly : r >> 1;
        tables[k][i] = r;
      }
    }
    return true;
  }();
  (void)built;
  return tables[&kind - ChecksumKinds().data()];
}

std::string BigEndian(uint64_t v, size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[n - 1 - i] = char(v >> (8 * i));
  return out;
}

uint64_t ReadBigEndian(const std::string& raw) {
  uint64_t v = 0;
  for (unsigned char ch : raw) v = (v << 8) | ch;
  return v;
}

// A square matrix over GF(2) of the CRC's width: row i is what bit i of the register becomes.
using Matrix = std::vector<uint64_t>;

uint64_t Times(const Matrix& m, uint64_t v) {
  uint64_t out = 0;
  for (size_t i = 0; v != 0; ++i, v >>= 1) {
    if (v & 1) out ^= m[i];
  }
  return out;
}

Matrix Squared(const Matrix& m) {
  Matrix out(m.size());
  for (size_t i = 0; i < m.size(); ++i) out[i] = Times(m, m[i]);
  return out;
}

}  // namespace

std::string ChecksumKind::Header() const {
  std::string h = "x-amz-checksum-";
  for (const char* p = name; *p; ++p) h += char(std::tolower(static_cast<unsigned char>(*p)));
  return h;
}

std::string ChecksumKind::Element() const { return std::string("Checksum") + name; }

const std::vector<ChecksumKind>& ChecksumKinds() {
  static const std::vector<ChecksumKind> kinds = {
      {"CRC32", 4, 0xEDB88320ull, 32, nullptr},
      {"CRC32C", 4, 0x82F63B78ull, 32, nullptr},
      {"CRC64NVME", 8, 0x9A6C9329AC4BC9B5ull, 64, nullptr},
      {"SHA1", 20, 0, 0, &EVP_sha1},
      {"SHA256", 32, 0, 0, &EVP_sha256},
  };
  return kinds;
}

const ChecksumKind* ChecksumNamed(std::string_view name) {
  for (const auto& k : ChecksumKinds()) {
    std::string_view n = k.name;
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(name[i])) == n[i];
    }
    if (same) return &k;
  }
  return nullptr;
}

Summer::Summer(const ChecksumKind& kind) : kind_(kind) {
  if (kind.Crc()) {
    crc_ = TopMask(kind.width);
  } else {
    md_.emplace(kind.digest());
  }
}

void Summer::Update(const char* data, size_t n) {
  if (md_) {
    md_->Update(data, n);
    return;
  }
  const auto& table = TableOf(kind_);
  uint64_t crc = crc_;
  for (size_t i = 0; i < n; ++i) {
    crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xff] ^ (crc >> 8);
  }
  crc_ = crc;
}

std::string Summer::Final() {
  if (md_) return md_->Final();
  return BigEndian(crc_ ^ TopMask(kind_.width), kind_.size);
}

std::string RawChecksum(const ChecksumKind& kind, std::string_view data) {
  Summer s(kind);
  s.Update(data.data(), data.size());
  return s.Final();
}

namespace {

// The register after zero bytes is a linear map of the register before them: the map of one
// zero bit, squared again and again, gives the maps of one byte, 2, 4, 8 ... bytes; the bits of
// a length choose which of them to apply. Built once per CRC.
const std::vector<Matrix>& BytePowers(const ChecksumKind& kind) {
  static std::vector<Matrix> powers[3];
  static const bool built = [] {
    for (size_t k = 0; k < 3; ++k) {
      const ChecksumKind& crc = ChecksumKinds()[k];
      const size_t w = size_t(crc.width);
      Matrix step(w);  // one zero bit
      step[0] = crc.poly;
      for (size_t i = 1; i < w; ++i) step[i] = uint64_t{1} << (i - 1);
      Matrix m = Squared(Squared(Squared(step)));  // one zero byte
      for (int i = 0; i < 64; ++i) {
        powers[k].push_back(m);
        m = Squared(m);
      }
    }
    return true;
  }();
  (void)built;
  return powers[&kind - ChecksumKinds().data()];
}

}  // namespace

std::string CombineCrc(const ChecksumKind& kind, const std::string& a, const std::string& b,
                       uint64_t length_b) {
  const auto& powers = BytePowers(kind);
  uint64_t crc = ReadBigEndian(a);
  for (size_t i = 0; length_b != 0; ++i, length_b >>= 1) {
    if (length_b & 1) crc = Times(powers[i], crc);
  }
  return BigEndian(crc ^ ReadBigEndian(b), kind.size);
}

}  // namespace talvo::emulator::s3
