// A profile per command: --profile, TALVO_PROFILE and TALVO_CONFIG against the emulator, with a
// configuration file of two signed-in profiles whose current profile must never move.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "e2e/emulator.h"
#include "e2e/run.h"

namespace talvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// "e2e" (current) works in alpha-dev of org-alpha, "beta" in beta-main of org-beta; both are
// signed in as the default user.
class ProfilesTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    if (HasFatalFailure()) return;
    AddProfile("beta", "org-beta", "beta-main");
    original_ = ReadFile(ConfigPath());
  }

  // The disk identifiers `compute disk list` prints, one per line.
  std::string Disks(const std::vector<std::string>& before, RunOptions options = {}) {
    std::vector<std::string> args = before;
    args.insert(args.end(), {"compute", "disk", "list"});
    auto r = Talvo(args, std::move(options));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  std::string original_;
};

TEST_F(ProfilesTest, FlagAndVariableChooseTheProfileOfOneCommand) {
  ASSERT_EQ(Talvo({"compute", "disk", "create", "dev-disk", "--zone", "se-sto-a"}).exit_code, 0);
  auto made =
      Talvo({"--profile", "beta", "compute", "disk", "create", "beta-disk", "--zone", "se-sto-a"});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  EXPECT_EQ(Disks({}), "dev-disk\n");
  EXPECT_EQ(Disks({"--profile", "beta"}), "beta-disk\n");
  EXPECT_EQ(Disks({"--profile=e2e"}), "dev-disk\n");
  EXPECT_EQ(Disks({}, {.env = {{"TALVO_PROFILE", "beta"}}}), "beta-disk\n");
  // The flag wins over the variable; an empty variable counts as unset.
  EXPECT_EQ(Disks({"--profile", "e2e"}, {.env = {{"TALVO_PROFILE", "beta"}}}), "dev-disk\n");
  EXPECT_EQ(Disks({}, {.env = {{"TALVO_PROFILE", ""}}}), "dev-disk\n");
  // The flag stands anywhere on the line, as every global flag.
  auto late = Talvo({"compute", "disk", "get", "beta-disk", "--profile", "beta", "-o", "json"});
  EXPECT_EQ(late.exit_code, 0) << late.err;
  EXPECT_THAT(late.out, HasSubstr("\"project\":\"beta-main\""));
  // An access token of the chosen profile; the emulator checks it against that user.
  EXPECT_EQ(Talvo({"iam", "get-access-token", "--profile", "beta"}).exit_code, 0);

  EXPECT_EQ(ReadFile(ConfigPath()), original_);
}

