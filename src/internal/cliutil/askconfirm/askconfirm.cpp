/*
 * Guards a command with a yes/no confirmation. Bind registers the force flag and installs confirm
 * as the pre-run step. confirm skips the question when force is set, and otherwise asks kPrompt or
 * the text the Question builds. ask reads one line through the command's prompter and accepts only
 * y after folding ASCII case. AskConfirm turns every refusal or input failure into the single
 * error "canceled", with ask having written the reason on the error stream.
 */
#include "internal/cliutil/askconfirm/askconfirm.h"

#include <ostream>
#include <string>
#include <utility>

#include "platform/context.h"
#include "platform/prompt/prompt.h"

namespace talvo::internal::cliutil::askconfirm {

namespace {

constexpr char kForceFlag[] = "force";

// Asks the question; true when the user answered yes. Explains on the error stream why not
// otherwise.
bool ask(cli::Command& cmd, std::string_view question) {
  auto answer =
      prompt::Ask(cmd.Context(), *cmd.Prompter(), cmd.Out(), std::string(question) + "\n");
  std::ostream& err = cmd.Err();
  // A canceled read, from a signal or an ended context, prints the Ctrl+C notice rather than the
  // error text.
  if (!answer && Is(answer.error(), ErrCanceled())) {
    err << "\nOperation cancelled by user (Ctrl+C)\n";
    return false;
  }
  if (!answer) {
    err << "Error reading input: " << answer.error().Message() << "\n";
    return false;
  }
  // Text that ends without a line feed is not an answer.
  if (answer->eof) {
    err << "Error reading input: EOF\n";
    // The hint shows only on commands that have a force flag, so an AskConfirm call on an unbound
    // command gets none.
    if (cmd.LookupFlag(kForceFlag) != nullptr) {
      err << "Hint: standard input ended before an answer; add --force to go ahead without "
             "asking\n";
    }
    return false;
  }
  std::string text = std::move(answer->text);
  for (char& c : text) {
    // Only ASCII letters are folded, and the comparison below is exact, so "Y" passes while "yes",
    // " y" or "y\r" fall through to the retry message.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "y") return true;
  if (text == "n") return false;
  err << "Please enter Y or N\n";
  return false;
}

Status confirm(cli::Command& cmd, const Question& question) {
  auto force = Force(cmd);
  // A force flag that exists but is not boolean stops the command here, before anything is
  // printed.
  if (!force) return Fail(Wrap("getting force flag", force.error()));
  if (*force) return Ok();
  if (!question) return AskConfirm(cmd, kPrompt);
  // An error from the question is returned as is, and the user is never asked.
  ASSIGN_OR_RETURN(std::string asked, question(cmd));
  return AskConfirm(cmd, asked);
}

}  // namespace

void Bind(cli::Command& cmd, Question question) {
  cmd.Flags().Bool(kForceFlag, false,
                   "Skips interactive prompts and executes destructive actions.");
  // Assigning PreRun drops any pre-run step the command had.
  cmd.PreRun = [question = std::move(question)](cli::Command& c, const std::vector<std::string>&) {
    return confirm(c, question);
  };
}

Result<bool> Force(const cli::Command& cmd) { return cmd.GetBool(kForceFlag); }

Status AskConfirm(cli::Command& cmd, std::string_view prompt) {
  if (ask(cmd, prompt)) return Ok();
  return Fail("canceled");
}

}  // namespace talvo::internal::cliutil::askconfirm
