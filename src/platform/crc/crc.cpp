#include "platform/crc/crc.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

// How the folding works. A reflected CRC of width w keeps its register with the coefficient of
// x^(w-1) in bit 0; a 64-bit slot (one half of a 128-bit lane) holds a polynomial of degree
// below 64 with x^63 in bit 0, and the 128 bits of a lane read from memory are the message's next
// 128 coefficients, x^127 in bit 0. A carry-less product of two slots, read as a lane, is the
// product times x. Folding a lane X = L*x^64 + H forward by D bits (over the D bits of data that
// follow it) is L*(x^(D+63) mod P) + H*(x^(D-1) mod P), both products read as lanes: the result
// is congruent to X*x^D and still fits one lane. The register joins the data by an XOR into the
// first w bits; once every lane is folded into the last one, the register is the table CRC of
// that lane's 16 bytes from zero, and the bytes after the last whole lane follow by table.

namespace talvo::crc {
namespace {

struct Spec {
  int width = 0;
  uint64_t poly = 0;  // reflected, without the x^w term
  uint64_t mask = 0;  // w one bits: the start value and the final XOR
  uint64_t table[8][256] = {};
  // Folding constants (lo: for the lane's first slot, hi: for its second) by D bits.
  struct Fold {
    uint64_t lo = 0, hi = 0;
  };
  Fold by128, by256, by384, by512, by1024, by2048;
  // CRC-32C's three streams: x^(8L-33) mod P for the stream lengths L used.
  uint64_t shift_long = 0, shift_long2 = 0, shift_short = 0, shift_short2 = 0;
};

constexpr size_t kLongStream = 2048;
constexpr size_t kShortStream = 128;

uint64_t MulX(const Spec& s, uint64_t r) { return (r >> 1) ^ ((r & 1) ? s.poly : 0); }

uint64_t One(const Spec& s) { return uint64_t{1} << (s.width - 1); }

// x^n mod P, n small (constants only).
uint64_t XPow(const Spec& s, uint64_t n) {
  uint64_t r = One(s);
  for (uint64_t i = 0; i < n; ++i) r = MulX(s, r);
  return r;
}

// a*b mod P.
uint64_t MulMod(const Spec& s, uint64_t a, uint64_t b) {
  uint64_t p = 0;
  for (uint64_t m = One(s); m != 0; m >>= 1) {
    if (a & m) p ^= b;
    b = MulX(s, b);
  }
  return p;
}

// x^(8n) mod P for any n, by squaring.
uint64_t XPowBytes(const Spec& s, uint64_t n) {
  uint64_t result = One(s);
  uint64_t base = XPow(s, 8);
  while (n != 0) {
    if (n & 1) result = MulMod(s, result, base);
    base = MulMod(s, base, base);
    n >>= 1;
  }
  return result;
}

uint64_t Slot(const Spec& s, uint64_t r) { return r << (64 - s.width); }

Spec::Fold FoldBy(const Spec& s, uint64_t bits) {
  return {Slot(s, XPow(s, bits + 63)), Slot(s, XPow(s, bits - 1))};
}

Spec MakeSpec(int width, uint64_t poly) {
  Spec s;
  s.width = width;
  s.poly = poly;
  s.mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  for (uint64_t i = 0; i < 256; ++i) {
    uint64_t r = i;
    for (int b = 0; b < 8; ++b) r = MulX(s, r);
    s.table[0][i] = r;
  }
  for (int k = 1; k < 8; ++k) {
    for (int i = 0; i < 256; ++i) {
      const uint64_t prev = s.table[k - 1][i];
      s.table[k][i] = (prev >> 8) ^ s.table[0][prev & 0xff];
    }
  }
  s.by128 = FoldBy(s, 128);
  s.by256 = FoldBy(s, 256);
  s.by384 = FoldBy(s, 384);
  s.by512 = FoldBy(s, 512);
  s.by1024 = FoldBy(s, 1024);
  s.by2048 = FoldBy(s, 2048);
  s.shift_long = XPow(s, 8 * kLongStream - 33);
  s.shift_long2 = XPow(s, 16 * kLongStream - 33);
  s.shift_short = XPow(s, 8 * kShortStream - 33);
  s.shift_short2 = XPow(s, 16 * kShortStream - 33);
  return s;
}

const Spec& SpecOf(Polynomial p) {
  static const Spec crc32 = MakeSpec(32, 0xEDB88320);
  static const Spec crc32c = MakeSpec(32, 0x82F63B78);
  static const Spec crc64 = MakeSpec(64, 0x9A6C9329AC4BC9B5);
  switch (p) {
    case Polynomial::kCrc32:
      return crc32;
    case Polynomial::kCrc32c:
      return crc32c;
    case Polynomial::kCrc64Nvme:
      break;
  }
  return crc64;
}

uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The register after data, by table, eight bytes at a time.
uint64_t TableUpdate(const Spec& s, uint64_t reg, const unsigned char* p, size_t n) {
  const auto& t = s.table;
  while (n >= 8) {
    const uint64_t v = Load64(p) ^ reg;
    reg = t[7][v & 0xff] ^ t[6][(v >> 8) & 0xff] ^ t[5][(v >> 16) & 0xff] ^ t[4][(v >> 24) & 0xff] ^
          t[3][(v >> 32) & 0xff] ^ t[2][(v >> 40) & 0xff] ^ t[1][(v >> 48) & 0xff] ^ t[0][v >> 56];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) reg = t[0][(reg ^ *p++) & 0xff] ^ (reg >> 8);
  return reg;
}

#if defined(__x86_64__)

#define TALVO_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define TALVO_VPCLMUL __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))
#define TALVO_CRC32 __attribute__((target("sse4.2,pclmul")))

TALVO_PCLMUL inline __m128i Constants(const Spec::Fold& k) {
  return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

TALVO_PCLMUL inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

TALVO_PCLMUL inline __m128i Load128(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds the lanes left from p on into acc, then finishes by table.
TALVO_PCLMUL uint64_t FinishLanes(const Spec& s, __m128i acc, const unsigned char* p, size_t n) {
  const __m128i k1 = Constants(s.by128);
  while (n >= 16) {
    acc = _mm_xor_si128(Fold(acc, k1), Load128(p));
    p += 16;
    n -= 16;
  }
  unsigned char last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), acc);
  return TableUpdate(s, TableUpdate(s, 0, last, 16), p, n);
}

TALVO_PCLMUL uint64_t PclmulUpdate(const Spec& s, uint64_t reg, const unsigned char* p, size_t n) {
  if (n < 128) return TableUpdate(s, reg, p, n);
  const __m128i k8 = Constants(s.by1024);
  const __m128i k1 = Constants(s.by128);
  __m128i x[8];
  for (int i = 0; i < 8; ++i) x[i] = Load128(p + 16 * i);
  x[0] = _mm_xor_si128(x[0], _mm_cvtsi64_si128(static_cast<long long>(reg)));
  p += 128;
  n -= 128;
  while (n >= 128) {
    for (int i = 0; i < 8; ++i) x[i] = _mm_xor_si128(Fold(x[i], k8), Load128(p + 16 * i));
    p += 128;
    n -= 128;
  }
  __m128i acc = x[0];
  for (int i = 1; i < 8; ++i) acc = _mm_xor_si128(Fold(acc, k1), x[i]);
  return FinishLanes(s, acc, p, n);
}

TALVO_VPCLMUL inline __m512i Constants512(const Spec::Fold& k) {
  const auto hi = static_cast<long long>(k.hi), lo = static_cast<long long>(k.lo);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// Folds x forward and adds next, in each of the four lanes.
TALVO_VPCLMUL inline __m512i Fold512(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

TALVO_VPCLMUL inline __m512i Load512(const unsigned char* p) { return _mm512_loadu_si512(p); }

TALVO_VPCLMUL uint64_t VpclmulUpdate(const Spec& s, uint64_t reg, const unsigned char* p,
                                     size_t n) {
  if (n < 256) return PclmulUpdate(s, reg, p, n);
  const __m512i k16 = Constants512(s.by2048);
  const __m512i k4 = Constants512(s.by512);
  __m512i z0 = Load512(p), z1 = Load512(p + 64), z2 = Load512(p + 128), z3 = Load512(p + 192);
  z0 = _mm512_xor_si512(z0, _mm512_inserti32x4(_mm512_setzero_si512(),
                                               _mm_cvtsi64_si128(static_cast<long long>(reg)), 0));
  p += 256;
  n -= 256;
  while (n >= 256) {
    z0 = Fold512(z0, k16, Load512(p));
    z1 = Fold512(z1, k16, Load512(p + 64));
    z2 = Fold512(z2, k16, Load512(p + 128));
    z3 = Fold512(z3, k16, Load512(p + 192));
    p += 256;
    n -= 256;
  }
  __m512i y = Fold512(z0, k4, z1);
  y = Fold512(y, k4, z2);
  y = Fold512(y, k4, z3);
  while (n >= 64) {
    y = Fold512(y, k4, Load512(p));
    p += 64;
    n -= 64;
  }
  // The four lanes into the last: the first lies 384 bits before it, the next 256, then 128.
  unsigned char lanes[64];
  _mm512_storeu_si512(lanes, y);
  __m128i acc = Load128(lanes + 48);
  acc = _mm_xor_si128(acc, Fold(Load128(lanes), Constants(s.by384)));
  acc = _mm_xor_si128(acc, Fold(Load128(lanes + 16), Constants(s.by256)));
  acc = _mm_xor_si128(acc, Fold(Load128(lanes + 32), Constants(s.by128)));
  return FinishLanes(s, acc, p, n);
}

// r*x^(8L) mod P for a CRC-32C register r, with k = x^(8L-33) mod P: the carry-less product is
// r*k*x as 64 bits, and the CRC32 instruction over them from zero multiplies by x^32 mod P.
TALVO_CRC32 inline uint32_t Shift32c(uint64_t r, uint64_t k) {
  const __m128i t = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(r)),
                                         _mm_cvtsi64_si128(static_cast<long long>(k)), 0x00);
  return static_cast<uint32_t>(_mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(t))));
}

