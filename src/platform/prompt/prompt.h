// Asking a question on the terminal and reading its answer. Commands receive a Prompter, so
// tests can script the answers (FromStream) and production reads the process's standard input
// (Stdin()) without a reader thread, giving the wait up at once on Ctrl+C.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"

namespace talvo::prompt {

// One answer as read.
struct Line {
  // What was typed, without the line feed that ended it.
  std::string text;
  // True when the input ended (end of file) before a line feed, possibly after some text.
  bool eof = false;
};

class Prompter {
 public:
  virtual ~Prompter() = default;

  // Reads one answer: up to and including the first line feed, or up to the end of the input.
  // Nothing after the line feed is consumed, so a later reader of the same input sees it.
  // Fails with an error wrapping the context's error (ErrCanceled() for an interrupt) when ctx
  // ends, or SIGINT, SIGTERM or SIGHUP arrives, before the answer is complete; with another error
  // when the input cannot be read.
  virtual Result<Line> ReadLine(const Context& ctx) = 0;
};

// Reads the file descriptor fd (a terminal, a pipe or a regular file), which stays open and
// owned by the caller. A signal or the context's end interrupts a read that waits for input.
std::shared_ptr<Prompter> FromFD(int fd);

// The process's standard input (descriptor 0).
std::shared_ptr<Prompter> Stdin();

// Reads the stream in, which must outlive the prompter. Synchronous: a read that blocks is not
// interrupted, but a context that has already ended fails the read before it starts.
std::shared_ptr<Prompter> FromStream(std::istream& in);

// Asks one question, the way every question is asked: writes it to out as it stands (with a
// line feed only when it has one), flushes out so that it shows before the wait, and reads the
// answer through prompter.
Result<Line> Ask(const Context& ctx, Prompter& prompter, std::ostream& out,
                 std::string_view question);

}  // namespace talvo::prompt
