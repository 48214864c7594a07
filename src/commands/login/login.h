// The "login" command: signs the user in at the identity provider of a domain, finds the
// organization and project to work in (from flags or by asking), and writes the profile, with
// the user's refresh token, as the current profile of the configuration file.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "internal/auth/auth.h"
#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/fs/fs.h"
#include "platform/http/http.h"
#include "platform/prompt/prompt.h"

namespace talvo::commands::login {

// What the command needs of the global options.
struct configPathProvider {
  // The path of the configuration file, or why there is none.
  std::function<Result<std::string>()> ConfigPath;
  // The root's --profile (empty when not given): refused here, where --profile-name names the
  // profile.
  std::function<std::string()> ProfileFlag{};
};

// The part of the OpenID Connect client the login uses.
class oidcClient {
 public:
  virtual ~oidcClient() = default;
  // An HTTP client that sends the access token of the login.
  virtual Result<std::shared_ptr<http::Client>> HTTPClient(const Context& ctx) = 0;
  // Browser login: prints the link to out and waits for the callback at redirect_url.
  virtual Result<auth::ClaimsAndToken> LoginAuthorizationCodeFlow(const Context& ctx,
                                                                  const std::string& redirect_url,
                                                                  std::ostream& out) = 0;
  // Login with user name and password.
  virtual Result<auth::ClaimsAndToken> LoginPasswordGrantFlow(const Context& ctx,
                                                              const std::string& username,
                                                              const std::string& password) = 0;
  // The refresh token obtained by the login.
  virtual std::string RefreshToken() const = 0;
};

// An organization as the login shows it.
struct organization {
  std::string ID;    // metadata.id
  std::string Name;  // spec.name
};

// A project as the login shows it.
struct project {
  std::string ID;            // metadata.id
  std::string Name;          // spec.name
  std::string Organization;  // spec.organization
};

// The identity and access operations the login uses.
class apiService {
 public:
  virtual ~apiService() = default;
  // The organizations the user belongs to, in the order the API gives them.
  virtual Result<std::vector<organization>> GetOrganizations(const Context& ctx) = 0;
  // One project by identifier.
  virtual Result<project> GetProject(const Context& ctx, const std::string& id) = 0;
  // The projects the user sees, in the order the API gives them.
  virtual Result<std::vector<project>> GetProjects(const Context& ctx) = 0;
};

// Makes the OIDC client for an issuer URL.
using oidcClientFactory = std::function<std::unique_ptr<oidcClient>(const std::string& issuer)>;
// Makes the identity and access service for an API URL, authenticated through the client.
using apiServiceFactory = std::function<Result<std::shared_ptr<apiService>>(
    const Context& ctx, const std::string& api_url, oidcClient& client)>;

// Everything the command depends on; NewCommand fills it with the production values.
struct deps {
  configPathProvider paths;
  oidcClientFactory newOIDCClient;
  apiServiceFactory newAPIService;
  // Where the configuration file (and its backup) is read and written.
  std::shared_ptr<fs::FileSystem> files = fs::OS();
};

// The command over the given dependencies.
std::unique_ptr<cli::Command> newFromDeps(deps d);
// The command with the real OIDC client and SDK.
std::unique_ptr<cli::Command> NewCommand(configPathProvider provider,
                                         std::shared_ptr<fs::FileSystem> files = fs::OS());

// One row offered for choice; an empty ID stands for choosing nothing.
struct selectableOption {
  std::string ID;
  std::string Name;
  bool IsNoChoice() const { return ID.empty(); }
};

// The identifier chosen: flag_value when it names an option, the only option without asking,
// or the option whose number the user enters (through prompter) after a numbered table on out.
Result<std::string> chooseFromFlagOrPrompt(const Context& ctx, prompt::Prompter& prompter,
                                           std::ostream& out,
                                           const std::vector<selectableOption>& options,
                                           const std::string& flag_name,
                                           const std::string& flag_value);

// The one whitespace-delimited token of an answer; fails on an input that ended before any
// text, on an empty line or a line with more than one token.
Result<std::string> readToken(const prompt::Line& line);

// Asks question on out (prompt::Ask), reads the answer through prompter and gives its token
// (readToken). Given up when SIGINT or SIGTERM arrives or ctx ends first: then it fails with an
// error wrapping ErrCanceled().
Result<std::string> askToken(const Context& ctx, prompt::Prompter& prompter, std::ostream& out,
                             const std::string& question);

// Loads the file at path (starting anew when it is missing, undecodable or not of format "v1"),
// stores profile under name as the current profile, and writes the file. A file that is
// replaced is first kept whole as path + ".bak" (through the same atomic writer); when that
// copy cannot be made, or the file cannot be read to make it, nothing is written.
Status createOrUpdateConfig(const Context& ctx, fs::FileSystem& files, std::ostream& out,
                            const std::string& path, const std::string& name,
                            const talvo::config::Profile& profile);

}  // namespace talvo::commands::login
