// The compute commands run as a user runs them: the checks made before anything is sent, in
// their order, and the confirmation of deletions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/run.h"

namespace talvo::e2e {
namespace {

class ComputeCliTest : public TalvoTest {};

TEST_F(ComputeCliTest, ParserMessagesInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"compute", "disk", "list", "extra"},
       "unknown command \"extra\" for \"talvo compute disk list\"\n"},
      {{"compute", "disk", "get", "d1", "d2"}, "accepts 1 arg(s), received 2\n"},
      // The argument count is reported before the missing required flag.
      {{"compute", "disk", "create"}, "accepts 1 arg(s), received 0\n"},
      {{"compute", "disk", "create", "d1", "--zone", "z", "--size-amount", "10"},
       "if any flags in the group [size-amount size-unit] are set they must all be set; missing "
       "[size-unit]\n"},
      {{"compute", "vm", "create", "vm1"},
       "required flag(s) \"vm-virtual-resources-ref\", \"zone\" not set\n"},
      {{"compute", "pg", "new", "pg1", "--zone", "z1"},
       "required flag(s) \"strategy-type\" not set\n"},
      {{"compute", "hda", "create", "h1", "--vm-ref", "v"},
       "required flag(s) \"disk-ref\" not set\n"},
      {{"compute", "disk", "update", "d1"},
       "unknown command \"update\" for \"talvo compute disk\"\n"},
      {{"compute", "disk", "label", "d1"},
       "at least one of the flags in the group [add remove] is required\n"},
      // A wrong argument count fails before the prompt is printed.
      {{"compute", "disk", "delete"}, "accepts 1 arg(s), received 0\n"},
  };
  for (const auto& c : cases) {
    auto r = Talvo(c.args);
    EXPECT_EQ(r.exit_code, 255) << c.args[2];
    EXPECT_EQ(r.out, "") << c.args[2];
    EXPECT_EQ(r.err, c.err) << c.args[2];
  }
}

TEST_F(ComputeCliTest, DeleteIsRefusedUnlessConfirmed) {
  struct Case {
    std::string input;
    std::string err;
  };
  // An input that ends before an answer (a pipe, a script) also names the way out.
  const std::string eof =
      "Error reading input: EOF\n"
      "Hint: standard input ended before an answer; add --force to go ahead without asking\n"
      "canceled\n";
  const std::vector<Case> cases = {
      {"n\n", "canceled\n"},
      {"N\n", "canceled\n"},
      {"yes\n", "Please enter Y or N\ncanceled\n"},
      {"y\r\n", "Please enter Y or N\ncanceled\n"},
      {"", eof},
      {"y", eof},
  };
  for (const auto& verb : {"delete", "rm", "del"}) {
    for (const auto& c : cases) {
      auto r = Talvo({"compute", "vm", verb, "vm1"}, {.stdin_text = c.input});
      EXPECT_EQ(r.exit_code, 255) << verb;
      EXPECT_EQ(r.out, "Are you sure (y/n)?\n") << verb;
      EXPECT_EQ(r.err, c.err) << verb << " " << c.input;
    }
  }
}

// A signal while the question waits is a refusal like any other: "canceled" and exit 255, not
// the exit code of an interrupted command.
TEST_F(ComputeCliTest, SignalsAtTheQuestionCancel) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    auto r = Talvo({"compute", "vm", "delete", "vm1"},
                   {.interrupt_after = std::chrono::milliseconds(1500),
                    .interrupt_signal = signo,
                    .hold_stdin = true});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "Are you sure (y/n)?\n");
    EXPECT_EQ(r.err, "\nOperation cancelled by user (Ctrl+C)\ncanceled\n");
  }
}

}  // namespace
}  // namespace talvo::e2e
