#include "internal/cliutil/askconfirm/askconfirm.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <streambuf>
#include <thread>

#include "platform/prompt/prompt.h"

namespace talvo::internal::cliutil::askconfirm {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// An input whose every read is recorded and fails, for checking that nothing reads it.
class RecordingBuf : public std::streambuf {
 public:
  std::atomic<int> reads{0};

 protected:
  int_type underflow() override {
    ++reads;
    return traits_type::eof();
  }
};

// "app delete <id>" with the confirmation bound, as the resource families declare it.
class ConfirmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = cli::New({.Use = "app"});
    root_->SetOut(&out_);
    root_->SetErr(&err_);
    auto del = cli::New({
        .Use = "delete <id>",
        .Short = "Delete a thing",
        .Args = cli::ExactArgs(1),
        .PreRun = [this](cli::Command&, const Words&) -> Status {
          old_prerun_ran_ = true;
          return Ok();
        },
        .Run = [this](cli::Command& c, const Words& args) -> Status {
          ran_with_ = args;
          c.Out() << "deleted\n";
          return Ok();
        },
    });
    del->Flags().String("zone", "", "Zone");
    del->MarkFlagRequired("zone");
    Bind(*del);
    delete_ = &root_->AddCommand(std::move(del));
  }

  Status Run(std::istream& in, const Words& args) {
    root_->SetIn(&in);
    return root_->Execute(Context::Background(), args);
  }
  Status Answer(const std::string& input, const Words& args) {
    std::istringstream in(input);
    return Run(in, args);
  }

  std::unique_ptr<cli::Command> root_;
  cli::Command* delete_ = nullptr;
  std::ostringstream out_, err_;
  std::optional<Words> ran_with_;
  bool old_prerun_ran_ = false;
};

// What an input that ends before an answer prints: the message, then what to do.
const std::string kEOF =
    "Error reading input: EOF\n"
    "Hint: standard input ended before an answer; add --force to go ahead without asking\n";

TEST_F(ConfirmTest, Answers) {
  const std::string prompt = "Are you sure (y/n)?\n";
  struct Case {
    std::string input;
    bool confirmed;
    std::string err;
  } cases[] = {
      {"y\n", true, ""},
      {"Y\n", true, ""},
      {"y\nn\n", true, ""},  // only the first line is read
      {"n\n", false, ""},
      {"N\n", false, ""},
      {"yes\n", false, "Please enter Y or N\n"},
      {"y\r\n", false, "Please enter Y or N\n"},
      {" y\n", false, "Please enter Y or N\n"},
      {"y \n", false, "Please enter Y or N\n"},
      {"\n", false, "Please enter Y or N\n"},
      {std::string(5000, 'y') + "\n", false, "Please enter Y or N\n"},
      {"", false, kEOF},
      {"y", false, kEOF},  // text, but the input ends before a line feed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(c.input));
    out_.str("");
    err_.str("");
    ran_with_.reset();
    Status st = Answer(c.input, {"delete", "x", "--zone", "z1"});
    if (c.confirmed) {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(ran_with_, Words{"x"});
      EXPECT_EQ(out_.str(), prompt + "deleted\n");
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), "canceled");
      EXPECT_FALSE(ran_with_.has_value());
      EXPECT_EQ(out_.str(), prompt);
    }
    EXPECT_EQ(err_.str(), c.err);
  }
  EXPECT_FALSE(old_prerun_ran_) << "Bind must replace the command's pre-run step";
}

