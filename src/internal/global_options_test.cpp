/*
 * Tests GlobalOptions against real files in a fresh temporary directory per test, where Config
 * points at a config.yaml that exists only after a test writes it. WriteTwoProfiles builds a
 * two-profile configuration through the config package. Read returns the raw bytes, so tests can
 * compare the file before and after a failing operation. The cases cover load errors, validation
 * reported beside the profile, the precedence of --profile over TALVO_PROFILE, and a write that
 * fails in a forked child.
 */
#include "internal/global_options.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace talvo::internal {
namespace {

namespace fs = std::filesystem;

class GlobalOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "talvo-opts-XXXXXX").string();
    // mkdtemp replaces the Xs in place, which is why tmpl's own buffer is passed; the unique
    // directory keeps tests from sharing a file.
    dir_ = mkdtemp(tmpl.data());
    opts_.Config = dir_ + "/config.yaml";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode writes the bytes exactly as given, so malformed YAML reaches the loader unchanged.
  void Write(const std::string& text) { std::ofstream(opts_.Config, std::ios::binary) << text; }
  std::string Read() const {
    std::ifstream in(opts_.Config, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Two complete profiles; "dev" has no project.
  void WriteTwoProfiles(const std::string& current) {
    config::Config c = config::NewV1Config();
    config::Profile prod;
    prod.Organization = "org-p";
    prod.Project = "proj-p";
    prod.User = {"ada", "rt-1"};
    prod.PopulateURLsFromDomainAndRegion();
    // dev starts as a copy of prod, so only the organization and project differ.
    config::Profile dev = prod;
    dev.Organization = "org-d";
    dev.Project = "";
    c.SetAndUseProfile("prod", prod);
    c.SetAndUseProfile("dev", dev);
    // Set after both SetAndUseProfile calls, which would otherwise leave dev current; it may name
    // no profile at all, as "ghost" does.
    c.CurrentProfileName = current;
    // ASSERT_TRUE inside a void helper returns only from the helper; the calling test continues.
    ASSERT_TRUE(c.ToFile(opts_.Config));
  }

  std::string dir_;
  GlobalOptions opts_;
};

TEST_F(GlobalOptionsTest, ConfigPathIsTheFieldUnchanged) {
  // Neither ~ nor $HOME is expanded.
  opts_.Config = "~/$HOME/x.yaml";
  EXPECT_EQ(opts_.ConfigPath(), "~/$HOME/x.yaml");
}

TEST_F(GlobalOptionsTest, MissingFileIsConfigFileNotFound) {
  auto cfg = opts_.LoadConfig();
  ASSERT_FALSE(cfg);
  EXPECT_TRUE(Is(cfg.error(), config::ErrConfigFileNotFound()));
  // The same error also matches the not-exist sentinel it wraps.
  EXPECT_TRUE(Is(cfg.error(), ErrNotExist()));
  EXPECT_EQ(cfg.error().Message(),
            "config file not found: open " + opts_.Config + ": no such file or directory");
  // The same error reaches every operation that reads the file.
  EXPECT_TRUE(Is(opts_.CurrentProfile().error(), config::ErrConfigFileNotFound()));
  EXPECT_TRUE(Is(opts_.SetProject("p").error(), config::ErrConfigFileNotFound()));
  // The failing SetProject does not create the file.
  EXPECT_FALSE(fs::exists(opts_.Config));
}

TEST_F(GlobalOptionsTest, OtherLoadFailures) {
  // An unterminated flow sequence gives a decode error, not a missing-file error.
  Write("profiles: [\n");
  auto cfg = opts_.LoadConfig();
  ASSERT_FALSE(cfg);
  EXPECT_TRUE(cfg.error().Message().starts_with("yaml unmarshal: ")) << cfg.error().Message();
  EXPECT_FALSE(Is(cfg.error(), config::ErrConfigFileNotFound()));

  // This decodes but fails validation on the format version; the message gets the path and the
  // login advice in front.
  Write("formatVersion: v2\nprofiles: {p: {}}\ncurrentProfile: p\n");
  cfg = opts_.LoadConfig();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Message(),
            "invalid config at " + opts_.Config +
                ", consider logging in again: Key: 'Config.FormatVersion' Error:Field validation "
                "for 'FormatVersion' failed on the 'eq' tag");
}

TEST_F(GlobalOptionsTest, CurrentProfile) {
  WriteTwoProfiles("prod");
  auto r = opts_.CurrentProfile();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->profile.Name, "prod");
  EXPECT_EQ(r->profile->Project, "proj-p");
  EXPECT_FALSE(r->error.has_value());

  // With dev current, the profile is still returned, and its missing project is reported beside
  // it.
  WriteTwoProfiles("dev");
  r = opts_.CurrentProfile();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->profile.Name, "dev");
  EXPECT_EQ(r->profile->Organization, "org-d");
  ASSERT_TRUE(r->error.has_value());
  EXPECT_TRUE(r->error->SameAs(config::ErrNoProjectSelected()));

  // A current name with no profile fails outright, with no usable profile.
  WriteTwoProfiles("ghost");
  r = opts_.CurrentProfile();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "failed to get current profile: currentProfile is set to \"ghost\" but no such "
            "profile found in config");
}

TEST_F(GlobalOptionsTest, SetProfile) {
  WriteTwoProfiles("prod");
  ASSERT_TRUE(opts_.SetProfile("dev"));
  EXPECT_EQ(opts_.CurrentProfile()->profile.Name, "dev");

  const std::string before = Read();
  auto s = opts_.SetProfile("nope");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "nope not found");
  // The failed call leaves the file byte-identical.
  EXPECT_EQ(Read(), before);
}

