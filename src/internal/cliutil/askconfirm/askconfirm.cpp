#include "internal/cliutil/askconfirm/askconfirm.h"

#include <condition_variable>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>

#include "platform/context.h"
#include "platform/signals.h"

namespace talvo::internal::cliutil::askconfirm {

namespace {

constexpr char kForceFlag[] = "force";

// What the input reader and the signal watcher hand over to the waiting command. Shared with
// the reader thread, which may outlive the prompt (it stays blocked on the input when a signal
// ends the wait), so it is kept alive by whoever still holds it.
struct Exchange {
  enum class Outcome { kPending, kRead, kInterrupted };

  std::mutex mu;
  std::condition_variable cv;
  Outcome outcome = Outcome::kPending;
  std::string text;
  std::optional<Error> error;

  // Records the first event only: whichever comes first wins.
  void Finish(Outcome o, std::string read_text = {}, std::optional<Error> read_error = {}) {
    {
      std::lock_guard lock(mu);
      if (outcome != Outcome::kPending) return;
      outcome = o;
      text = std::move(read_text);
      error = std::move(read_error);
    }
    cv.notify_all();
  }
};

// Reads up to and including the first line feed. Text that ends without a line feed is an
// error (EOF), as is a stream that cannot be read at all.
void ReadLine(std::istream& in, const std::shared_ptr<Exchange>& exchange) {
  std::string line;
  std::optional<Error> error;
  try {
    std::getline(in, line);
    if (in.eof()) {
      error = Error("EOF");  // input ended before a line feed, possibly after some text
    } else if (!in) {
      error = Error("read error");
    } else {
      line.push_back('\n');
    }
  } catch (const std::exception& e) {
    error = Error(e.what());
  }
  exchange->Finish(Exchange::Outcome::kRead, std::move(line), std::move(error));
}

// True when the user answered yes.
bool ask(cli::Command& cmd) {
  auto exchange = std::make_shared<Exchange>();

  // A context of its own: cancelled by the watcher, and on every way out of here.
  auto [ctx, cancel] = WithCancel(Context::Background());
  struct CancelOnExit {
    CancelFunc& cancel;
    ~CancelOnExit() { cancel(); }
  } cancel_on_exit{cancel};
  DoneRegistration on_done =
      ctx.OnDone([exchange] { exchange->Finish(Exchange::Outcome::kInterrupted); });

  // The watcher is subscribed before the reader starts, so a signal can never be missed while
  // the reader waits. It ends with this function: later signals go back to their usual handling.
  signals::Subscription watcher = signals::Subscribe([cancel](int) { cancel(); });

  // The reader may stay blocked on the input for the rest of the process (when a signal wins);
  // it is detached and holds only the exchange and the stream, which lives as long as the
  // process (or, in tests, as long as its owner guarantees).
  std::istream* in = &cmd.In();
  try {
    std::thread([in, exchange] { ReadLine(*in, exchange); }).detach();
  } catch (const std::system_error& e) {
    exchange->Finish(Exchange::Outcome::kRead, {}, Error(e.what()));
  }

  Exchange::Outcome outcome;
  std::string text;
  std::optional<Error> error;
  {
    std::unique_lock lock(exchange->mu);
    exchange->cv.wait(lock, [&] { return exchange->outcome != Exchange::Outcome::kPending; });
    outcome = exchange->outcome;
    text = exchange->text;
    error = exchange->error;
  }

  std::ostream& err = cmd.Err();
  if (outcome == Exchange::Outcome::kInterrupted) {
    err << "\nOperation cancelled by user (Ctrl+C)\n";
    return false;
  }
  if (error) {
    err << "Error reading input: " << error->Message() << "\n";
    return false;
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "y") return true;
  if (text == "n") return false;
  err << "Please enter Y or N\n";
  return false;
}

Status confirm(cli::Command& cmd, const std::vector<std::string>&) {
  auto force = Force(cmd);
  if (!force) return Fail(Wrap("getting force flag", force.error()));
  if (*force) return Ok();
  return AskConfirm(cmd, kPrompt);
}

}  // namespace

void Bind(cli::Command& cmd) {
  cmd.Flags().Bool(kForceFlag, false,
                   "Skips interactive prompts and executes destructive actions.");
  cmd.PreRun = confirm;
}

Result<bool> Force(const cli::Command& cmd) { return cmd.GetBool(kForceFlag); }

Status AskConfirm(cli::Command& cmd, std::string_view prompt) {
  cmd.Out() << prompt << "\n";
  cmd.Out().flush();
  if (ask(cmd)) return Ok();
  return Fail("canceled");
}

}  // namespace talvo::internal::cliutil::askconfirm
