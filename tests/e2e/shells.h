// Tab in real shells: what bash, zsh and fish offer for a command line, with talvo's completion
// script loaded. bash and zsh run interactively in a pseudo-terminal (complete_in_pty.zsh); fish
// answers its own "complete -C LINE" query.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "e2e/run.h"

namespace talvo::e2e {

struct Tab {
  // The matches offered, once each, in the order first offered.
  std::vector<std::string> matches;
  // What reached the terminal (or fish's output streams) besides the matches and the shell's
  // own echo; empty when the completion was silent.
  std::string stray;
  // Milliseconds from Tab to the end of the completion.
  long ms = -1;
  // The driver ran to the end.
  bool ok = false;
  std::string raw;
};

// The completion script of a shell as the built talvo writes it, in dir.
inline std::string WriteCompletionScript(const std::string& shell, const std::string& dir) {
  auto r = RunProcess(TalvoBin(), {"completion", shell});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string path = dir + "/talvo." + shell;
  WriteFile(path, r.out);
  return path;
}

// Types line in the shell and presses Tab; env must put talvo first in PATH. launcher, when
// given, is the command (program and arguments) that runs the shell's driver, such as one that
// sets up a mount namespace first.
inline Tab PressTab(const std::string& shell, const std::string& script, const std::string& line,
                    RunOptions options, std::vector<std::string> launcher = {}) {
  Tab tab;
  options.timeout = std::chrono::seconds(30);
  if (shell == "fish") {
    auto start = std::chrono::steady_clock::now();
    auto r = RunProcess(
        "/usr/bin/fish",
        {"--no-config", "-c", "source $argv[1]; complete -C $argv[2]", script, line}, options);
    tab.ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
    tab.ok = r.exit_code == 0 && !r.timed_out;
    tab.raw = r.out + r.err;
    tab.stray = r.err;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
      std::string match = l.substr(0, l.find('\t'));
      if (std::find(tab.matches.begin(), tab.matches.end(), match) == tab.matches.end()) {
        tab.matches.push_back(match);
      }
    }
    return tab;
  }
  launcher.insert(launcher.end(), {"/usr/bin/zsh", "-f",
                                   std::string(TALVO_SOURCE_DIR) + "/tests/e2e/complete_in_pty.zsh",
                                   shell, script, line});
  auto r = RunProcess(launcher[0], {launcher.begin() + 1, launcher.end()}, options);
  tab.raw = r.out;
  size_t begin = r.out.find("<<BEGIN>>");
  size_t end = r.out.find("<<END>>");
  size_t ms = r.out.find("<<MS>>");
  tab.ok = r.exit_code == 0 && begin != std::string::npos && end != std::string::npos &&
           ms != std::string::npos && begin < end;
  if (!tab.ok) return tab;
  tab.ms = std::stol(r.out.substr(ms + 6));
  std::string between = r.out.substr(begin + 9, end - begin - 9);
  std::istringstream in(between);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.starts_with("<<C>>")) {
      std::string match = l.substr(5);
      if (match.empty()) continue;
      if (std::find(tab.matches.begin(), tab.matches.end(), match) == tab.matches.end()) {
        tab.matches.push_back(match);
      }
    } else {
      tab.stray += l;
    }
  }
  return tab;
}

}  // namespace talvo::e2e
