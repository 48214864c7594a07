// The one options record every command receives: the configuration path and profile access.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/auth.h"
#include "internal/config/config.h"
#include "internal/current_profile.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/fs/fs.h"

namespace talvo::sdk {
class Client;
}

namespace talvo::internal {

class GlobalOptions {
 public:
  // Path of the configuration file (the root's --config flag).
  std::string Config;
  // The profile this command uses in place of the file's current one (the root's --profile
  // flag); empty when not given.
  std::string Profile;
  // The same from the environment (TALVO_PROFILE), used when --profile is not given. Commands
  // whose job is to choose the current profile (login, config set-profile) ignore it.
  std::string ProfileEnv;
  // Why there is no default configuration path (no home folder could be found), when that is
  // so: operations that need the file fail with it while Config was left empty.
  std::optional<Error> ConfigPathError;
  // Where the file is read and written.
  std::shared_ptr<fs::FileSystem> Files = fs::OS();
  // The context of the command being run: a read of the file that waits (a FIFO without a
  // writer) ends when it is cancelled. The root sets it to the executing command's context.
  std::function<Context()> RunContext = [] { return Context::Background(); };

  // The Config field, unchanged.
  std::string ConfigPath() const { return Config; }
  // The path to read and write: Config, or ConfigPathError when there is no path to use.
  Result<std::string> UsableConfigPath() const;
  // Reads, decodes and validates the file.
  Result<config::Config> LoadConfig() const;
  // The name of the profile chosen for this command (--profile, else TALVO_PROFILE), or empty
  // when the command uses the file's current profile.
  std::string ChosenProfile() const { return Profile.empty() ? ProfileEnv : Profile; }
  // The profile the command uses: the chosen one, else the file's current one. Also what every
  // operation below means by "the current profile".
  Result<config::NamedProfile> ProfileOf(const config::Config& cfg) const;
  // The current profile, validated; see CurrentProfileResult. A failure to load or to find the
  // profile is returned as the error (with no usable profile).
  Result<CurrentProfileResult> CurrentProfile() const;
  // The names of the file's profiles, in the file's order (reads only).
  Result<std::vector<std::string>> ProfileNames() const;
  // Makes an existing profile current and writes the file. Refused under --profile: choosing
  // the current profile is what it is for.
  Status SetProfile(const std::string& name) const;
  // Sets the current profile's organization and writes the file.
  Status SetOrganization(const std::string& organization) const;
  // Sets the current profile's project and writes the file.
  Status SetProject(const std::string& project) const;
  // Whether DeleteProfile would delete the named profile (see config::Config::DeleteProfile);
  // writes nothing.
  Status CanDeleteProfile(const std::string& name) const;
  // Deletes the named profile and writes the file.
  Status DeleteProfile(const std::string& name) const;
  // Removes the current profile's refresh token (the profile stays) and writes the file.
  Status ForgetTokens() const;

  // A fresh access token of the current profile: one discovery and one refresh grant at the
  // identity provider on every call. Nothing is written back to the file.
  Result<std::string> AccessToken(const Context& ctx) const;
  // The verified ID-token claims of the current profile's user (a refresh, as AccessToken).
  Result<auth::IDTokenClaims> UserInfo(const Context& ctx) const;
  // Both of one refresh: the claims and the access token.
  Result<auth::ClaimsAndToken> Tokens(const Context& ctx) const;
  // Revokes the current profile's refresh token at its identity provider; false when the
  // provider offers no revocation. Changes nothing in the file.
  Result<bool> RevokeRefreshToken(const Context& ctx) const;
  // An SDK client for the current profile's API URL whose requests carry a bearer token that
  // refreshes itself on first use and before it expires; 60-second overall request timeout.
  // Building it runs discovery at the identity provider. The profile is not validated here.
  // Failures that need a new sign-in (the refresh token refused, or none stored) carry a Hint
  // naming the login that gives one, as do those of AccessToken and UserInfo.
  Result<std::shared_ptr<sdk::Client>> NewTalvoSDKClient(const Context& ctx) const;

 private:
  // Claims and access token from one refresh with the current profile's stored refresh token.
  Result<auth::ClaimsAndToken> getFreshTokens(const Context& ctx) const;
};

// The overall request timeout of the SDK clients that commands use.
inline constexpr std::chrono::seconds kCommandRequestTimeout{60};
// The user agent the program sends to the API.
inline constexpr const char* kUserAgent = "talvo-cli";

}  // namespace talvo::internal
