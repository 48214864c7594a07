#include "platform/signals.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace talvo::signals {
namespace {

using namespace std::chrono_literals;

// In a child process (the root context and its handlers are for the whole process): the first
// stop signal cancels the root context and is remembered; further ones, of any kind, are
// absorbed. Exit code 0 when all went as expected.
[[noreturn]] void FirstStopSignalCancelsTheRest(int first) {
  alarm(30);
  Context root = InterruptContext();
  if (root.Done() || InterruptSignal() != 0) std::_Exit(2);
  raise(first);
  if (!root.Wait(5s) || !Is(*root.Err(), ErrCanceled())) std::_Exit(3);
  if (InterruptSignal() != first) std::_Exit(4);
  for (int later : {SIGINT, SIGTERM, SIGHUP}) raise(later);
  std::this_thread::sleep_for(50ms);
  if (InterruptSignal() != first) std::_Exit(5);
  std::_Exit(0);
}

TEST(Signals, FirstStopSignalCancelsTheRootAndLaterOnesAreAbsorbed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    EXPECT_EXIT(FirstStopSignalCancelsTheRest(signo), ::testing::ExitedWithCode(0), "");
  }
}

// In a child process: a signal ignored from the start (as under nohup) stays ignored; the
// others still stop the command.
[[noreturn]] void IgnoredHangUpStaysIgnored() {
  alarm(30);
  signal(SIGHUP, SIG_IGN);
  Context root = InterruptContext();
  raise(SIGHUP);
  if (root.Wait(100ms)) std::_Exit(2);
  raise(SIGTERM);
  if (!root.Wait(5s) || InterruptSignal() != SIGTERM) std::_Exit(3);
  std::_Exit(0);
}

TEST(Signals, ASignalIgnoredFromTheStartStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(IgnoredHangUpStaysIgnored(), ::testing::ExitedWithCode(0), "");
}

TEST(Signals, SubscribersSeeEveryStopSignal) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    std::atomic<int> last{0};
    {
      auto sub = Subscribe([&](int seen) { last = seen; });
      raise(signo);
      for (int i = 0; i < 400 && last == 0; ++i) std::this_thread::sleep_for(5ms);
      EXPECT_EQ(last.load(), signo);
    }
    // Without a root context, termination and hang-up end the process again once nobody
    // listens.
    for (int released : {SIGTERM, SIGHUP}) {
      struct sigaction current {};
      sigaction(released, nullptr, &current);
      EXPECT_EQ(current.sa_handler, SIG_DFL) << released << " stays captured";
    }
  }
}

TEST(Signals, NotifyContextIsIndependentOfRoot) {
  auto notify = NotifyContext();
  EXPECT_FALSE(notify.ctx.Done());
  raise(SIGTERM);
  EXPECT_TRUE(notify.ctx.Wait(5s));
}

}  // namespace
}  // namespace talvo::signals
