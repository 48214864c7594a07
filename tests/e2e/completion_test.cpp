// Tab in real bash, zsh and fish with talvo's completion scripts, against the emulator: profile
// names from the configuration file, the fixed values of flags, project and resource identifiers
// that the platform lists, and silence (no candidates, no text, no file written) when the platform
// is out of reach or too slow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "e2e/emulator.h"
#include "e2e/run.h"
#include "e2e/shells.h"

namespace talvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::UnorderedElementsAre;

const char* const kShells[] = {"bash", "zsh", "fish"};

// The limit of a completion that asks the platform (internal/cliutil/completion), and what a
// shell may add to it before its prompt is back.
constexpr long kLimitMs = 1500;
constexpr long kShellMarginMs = 1500;

class CompletionTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    if (HasFatalFailure()) return;
    // A second profile beside the signed-in "e2e": a copy of it under another name.
    std::string config = ReadFile(ConfigPath());
    size_t from = config.find("  e2e:\n");
    size_t to = config.find("currentProfile:");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string block = config.substr(from, to - from);
    config.insert(to, "  staging" + block.substr(5));
    WriteFile(ConfigPath(), config);
    fs::create_directories(home().path() / "scripts");
    for (const char* shell : kShells) {
      scripts_[shell] = WriteCompletionScript(shell, (home().path() / "scripts").string());
    }
    ca_file_ = emulator().ca_file();
  }

  RunOptions Env() const {
    RunOptions o;
    std::string bin_dir = fs::path(TalvoBin()).parent_path().string();
    o.env = {{"HOME", home().str()},
             {"SSL_CERT_FILE", ca_file_},
             {"PATH", bin_dir + ":/usr/bin:/bin"},
             {"XDG_CONFIG_HOME", home().str() + "/xdg-config"},
             {"XDG_DATA_HOME", home().str() + "/xdg-data"},
             {"XDG_CACHE_HOME", home().str() + "/xdg-cache"},
             {"TERM", "xterm"}};
    return o;
  }

  Tab Press(const std::string& shell, const std::string& line) {
    Tab tab = PressTab(shell, scripts_[shell], line, Env());
    EXPECT_TRUE(tab.ok) << shell << " " << line << ":\n" << tab.raw;
    return tab;
  }

  // Every file under ~/.talvo with its contents.
  std::map<std::string, std::string> TalvoFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(home().path() / ".talvo")) {
      if (e.is_regular_file()) files[e.path().string()] = ReadFile(e.path());
    }
    return files;
  }

  // Tab on line in every shell offers nothing, prints nothing, changes no file and returns
  // within the limit (after waiting at least min_ms).
  void ExpectSilent(const std::string& line, long min_ms = 0) {
    auto before = TalvoFiles();
    for (const char* shell : kShells) {
      Tab tab = Press(shell, line);
      EXPECT_THAT(tab.matches, IsEmpty()) << shell << " " << line;
      EXPECT_EQ(tab.stray, "") << shell << " " << line;
      EXPECT_LT(tab.ms, kLimitMs + kShellMarginMs) << shell << " " << line;
      EXPECT_GE(tab.ms, min_ms) << shell << " " << line;
    }
    EXPECT_EQ(TalvoFiles(), before);
  }

  std::map<std::string, std::string> scripts_;
  std::string ca_file_;
};

