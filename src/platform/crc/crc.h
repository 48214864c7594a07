// Cyclic redundancy checks of data in pieces: CRC-32 (as in zlib and gzip), CRC-32C
// (Castagnoli) and CRC-64/NVME, the reflected CRCs that object storage checks transfers with.
//
// Each function continues a running value in its final form, starting from 0, so that
// Crc64Nvme(Crc64Nvme(0, a), b) is the CRC of a followed by b. The work runs on what the
// processor offers, chosen once at run time: carry-less multiplication over 512-bit registers
// (VPCLMULQDQ with AVX-512), else over 128-bit ones (PCLMULQDQ), else tables; CRC-32C runs on
// the processor's CRC32 instruction where it has one. The program itself is built for any x86-64
// processor; only the functions that use those instructions are compiled for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talvo::crc {

uint32_t Crc32(uint32_t crc, std::string_view data);
uint32_t Crc32c(uint32_t crc, std::string_view data);
uint64_t Crc64Nvme(uint64_t crc, std::string_view data);

// The CRC of a followed by b, from the CRC of each and the length of b in bytes: parts computed
// apart (in parallel, or by the server per part) make the value of the whole.
uint32_t Crc32Combine(uint32_t a, uint32_t b, uint64_t length_b);
uint32_t Crc32cCombine(uint32_t a, uint32_t b, uint64_t length_b);
uint64_t Crc64NvmeCombine(uint64_t a, uint64_t b, uint64_t length_b);

// ---- For tests and benchmarks: every implementation, whether or not it is the one chosen ----

enum class Polynomial { kCrc32, kCrc32c, kCrc64Nvme };
enum class Method {
  kTable,           // slicing by eight bytes, anywhere
  kPclmul,          // folding 128 bytes at a time with PCLMULQDQ
  kVpclmul,         // folding 256 bytes at a time with VPCLMULQDQ and AVX-512
  kCrcInstruction,  // CRC-32C only: three streams of the CRC32 instruction, joined by PCLMULQDQ
};

// Whether this processor can run the method for the polynomial.
bool Supported(Polynomial p, Method m);
// The method the functions above use on this processor.
Method Chosen(Polynomial p);
// The name of a method, for reports ("table", "pclmulqdq", ...).
std::string_view MethodName(Method m);
// Continues crc over data with the given method, which must be Supported.
uint64_t Compute(Polynomial p, Method m, uint64_t crc, std::string_view data);

}  // namespace talvo::crc
