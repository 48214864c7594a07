// The one options record every command receives: the configuration path and profile access.
#pragma once

#include <optional>
#include <string>

#include "internal/config/config.h"
#include "platform/error.h"

namespace talvo::internal {

// The current profile together with the outcome of its validation: the profile is returned
// even when validation failed, so callers may accept ErrNoProjectSelected() and go on.
struct CurrentProfileResult {
  config::NamedProfile profile;
  std::optional<Error> error;
};

class GlobalOptions {
 public:
  // Path of the configuration file (the root's --config flag).
  std::string Config;

  // The Config field, unchanged.
  std::string ConfigPath() const { return Config; }
  // Reads, decodes and validates the file.
  Result<config::Config> LoadConfig() const;
  // The current profile, validated; see CurrentProfileResult. A failure to load or to find the
  // profile is returned as the error (with no usable profile).
  Result<CurrentProfileResult> CurrentProfile() const;
  // Makes an existing profile current and writes the file.
  Status SetProfile(const std::string& name) const;
  // Sets the current profile's organization and writes the file.
  Status SetOrganization(const std::string& organization) const;
  // Sets the current profile's project and writes the file.
  Status SetProject(const std::string& project) const;
};

}  // namespace talvo::internal
