// Process signals without work in signal handlers.
//
// Handlers only write the signal number into a pipe; one watcher thread reads it and runs the
// subscribers. The first interrupt cancels the process's root context; the interrupt stays
// captured afterwards, so a second Ctrl+C does not end the process by itself.
#pragma once

#include <functional>

#include "platform/context.h"

namespace talvo::signals {

// A context that is cancelled by the first SIGINT the process receives. Installs the handler on
// first call; later calls return the same context.
Context InterruptContext();

// While alive, runs fn(signo) on the watcher thread for every SIGINT and SIGTERM. SIGTERM is
// captured only while at least one subscription exists (otherwise it ends the process as usual).
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&&) noexcept;
  Subscription& operator=(Subscription&&) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

 private:
  friend Subscription Subscribe(std::function<void(int)> fn);
  uint64_t id_ = 0;
};

Subscription Subscribe(std::function<void(int)> fn);

// A context of its own (not derived from any other) that is cancelled by the next SIGINT or
// SIGTERM; the subscription lives as long as the returned pair's first element is kept.
struct SignalContext {
  Context ctx;
  CancelFunc cancel;
  Subscription subscription;
};
SignalContext NotifyContext();

}  // namespace talvo::signals
