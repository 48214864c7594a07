// The talvo executable: builds the command tree, runs it, and turns the outcome into one
// message and one exit code.
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "commands/root/root.h"
#include "commands/version/version.h"
#include "internal/config/config.h"
#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/prompt/prompt.h"
#include "platform/signals.h"

namespace {

constexpr int kExitTreeFailed = 1;
// An interrupted run exits as shells report a process that a signal ended: 128 plus the
// signal's number (130 for Ctrl+C, 143 for SIGTERM, 129 for SIGHUP).
constexpr int kExitSignalBase = 128;
constexpr int kExitError = 255;

int Run(int argc, char** argv) {
  auto root = talvo::commands::root::NewCommand();
  if (!root) {
    std::cerr << root.error().Message() << '\n';
    return kExitTreeFailed;
  }
  talvo::cli::Command& cmd = **root;
  cmd.SetIn(&std::cin);
  cmd.SetOut(&std::cout);
  cmd.SetErr(&std::cerr);
  // Questions read the standard input descriptor directly, so that Ctrl+C ends the wait.
  cmd.SetPrompter(talvo::prompt::Stdin());

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args[0] == "--gen-help") {
    std::string dir = args.size() == 2 ? args[1] : ".";
    auto st = talvo::cli::GenMarkdownTree(cmd, dir, {.Stamp = false});
    if (!st) cmd.Err() << st.error().Message() << '\n';
    return 0;
  }
  // Manual pages, generated when the program is built so that they match it (hidden, like
  // --gen-help; a failure fails the build).
  if (!args.empty() && args[0] == "--gen-man") {
    std::string dir = args.size() == 2 ? args[1] : ".";
    auto info = talvo::commands::version::BuildInfo();
    auto st = talvo::cli::GenManTree(cmd, dir,
                                     {.Section = "1",
                                      .Date = std::string(info.build_time.substr(0, 10)),
                                      .Source = "talvo",
                                      .Manual = "talvo Manual",
                                      .Sections = talvo::commands::root::ManSections()});
    if (!st) {
      cmd.Err() << st.error().Message() << '\n';
      return kExitError;
    }
    return 0;
  }

  auto st = cmd.Execute(talvo::signals::InterruptContext(), args);
  if (st) return 0;
  const talvo::Error& err = st.error();
  if (talvo::Is(err, talvo::ErrCanceled())) {
    const int signo = talvo::signals::InterruptSignal();
    return kExitSignalBase + (signo != 0 ? signo : SIGINT);
  }
  cmd.Err() << err.Message() << '\n';
  if (const auto* hint = talvo::As<talvo::Hint>(err)) cmd.Err() << hint->text << '\n';
  if (talvo::Is(err, talvo::config::ErrConfigFileNotFound())) {
    cmd.Err() << "Hint: you may need to first run 'talvo login' or specify a different config "
                 "file via the --config flag.\n";
  }
  return kExitError;
}

}  // namespace

int main(int argc, char** argv) {
  int code = Run(argc, argv);
  // Output that could not be written (a full disk, a closed pipe) must not pass for success.
  // A run that failed has said why already (often that very failure): one message is enough.
  const bool flushed = static_cast<bool>(std::cout.flush());
  if (!flushed && code == 0) {
    std::cerr << "cannot write output to standard output\n";
    code = kExitError;
  }
  return code;
}
