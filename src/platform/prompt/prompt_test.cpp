#include "platform/prompt/prompt.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

namespace talvo::prompt {
namespace {

using namespace std::chrono_literals;

// Both ends of a pipe, closed when the test ends.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_ = fds[0];
    write_ = fds[1];
  }
  ~Pipe() {
    if (read_ >= 0) close(read_);
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int ReadEnd() const { return read_; }
  void Write(const std::string& data) const {
    ASSERT_EQ(write(write_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  void CloseWrite() {
    if (write_ >= 0) close(write_);
    write_ = -1;
  }
  // Everything still in the pipe (the write end must be closed).
  std::string Rest() const {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(read_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// True once some reader waits for a signal (its subscription has captured SIGTERM).
bool SignalWatched() {
  struct sigaction current {};
  sigaction(SIGTERM, nullptr, &current);
  return current.sa_handler != SIG_DFL;
}

// Runs act once a read has subscribed to signals, a moment later so that it waits in poll().
// Should the read still wait long after that, the pipe's input is ended, so that a read that
// misses act fails its test instead of hanging it.
class WhenWaiting {
 public:
  WhenWaiting(Pipe& p, std::function<void()> act)
      : thread_([&p, act = std::move(act), returned = returned_.get_future()] {
          for (int i = 0; i < 2000 && !SignalWatched(); ++i) std::this_thread::sleep_for(5ms);
          std::this_thread::sleep_for(50ms);
          act();
          if (returned.wait_for(10s) != std::future_status::ready) p.CloseWrite();
        }) {}
  // Called once the read has returned.
  void Join() {
    returned_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> returned_;
  std::thread thread_;
};

void ExpectLine(const Result<Line>& got, const std::string& text, bool eof) {
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->text, text);
  EXPECT_EQ(got->eof, eof);
}

TEST(FdPrompterTest, ReadsOneLineAndLeavesTheRestOnTheDescriptor) {
  Pipe p;
  auto prompter = FromFD(p.ReadEnd());
  p.Write("yes\n\nrest of it\nmore");
  ExpectLine(prompter->ReadLine(Context::Background()), "yes", false);
  ExpectLine(prompter->ReadLine(Context::Background()), "", false);
  p.CloseWrite();
  // What follows the answers is still there for whoever reads the descriptor next.
  EXPECT_EQ(p.Rest(), "rest of it\nmore");
}

TEST(FdPrompterTest, EndOfInput) {
  Pipe p;
  auto prompter = FromFD(p.ReadEnd());
  p.Write("partial");
  p.CloseWrite();
  ExpectLine(prompter->ReadLine(Context::Background()), "partial", true);
  ExpectLine(prompter->ReadLine(Context::Background()), "", true);
}

TEST(FdPrompterTest, LineArrivingInPieces) {
  Pipe p;
  auto prompter = FromFD(p.ReadEnd());
  std::thread writer([&] {
    p.Write("ab");
    std::this_thread::sleep_for(30ms);
    p.Write("c\nd");
  });
  ExpectLine(prompter->ReadLine(Context::Background()), "abc", false);
  writer.join();
  p.CloseWrite();
  EXPECT_EQ(p.Rest(), "d");
}

TEST(FdPrompterTest, RegularFile) {
  char tmpl[] = "/tmp/talvo-prompt-test-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  unlink(tmpl);
  const std::string content = "first\nsecond";
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  auto prompter = FromFD(fd);
  ExpectLine(prompter->ReadLine(Context::Background()), "first", false);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 6) << "read past the line feed";
  ExpectLine(prompter->ReadLine(Context::Background()), "second", true);
  close(fd);
}

TEST(FdPrompterTest, Terminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios mode{};
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  mode.c_lflag |= ICANON;
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
  // Typed as a user types: the line is handed over when the line feed comes.
  const std::string typed = "n\nafter\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  auto prompter = FromFD(slave);
  ExpectLine(prompter->ReadLine(Context::Background()), "n", false);
  ExpectLine(prompter->ReadLine(Context::Background()), "after", false);
  close(slave);
  close(master);
}

TEST(FdPrompterTest, ReadErrorIsNotAnInterrupt) {
  int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  auto got = FromFD(dir)->ReadLine(Context::Background());
  close(dir);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "read: is a directory");
  EXPECT_FALSE(Is(got.error(), ErrCanceled()));
}

TEST(FdPrompterTest, ContextEndsTheWait) {
  Pipe p;
  auto prompter = FromFD(p.ReadEnd());
  auto [ctx, cancel] = WithCancel(Context::Background());
  WhenWaiting canceller(p, cancel);
  auto got = prompter->ReadLine(ctx);
  canceller.Join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrCanceled())) << got.error().Message();
  EXPECT_FALSE(SignalWatched()) << "the subscription outlived the read";

  // An ended context fails the read before it takes anything.
  p.Write("late\n");
  EXPECT_TRUE(Is(prompter->ReadLine(ctx).error(), ErrCanceled()));
  ExpectLine(prompter->ReadLine(Context::Background()), "late", false);
}

TEST(FdPrompterTest, DeadlineEndsTheWait) {
  Pipe p;
  auto [ctx, cancel] = WithDeadline(Context::Background(), Context::Clock::now() + 100ms);
  auto got = FromFD(p.ReadEnd())->ReadLine(ctx);
  cancel();
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrDeadlineExceeded())) << got.error().Message();
}

TEST(FdPrompterTest, SignalEndsTheWait) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    Pipe p;
    auto prompter = FromFD(p.ReadEnd());
    WhenWaiting interrupter(p, [signo] { raise(signo); });
    auto got = prompter->ReadLine(Context::Background());
    interrupter.Join();
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrCanceled())) << got.error().Message();
    EXPECT_FALSE(SignalWatched()) << "termination stays captured after the read";

    // Typing after the interrupt is left to the next question.
    p.Write("y\n");
    ExpectLine(prompter->ReadLine(Context::Background()), "y", false);
  }
}

