/*
 * Tests contexts through their public calls: cancellation reaching children once, late and removed
 * callbacks, deadlines firing without polling, deadline inheritance, value scoping and waking from
 * another thread.
 */
#include "platform/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace talvo {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundIsNeverDone) {
  Context ctx = Context::Background();
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Err().has_value());
  // Background has no state, so Wait just sleeps for the timeout and reports not done.
  EXPECT_FALSE(ctx.Wait(1ms));
}

TEST(Context, CancelReachesChildrenAndCallbacksOnce) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  std::atomic<int> calls{0};
  auto reg = child.OnDone([&] { ++calls; });
  cancel();
  // A second cancel does nothing, so the callback count stays at 1.
  cancel();
  EXPECT_TRUE(child.Done());
  ASSERT_TRUE(child.Err().has_value());
  EXPECT_TRUE(Is(*child.Err(), ErrCanceled()));
  EXPECT_EQ(calls.load(), 1);
  // Registering after cancellation runs at once.
  auto late = child.OnDone([&] { ++calls; });
  EXPECT_EQ(calls.load(), 2);
}

TEST(Context, CancellingChildLeavesParentAlive) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
}

TEST(Context, UnregisteredCallbackDoesNotRun) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool ran = false;
  {
    // reg is destroyed at the end of this block, which removes the callback before cancel runs.
    auto reg = ctx.OnDone([&] { ran = true; });
  }
  cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, DeadlineFiresCallbacksWithoutPolling) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  std::atomic<bool> fired{false};
  auto reg = ctx.OnDone([&] { fired = true; });
  auto start = Context::Clock::now();
  EXPECT_TRUE(ctx.Wait(5s));
  EXPECT_LT(Context::Clock::now() - start, 2s);
  // The timer thread may still be running callbacks after Wait returns, so this polls up to 200
  // times 5ms, one second in all.
  for (int i = 0; i < 200 && !fired; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(fired.load());
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded()));
}

TEST(Context, ChildInheritsEarlierDeadline) {
  auto [parent, c1] = WithTimeout(Context::Background(), 20ms);
  auto [child, c2] = WithTimeout(parent, 10s);
  ASSERT_TRUE(child.Deadline().has_value());
  // The 20ms parent deadline is earlier than 10s, so the child reports the parent's exact time
  // point.
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
}

TEST(Context, ValuesAreScopedToDescendants) {
  // Keys are compared by address, so two ints with equal values still make distinct keys.
  static const int key_a = 0, key_b = 0;
  Context base = Context::Background();
  Context with_a = WithValue(base, &key_a, std::string("a"));
  auto [child, cancel] = WithCancel(with_a);
  ASSERT_NE(child.Value(&key_a), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*child.Value(&key_a)), "a");
  EXPECT_EQ(child.Value(&key_b), nullptr);
  // Values flow only to descendants, so base, the ancestor, never sees key_a.
  EXPECT_EQ(base.Value(&key_a), nullptr);
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_TRUE(ctx.Wait(5s));
  t.join();
}

}  // namespace
}  // namespace talvo
