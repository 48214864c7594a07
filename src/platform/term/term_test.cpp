/*
 * Measures Width on pseudo-terminals of a chosen size, on a pipe and on an invalid descriptor,
 * with COLUMNS set to various values.
 */
#include "platform/term/term.h"

#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace talvo::term {
namespace {

// A pseudo-terminal of the given width, closed at the end.
struct Pty {
  // Opens a pair whose terminal side reports the given columns; 0 makes it report no width, so
  // Width falls back to COLUMNS.
  explicit Pty(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    EXPECT_EQ(openpty(&controller, &terminal, nullptr, nullptr, &size), 0);
  }
  ~Pty() {
    close(controller);
    close(terminal);
  }
  int controller = -1;
  int terminal = -1;
};

TEST(Term, WidthOfATerminalAndOfAnythingElse) {
  // COLUMNS is set to 50 to show that a real terminal size wins over it.
  support::ScopedEnv columns("COLUMNS", "50");
  Pty pty(132);
  EXPECT_EQ(Width(pty.terminal), 132u);
  // A pipe never has a width, whatever COLUMNS says.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(Width(fds[1]), std::nullopt);
  close(fds[0]);
  close(fds[1]);
  // -1 fails isatty, so the environment is never consulted.
  EXPECT_EQ(Width(-1), std::nullopt);
}

TEST(Term, ATerminalWithoutASizeTakesColumns) {
  Pty pty(0);
  struct Case {
    std::optional<std::string> columns;
    std::optional<size_t> want;
  } cases[] = {{"50", 50},          {std::nullopt, std::nullopt}, {"", std::nullopt},
               {"0", std::nullopt}, {"80x", std::nullopt},        {"-3", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns.value_or("unset"));
    support::ScopedEnv columns("COLUMNS", c.columns);
    EXPECT_EQ(Width(pty.terminal), c.want);
  }
}

}  // namespace
}  // namespace talvo::term