// Three streams of length `stream` side by side, so that the instruction's latency is hidden;
// their registers are joined by shifting the first two over what follows them.
TALVO_CRC32 uint64_t Streams32c(uint64_t reg, const unsigned char*& p, size_t& n, size_t stream,
                                uint64_t shift, uint64_t shift2) {
  while (n >= 3 * stream) {
    uint64_t a = reg, b = 0, c = 0;
    for (size_t i = 0; i < stream; i += 8) {
      a = _mm_crc32_u64(a, Load64(p + i));
      b = _mm_crc32_u64(b, Load64(p + stream + i));
      c = _mm_crc32_u64(c, Load64(p + 2 * stream + i));
    }
    reg = Shift32c(a, shift2) ^ Shift32c(b, shift) ^ c;
    p += 3 * stream;
    n -= 3 * stream;
  }
  return reg;
}

TALVO_CRC32 uint64_t Crc32cInstruction(const Spec& s, uint64_t reg, const unsigned char* p,
                                       size_t n) {
  reg = Streams32c(reg, p, n, kLongStream, s.shift_long, s.shift_long2);
  reg = Streams32c(reg, p, n, kShortStream, s.shift_short, s.shift_short2);
  while (n >= 8) {
    reg = _mm_crc32_u64(reg, Load64(p));
    p += 8;
    n -= 8;
  }
  while (n-- > 0) reg = _mm_crc32_u8(static_cast<uint32_t>(reg), *p++);
  return reg;
}

