/*
 * Tests the logout command with fake provider callbacks. Each callback records its name in Steps
 * and returns the answer that the case set. The Logout helper builds the command, sends its output
 * to a string stream and executes it with the given arguments. Tests compare the recorded order of
 * steps, the printed output and the error message.
 */
#include "commands/logout/logout.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/config/config.h"

namespace talvo::commands::logout {
namespace {

using Words = std::vector<std::string>;

// Records the steps the command takes, in order, and answers as each case says.
struct Steps {
  // One entry per callback call, in call order. The keys entry also carries the path and the
  // organization it received, so the test sees what was passed.
  std::vector<std::string> taken;
  // Set to empty to make the profile look signed out.
  std::string refresh_token = "rt";
  Result<bool> revoke = true;
  Status forget_tokens = Ok();
  Result<bool> forget_credentials = true;
};

struct Outcome {
  Status status;
  std::string out;
};

Outcome Logout(Steps& steps, const Words& args = {}) {
  auto cmd = NewCommand({
      .CurrentProfile = [&]() -> Result<internal::CurrentProfileResult> {
        auto p = std::make_shared<talvo::config::Profile>();
        p->Organization = "org";
        p->User.RefreshToken = steps.refresh_token;
        // A profile without a project still logs out.
        return internal::CurrentProfileResult{{"dev", p}, talvo::config::ErrNoProjectSelected()};
      },
      .RevokeRefreshToken =
          [&](const Context&) {
            steps.taken.push_back("revoke");
            return steps.revoke;
          },
      .ForgetTokens =
          [&] {
            steps.taken.push_back("forget tokens");
            return steps.forget_tokens;
          },
      .ForgetCredentials =
          [&](const Context&, const std::string& path, const talvo::config::Profile& profile) {
            steps.taken.push_back("forget keys " + path + " " + profile.Organization);
            return steps.forget_credentials;
          },
  });
  std::ostringstream out;
  cmd->SetOut(&out);
  // Output is read only after Execute returns, so it holds everything printed during the run.
  Outcome o{cmd->Execute(Context::Background(), args), ""};
  o.out = out.str();
  return o;
}

// Checks that the steps run in order and that the flag's path reaches ForgetCredentials.
TEST(LogoutTest, RevokesThenForgetsTheTokensThenTheKeys) {
  Steps steps;
  auto o = Logout(steps, {"--s3-credentials", "/c.ini"});
  ASSERT_TRUE(o.status) << o.status.error().Message();
  EXPECT_EQ(steps.taken, (Words{"revoke", "forget tokens", "forget keys /c.ini org"}));
  EXPECT_EQ(o.out, "logged out of profile \"dev\"\n");
}

// Checks that a revocation answering false still removes the token and the keys. The notice comes
// before the success line.
TEST(LogoutTest, WithoutRevocationTheTokenIsStillRemovedAndTheUserTold) {
  Steps steps;
  steps.revoke = false;
  auto o = Logout(steps, {"--s3-credentials", "/c.ini"});
  ASSERT_TRUE(o.status) << o.status.error().Message();
  EXPECT_EQ(steps.taken, (Words{"revoke", "forget tokens", "forget keys /c.ini org"}));
  EXPECT_EQ(o.out,
            "The identity provider offers no revocation: the refresh token stays valid until it "
            "expires.\nlogged out of profile \"dev\"\n");
}

// Checks that without a refresh token neither revoke nor forget tokens is called.
TEST(LogoutTest, NotSignedInOnlyClearsTheKeys) {
  Steps steps;
  steps.refresh_token = "";
  auto o = Logout(steps, {"--s3-credentials", "/c.ini"});
  ASSERT_TRUE(o.status) << o.status.error().Message();
  EXPECT_EQ(steps.taken, Words{"forget keys /c.ini org"});
}

// Each case makes one step fail and expects taken to end at that step. Output stays empty because
// the success line is printed last and no case answers false to revocation.
TEST(LogoutTest, FailuresStopWhereTheyHappen) {
  struct Case {
    std::string name;
    std::function<void(Steps&)> arrange;
    Words taken;
    std::string error;
  } cases[] = {
      {"revocation",
       [](Steps& s) { s.revoke = Fail("failed to revoke the refresh token: unreachable"); },
       {"revoke"},
       "failed to log out of profile \"dev\" (nothing was changed; run logout again once the "
       "identity provider can be reached): failed to revoke the refresh token: unreachable"},
      {"config file",
       [](Steps& s) { s.forget_tokens = Fail("writing to file: disk full"); },
       {"revoke", "forget tokens"},
       "failed to remove the tokens of profile \"dev\": writing to file: disk full"},
      {"credentials file",
       [](Steps& s) { s.forget_credentials = Fail("credentials file \"/c.ini\" is not valid"); },
       {"revoke", "forget tokens", "forget keys /c.ini org"},
       "the sign-in of profile \"dev\" has ended, but its object-storage keys could not be "
       "removed: credentials file \"/c.ini\" is not valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Steps steps;
    c.arrange(steps);
    auto o = Logout(steps, {"--s3-credentials", "/c.ini"});
    ASSERT_FALSE(o.status);
    // Each expected message is the wrapper's text, then ": ", then the failing callback's own
    // message.
    EXPECT_EQ(o.status.error().Message(), c.error);
    EXPECT_EQ(steps.taken, c.taken);
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
}  // namespace talvo::commands::logout