TEST_F(ConfirmTest, ForceNeverReadsInput) {
  RecordingBuf buf;
  std::istream in(&buf);
  for (const Words& args : {Words{"delete", "x", "--force", "--zone", "z"},
                            Words{"delete", "--force=true", "x", "--zone=z"}}) {
    out_.str("");
    Status st = Run(in, args);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(out_.str(), "deleted\n");
  }
  EXPECT_EQ(buf.reads.load(), 0);
  EXPECT_EQ(err_.str(), "");

  // --force=false asks, and the failing input is reported.
  Status st = Run(in, {"delete", "x", "--force=false", "--zone", "z"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "canceled");
  EXPECT_GT(buf.reads.load(), 0);
  EXPECT_EQ(err_.str(), kEOF);
}

TEST_F(ConfirmTest, ArgumentCountIsCheckedBeforeThePrompt) {
  RecordingBuf buf;
  std::istream in(&buf);
  Status st = Run(in, {"delete", "--zone", "z"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "accepts 1 arg(s), received 0");
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(buf.reads.load(), 0);
}

TEST_F(ConfirmTest, RequiredFlagsAreCheckedAfterTheConfirmation) {
  Status st = Answer("y\n", {"delete", "x"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "required flag(s) \"zone\" not set");
  EXPECT_EQ(out_.str(), "Are you sure (y/n)?\n");
  EXPECT_FALSE(ran_with_.has_value());

  out_.str("");
  st = Answer("n\n", {"delete", "x"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "canceled");
}

TEST_F(ConfirmTest, UnreadableForceFlag) {
  // A command whose pre-run step was bound but whose --force is not a boolean flag.
  auto cmd = cli::New({.Use = "stop", .Run = [](cli::Command&, const Words&) { return Ok(); }});
  cmd->Flags().String("force", "", "not a boolean");
  cmd->PreRun = delete_->PreRun;
  root_->AddCommand(std::move(cmd));
  Status st = Answer("y\n", {"stop"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("getting force flag: ")) << st.error().Message();
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(Force(*delete_).value());
}

TEST_F(ConfirmTest, AskConfirmWithItsOwnPrompt) {
  std::istringstream in("Y\n");
  delete_->SetIn(&in);
  Status st = AskConfirm(*delete_, "Delete bucket b and all its objects?");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(out_.str(), "Delete bucket b and all its objects?\n");
}

// True once some prompt is waiting for a signal (its watcher has captured SIGTERM).
bool WatcherSubscribed() {
  struct sigaction current {};
  sigaction(SIGTERM, nullptr, &current);
  return current.sa_handler != SIG_DFL;
}

TEST_F(ConfirmTest, SignalWhileWaitingCancels) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    out_.str("");
    err_.str("");
    // A terminal nobody types into.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    delete_->SetPrompter(prompt::FromFD(fds[0]));
    std::promise<void> returned;
    std::thread interrupter([signo, &fds, done = returned.get_future()] {
      for (int i = 0; i < 2000 && !WatcherSubscribed(); ++i) std::this_thread::sleep_for(5ms);
      raise(signo);
      // A prompt that misses the signal gets an answer instead of hanging the test.
      if (done.wait_for(10s) != std::future_status::ready) {
        [[maybe_unused]] auto n = write(fds[1], "late\n", 5);
      }
    });
    std::istringstream unused("y\n");
    Status st = Run(unused, {"delete", "x", "--zone", "z"});
    returned.set_value();
    interrupter.join();
    close(fds[0]);
    close(fds[1]);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "canceled");
    EXPECT_FALSE(Is(st.error(), ErrCanceled())) << "an ordinary error, not the context's";
    EXPECT_EQ(out_.str(), "Are you sure (y/n)?\n");
    EXPECT_EQ(err_.str(), "\nOperation cancelled by user (Ctrl+C)\n");
    EXPECT_FALSE(ran_with_.has_value());
    EXPECT_EQ(unused.tellg(), 0) << "the prompter set on the command is the one that is read";
  }

  // A later prompt works as usual.
  delete_->SetPrompter(nullptr);
  err_.str("");
  Status st = Answer("y\n", {"delete", "x", "--zone", "z"});
  EXPECT_TRUE(st) << st.error().Message();
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ConfirmTest, EndedContextCancelsWithoutReading) {
  std::istringstream in("y\n");
  root_->SetIn(&in);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Status st = root_->Execute(ctx, {"delete", "x", "--zone", "z"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "canceled");
  EXPECT_EQ(err_.str(), "\nOperation cancelled by user (Ctrl+C)\n");
  EXPECT_EQ(in.tellg(), 0);
}

// Interrupts a prompt that waits on a standard input nobody writes to or closes, then ends the
// process normally. Exit code 0 when all went as expected.
[[noreturn]] void InterruptThenExitWithBlockedReader() {
  alarm(30);  // a prompt that hangs ends the child, and fails the test, instead of hanging it
  int fds[2];
  if (pipe(fds) != 0 || dup2(fds[0], 0) < 0) std::_Exit(2);
  auto root = cli::New({.Use = "app"});
  std::ostringstream out, err;
  root->SetOut(&out);
  root->SetErr(&err);
  std::thread interrupter([] {
    for (int i = 0; i < 2000 && !WatcherSubscribed(); ++i) std::this_thread::sleep_for(5ms);
    raise(SIGINT);
  });
  Status st = AskConfirm(*root, kPrompt);
  interrupter.join();
  if (st || err.str() != "\nOperation cancelled by user (Ctrl+C)\n") std::_Exit(3);
  std::exit(0);
}

TEST(ConfirmExit, ProcessEndsCleanlyWithTheReaderBlockedOnStandardInput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(InterruptThenExitWithBlockedReader(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ConfirmTest, TerminationIsReleasedAfterThePrompt) {
  // Once answered, the prompt no longer holds SIGTERM: the process can be terminated as usual.
  ASSERT_TRUE(Answer("y\n", {"delete", "x", "--zone", "z"}));
  EXPECT_FALSE(WatcherSubscribed());
}

}  // namespace
}  // namespace talvo::internal::cliutil::askconfirm
