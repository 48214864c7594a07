// The "config set-profile" command: makes an existing profile the current one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cli/command.h"
#include "platform/error.h"

namespace talvo::commands::config::setprofile {

// What the command needs of the configuration.
struct currentProfileProvider {
  // Makes the named profile current and writes the file; "NAME not found" when there is none.
  std::function<Status(const std::string& name)> SetProfile;
  // The names of the profiles in the file, for completing the argument (reads only).
  std::function<Result<std::vector<std::string>>()> ProfileNames{};
};

// The command; takes exactly one argument, the profile's name, which Tab completes from the
// file.
std::unique_ptr<cli::Command> NewCommand(currentProfileProvider provider);

}  // namespace talvo::commands::config::setprofile
