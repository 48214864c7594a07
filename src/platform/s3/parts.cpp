#include "platform/s3/parts.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace talvo::s3 {

// Runs work(ctx, i) for every i in [0, n) on up to `threads` threads, in ascending order of
// start. The first failure cancels the work still running and stops the rest; it is the error
// returned. A cancelled parent gives its cancellation.
Status RunParts(const Context& parent, int threads, int64_t n,
                const std::function<Status(const Context&, int64_t)>& work) {
  if (n <= 0) return Ok();
  auto [ctx, cancel] = WithCancel(parent);
  std::atomic<int64_t> next{0};
  std::mutex mu;
  std::optional<Error> first;
  auto run = [&, ctx = ctx, cancel = cancel] {
    while (!ctx.Done()) {
      int64_t i = next.fetch_add(1);
      if (i >= n) return;
      Status st = work(ctx, i);
      if (!st) {
        std::lock_guard lock(mu);
        if (!first) first = st.error();
        cancel();
        return;
      }
    }
  };
  const int count = static_cast<int>(std::min<int64_t>(std::max(threads, 1), n));
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(count - 1));
  for (int t = 1; t < count; ++t) pool.emplace_back(run);
  run();
  for (std::thread& t : pool) t.join();
  cancel();
  if (auto err = parent.Err()) {
    // The parts stopped because the caller gave up; say so rather than naming one part.
    if (!first || !Is(*first, *err)) return Fail(Wrap("transfer interrupted", *err));
  }
  if (first) return Fail(*first);
  return Ok();
}

}  // namespace talvo::s3
