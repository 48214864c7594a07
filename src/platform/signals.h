// Process signals without work in signal handlers.
//
// Handlers only write the signal number into a pipe; one watcher thread reads it and runs the
// subscribers. The signals that ask the program to stop (SIGINT from Ctrl+C, SIGTERM, and SIGHUP
// when the terminal goes away) are handled alike: the first of them cancels the process's root
// context, so that the command cleans up (aborts an upload, drops a partial download) and
// returns; it stays captured afterwards, so a second one does not end the process by itself.
// A signal that the process was started with ignored (nohup, a background job of a script) is
// left ignored.
#pragma once

#include <functional>

#include "platform/context.h"

namespace talvo::signals {

// A context that is cancelled by the first SIGINT, SIGTERM or SIGHUP the process receives.
// Installs the handlers on first call; later calls return the same context.
Context InterruptContext();

// The signal that cancelled InterruptContext(), or 0 while none has.
int InterruptSignal();

// While alive, runs fn(signo) on the watcher thread for every SIGINT, SIGTERM and SIGHUP. Before
// InterruptContext() is made, SIGTERM and SIGHUP are captured only while at least one
// subscription exists (otherwise they end the process as usual).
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

// A context of its own (not derived from any other) that is cancelled by the next SIGINT,
// SIGTERM or SIGHUP; the subscription lives as long as the returned struct's is kept.
struct SignalContext {
  Context ctx;
  CancelFunc cancel;
  Subscription subscription;
};
SignalContext NotifyContext();

}  // namespace talvo::signals
