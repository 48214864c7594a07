#include "platform/prompt/prompt.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "platform/signals.h"

namespace talvo::prompt {

namespace {

// The failure of a read that was given up: wraps the context's error when it ended, or
// ErrCanceled() for a signal that came first.
Error interrupted(const Context& ctx) {
  std::optional<Error> cause = ctx.Err();
  return Error("interrupted", {cause ? *cause : ErrCanceled()});
}

// A descriptor that becomes readable once Wake() was called; safe to call from any thread,
// any number of times. Shared with the signal watcher and the context's callbacks, which may
// still run shortly after the read that subscribed them has returned.
class Waker {
 public:
  Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Waker() {
    if (fd_ >= 0) close(fd_);
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  int fd() const { return fd_; }
  void Wake() const {
    const uint64_t one = 1;
    // A full counter (never reached) or an interrupted write still leaves it readable.
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

 private:
  int fd_;
};

class fdPrompter : public Prompter {
 public:
  explicit fdPrompter(int fd) : fd_(fd) {}

  Result<Line> ReadLine(const Context& ctx) override {
    if (ctx.Done()) return Fail(interrupted(ctx));
    auto waker = std::make_shared<Waker>();
    if (waker->fd() < 0) return Fail(Error("cannot wait for input: " + ErrnoText(errno)));
    // Both are in place before the first read, so an interrupt is never missed while it waits.
    signals::Subscription watcher = signals::Subscribe([waker](int) { waker->Wake(); });
    DoneRegistration done = ctx.OnDone([waker] { waker->Wake(); });

    Line line;
    for (;;) {
      pollfd fds[2] = {{.fd = fd_, .events = POLLIN, .revents = 0},
                       {.fd = waker->fd(), .events = POLLIN, .revents = 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return Fail(Error("cannot wait for input: " + ErrnoText(errno)));
      }
      // An interrupt wins over input that arrived at the same time: the user asked to stop.
      if (fds[1].revents != 0) return Fail(interrupted(ctx));
      if (fds[0].revents == 0) continue;
      // One byte at a time, so that nothing after the line feed is taken from the descriptor.
      char c = 0;
      ssize_t n = read(fd_, &c, 1);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return Fail(Error("read: " + ErrnoText(errno)));
      }
      if (n == 0) {
        line.eof = true;
        return line;
      }
      if (c == '\n') return line;
      line.text.push_back(c);
    }
  }

 private:
  int fd_;
};

class streamPrompter : public Prompter {
 public:
  explicit streamPrompter(std::istream& in) : in_(in) {}

  Result<Line> ReadLine(const Context& ctx) override {
    if (ctx.Done()) return Fail(interrupted(ctx));
    Line line;
    try {
      std::getline(in_, line.text);
    } catch (const std::exception& e) {
      return Fail(Error(std::string("read: ") + e.what()));
    }
    if (in_.eof()) {
      line.eof = true;
      return line;
    }
    if (!in_) return Fail(Error("read error"));
    return line;
  }

 private:
  std::istream& in_;
};

}  // namespace

std::shared_ptr<Prompter> FromFD(int fd) { return std::make_shared<fdPrompter>(fd); }

std::shared_ptr<Prompter> Stdin() {
  static const std::shared_ptr<Prompter> kStdin = FromFD(STDIN_FILENO);
  return kStdin;
}

std::shared_ptr<Prompter> FromStream(std::istream& in) {
  return std::make_shared<streamPrompter>(in);
}

Result<Line> Ask(const Context& ctx, Prompter& prompter, std::ostream& out,
                 std::string_view question) {
  out << question;
  out.flush();
  return prompter.ReadLine(ctx);
}

}  // namespace talvo::prompt