TEST_F(ProfilesTest, ConfigCommandsActOnTheChosenProfile) {
  auto profile = Talvo({"config", "current-profile", "--profile", "beta"});
  EXPECT_EQ(profile.out, "Current profile: beta\n");
  EXPECT_EQ(Talvo({"config", "current-project"}, {.env = {{"TALVO_PROFILE", "beta"}}}).out,
            "beta-main\n");

  // set-project changes the chosen profile; the current one and the file's choice stay.
  auto set = Talvo({"--profile", "beta", "config", "set-project", "alpha-prod"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "switched to organization \"org-alpha\"\nset project: alpha-prod\n");
  EXPECT_EQ(Talvo({"config", "current-project", "--profile", "beta"}).out, "alpha-prod\n");
  EXPECT_EQ(Talvo({"config", "current-project"}).out, "alpha-dev\n");
  EXPECT_EQ(Talvo({"config", "current-profile"}).out, "Current profile: e2e\n");
  const std::string after = ReadFile(ConfigPath());
  EXPECT_THAT(after, HasSubstr("currentProfile: e2e\n"));

  // set-profile chooses the current profile: --profile makes no sense there and is refused,
  // while a TALVO_PROFILE exported in the shell, even one naming no profile, is ignored.
  auto refused = Talvo({"--profile", "beta", "config", "set-profile", "beta"});
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_EQ(refused.err,
            "failed to set profile: --profile does not apply here: this command chooses the "
            "current profile; run it without --profile\n");
  EXPECT_EQ(ReadFile(ConfigPath()), after);
  auto set_profile =
      Talvo({"config", "set-profile", "beta"}, {.env = {{"TALVO_PROFILE", "no-such"}}});
  EXPECT_EQ(set_profile.exit_code, 0) << set_profile.err;
  EXPECT_EQ(set_profile.out, "set profile: beta\n");
  EXPECT_EQ(Talvo({"config", "current-profile"}).out, "Current profile: beta\n");
}

TEST_F(ProfilesTest, UnknownProfileListsTheProfilesAndTouchesNothing) {
  struct Case {
    std::vector<std::string> args;
    RunOptions options;
    std::string source;
  } cases[] = {
      {{"--profile", "prod", "compute", "disk", "list"}, {}, "--profile"},
      {{"compute", "disk", "list"}, {.env = {{"TALVO_PROFILE", "prod"}}}, "TALVO_PROFILE"},
      {{"config", "set-project", "alpha-prod", "--profile", "prod"}, {}, "--profile"},
      {{"iam", "get-access-token"}, {.env = {{"TALVO_PROFILE", "prod"}}}, "TALVO_PROFILE"},
  };
  emulator().ClearRequests();
  for (auto& c : cases) {
    auto r = Talvo(c.args, c.options);
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_THAT(r.err, HasSubstr("profile \"prod\" named by " + c.source + " does not exist in " +
                                 ConfigPath().string() + "; its profiles are: beta, e2e\n"));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(emulator().Requests().size(), 0u);
  EXPECT_EQ(ReadFile(ConfigPath()), original_);
}

TEST_F(ProfilesTest, LoginRefusesTheFlagAndIgnoresTheVariable) {
  auto refused = Talvo({"login", "--profile", "beta", "--domain", emulator().domain()});
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_EQ(refused.err,
            "login does not take --profile: name the profile to create or update with "
            "--profile-name\n");
  EXPECT_EQ(ReadFile(ConfigPath()), original_);

  auto login = Talvo({"login", "--domain", emulator().domain(), "--non-interactive", "--username",
                      kEmulatorUser, "--password", kEmulatorPassword, "--organization", "org-alpha",
                      "--project", "alpha-prod", "--profile-name", "fresh"},
                     {.env = {{"TALVO_PROFILE", "no-such"}}});
  ASSERT_EQ(login.exit_code, 0) << login.err;
  EXPECT_THAT(login.out, HasSubstr("Profile \"fresh\" configured.\n"));
  // As specified, login makes its profile the current one.
  EXPECT_EQ(Talvo({"config", "current-profile"}).out, "Current profile: fresh\n");
}

TEST_F(ProfilesTest, TwoCommandsAtOnceWithDifferentProfiles) {
  ASSERT_EQ(Talvo({"compute", "disk", "create", "dev-disk", "--zone", "se-sto-a"}).exit_code, 0);
  ASSERT_EQ(
      Talvo({"--profile", "beta", "compute", "disk", "create", "beta-disk", "--zone", "se-sto-a"})
          .exit_code,
      0);
  // Every listing waits, so that the runs overlap.
  emulator().Fault({{"method", "GET"}, {"pathRegex", "/disks$"}, {"delayMs", 400}, {"count", 100}});
  RunResult dev[3], beta[3];
  std::vector<std::thread> runs;
  for (int i = 0; i < 3; ++i) {
    runs.emplace_back([&, i] { dev[i] = Talvo({"compute", "disk", "list"}); });
    runs.emplace_back([&, i] {
      beta[i] = Talvo({"compute", "disk", "list"}, {.env = {{"TALVO_PROFILE", "beta"}}});
    });
  }
  for (auto& t : runs) t.join();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dev[i].exit_code, 0) << dev[i].err;
    EXPECT_EQ(dev[i].out, "dev-disk\n");
    EXPECT_EQ(beta[i].exit_code, 0) << beta[i].err;
    EXPECT_EQ(beta[i].out, "beta-disk\n");
  }
  EXPECT_EQ(ReadFile(ConfigPath()), original_);
  EXPECT_THAT(ReadFile(ConfigPath()), HasSubstr("currentProfile: e2e\n"));
}

TEST_F(ProfilesTest, TalvoConfigNamesTheFileAndTheFlagWins) {
  const fs::path other = home().path() / "other.yaml";
  fs::rename(ConfigPath(), other);
  auto r = Talvo({"config", "current-profile"}, {.env = {{"TALVO_CONFIG", other.string()}}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Current profile: e2e\n");
  // The help shows it as the default.
  EXPECT_THAT(Talvo({"--help"}, {.env = {{"TALVO_CONFIG", other.string()}}}).out,
              HasSubstr("(default \"" + other.string() + "\")"));
  // --config wins; the default file is gone, so that fails with the usual hint.
  auto flag = Talvo({"config", "current-profile", "--config", ConfigPath().string()},
                    {.env = {{"TALVO_CONFIG", other.string()}}});
  EXPECT_EQ(flag.exit_code, 255);
  EXPECT_THAT(flag.err, HasSubstr("config file not found"));
  EXPECT_THAT(flag.err, Not(HasSubstr(other.string())));
}

}  // namespace
}  // namespace talvo::e2e
