/*
 * Implements contexts. Each cancellable Context shares a ContextState that holds its error,
 * deadline and pending OnDone callbacks under one mutex. Values form an immutable linked list that
 * descendants share. A child registers a callback on its parent that cancels the child, so
 * cancellation flows down the tree. Deadlines are checked when Done, OnDone or Wait run, and
 * WithDeadline also starts a timer thread.
 */
#include "platform/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace talvo {

const Error& ErrCanceled() {
  static const Error err("context canceled");
  return err;
}

const Error& ErrDeadlineExceeded() {
  static const Error err("context deadline exceeded");
  return err;
}

namespace detail {

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::optional<Context::Clock::time_point> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;
  // Keeps the registration with the parent alive; dropped when this context is done.
  DoneRegistration parent_link;

  // Only the first call takes effect. Callbacks are moved out and run after unlocking, so they may
  // call Err or OnDone on this context without deadlock.
  void Cancel(const Error& reason) {
    std::map<uint64_t, std::function<void()>> to_run;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = reason;
      to_run.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : to_run) fn();
    std::lock_guard lock(mu);
    // Unregisters from the parent as soon as this context is done, so a finished child stops
    // occupying the parent's callback map.
    parent_link = DoneRegistration();
  }

  // Marks the context done when its deadline has passed; returns whether it is done.
  bool CheckDeadline() {
    {
      std::lock_guard lock(mu);
      if (err) return true;
      if (!deadline || Context::Clock::now() < *deadline) return false;
    }
    // Called outside the lock because Cancel locks mu itself. If another thread cancelled in
    // between, Cancel returns at once and the first reason stays.
    Cancel(ErrDeadlineExceeded());
    return true;
  }
};

}  // namespace detail

struct Context::ValueNode {
  const void* key;
  std::any value;
  std::shared_ptr<const ValueNode> next;
};

DoneRegistration::DoneRegistration(DoneRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

DoneRegistration::~DoneRegistration() { Reset(); }

void DoneRegistration::Reset() {
  if (id_ == 0) return;
  if (auto state = state_.lock()) {
    std::lock_guard lock(state->mu);
    state->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

Context Context::Background() { return Context(); }

bool Context::Done() const { return state_ && state_->CheckDeadline(); }

std::optional<Error> Context::Err() const {
  if (!Done()) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->err;
}

bool Context::Wait(std::chrono::milliseconds timeout) const {
  auto until = Clock::now() + timeout;
  if (!state_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  {
    std::unique_lock lock(state_->mu);
    auto limit = until;
    // Wakes no later than the deadline, so that Done() below can mark the context exceeded even if
    // no timer has yet cancelled it.
    if (state_->deadline && *state_->deadline < limit) limit = *state_->deadline;
    state_->cv.wait_until(lock, limit, [&] { return state_->err.has_value(); });
  }
  return Done();
}

void Context::Wait() const {
  if (!state_) {
    // Never cancelled: block for good, as a receive on a nil channel would.
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    cv.wait(lock, [] { return false; });
  }
  // Waits an hour at a time until Done(); the Background branch above never returns.
  while (!Wait(std::chrono::hours(1))) {
  }
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  DoneRegistration reg;
  if (!state_) return reg;
  // Applies a deadline that has already passed first, so fn runs immediately instead of being
  // stored on a context that is already over.
  state_->CheckDeadline();
  {
    std::lock_guard lock(state_->mu);
    if (!state_->err) {
      reg.state_ = state_;
      reg.id_ = state_->next_id++;
      state_->callbacks.emplace(reg.id_, std::move(fn));
      return reg;
    }
  }
  // The context is already done, so fn runs here after the lock is released, and the returned
  // registration is empty.
  fn();
  return reg;
}

const std::any* Context::Value(const void* key) const {
  // Searches the nearest node first, so a key set again in a descendant shadows the ancestor's
  // value.
  for (const ValueNode* node = values_.get(); node != nullptr; node = node->next.get()) {
    if (node->key == key) return &node->value;
  }
  return nullptr;
}

namespace {

std::pair<Context, CancelFunc> MakeChild(const Context& parent,
                                         std::optional<Context::Clock::time_point> deadline,
                                         std::shared_ptr<detail::ContextState>& out_state) {
  auto state = std::make_shared<detail::ContextState>();
  auto parent_deadline = parent.Deadline();
  // The earlier deadline wins: a parent at +20ms and a request at +10s leave the child at +20ms.
  if (parent_deadline && (!deadline || *parent_deadline < *deadline)) deadline = parent_deadline;
  state->deadline = deadline;
  std::weak_ptr<detail::ContextState> weak = state;
  auto link = parent.OnDone([weak, parent] {
    // The child takes the parent's reason, so a parent deadline also shows as ErrDeadlineExceeded
    // in the child.
    if (auto s = weak.lock()) s->Cancel(parent.Err().value_or(ErrCanceled()));
  });
  {
    std::lock_guard lock(state->mu);
    // If the callback has already cancelled this state, Cancel has cleared parent_link, and it
    // must stay cleared.
    if (!state->err) state->parent_link = std::move(link);
  }
  out_state = state;
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->Cancel(ErrCanceled());
  };
  return {Context(), cancel};
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  std::shared_ptr<detail::ContextState> state;
  auto [ctx, cancel] = MakeChild(parent, std::nullopt, state);
  ctx.state_ = state;
  ctx.values_ = parent.values_;
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point at) {
  std::shared_ptr<detail::ContextState> state;
  auto [ctx, cancel] = MakeChild(parent, at, state);
  ctx.state_ = state;
  ctx.values_ = parent.values_;
  // Callbacks must fire when the deadline passes even if nobody polls: a small timer thread
  // waits for either the deadline or cancellation, holding only a weak reference.
  std::weak_ptr<detail::ContextState> weak = state;
  std::thread([weak, at] {
    auto s = weak.lock();
    if (!s) return;
    {
      std::unique_lock lock(s->mu);
      // Waits until at or until cancellation. An earlier deadline inherited from the parent
      // arrives through the parent's own cancellation instead.
      s->cv.wait_until(lock, at, [&] { return s->err.has_value(); });
    }
    s->CheckDeadline();
  }).detach();
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::milliseconds d) {
  return WithDeadline(parent, Context::Clock::now() + d);
}

Context WithValue(const Context& parent, const void* key, std::any value) {
  // The copy shares the parent's state, so it is cancelled exactly when the parent is and has no
  // cancel function of its own.
  Context ctx = parent;
  ctx.values_ = std::make_shared<const Context::ValueNode>(
      Context::ValueNode{key, std::move(value), parent.values_});
  return ctx;
}

}  // namespace talvo
