// --out table and wide against the emulator: the columns of each family, the object listing, and
// the width of a terminal, which a pipe never has.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "e2e/emulator.h"
#include "e2e/run.h"

namespace talvo::e2e {
namespace {

using ::testing::HasSubstr;

// text with every creation time replaced by one of the same length, so that a table's layout can
// be compared whole.
std::string FixedTimes(const std::string& text) {
  static const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  return std::regex_replace(text, time, "2000-01-01T00:00:00Z");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TablesTest : public EmulatorTest {
 protected:
  void Expect(const std::vector<std::string>& args, const std::string& out) {
    auto r = Talvo(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(FixedTimes(r.out), out) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
  }

  void Run(const std::vector<std::string>& args) {
    auto r = Talvo(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Runs talvo with its standard streams on a terminal of the given width; what it wrote, with
  // the terminal's line ends made plain.
  std::string OnTerminal(const std::vector<std::string>& args, unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    int controller = -1;
    const pid_t pid = forkpty(&controller, nullptr, nullptr, &size);
    if (pid < 0) {
      ADD_FAILURE() << "forkpty failed";
      return "";
    }
    if (pid == 0) {
      setenv("HOME", home().str().c_str(), 1);
      setenv("SSL_CERT_FILE", emulator().ca_file().c_str(), 1);
      setenv("TERM", "dumb", 1);
      unsetenv("COLUMNS");
      std::vector<std::string> words{TalvoBin()};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{controller, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(controller, buf, sizeof buf);
      if (n <= 0) break;  // the terminal closes (EIO) once talvo has ended
      seen.append(buf, static_cast<size_t>(n));
    }
    close(controller);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    std::string plain;
    for (char c : seen) {
      if (c != '\r') plain += c;
    }
    return plain;
  }
};

TEST_F(TablesTest, FamiliesPrintTheirColumns) {
  Run({"compute", "disk", "create", "d-big", "--zone", "se-sto-a", "--size-amount", "20",
       "--size-unit", "GB", "--image", "ubuntu"});
  Run({"compute", "disk", "create", "d2", "--zone", "se-sto-b"});
  Run({"compute", "disk", "label", "d-big", "--add", "team=web", "--add", "env=prod"});
  Run({"networking", "publicip", "create", "ip1"});

  Expect({"compute", "disk", "list", "-o", "table"},
         "ID     ZONE      SIZE  STATE  CREATED\n"
         "--     ----      ----  -----  -------\n"
         "d-big  se-sto-a  20GB  Ready  2000-01-01T00:00:00Z\n"
         "d2     se-sto-b        Ready  2000-01-01T00:00:00Z\n");
  Expect({"compute", "disk", "get", "d-big", "-o", "wide"},
         "ID     ZONE      SIZE  STATE  CREATED               IMAGE   SNAPSHOT  REGION  LABELS\n"
         "--     ----      ----  -----  -------               -----   --------  ------  ------\n"
         "d-big  se-sto-a  20GB  Ready  2000-01-01T00:00:00Z  ubuntu            se-sto  "
         "env=prod,team=web\n");
  // The label selector and the table together.
  Expect({"compute", "disk", "ls", "-l", "team=web", "--out=Table"},
         "ID     ZONE      SIZE  STATE  CREATED\n"
         "--     ----      ----  -----  -------\n"
         "d-big  se-sto-a  20GB  Ready  2000-01-01T00:00:00Z\n");
  Expect({"networking", "publicip", "get", "ip1", "-o", "table"},
         "ID   ADDRESS       STATE  CREATED\n"
         "--   -------       -----  -------\n"
         "ip1  198.51.100.1  Ready  2000-01-01T00:00:00Z\n");
  // Records of their own shape (identity), and catalogues.
  Expect({"iam", "project", "list", "-o", "table"},
         "ID          NAME               ORGANIZATION  CREATED\n"
         "--          ----               ------------  -------\n"
         "alpha-dev   Alpha development  org-alpha     2000-01-01T00:00:00Z\n"
         "alpha-prod  Alpha production   org-alpha     2000-01-01T00:00:00Z\n");
  Expect({"velmo", "size", "list", "-o", "table"},
         "ID             GPUS  CPUS  MEMORY\n"
         "--             ----  ----  ------\n"
         "1-gpu-8c-32g   1     8     32Gi\n"
         "2-gpu-16c-64g  2     16    64Gi\n");
  // An empty list is a table of headers.
  Expect({"storage", "filestore", "list", "-o", "table"},
         "ID  ZONE  PROTOCOL  STATE  CREATED\n"
         "--  ----  --------  -----  -------\n");
  // Every other word keeps its fallback: identifiers for a list, YAML for a get.
  Expect({"compute", "disk", "list", "-o", "tabular"}, "d-big\nd2\n");
  auto yaml = Talvo({"compute", "disk", "get", "d2", "-o", "columns"});
  EXPECT_THAT(yaml.out, ::testing::StartsWith("kind: Disk\n"));
}

TEST_F(TablesTest, ATerminalCutsTheTableAPipeNever) {
  Run({"compute", "disk", "create", "a-disk-with-a-rather-long-name", "--zone", "se-sto-a"});
  Run({"storage", "bucket", "create", "tb"});
  const auto local = home().path() / "f.txt";
  WriteFile(local, "12345");
  Run({"storage", "bucket", "copy", "--from", local.string(), "--to",
       "bucket://tb/reports/2024/a-key-long-enough-to-need-cutting.txt"});

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"compute", "disk", "list", "-o", "table"},
        std::vector<std::string>{"storage", "bucket", "list", "tb", "-o", "table"}}) {
    SCOPED_TRACE(args[0]);
    // In a pipe, whatever COLUMNS says, every cell is whole.
    auto piped = Talvo(args, {.env = {{"COLUMNS", "40"}}});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_THAT(piped.out, HasSubstr(args[0] == "compute" ? "a-disk-with-a-rather-long-name"
                                                          : "a-key-long-enough-to-need-cutting"));
    EXPECT_GT(Lines(piped.out).at(2).size(), 40u);

    const std::string shown = OnTerminal(args, 40);
    const auto lines = Lines(shown);
    ASSERT_EQ(lines.size(), 3u) << shown;
    for (const auto& line : lines) EXPECT_LE(line.size(), 40u) << line;
    EXPECT_THAT(lines[0], ::testing::StartsWith(args[0] == "compute" ? "ID " : "KEY "));
    EXPECT_THAT(lines[2], HasSubstr("...")) << shown;
  }
}

}  // namespace
}  // namespace talvo::e2e
