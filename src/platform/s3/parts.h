// Work split into numbered parts run on a few threads at once: the parts of a transfer.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/context.h"
#include "platform/error.h"

namespace talvo::s3 {

// Runs work(ctx, i) for every i in [0, n) on up to `threads` threads, in ascending order of
// start. The first failure cancels the work still running and stops the rest; it is the error
// returned. A cancelled parent gives its cancellation.
Status RunParts(const Context& parent, int threads, int64_t n,
                const std::function<Status(const Context&, int64_t)>& work);

}  // namespace talvo::s3