struct Cpu {
  bool pclmul = false;
  bool vpclmul = false;
  bool sse42 = false;
};

// Asked of the processor itself, on first use: the compiler's own feature test links in a
// constructor that asks at every start of the program, and in a virtual machine each question
// costs a trap to the host, a visible share of a command that never computes a checksum.
const Cpu& Features() {
  static const Cpu cpu = [] {
    Cpu c;
    unsigned a = 0, b = 0, ecx = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &ecx, &d) == 0) return c;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    c.sse42 = (ecx & bit_SSE4_2) != 0;
    c.pclmul = (ecx & bit_PCLMUL) != 0 && sse41;
    // 512-bit registers need the system to save them too (XCR0: SSE, AVX, opmask and both
    // halves of the ZMM state).
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    bool zmm_saved = false;
    if (osxsave) {
      unsigned lo = 0, hi = 0;
      __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
      zmm_saved = (lo & 0xE6) == 0xE6;
    }
    unsigned b7 = 0, c7 = 0;
    if (__get_cpuid_count(7, 0, &a, &b7, &c7, &d) != 0) {
      c.vpclmul = c.pclmul && zmm_saved && (b7 & bit_AVX512F) != 0 && (c7 & bit_VPCLMULQDQ) != 0;
    }
    return c;
  }();
  return cpu;
}

