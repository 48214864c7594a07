// Sign-in status and profiles against the emulator: config list-profiles and delete-profile,
// whoami, and logout, which revokes the refresh token at the identity provider.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "e2e/emulator.h"
#include "e2e/run.h"
#include "platform/url/url.h"

namespace talvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// "e2e" (current) in alpha-dev, "beta" in beta-main; both signed in.
class SignInTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    // AddProfile needs the running emulator, so it is skipped when the base setup already failed.
    if (HasFatalFailure()) return;
    // Adds profile beta, in org-beta and beta-main, next to the base profile e2e, which stays
    // current.
    AddProfile("beta", "org-beta", "beta-main");
  }

  // The stored refresh token of a profile.
  std::string RefreshTokenOf(const std::string& profile) {
    const std::string config = ReadFile(ConfigPath());
    std::smatch m;
    // Matches the profile's two-space-indented name. It then lazily skips four-space-indented
    // lines until the first six-space refreshToken line, quoted or not. For example, "  e2e:\n
    // auth:\n      refreshToken: \"abc\"" gives abc.
    const std::regex re("  " + profile + ":\n(?:    .*\n)*?      refreshToken: \"?([^\"\n]*)");
    return std::regex_search(config, m, re) ? m[1].str() : "<none>";
  }

  // Whether the identity provider still accepts a refresh token.
  bool Accepted(const std::string& refresh_token) {
    // A refresh-token grant at the issuer's token endpoint. Status 200 means the provider still
    // accepts the token.
    url::Values form;
    form.Set("grant_type", "refresh_token");
    form.Set("client_id", "talvo-cli");
    form.Set("refresh_token", refresh_token);
    return emulator()
               .Call("POST", emulator().IssuerURL() + "/protocol/openid-connect/token",
                     form.Encode(), "application/x-www-form-urlencoded")
               .status == 200;
  }

  std::string CredentialsPath() const {
    return (home().path() / ".talvo" / "credentials.ini").string();
  }
};

TEST_F(SignInTest, ListProfilesShowsWhereEachWorksAndNeverAToken) {
  auto table = Talvo({"config", "list-profiles"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  const std::string d = emulator().domain();
  // The DOMAIN column grows with the domain. For example, "localhost:8080" has 14 characters, so 8
  // spaces pad the header.
  const std::string pad(d.size() - 6, ' ');  // DOMAIN is six characters wide
  EXPECT_EQ(table.out, "NAME  CURRENT  DOMAIN  " + pad +
                           "ORGANIZATION  PROJECT    REFRESH TOKEN\n" + "----  -------  ------  " +
                           pad + "------------  -------    -------------\n" + "beta           " +
                           d + "  org-beta      beta-main  yes\n" + "e2e   *        " + d +
                           "  org-alpha     alpha-dev  yes\n");
  auto json = Talvo({"config", "list-profiles", "-o", "json"});
  EXPECT_EQ(json.out, R"([{"name":"beta","current":false,"domain":")" + d +
                          R"(","organization":"org-beta","project":"beta-main",)"
                          R"("refreshTokenStored":true},{"name":"e2e","current":true,"domain":")" +
                          d +
                          R"(","organization":"org-alpha","project":"alpha-dev",)"
                          R"("refreshTokenStored":true}])"
                          "\n");
  // Neither the table nor the JSON output contains either stored refresh token.
  for (const auto& r : {table, json}) {
    EXPECT_THAT(r.out, Not(HasSubstr(RefreshTokenOf("e2e"))));
    EXPECT_THAT(r.out, Not(HasSubstr(RefreshTokenOf("beta"))));
  }
  // The current mark is the file's, also under --profile.
  EXPECT_EQ(Talvo({"config", "list-profiles", "--profile", "beta"}).out, table.out);
}

