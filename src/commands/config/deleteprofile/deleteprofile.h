// The "config delete-profile" command: removes a profile from the configuration file, after a
// confirmation that --force skips.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cli/command.h"
#include "platform/error.h"

namespace talvo::commands::config::deleteprofile {

// What the command needs of the configuration.
struct configProvider {
  // Whether the profile could be deleted (it exists, is not the current one nor the only one);
  // writes nothing.
  std::function<Status(const std::string& name)> CanDeleteProfile;
  // Deletes the profile and writes the file.
  std::function<Status(const std::string& name)> DeleteProfile;
  // The names of the profiles in the file, for completing the argument (reads only).
  std::function<Result<std::vector<std::string>>()> ProfileNames{};
};

// The command; takes the profile's name, which Tab completes from the file. What would refuse
// the deletion is reported before the question is asked.
std::unique_ptr<cli::Command> NewCommand(configProvider provider);

}  // namespace talvo::commands::config::deleteprofile
