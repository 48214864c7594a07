// Object-storage keys for the current profile and the S3 client built on them.
//
// Keys are exchanged for the user's access token at the profile's S3 URL and cached per profile
// in an INI credentials file (one section per profile, named organization|domain|project, with
// the key names other S3 tools read). The cache file is only ever replaced whole and atomically;
// a new one is 0600 from its first byte. A file that exists but cannot be read or parsed is
// reported with its path and never overwritten.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/fs/fs.h"
#include "platform/http/http.h"
#include "platform/ini/ini.h"
#include "platform/s3/client.h"

namespace talvo::internal::s3client {

struct S3Credentials {
  std::string Profile;
  std::string AWSAccessKeyID;
  std::string AWSSecretAccessKey;
  std::string AWSSessionToken;  // left out of the report when empty
};

// The name and help text of the credentials path flag.
inline constexpr const char* kCredentialsFlag = "s3-credentials";
inline constexpr const char* kCredentialsUsage = "Path to the S3 credentials file";
// The variable that changes the credentials path's default.
inline constexpr const char* kCredentialsEnv = "TALVO_S3_CREDENTIALS";

// The default credentials path: $TALVO_S3_CREDENTIALS when set and not empty, else
// "~/.talvo/credentials.ini" (expanded when used).
std::string DefaultCredentialsPath();

// What an exchange gives.
struct ExchangedKeys {
  std::string sessionToken;
  std::string secretAccessKey;
  std::chrono::system_clock::time_point expiration;
  std::string accessKeyId;
};

// POSTs {"token", "project"} to s3URL + "/_exchangeToken" and reads the keys from a 200 answer.
Result<ExchangedKeys> exchangeAccessTokenToS3Credentials(const Context& ctx,
                                                         const http::Client& client,
                                                         std::string_view s3URL,
                                                         std::string_view accessToken,
                                                         std::string_view project);

// The cached keys of section when they are complete and valid at now (Unix seconds, strictly
// before the stored expiration).
std::optional<S3Credentials> credentialsFromINI(const ini::Document& doc, std::string_view section,
                                                int64_t now);

// What resolving keys works with; the defaults are the real ones.
struct Env {
  std::shared_ptr<talvo::fs::FileSystem> files = talvo::fs::OS();
  // The transport of the exchange; the process-wide one when null.
  std::shared_ptr<http::RoundTripper> transport{};
  std::function<std::chrono::system_clock::time_point()> now{};
  // A fresh access token for an exchange after the first (keys the service refused midway,
  // perhaps long after the command started); the token given at the start when empty.
  std::function<Result<std::string>(const Context&)> accessToken{};
  // Where the user is told (once) that an existing credentials file being written can be
  // read by others; nowhere when null.
  std::ostream* warnings = nullptr;
};

// The profile's keys: cached ones while they have a quarter of an hour left at least (a
// transfer started on keys about to end would outlive them), else new ones from an exchange,
// cached. The new keys are used whatever their lifetime.
Result<S3Credentials> credentialsForProfile(const Context& ctx, const std::string& path,
                                            const config::Profile& profile,
                                            std::string_view accessToken, const Env& env = {});

// The profile's cached keys when the credentials file at path holds valid ones; nothing when it
// does not, cannot be read or is not valid INI. Never exchanges a token and never writes.
std::optional<S3Credentials> cachedCredentials(const Context& ctx, const std::string& path,
                                               const config::Profile& profile, const Env& env = {});

// Removes the profile's section from the credentials file at path, so that no keys of its
// sign-in stay behind. A missing file, or one without the section, is left alone; one that
// cannot be read or parsed is reported and left alone too. Tells whether a section went.
Result<bool> forgetCredentials(const Context& ctx, const std::string& path,
                               const config::Profile& profile, const Env& env = {});

// An S3 client for the profile's S3 URL and region with the given keys.
s3::Client NewWithCredentials(const config::Profile& profile, const S3Credentials& creds);

// credentialsForProfile, then the client over the keys; out receives the keys on success. When
// the service refuses the client's keys as expired or unknown (ExpiredToken, InvalidToken,
// InvalidAccessKeyId, or, for keys from the cache, SignatureDoesNotMatch or a bodiless refusal
// of a HEAD request), they are exchanged anew, cached, and the request is sent again.
Result<s3::Client> newWithProfile(const Context& ctx, const std::string& path,
                                  const config::Profile& profile, std::string_view accessToken,
                                  S3Credentials* out = nullptr, const Env& env = {});

// Appends s as a JSON string (with <, > and & escaped) to out.
void AppendJSONString(std::string& out, std::string_view s);

// Prints creds as the report: four-blank indentation, one member per line, a final line feed.
void PrintCredentials(std::ostream& out, const S3Credentials& creds);

}  // namespace talvo::internal::s3client
