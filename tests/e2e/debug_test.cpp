// The debug trace (--debug, TALVO_DEBUG=1) of real runs against the emulator: a login, REST
// commands and an object copy each way, whose standard error must show the exchanges and none
// of the secrets the run used.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "e2e/emulator.h"
#include "e2e/run.h"

namespace talvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class DebugTest : public TalvoTest {
 protected:
  void SetUp() override {
    emulator_ = Emulator::Start({});
    ASSERT_NE(emulator_, nullptr);
  }
  RunResult Run(const std::vector<std::string>& args, RunOptions options = {}) {
    options.env.emplace("SSL_CERT_FILE", emulator_->ca_file());
    auto r = Talvo(args, std::move(options));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    traces_ += r.err;
    return r;
  }
  // The value of key in the INI or YAML text ("key = value", "key: value").
  static std::string ValueOf(const std::string& text, const std::string& key) {
    std::smatch m;
    std::regex re(key + R"((?: = |: "?)([^"\n]+))");
    return std::regex_search(text, m, re) ? m[1].str() : "";
  }

  std::unique_ptr<Emulator> emulator_;
  std::string traces_;  // every standard error of the runs
};

TEST_F(DebugTest, AFullRunShowsEveryExchangeAndNoSecret) {
  Run({"--debug", "login", "--domain", emulator_->domain(), "--non-interactive", "--username",
       kEmulatorUser, "--password", kEmulatorPassword, "--organization", "org-alpha", "--project",
       "alpha-dev", "--profile-name", "dbg"});
  auto plain =
      Talvo({"compute", "disk", "list"}, {.env = {{"SSL_CERT_FILE", emulator_->ca_file()}}});
  Run({"compute", "disk", "create", "d1", "--zone", "se-sto-a", "--debug"});
  auto listed = Run({"compute", "disk", "list"}, {.env = {{"TALVO_DEBUG", "1"}}});
  EXPECT_EQ(listed.out, "d1\n");  // the result itself is unchanged
  EXPECT_EQ(plain.err, "");
  const std::string access = Run({"--debug", "iam", "get-access-token"}).out;
  Run({"--debug", "storage", "bucket", "create", "dbg-bucket"});
  const fs::path local = home().path() / "object.txt";
  WriteFile(local, "the object's bytes\n");
  Run({"--debug", "storage", "bucket", "copy", "--from", local.string(), "--to",
       "bucket://dbg-bucket/dir/object.txt"});
  const fs::path back = home().path() / "back.txt";
  Run({"storage", "bucket", "copy", "--from", "bucket://dbg-bucket/dir/object.txt", "--to",
       back.string()},
      {.env = {{"TALVO_DEBUG", "true"}}});
  EXPECT_EQ(ReadFile(back), "the object's bytes\n");

  // The exchanges are there, one block each, with their outcome and time.
  for (const std::string& want : std::vector<std::string>{
           "/.well-known/openid-configuration\n", "/protocol/openid-connect/token\n",
           "> Authorization: Bearer ***\n",
           "/compute/v1beta1/projects/alpha-dev/regions/se-sto/disks", "/_exchangeToken\n",
           ": PUT https://s3.se-sto." + emulator_->domain() + "/dbg-bucket/dir/object.txt\n",
           "> X-Amz-Security-Token: ***\n", ", Signature=***\n",
           "(body handed to its destination"}) {
    EXPECT_THAT(traces_, HasSubstr(want));
  }
  EXPECT_TRUE(std::regex_search(traces_, std::regex("\n< 200 after [0-9]+\\.[0-9] ms\n")));

  // And none of the secrets the runs used.
  const std::string config = ReadFile(home().path() / ".talvo" / "config.yaml");
  const std::string keys = ReadFile(home().path() / ".talvo" / "credentials.ini");
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"password", kEmulatorPassword},
      {"refresh token", ValueOf(config, "refreshToken")},
      {"access token", access.substr(0, access.size() - 1)},
      {"S3 access key", ValueOf(keys, "aws_access_key_id")},
      {"S3 secret key", ValueOf(keys, "aws_secret_access_key")},
      {"S3 session token", ValueOf(keys, "aws_session_token")},
  };
  for (const auto& [what, secret] : secrets) {
    ASSERT_GE(secret.size(), 8u) << what;
    EXPECT_THAT(traces_, Not(HasSubstr(secret))) << what;
    // Nor a good part of one.
    EXPECT_THAT(traces_, Not(HasSubstr(secret.substr(0, 8)))) << what;
  }
  // No JSON Web Token of any kind (ID tokens, access tokens), no signature in hexadecimal.
  EXPECT_THAT(traces_, Not(HasSubstr("eyJ")));
  EXPECT_FALSE(std::regex_search(traces_, std::regex("Signature=[0-9a-f]{16}")));
}

TEST_F(DebugTest, OffUnlessAskedAndNeverInCompletion) {
  Run({"--debug", "login", "--domain", emulator_->domain(), "--non-interactive", "--username",
       kEmulatorUser, "--password", kEmulatorPassword, "--organization", "org-alpha", "--project",
       "alpha-dev", "--profile-name", "dbg"});
  traces_.clear();
  EXPECT_EQ(Run({"compute", "disk", "list"}).err, "");
  EXPECT_EQ(Run({"compute", "disk", "list"}, {.env = {{"TALVO_DEBUG", "0"}}}).err, "");
  EXPECT_EQ(Run({"compute", "disk", "list", "--debug=false"}, {.env = {{"TALVO_DEBUG", "1"}}}).err,
            "");
  auto complete =
      Run({"__complete", "compute", "disk", "get", ""}, {.env = {{"TALVO_DEBUG", "1"}}});
  EXPECT_EQ(complete.err, "");
  EXPECT_EQ(complete.out, ":1\n");
}

}  // namespace
}  // namespace talvo::e2e
