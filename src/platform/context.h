// Cancellation, deadlines and request-scoped values, carried down to every blocking call.
//
// A Context is a cheap handle; copies share the same cancellation state. Cancelling a context
// cancels every context derived from it. Blocking code either polls Done(), waits with Wait(),
// or registers a callback with OnDone() to interrupt whatever it is blocked on.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/error.h"

namespace talvo {

// The error of a context that was cancelled: "context canceled".
const Error& ErrCanceled();
// The error of a context whose deadline passed: "context deadline exceeded".
const Error& ErrDeadlineExceeded();

class Context;
namespace detail {
struct ContextState;
}
using CancelFunc = std::function<void()>;

// Unregisters an OnDone callback when destroyed (or on Reset()).
class DoneRegistration {
 public:
  DoneRegistration() = default;
  DoneRegistration(DoneRegistration&&) noexcept;
  DoneRegistration& operator=(DoneRegistration&&) noexcept;
  DoneRegistration(const DoneRegistration&) = delete;
  DoneRegistration& operator=(const DoneRegistration&) = delete;
  ~DoneRegistration();
  void Reset();

 private:
  friend class Context;
  std::weak_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no values.
  static Context Background();

  // True once the context is cancelled or its deadline has passed.
  bool Done() const;
  // ErrCanceled() or ErrDeadlineExceeded() once Done(), nothing before.
  std::optional<Error> Err() const;
  // Blocks until Done() or until timeout passes; returns Done().
  bool Wait(std::chrono::milliseconds timeout) const;
  // Blocks until Done().
  void Wait() const;
  // The deadline, if this context or a parent has one.
  std::optional<Clock::time_point> Deadline() const;
  // Runs fn once when the context is done (at once, on this thread, if it already is). fn runs
  // on the cancelling thread, so it must be quick and must not block.
  DoneRegistration OnDone(std::function<void()> fn) const;

  // The value stored under key by WithValue in this context or an ancestor, if any.
  const std::any* Value(const void* key) const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point);
  friend Context WithValue(const Context& parent, const void* key, std::any value);
  struct ValueNode;
  std::shared_ptr<detail::ContextState> state_;  // null for Background
  std::shared_ptr<const ValueNode> values_;
};

// A child context with its own cancel function (idempotent; safe from any thread).
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child context that is cancelled with ErrDeadlineExceeded() at the given time.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point at);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::milliseconds d);
// A child context that carries value under key (compare keys by address; use a private static).
Context WithValue(const Context& parent, const void* key, std::any value);

}  // namespace talvo
