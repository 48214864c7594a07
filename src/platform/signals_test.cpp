#include "platform/signals.h"

#include <signal.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace talvo::signals {
namespace {

using namespace std::chrono_literals;

TEST(Signals, FirstInterruptCancelsLaterOnesAreAbsorbed) {
  Context root = InterruptContext();
  EXPECT_FALSE(root.Done());
  raise(SIGINT);
  EXPECT_TRUE(root.Wait(5s));
  EXPECT_TRUE(Is(*root.Err(), ErrCanceled()));
  // A second interrupt must not end the process.
  raise(SIGINT);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(InterruptContext().Done());
}

TEST(Signals, SubscribersSeeInterruptAndTermination) {
  std::atomic<int> last{0};
  {
    auto sub = Subscribe([&](int signo) { last = signo; });
    raise(SIGTERM);
    for (int i = 0; i < 400 && last == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(last.load(), SIGTERM);
  }
  struct sigaction current {};
  sigaction(SIGTERM, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL) << "SIGTERM stays captured after the last subscriber";
}

TEST(Signals, NotifyContextIsIndependentOfRoot) {
  auto notify = NotifyContext();
  EXPECT_FALSE(notify.ctx.Done());
  raise(SIGTERM);
  EXPECT_TRUE(notify.ctx.Wait(5s));
}

}  // namespace
}  // namespace talvo::signals