TEST(StreamPrompterTest, Lines) {
  std::istringstream in("one\n\ntwo");
  auto prompter = FromStream(in);
  ExpectLine(prompter->ReadLine(Context::Background()), "one", false);
  ExpectLine(prompter->ReadLine(Context::Background()), "", false);
  ExpectLine(prompter->ReadLine(Context::Background()), "two", true);
  ExpectLine(prompter->ReadLine(Context::Background()), "", true);
}

TEST(StreamPrompterTest, EndedContextReadsNothing) {
  std::istringstream in("y\n");
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto prompter = FromStream(in);
  auto got = prompter->ReadLine(ctx);
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrCanceled()));
  ExpectLine(prompter->ReadLine(Context::Background()), "y", false);
}

TEST(StreamPrompterTest, UnreadableStream) {
  std::istringstream in("y\n");
  in.setstate(std::ios::badbit);
  auto got = FromStream(in)->ReadLine(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_FALSE(Is(got.error(), ErrCanceled()));
}

// Output that keeps what was flushed apart from what was merely written.
class FlushedText : public std::stringbuf {
 public:
  std::string flushed;

 protected:
  int sync() override {
    flushed = str();
    return 0;
  }
};

// Answers "y", and notes what the question's output had flushed when the read began.
class NotingPrompter : public Prompter {
 public:
  explicit NotingPrompter(const FlushedText& out) : out_(out) {}
  Result<Line> ReadLine(const Context& ctx) override {
    if (ctx.Done()) return Fail("ended");
    seen = out_.flushed;
    return Line{"y", false};
  }
  std::string seen;

 private:
  const FlushedText& out_;
};

TEST(AskTest, TheQuestionShowsWholeBeforeTheWait) {
  for (std::string question : {"Are you sure (y/n)?\n", "Profile name: ", ""}) {
    FlushedText text;
    std::ostream out(&text);
    NotingPrompter prompter(text);
    auto answer = Ask(Context::Background(), prompter, out, question);
    ASSERT_TRUE(answer) << question;
    EXPECT_EQ(answer->text, "y");
    EXPECT_EQ(prompter.seen, question);
  }
  // An answer that cannot be read is the prompter's failure, after the question was shown.
  FlushedText text;
  std::ostream out(&text);
  NotingPrompter prompter(text);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto answer = Ask(ctx, prompter, out, "Again? ");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), "ended");
  EXPECT_EQ(text.flushed, "Again? ");
}

}  // namespace
}  // namespace talvo::prompt
