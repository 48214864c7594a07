/*
 * Drives the command with a provider lambda that counts its calls and returns answer. The answer
 * is captured by reference, so the test swaps it between runs.
 */
#include "commands/iam/getaccesstoken/getaccesstoken.h"

#include <gtest/gtest.h>

#include <sstream>

namespace talvo::commands::iam::getaccesstoken {
namespace {

TEST(GetAccessTokenTest, PrintsTheTokenOrReturnsTheErrorUnchanged) {
  int calls = 0;
  Result<std::string> answer = std::string("tok-1");
  auto cmd = NewCommand({.AccessToken = [&](const Context&) {
    ++calls;
    return answer;
  }});
  std::ostringstream out;
  cmd->SetOut(&out);
  ASSERT_TRUE(cmd->Execute(Context::Background(), {}));
  EXPECT_EQ(out.str(), "tok-1\n");
  EXPECT_EQ(calls, 1);

  answer = Fail(Error("cannot get valid tokens: failed to obtain valid tokens: invalid_grant"));
  out.str("");
  auto st = cmd->Execute(Context::Background(), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "cannot get valid tokens: failed to obtain valid tokens: invalid_grant");
  EXPECT_EQ(out.str(), "");

  // NoArgs rejects the extra argument before the provider is asked, so the count stays at 2.
  auto extra = cmd->Execute(Context::Background(), {"x"});
  EXPECT_FALSE(extra);
  EXPECT_EQ(calls, 2);
}

TEST(GetAccessTokenTest, ExampleNamesTheDefaultAPI) {
  // An empty provider is enough here, because building the command and reading Example never call
  // AccessToken.
  auto cmd = NewCommand({});
  EXPECT_EQ(cmd->Example,
            "\n# Get access token for the current profile\ntalvo iam get-access-token\n\n"
            "# Use the token in a curl command\n"
            "curl -H \"Authorization: Bearer $(talvo iam get-access-token)\" "
            "https://api.talvo.cloud/...\n\t\t");
}

}  // namespace
}  // namespace talvo::commands::iam::getaccesstoken
