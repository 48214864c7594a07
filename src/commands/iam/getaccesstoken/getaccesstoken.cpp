/*
 * Builds the get-access-token command, which takes no arguments. Its run asks the provider for a
 * token with the command's context and prints it with a newline. A provider error is returned
 * unchanged and nothing is printed. The example text is built once in each NewCommand call, from
 * the API URL a default profile derives from its domain and region, not from the user's current
 * profile.
 */
#include "commands/iam/getaccesstoken/getaccesstoken.h"

#include <fmt/format.h>

#include "internal/config/config.h"

namespace talvo::commands::iam::getaccesstoken {

namespace {

Status getAccessToken(cli::Command& cmd, const accessTokenProvider& provider) {
  ASSIGN_OR_RETURN(auto token, provider.AccessToken(cmd.Context()));
  // Standard output is the one place the token goes: it is what the user asked for.
  cmd.Out() << token << '\n';
  return Ok();
}

// A fresh default profile has its URLs filled from the default domain and region, so the curl
// example names that API URL whatever profile is current.
std::string Example() {
  talvo::config::Profile defaults;
  defaults.PopulateURLsFromDomainAndRegion();
  return fmt::format(
      "\n"
      "# Get access token for the current profile\n"
      "talvo iam get-access-token\n"
      "\n"
      "# Use the token in a curl command\n"
      "curl -H \"Authorization: Bearer $(talvo iam get-access-token)\" {}/...\n"
      "\t\t",
      defaults.APIURL);
}

}  // namespace

std::unique_ptr<cli::Command> NewCommand(accessTokenProvider provider) {
  return cli::New({
      .Use = "get-access-token",
      .Short = "Retrieve a short-lived access token to authenticate against talvo APIs",
      .Long = "Retrieve a short-lived access token to authenticate against talvo APIs.\n\n"
              "The access token can be used as a Bearer token when calling talvo APIs.\n"
              "It is short-lived and will expire after a few minutes.",
      .Example = Example(),
      .Args = cli::NoArgs(),
      .Run = [provider = std::move(provider)](cli::Command& cmd, const std::vector<std::string>&)
          -> Status { return getAccessToken(cmd, provider); },
  });
}

}  // namespace talvo::commands::iam::getaccesstoken
