// The entry point and the command tree, through the real executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>

#include <regex>
#include <thread>

#include "e2e/run.h"

namespace talvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class CliTest : public TalvoTest {
 protected:
  // The page names --gen-help should write: "talvo.md", then "talvo_<word>_<word>.md" for every
  // command below, found by reading the "Available Commands:" of each command's help (help
  // itself, listed there, has no page), sorted.
  std::vector<std::string> PagesOfTheTree() {
    std::vector<std::string> pages;
    std::vector<std::vector<std::string>> pending = {{}};
    while (!pending.empty()) {
      const std::vector<std::string> path = pending.back();
      pending.pop_back();
      std::string page = "talvo";
      for (const auto& word : path) page += "_" + word;
      pages.push_back(page + ".md");
      std::vector<std::string> args = path;
      args.push_back("--help");
      auto r = Talvo(args);
      EXPECT_EQ(r.exit_code, 0) << page;
      bool listed = false;
      for (const auto& line : Lines(r.out)) {
        if (line == "Available Commands:") {
          listed = true;
        } else if (line.empty()) {
          listed = false;
        } else if (listed) {
          std::istringstream words(line);
          std::string name;
          words >> name;
          if (name == "help") continue;
          pending.push_back(path);
          pending.back().push_back(name);
        }
      }
    }
    std::sort(pages.begin(), pages.end());
    return pages;
  }
};

TEST_F(CliTest, RootHelp) {
  auto r = Talvo({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, StartsWith("talvo - the command line interface to the talvo cloud\n\n"
                                "Usage:\n  talvo [command]\n\nAvailable Commands:\n"
                                "  config      Configuration parameters\n"));
  EXPECT_THAT(r.out,
              HasSubstr("      --config string    Path to the talvo config file (default \"" +
                        home().str() + "/.talvo/config.yaml\")\n"));
  EXPECT_THAT(r.out, HasSubstr("\n  version     Get version info\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("completion")));
  EXPECT_THAT(r.out, Not(HasSubstr("loadbalancer")));
  EXPECT_THAT(
      r.out, HasSubstr("\nUse \"talvo [command] --help\" for more information about a command.\n"));
  // The root alone prints the same help.
  EXPECT_EQ(Talvo({}).out, r.out);
}

TEST_F(CliTest, GroupAlonePrintsItsHelp) {
  auto group = Talvo({"compute"});
  EXPECT_EQ(group.exit_code, 0);
  EXPECT_EQ(group.err, "");
  EXPECT_THAT(group.out, HasSubstr("Usage:\n  talvo compute [command]\n"));
  EXPECT_THAT(group.out, HasSubstr("Global Flags:\n      --config string"));
  EXPECT_THAT(group.out, HasSubstr("Use \"talvo compute [command] --help\" for more information "
                                   "about a command.\n"));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"help", "compute"}, {"compute", "--help"}, {"compute", "-h"}}) {
    auto r = Talvo(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, group.out) << args[0] << " " << args[1];
  }
  // The alias selects the same group.
  auto net = Talvo({"net"});
  EXPECT_EQ(net.exit_code, 0);
  EXPECT_THAT(net.out, HasSubstr("Aliases:\n  networking, net\n"));
}

