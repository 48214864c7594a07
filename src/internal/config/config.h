// The configuration file: named connection profiles and the name of the current one.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/fs/fs.h"

namespace talvo::config {

// The platform domain a new profile talks to unless the user names another.
inline constexpr std::string_view kDefaultDomain = "talvo.cloud";
// The region of every new profile.
inline constexpr std::string_view kDefaultRegion = "se-sto";

// "config file not found": the configuration file does not exist.
const Error& ErrConfigFileNotFound();
// "no project is currently selected, ...": the current profile has no project.
const Error& ErrNoProjectSelected();

struct User {
  std::string Username;      // key "username"
  std::string RefreshToken;  // key "refreshToken"
};

struct Profile {
  std::string Domain;        // key "domain"
  std::string APIURL;        // key "apiURL"
  std::string IssuerURL;     // key "issuerURL"
  std::string S3URL;         // key "s3URL"
  std::string Organization;  // key "organization"
  std::string Project;       // key "project"
  std::string Region;        // key "region"
  config::User User;         // key "user"

  // Runs the field rules; ErrNoProjectSelected() when they pass but the project is empty.
  Status Valid() const;
  // Fills the default domain and region and derives the API, S3 and issuer URLs.
  void PopulateURLsFromDomainAndRegion();
  // "organization|domain|project", always three parts.
  std::string S3ProfileName() const;
};

// A profile together with its name. The profile is shared with the Config it came from, so
// changes made through it change that Config.
struct NamedProfile {
  std::string Name;
  std::shared_ptr<Profile> profile;

  Profile& operator*() const { return *profile; }
  Profile* operator->() const { return profile.get(); }
  Status Valid() const { return profile->Valid(); }
  void PopulateURLsFromDomainAndRegion() const { profile->PopulateURLsFromDomainAndRegion(); }
  std::string S3ProfileName() const { return profile->S3ProfileName(); }
};

struct Config {
  std::string FormatVersion;                                 // key "formatVersion"
  std::map<std::string, std::shared_ptr<Profile>> Profiles;  // key "profiles"
  bool ProfilesPresent = false;    // whether the file had a (non-null) profiles mapping
  std::string CurrentProfileName;  // key "currentProfile"

  // Runs the field rules of the top record (the profiles inside are not validated).
  Status Valid() const;
  // The YAML text of the record: 2-space indent, sorted profile names, every key written.
  Result<std::string> ToYAML() const;
  // Writes the file atomically, creating its folder (0755, with parents) when missing: a private
  // (0600) temporary file beside it is written, synced and renamed over it, so a crash or a full
  // disk leaves the old file whole (fs::FileSystem::WriteFileAtomic). The result is 0600 whatever
  // the old file's mode, and keeps the old file's owner and group. When path is a symbolic link,
  // the file it points to is replaced and the link kept; a device, FIFO or folder is refused.
  Status ToFile(fs::FileSystem& files, const std::string& path) const;
  // ToFile on the operating system's file system.
  Status ToFile(const std::string& path) const;
  // The profile named by currentProfile.
  Result<NamedProfile> CurrentProfile() const;
  // Stores the profile under name (replacing any) and makes it current.
  void SetAndUseProfile(const std::string& name, Profile profile);
  // The names of the profiles joined by ", ", for messages that list them.
  std::string ProfileList() const;
  // Removes the profile called name, which must exist. Refused for the current profile and for
  // the only one: the file would then fail validation.
  Status DeleteProfile(const std::string& name);
  // The current profile's refresh token, or "profile %q not defined".
  Result<std::string> RefreshToken() const;
  // The current profile's organization, or "profile %q not defined".
  Result<std::string> CurrentOrganization() const;
};

// A new record with formatVersion "v1", no profiles and no current profile.
Config NewV1Config();
// Decodes the YAML text (no validation); "yaml unmarshal: %w" on failure, naming the line.
// Keys the format does not define are ignored. Merge keys ("<<: *base", "<<: [*a, *b]") are
// applied, the mapping's own keys winning, so every value they bring in is read (and written
// out in full on the next write). A profile whose entry is empty (null) reads as a
// profile with every field empty, so Profile::Valid reports each required field. A key given
// twice is an error, as is a document with more values than any configuration holds.
Result<Config> FromYAML(std::string_view data);
// Reads and decodes the file; a read failure is returned as the OS error (see OsError), and a
// file larger than 16 MiB is refused unread. Pipes are read too; a wait on one (a FIFO without
// a writer) ends when ctx is cancelled, with an error that wraps the cancellation.
Result<Config> FromFile(const Context& ctx, fs::FileSystem& files, const std::string& path);
// FromFile on the operating system's file system, with a context that is never cancelled.
Result<Config> FromFile(const std::string& path);

}  // namespace talvo::config
