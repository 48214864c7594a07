/*
 * Tests whoami against a fake provider: a fixed profile whose empty project yields the no-project
 * error, a clock fixed at kNow, and tokens given per case. Access tokens are built in JWT form so
 * the expiry path is exercised. The cases cover the text and data forms, tokens with no readable
 * expiry, and a failed sign-in.
 */
#include "commands/whoami/whoami.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/config/config.h"
#include "platform/crypto/crypto.h"

namespace talvo::commands::whoami {
namespace {

using Clock = std::chrono::system_clock;
constexpr int64_t kNow = 1'800'000'000;  // 2027-01-15T08:00:00Z

// A token of the JWT form with the given claims (the signature is never looked at).
std::string JWT(const std::string& claims) {
  // The header and claims are base64url-encoded, with a fixed last part, and joined by dots; only
  // the claims part is read.
  return crypto::Base64URLEncode(R"({"alg":"RS256"})") + "." + crypto::Base64URLEncode(claims) +
         ".c2ln";
}

struct Outcome {
  Status status;
  std::string out;
};

// The profile lambda captures project by reference; the command runs and finishes inside this
// function.
Outcome Whoami(Result<auth::ClaimsAndToken> tokens, std::vector<std::string> args = {},
               std::string project = "alpha-dev") {
  auto cmd = NewCommand({
      .CurrentProfile = [&]() -> Result<internal::CurrentProfileResult> {
        auto p = std::make_shared<talvo::config::Profile>();
        p->Domain = "talvo.example";
        p->Organization = "org-alpha";
        p->Project = project;
        std::optional<Error> valid;
        // An empty project reproduces the validation error whoami must tolerate.
        if (project.empty()) valid = talvo::config::ErrNoProjectSelected();
        return internal::CurrentProfileResult{{"e2e", p}, valid};
      },
      .Tokens = [&](const Context&) { return tokens; },
      .Now = [] { return Clock::time_point(std::chrono::seconds(kNow)); },
  });
  std::ostringstream out;
  cmd->SetOut(&out);
  Outcome o{cmd->Execute(Context::Background(), args), ""};
  o.out = out.str();
  return o;
}

auth::ClaimsAndToken Signed(std::string access_token) {
  auth::ClaimsAndToken tokens;
  tokens.claims.Username = "ada@talvo.test";
  tokens.access_token = std::move(access_token);
  return tokens;
}

TEST(WhoamiTest, LinesAndTheExpiryOfTheFreshToken) {
  // exp is 299 s after kNow, so the text shows in 4m59s.
  auto o = Whoami(Signed(JWT(R"({"exp":1800000299,"sub":"u"})")));
  ASSERT_TRUE(o.status) << o.status.error().Message();
  EXPECT_EQ(o.out,
            "Profile:       e2e\n"
            "User:          ada@talvo.test\n"
            "Domain:        talvo.example\n"
            "Organization:  org-alpha\n"
            "Project:       alpha-dev\n"
            "Token expires: 2027-01-15T08:04:59Z (in 4m59s)\n");

  // An empty project still succeeds and prints as an empty string; exp is 7200 s after kNow.
  auto json = Whoami(Signed(JWT(R"({"exp":1800007200})")), {"-o", "json"}, "");
  ASSERT_TRUE(json.status) << json.status.error().Message();
  EXPECT_EQ(json.out, R"({"profile":"e2e","user":"ada@talvo.test","domain":"talvo.example",)"
                      R"("organization":"org-alpha","project":"","accessTokenExpires":)"
                      R"("2027-01-15T10:00:00Z"})"
                      "\n");
}

TEST(WhoamiTest, ATokenThatStatesNoExpiry) {
  for (const std::string& token :
       {std::string("opaque-token"), JWT(R"({"sub":"u"})"), JWT(R"({"exp":"soon"})"),
        JWT(R"({"exp":1e300})"), JWT("not json")}) {
    SCOPED_TRACE(token);
    auto o = Whoami(Signed(token));
    ASSERT_TRUE(o.status) << o.status.error().Message();
    EXPECT_NE(o.out.find("Token expires: unknown\n"), std::string::npos) << o.out;
    auto yaml = Whoami(Signed(token), {"-o", "yaml"});
    EXPECT_NE(yaml.out.find("accessTokenExpires: null\n"), std::string::npos) << yaml.out;
  }
}

TEST(WhoamiTest, ASignInThatFailsFailsTheCommand) {
  // The Tokens error comes back unchanged, and nothing is written.
  auto o = Whoami(Fail("cannot get valid tokens: invalid_grant"));
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().Message(), "cannot get valid tokens: invalid_grant");
  EXPECT_EQ(o.out, "");
}

}  // namespace
}  // namespace talvo::commands::whoami