TEST_F(CliTest, UnknownCommandSuggestsOnStderr) {
  auto r = Talvo({"comput"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "unknown command \"comput\" for \"talvo\"\n\nDid you mean this?\n\tcompute\n\n");
  auto deeper = Talvo({"compute", "nothing-like-it"});
  EXPECT_EQ(deeper.exit_code, 255);
  EXPECT_EQ(deeper.err, "unknown command \"nothing-like-it\" for \"talvo compute\"\n");
}

TEST_F(CliTest, Version) {
  auto r = Talvo({"version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  auto lines = Lines(r.out);
  // This build comes from a git checkout, so both stamped values are set.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(Build time: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << lines[0];
  // A tree with changes not yet committed is marked so.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("Commit: [0-9a-f]{10}(-dirty)?"))) << lines[1];
  EXPECT_EQ(lines[2], "OS: linux");
  EXPECT_THAT(lines[3], StartsWith("Architecture: "));
}

TEST_F(CliTest, ParserErrorsEndWith255AndOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"version", "extra"}, "unknown command \"extra\" for \"talvo version\"\n"},
      {{"version", "--gen-help"}, "unknown flag: --gen-help\n"},
      {{"version", "--config"}, "flag needs an argument: --config\n"},
      {{"version", "-x"}, "unknown shorthand flag: 'x' in -x\n"},
  };
  for (const auto& c : cases) {
    auto r = Talvo(c.args);
    EXPECT_EQ(r.exit_code, 255) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
}

TEST_F(CliTest, GenHelpWritesPagesWithoutStamp) {
  TempDir work;
  fs::create_directory(work.path() / "docs");
  auto r = Talvo({"--gen-help", "docs"}, {.cwd = work.str()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // One page for every command that help lists, found from the root down; a new family needs
  // no line here.
  const auto names = FileNames(work.path() / "docs");
  EXPECT_EQ(names, PagesOfTheTree());
  for (const char* page : {"talvo_compute_disk_create.md", "talvo_iam_get-access-token.md",
                           "talvo_storage_bucket_copy.md", "talvo_storage_bucket_sync.md",
                           "talvo_velmo_instance_start.md"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), page), names.end()) << page;
  }
  // Hidden commands (the load-balancing group, completion) and help have none.
  for (const auto& name : names) {
    EXPECT_THAT(name, Not(HasSubstr("loadbalancer")));
    EXPECT_THAT(name, Not(HasSubstr("completion")));
    EXPECT_THAT(name, Not(HasSubstr("help")));
  }
  std::string root_page = ReadFile(work.path() / "docs" / "talvo.md");
  EXPECT_THAT(root_page, StartsWith("## talvo\n\ntalvo CLI\n\n### Synopsis\n\n"
                                    "talvo - the command line interface to the talvo cloud\n"));
  EXPECT_THAT(root_page, Not(HasSubstr("Generated")));
  EXPECT_THAT(root_page, HasSubstr("* [talvo version](talvo_version.md)\t - Get version info\n"));
  EXPECT_THAT(ReadFile(work.path() / "docs" / "talvo_version.md"),
              HasSubstr("```\ntalvo version [flags]\n```\n"));
}

TEST_F(CliTest, GenHelpDirectoryChoice) {
  // No directory, or more than one word after the switch: the current directory.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--gen-help"}, {"--gen-help", "docs", "extra"}}) {
    TempDir work;
    auto r = Talvo(args, {.cwd = work.str()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(work.path() / "talvo.md")) << args.size();
    EXPECT_FALSE(fs::exists(work.path() / "docs")) << args.size();
  }
  // A directory that cannot be written: the error on stderr, exit code 0 all the same.
  TempDir work;
  auto r = Talvo({"--gen-help", "missing"}, {.cwd = work.str()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "open missing/talvo.md: no such file or directory\n");
}

TEST_F(CliTest, ConfigFlagOnEveryCommand) {
  auto r = Talvo({"compute", "--config", "/tmp/elsewhere.yaml"});
  EXPECT_EQ(r.exit_code, 0);
  r = Talvo({"--config=/tmp/elsewhere.yaml", "version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(Lines(r.out).size(), 4u);
}

TEST_F(CliTest, BashCompletionInRealBash) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash";
  auto script = Talvo({"completion", "bash"});
  ASSERT_EQ(script.exit_code, 0);
  fs::path script_path = home().path() / "talvo.bash";
  WriteFile(script_path, script.out);
  // Complete as bash does on TAB: the line so far in COMP_LINE/COMP_POINT, then the function
  // that `complete -p talvo` names.
  std::string driver =
      "set -e\n"
      "source \"$1\"\n"
      "fn=$(complete -p talvo | sed -E 's/.* -F ([^ ]+) .*/\\1/')\n"
      "COMP_LINE=\"$2\"; COMP_POINT=${#COMP_LINE}\n"
      "read -r -a COMP_WORDS <<< \"$COMP_LINE\"\n"
      "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
      "\"$fn\" talvo\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  std::string path = fs::path(TalvoBin()).parent_path().string() + ":/usr/bin:/bin";
  struct Case {
    std::string line;
    std::string want;
  } cases[] = {
      {"talvo comp", "compute\n"},  // the hidden completion command is not offered
      {"talvo vers", "version\n"},
      {"talvo compute --con", "--config\n"},
      {"talvo ne", "networking\n"},
      {"talvo iam p", "project\npermissionset\n"},  // in the order of the group
      {"talvo iam proj", "project\n"},
      {"talvo iam ps la", "label\n"},
      {"talvo iam project update p1 --na", "--name\n"},
      {"talvo velmo s", "sharedmodel\nsize\n"},
      {"talvo velmo instance st", "start\nstop\n"},
      {"talvo velmo apikey create k --exp", "--expiry-timestamp\n"},
  };
  for (const auto& c : cases) {
    auto r = RunProcess("/bin/bash", {"-c", driver, "bash", script_path.string(), c.line},
                        {.env = {{"PATH", path}, {"HOME", home().str()}}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.want) << c.line;
  }
}

// An interactive bash on a terminal: the script is sourced, "talvo comp" and a TAB typed, and
// the completed command line run.
TEST_F(CliTest, BashCompletesOnTab) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash";
  auto script = Talvo({"completion", "bash"});
  ASSERT_EQ(script.exit_code, 0);
  fs::path script_path = home().path() / "talvo.bash";
  WriteFile(script_path, script.out);

  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string path = fs::path(TalvoBin()).parent_path().string() + ":/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);
    setenv("HOME", home().str().c_str(), 1);
    setenv("TERM", "dumb", 1);
    setenv("INPUTRC", "/dev/null", 1);
    setenv("PS1", "$ ", 1);
    execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  auto send = [&](const std::string& text) {
    ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  // Reads the terminal until needle shows up (after position from) or ten seconds pass.
  auto wait_for = [&](const std::string& needle, size_t from) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(needle, from) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
      }
    }
    return seen.find(needle, from) != std::string::npos;
  };
  send("source " + script_path.string() + "; echo READY-$((40+2))\n");
  EXPECT_TRUE(wait_for("READY-42", 0)) << seen;
  size_t mark = seen.size();
  send("talvo comp\t");
  EXPECT_TRUE(wait_for("ute ", mark)) << seen;  // readline completes the word in place
  mark = seen.size();
  send("\n");
  EXPECT_TRUE(wait_for("Use \"talvo compute [command] --help\"", mark)) << seen;
  send("exit\n");
  int status = 0;
  for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
}

TEST_F(CliTest, CompletionScriptsForEveryShell) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    auto r = Talvo({"completion", shell});
    EXPECT_EQ(r.exit_code, 0) << shell;
    EXPECT_THAT(r.out, HasSubstr("__complete")) << shell;
  }
}

TEST_F(CliTest, WithoutAHomeFolderVersionStillRuns) {
  // Without HOME and without an entry in the user database there is no default configuration
  // path; commands that do not read the file work all the same. Only root can switch to such a
  // user.
  if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  TempDir work;
  fs::permissions(work.path(), fs::perms::all);
  auto r = RunProcess("/usr/bin/setpriv",
                      {"--reuid=54321", "--regid=54321", "--clear-groups", TalvoBin(), "version"},
                      {.unset = {"HOME"}, .cwd = work.str()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, HasSubstr("OS: linux\n"));
}

}  // namespace
}  // namespace talvo::e2e

namespace talvo::e2e {
namespace {

// Output that cannot be written must not pass for success.
TEST_F(CliTest, UnwritableStandardOutputFails) {
  auto r = RunProcess("/bin/sh", {"-c", TalvoBin() + " version > /dev/full"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("cannot write output"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace talvo::e2e