TEST_F(SignInTest, DeleteProfileAsksAndRefusesWhatTheFileNeeds) {
  const std::string before = ReadFile(ConfigPath());
  auto current = Talvo({"config", "delete-profile", "e2e", "--force"});
  // 255 is the exit code for each refusal and cancellation in this test.
  EXPECT_EQ(current.exit_code, 255);
  EXPECT_EQ(current.err,
            "failed to delete profile: profile \"e2e\" is the current profile; make another one "
            "current first (talvo config set-profile NAME)\n");
  auto unknown = Talvo({"config", "delete-profile", "prod"});
  EXPECT_EQ(unknown.err,
            "failed to delete profile: profile \"prod\" does not exist; the profiles are: beta, "
            "e2e\n");
  // The unknown profile is reported without the confirmation question being printed.
  EXPECT_EQ(unknown.out, "");  // refused before the question
  // Input that ends before an answer names --force; "n" keeps the profile.
  auto eof = Talvo({"config", "delete-profile", "beta"});
  EXPECT_EQ(eof.exit_code, 255);
  EXPECT_EQ(eof.out, "Are you sure you want to delete profile \"beta\" (y/n)?\n");
  EXPECT_EQ(eof.err,
            "Error reading input: EOF\nHint: standard input ended before an answer; add --force "
            "to go ahead without asking\ncanceled\n");
  // Answering n also exits 255. Like the refusals above, it leaves the config byte for byte as
  // before.
  EXPECT_EQ(Talvo({"config", "delete-profile", "beta"}, {.stdin_text = "n\n"}).exit_code, 255);
  EXPECT_EQ(ReadFile(ConfigPath()), before);

  auto yes = Talvo({"config", "delete-profile", "beta"}, {.stdin_text = "y\n"});
  ASSERT_EQ(yes.exit_code, 0) << yes.err;
  EXPECT_THAT(yes.out, HasSubstr("deleted profile \"beta\"\n"));
  EXPECT_THAT(ReadFile(ConfigPath()), Not(HasSubstr("beta")));
  // After the rewrite, the config file is readable and writable only by its owner.
  EXPECT_EQ(fs::status(ConfigPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The last profile stays.
  auto only = Talvo({"config", "delete-profile", "e2e", "--force"});
  // With beta gone, e2e is the only profile, and that rule is what gets reported.
  EXPECT_EQ(only.exit_code, 255);
  EXPECT_THAT(only.err, HasSubstr("profile \"e2e\" is the only profile"));
  EXPECT_EQ(Talvo({"config", "current-profile"}).out, "Current profile: e2e\n");
}

TEST_F(SignInTest, WhoamiSignsInAndFailsWhenThatIsNoLongerPossible) {
  auto who = Talvo({"whoami"});
  ASSERT_EQ(who.exit_code, 0) << who.err;
  // The access token must expire four to five minutes ahead, as the "(in [45]m…s)" part of the
  // pattern requires.
  EXPECT_THAT(who.out, MatchesRegex("Profile:       e2e\n"
                                    "User:          tester@talvo\\.test\n"
                                    "Domain:        localhost:[0-9]+\n"
                                    "Organization:  org-alpha\n"
                                    "Project:       alpha-dev\n"
                                    "Token expires: 20[0-9-]+T[0-9:]+Z \\(in [45]m[0-9]+s\\)\n"));
  auto beta = Talvo({"whoami", "--profile", "beta", "-o", "json"});
  EXPECT_THAT(beta.out, MatchesRegex(R"(\{"profile":"beta","user":"tester@talvo\.test",)"
                                     R"("domain":"localhost:[0-9]+","organization":"org-beta",)"
                                     R"("project":"beta-main","accessTokenExpires":"[0-9TZ:-]+"\})"
                                     "\n"));

  // Once the provider refuses every refresh token, whoami cannot get tokens and tells the user how
  // to sign in again.
  emulator().RevokeRefreshTokens();
  auto refused = Talvo({"whoami"});
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err, HasSubstr("cannot get valid tokens: "));
  EXPECT_THAT(refused.err,
              HasSubstr("\nHint: the identity provider no longer accepts the sign-in of profile "
                        "\"e2e\"; sign in again with: talvo login --profile-name e2e --domain " +
                        emulator().domain() + "\n"));
}

TEST_F(SignInTest, LogoutRevokesRemovesTheTokenAndTheKeysAndKeepsTheProfile) {
  // Object-storage keys cached for both profiles.
  ASSERT_EQ(Talvo({"storage", "bucket", "get-s3-credentials"}).exit_code, 0);
  // Keys cached for both profiles let the test see logout remove only e2e's section from
  // credentials.ini.
  ASSERT_EQ(Talvo({"storage", "bucket", "get-s3-credentials", "--profile", "beta"}).exit_code, 0);
  const std::string token = RefreshTokenOf("e2e");
  const std::string beta_token = RefreshTokenOf("beta");
  ASSERT_TRUE(Accepted(token));
  // Clearing the request log means the loop below sees only what logout sent.
  emulator().ClearRequests();

  auto out = Talvo({"logout"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "logged out of profile \"e2e\"\n");
  // Revoked where the discovery document says, with the token named as a refresh token.
  bool revoked = false;
  for (const auto& req : emulator().Requests()) {
    if (req.value("path", "").ends_with("/protocol/openid-connect/revoke")) {
      revoked = true;
      EXPECT_THAT(req.value("body", ""), HasSubstr("token_type_hint=refresh_token"));
    }
  }
  EXPECT_TRUE(revoked);
  // e2e's token is now refused at the provider.
  EXPECT_FALSE(Accepted(token));
  EXPECT_TRUE(Accepted(beta_token));  // the other profile's sign-in goes on

  // The profile stays, without its token; the file stays private and its current profile.
  EXPECT_EQ(RefreshTokenOf("e2e"), "");
  EXPECT_EQ(RefreshTokenOf("beta"), beta_token);
  EXPECT_THAT(ReadFile(ConfigPath()), HasSubstr("currentProfile: e2e\n"));
  EXPECT_THAT(ReadFile(ConfigPath()), HasSubstr("      username: tester@talvo.test\n"));
  const std::string keys = ReadFile(CredentialsPath());
  // Credential sections are named organization|domain|project. Only the org-alpha section is gone.
  EXPECT_THAT(keys, Not(HasSubstr("[org-alpha|")));
  EXPECT_THAT(keys, HasSubstr("[org-beta|" + emulator().domain() + "|beta-main]\n"));

  // What comes after says how to sign in again; a second logout has nothing to revoke.
  auto who = Talvo({"whoami"});
  EXPECT_EQ(who.exit_code, 255);
  EXPECT_THAT(who.err, HasSubstr("\nHint: profile \"e2e\" is not signed in; sign in again with: "
                                 "talvo login --profile-name e2e --domain " +
                                 emulator().domain() + "\n"));
  auto list = Talvo({"compute", "disk", "list"});
  EXPECT_EQ(list.exit_code, 255);
  EXPECT_THAT(list.err, HasSubstr("Hint: profile \"e2e\" is not signed in"));
  emulator().ClearRequests();
  // The second logout succeeds without sending any request to the provider.
  EXPECT_EQ(Talvo({"logout"}).exit_code, 0);
  EXPECT_EQ(emulator().Requests().size(), 0u);

  EXPECT_EQ(Talvo({"whoami", "--profile", "beta"}).exit_code, 0);
  auto beta = Talvo({"logout", "--profile", "beta"});
  EXPECT_EQ(beta.out, "logged out of profile \"beta\"\n");
  // Logging out of beta revokes beta's token too.
  EXPECT_FALSE(Accepted(beta_token));
}

TEST_F(SignInTest, LogoutThatCannotReachTheProviderChangesNothing) {
  ASSERT_EQ(Talvo({"storage", "bucket", "get-s3-credentials"}).exit_code, 0);
  const std::string config = ReadFile(ConfigPath());
  const std::string keys = ReadFile(CredentialsPath());
  // Every revoke request now answers 503 with body busy, so logout cannot finish.
  emulator().Fault({{"pathRegex", "/revoke$"}, {"status", 503}, {"body", "busy"}});
  auto r = Talvo({"logout"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "failed to log out of profile \"e2e\" (nothing was changed; run logout again once "
            "the identity provider can be reached): failed to revoke the refresh token: oauth2: "
            "the revocation endpoint answered with status 503\n");
  // Both files are unchanged and whoami still works, as the error message says.
  EXPECT_EQ(ReadFile(ConfigPath()), config);
  EXPECT_EQ(ReadFile(CredentialsPath()), keys);
  EXPECT_EQ(Talvo({"whoami"}).exit_code, 0);
}

}  // namespace
}  // namespace talvo::e2e