TEST_F(GlobalOptionsTest, SetOrganizationAndProject) {
  WriteTwoProfiles("prod");
  ASSERT_TRUE(opts_.SetOrganization("org-new"));
  ASSERT_TRUE(opts_.SetProject("proj-new"));
  auto cfg = opts_.LoadConfig();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Profiles.at("prod")->Organization, "org-new");
  EXPECT_EQ(cfg->Profiles.at("prod")->Project, "proj-new");
  // Only the current profile, prod, changed; dev keeps its organization.
  EXPECT_EQ(cfg->Profiles.at("dev")->Organization, "org-d");

  // An empty project is written as such and then reported as no project selected.
  ASSERT_TRUE(opts_.SetProject(""));
  // Checked in the raw text: the empty project is written as an explicit empty string.
  EXPECT_NE(Read().find("    project: \"\"\n"), std::string::npos);
  auto r = opts_.CurrentProfile();
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->error.has_value());
  EXPECT_TRUE(r->error->SameAs(config::ErrNoProjectSelected()));

  // A missing current profile makes the edit fail before any write.
  WriteTwoProfiles("ghost");
  auto s = opts_.SetProject("p");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Message().starts_with("failed to get current profile: "))
      << s.error().Message();
}

TEST_F(GlobalOptionsTest, ChosenProfileIsUsedAndTheCurrentOneStays) {
  WriteTwoProfiles("prod");
  struct Case {
    std::string flag, env, want;
  } cases[] = {
      {"", "", "prod"},         // the file's current profile
      {"", "dev", "dev"},       // TALVO_PROFILE
      {"dev", "", "dev"},       // --profile
      {"dev", "prod", "dev"},   // the flag wins
      {"prod", "dev", "prod"},  // also when it names the current profile
  };
  // Each case sets both fields, since opts_ is shared across iterations.
  for (const auto& c : cases) {
    opts_.Profile = c.flag;
    opts_.ProfileEnv = c.env;
    auto r = opts_.CurrentProfile();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->profile.Name, c.want) << c.flag << "/" << c.env;
  }

  // Changing the project and organization changes the chosen profile only, and the file's
  // current profile stays the one it was.
  opts_.Profile = "dev";
  // From here on --profile dev is in force, so both edits go to dev.
  ASSERT_TRUE(opts_.SetProject("proj-d"));
  ASSERT_TRUE(opts_.SetOrganization("org-d2"));
  auto cfg = opts_.LoadConfig();
  ASSERT_TRUE(cfg);
  // The file's current profile is still prod.
  EXPECT_EQ(cfg->CurrentProfileName, "prod");
  EXPECT_EQ(cfg->Profiles.at("dev")->Project, "proj-d");
  EXPECT_EQ(cfg->Profiles.at("dev")->Organization, "org-d2");
  EXPECT_EQ(cfg->Profiles.at("prod")->Project, "proj-p");
  EXPECT_EQ(cfg->Profiles.at("prod")->Organization, "org-p");
}

TEST_F(GlobalOptionsTest, UnknownChosenProfileListsTheProfiles) {
  WriteTwoProfiles("prod");
  const std::string before = Read();
  // The same unknown name comes from the flag and from the environment, to check that the message
  // names its source.
  for (bool from_flag : {true, false}) {
    opts_.Profile = from_flag ? "staging" : "";
    opts_.ProfileEnv = from_flag ? "" : "staging";
    const std::string want = "profile \"staging\" named by " +
                             std::string(from_flag ? "--profile" : "TALVO_PROFILE") +
                             " does not exist in " + opts_.Config + "; its profiles are: dev, prod";
    auto r = opts_.CurrentProfile();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "failed to get current profile: " + want);
    auto s = opts_.SetProject("p");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "failed to get current profile: " + want);
  }
  // Neither the failed reads nor the failed edits changed the file.
  EXPECT_EQ(Read(), before);
}

TEST_F(GlobalOptionsTest, SetProfileRefusesTheFlagAndIgnoresTheVariable) {
  WriteTwoProfiles("prod");
  const std::string before = Read();
  opts_.Profile = "dev";
  // Refused even when the flag names the very profile being selected.
  auto refused = opts_.SetProfile("dev");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "--profile does not apply here: this command chooses the current profile; run it "
            "without --profile");
  EXPECT_EQ(Read(), before);

  opts_.Profile = "";
  // The variable names no profile, yet SetProfile ignores it and succeeds.
  opts_.ProfileEnv = "ghost";  // a variable left in the shell, naming no profile
  ASSERT_TRUE(opts_.SetProfile("dev"));
  // Cleared so that CurrentProfile reads the file's current profile instead of failing on ghost.
  opts_.ProfileEnv = "";
  EXPECT_EQ(opts_.CurrentProfile()->profile.Name, "dev");
}

TEST_F(GlobalOptionsTest, WriteFailureIsWrapped) {
  WriteTwoProfiles("prod");
  const std::string before = Read();
  // The file reads fine but cannot be written: a file size limit (which also binds root) in a
  // child process makes the write fail midway.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
    // child.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      64, 64
    };
    // A 64-byte cap stops the configuration from being written in full.
    setrlimit(RLIMIT_FSIZE, &lim);
    auto s = opts_.SetProject("other");
    // The child reports only through its exit code: 0 when the error is the wrapped write failure.
    // _exit skips the test framework's exit handlers in the child.
    _exit(!s && s.error().Message().starts_with("writing to file: cannot write config file: ") ? 0
                                                                                               : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The original content survives the write that failed in the child.
  EXPECT_EQ(Read(), before);
}

}  // namespace
}  // namespace talvo::internal