TEST_F(CompletionTest, CommandsProfilesAndFlagValuesInEveryShell) {
  for (const char* shell : kShells) {
    EXPECT_THAT(Press(shell, "talvo comp").matches, ElementsAre("compute")) << shell;
    EXPECT_THAT(Press(shell, "talvo config set-profile ").matches,
                UnorderedElementsAre("e2e", "staging"))
        << shell;
    EXPECT_THAT(Press(shell, "talvo config set-profile st").matches, ElementsAre("staging"))
        << shell;
    EXPECT_THAT(Press(shell, "talvo --profile ").matches, UnorderedElementsAre("e2e", "staging"))
        << shell;
    EXPECT_THAT(Press(shell, "talvo compute disk list --profile s").matches, ElementsAre("staging"))
        << shell;
    EXPECT_THAT(Press(shell, "talvo config delete-profile ").matches,
                UnorderedElementsAre("e2e", "staging"))
        << shell;
    // The commands and flags that the daily habits brought.
    EXPECT_THAT(Press(shell, "talvo who").matches, ElementsAre("whoami")) << shell;
    EXPECT_THAT(Press(shell, "talvo log").matches, UnorderedElementsAre("login", "logout"))
        << shell;
    EXPECT_THAT(Press(shell, "talvo config l").matches, ElementsAre("list-profiles")) << shell;
    EXPECT_THAT(Press(shell, "talvo config list-profiles --").matches,
                IsSupersetOf({"--out", "--jq", "--debug", "--profile", "--config"}))
        << shell;
    EXPECT_THAT(Press(shell, "talvo whoami -o ").matches, UnorderedElementsAre("json", "yaml"))
        << shell;
    EXPECT_THAT(Press(shell, "talvo compute disk list -o ").matches,
                UnorderedElementsAre("json", "yaml", "list", "table", "wide"))
        << shell;
    EXPECT_THAT(Press(shell, "talvo compute disk get d1 -o w").matches, ElementsAre("wide"))
        << shell;
    EXPECT_THAT(Press(shell, "talvo compute disk get d1 --out y").matches, ElementsAre("yaml"))
        << shell;
    // The folder verbs and their flags.
    EXPECT_THAT(Press(shell, "talvo storage bucket sy").matches, ElementsAre("sync")) << shell;
    EXPECT_THAT(Press(shell, "talvo storage bucket sync --").matches,
                IsSupersetOf({"--delete", "--dry-run", "--exclude", "--include", "--size-only",
                              "--checksum", "--force", "--verbose"}))
        << shell;
    EXPECT_THAT(Press(shell, "talvo storage bucket copy --rec").matches, ElementsAre("--recursive"))
        << shell;
  }
}

TEST_F(CompletionTest, ProjectsFromThePlatform) {
  for (const char* shell : kShells) {
    EXPECT_THAT(Press(shell, "talvo config set-project ").matches,
                UnorderedElementsAre("alpha-dev", "alpha-prod", "beta-main"))
        << shell;
    EXPECT_THAT(Press(shell, "talvo config set-project alpha-p").matches, ElementsAre("alpha-prod"))
        << shell;
  }
}

TEST_F(CompletionTest, ResourceIdentifiersFromTheFamilysList) {
  for (const char* disk : {"data-1", "data-2", "boot"}) {
    auto r = Talvo({"compute", "disk", "create", disk, "--zone", "se-sto-a"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  for (const char* shell : kShells) {
    EXPECT_THAT(Press(shell, "talvo compute disk get ").matches,
                UnorderedElementsAre("data-1", "data-2", "boot"))
        << shell;
    EXPECT_THAT(Press(shell, "talvo compute disk delete --force da").matches,
                UnorderedElementsAre("data-1", "data-2"))
        << shell;
    EXPECT_THAT(Press(shell, "talvo compute disk label b").matches, ElementsAre("boot")) << shell;
  }
  // A new disk's name is the user's own: nothing from the list.
  auto r = Talvo({"__complete", "compute", "disk", "create", ""});
  EXPECT_EQ(r.out, ":0\n");
  // A deleted disk is no longer offered.
  ASSERT_EQ(Talvo({"compute", "disk", "delete", "boot", "--force"}).exit_code, 0);
  EXPECT_EQ(Talvo({"__complete", "compute", "disk", "get", "b"}).out, ":1\n");
}

TEST_F(CompletionTest, SilentWhenThePlatformIsSlow) {
  // Every answer of the platform (identity provider included) comes after the limit.
  emulator().Fault({{"delayMs", kLimitMs + kShellMarginMs + 1000}, {"count", 1000}});
  // It did ask, and gave up at the limit.
  ExpectSilent("talvo config set-project ", kLimitMs - 100);
  ExpectSilent("talvo compute disk get ", kLimitMs - 100);
}

TEST_F(CompletionTest, SilentWhenThePlatformIsDown) {
  emulator().Stop();
  ExpectSilent("talvo config set-project ");
  ExpectSilent("talvo compute disk get ");
}

TEST_F(CompletionTest, SilentWhenNotSignedIn) {
  fs::remove(ConfigPath());
  ExpectSilent("talvo config set-project ");
  ExpectSilent("talvo config set-profile ");
  ExpectSilent("talvo compute disk get ");
  EXPECT_FALSE(fs::exists(ConfigPath()));
}

TEST_F(CompletionTest, ProtocolWritesNothingToStandardError) {
  emulator().Stop();
  auto r = Talvo({"__complete", "config", "set-project", ""});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, ":1\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace talvo::e2e
