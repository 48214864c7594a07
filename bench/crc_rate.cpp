// The rate of each CRC method on one core: every method this processor has, over buffers of
// the sizes transfers hand over (a TLS record's 16 KiB, the 256 KiB of a file read, 4 MiB), and
// over one 1 GiB buffer (memory rather than cache). Built as build/talvo_crc_rate; run by
// bench/crc, which pins it to one core.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/crc/crc.h"

using talvo::crc::Method;
using talvo::crc::Polynomial;

namespace {

// GB/s of m over buf, repeated until `bytes` have gone through.
double Rate(Polynomial p, Method m, const std::string& buf, uint64_t bytes) {
  uint64_t crc = 0, done = 0;
  const auto start = std::chrono::steady_clock::now();
  while (done < bytes) {
    crc = talvo::crc::Compute(p, m, crc, buf);
    done += buf.size();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The value is printed so that the work cannot be left out.
  std::fprintf(stderr, "%llx\n", static_cast<unsigned long long>(crc));
  return static_cast<double>(done) / seconds / 1e9;
}

}  // namespace

int main() {
  const std::pair<Polynomial, const char*> polys[] = {{Polynomial::kCrc64Nvme, "CRC64NVME"},
                                                      {Polynomial::kCrc32c, "CRC32C"},
                                                      {Polynomial::kCrc32, "CRC32"}};
  const Method methods[] = {Method::kTable, Method::kPclmul, Method::kVpclmul,
                            Method::kCrcInstruction};
  const std::vector<size_t> sizes = {16 << 10, 256 << 10, 4 << 20, size_t{1} << 30};
  std::vector<std::string> buffers;
  for (size_t size : sizes) {
    std::string buf(size, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    buffers.push_back(std::move(buf));
  }
  std::printf("| CRC | method | chosen | 16 KiB | 256 KiB | 4 MiB | 1 GiB |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const auto& [p, name] : polys) {
    for (Method m : methods) {
      if (!talvo::crc::Supported(p, m)) continue;
      std::printf("| %s | %s | %s |", name, std::string(talvo::crc::MethodName(m)).c_str(),
                  talvo::crc::Chosen(p) == m ? "yes" : "");
      for (const std::string& buf : buffers) {
        const uint64_t bytes = m == Method::kTable ? uint64_t{1} << 30 : uint64_t{4} << 30;
        std::printf(" %.1f GB/s |", Rate(p, m, buf, std::max<uint64_t>(bytes, buf.size())));
      }
      std::printf("\n");
    }
  }
}
