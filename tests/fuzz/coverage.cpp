// Edge coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc. g++ calls
// __sanitizer_cov_trace_pc at every edge but has none of the newer forms libFuzzer reads; this
// hook counts each call site in a table of 8-bit counters that libFuzzer is told about, which is
// the coverage signal it needs. (bench/fuzz weakens libFuzzer's own refusing hook.)
#include <cstddef>
#include <cstdint>

namespace {
constexpr size_t kSlots = size_t{1} << 16;
uint8_t counters[kSlots];
}  // namespace

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);

extern "C" __attribute__((no_sanitize_address, no_sanitize_coverage)) void
__sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ (pc >> 16)) & (kSlots - 1)];
}

__attribute__((constructor, no_sanitize_coverage)) static void RegisterCounters() {
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
}

// g++'s trace-cmp also reports floating-point comparisons, which libFuzzer has no hooks for
// (it reads only the integer ones); without these the harnesses do not link.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