#endif  // __x86_64__

uint64_t Run(Polynomial p, Method m, uint64_t reg, const unsigned char* d, size_t n) {
  const Spec& s = SpecOf(p);
  switch (m) {
#if defined(__x86_64__)
    case Method::kPclmul:
      return PclmulUpdate(s, reg, d, n);
    case Method::kVpclmul:
      return VpclmulUpdate(s, reg, d, n);
    case Method::kCrcInstruction:
      return Crc32cInstruction(s, reg, d, n);
#endif
    default:
      return TableUpdate(s, reg, d, n);
  }
}

uint64_t Continue(Polynomial p, uint64_t crc, std::string_view data) {
  static const Method chosen[3] = {Chosen(Polynomial::kCrc32), Chosen(Polynomial::kCrc32c),
                                   Chosen(Polynomial::kCrc64Nvme)};
  const Spec& s = SpecOf(p);
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  return Run(p, chosen[static_cast<int>(p)], crc ^ s.mask, d, data.size()) ^ s.mask;
}

uint64_t Combine(Polynomial p, uint64_t a, uint64_t b, uint64_t length_b) {
  const Spec& s = SpecOf(p);
  return MulMod(s, a, XPowBytes(s, length_b)) ^ b;
}

}  // namespace

uint32_t Crc32(uint32_t crc, std::string_view data) {
  return static_cast<uint32_t>(Continue(Polynomial::kCrc32, crc, data));
}
uint32_t Crc32c(uint32_t crc, std::string_view data) {
  return static_cast<uint32_t>(Continue(Polynomial::kCrc32c, crc, data));
}
uint64_t Crc64Nvme(uint64_t crc, std::string_view data) {
  return Continue(Polynomial::kCrc64Nvme, crc, data);
}

uint32_t Crc32Combine(uint32_t a, uint32_t b, uint64_t length_b) {
  return static_cast<uint32_t>(Combine(Polynomial::kCrc32, a, b, length_b));
}
uint32_t Crc32cCombine(uint32_t a, uint32_t b, uint64_t length_b) {
  return static_cast<uint32_t>(Combine(Polynomial::kCrc32c, a, b, length_b));
}
uint64_t Crc64NvmeCombine(uint64_t a, uint64_t b, uint64_t length_b) {
  return Combine(Polynomial::kCrc64Nvme, a, b, length_b);
}

bool Supported(Polynomial p, Method m) {
  switch (m) {
    case Method::kTable:
      return true;
#if defined(__x86_64__)
    case Method::kPclmul:
      return Features().pclmul;
    case Method::kVpclmul:
      return Features().vpclmul;
    case Method::kCrcInstruction:
      return p == Polynomial::kCrc32c && Features().sse42 && Features().pclmul;
#endif
    default:
      return false;
  }
}

Method Chosen(Polynomial p) {
  if (p == Polynomial::kCrc32c && Supported(p, Method::kCrcInstruction)) {
    return Method::kCrcInstruction;
  }
  if (Supported(p, Method::kVpclmul)) return Method::kVpclmul;
  if (Supported(p, Method::kPclmul)) return Method::kPclmul;
  return Method::kTable;
}

std::string_view MethodName(Method m) {
  switch (m) {
    case Method::kTable:
      return "table";
    case Method::kPclmul:
      return "pclmulqdq";
    case Method::kVpclmul:
      return "vpclmulqdq";
    case Method::kCrcInstruction:
      return "crc32 instruction";
  }
  return "?";
}

uint64_t Compute(Polynomial p, Method m, uint64_t crc, std::string_view data) {
  const Spec& s = SpecOf(p);
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  return Run(p, m, crc ^ s.mask, d, data.size()) ^ s.mask;
}

}  // namespace talvo::crc
