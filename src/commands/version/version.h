// The "version" command: build time, commit, operating system and architecture.
#pragma once

#include <memory>
#include <ostream>
#include <string_view>

#include "platform/cli/command.h"

namespace talvo::commands::version {

std::unique_ptr<cli::Command> NewCommand();

// What the command prints, fixed when the program is built.
struct Info {
  std::string_view build_time;  // "2026-06-23T10:39:28Z", or empty
  std::string_view commit;      // abbreviated commit, or empty
  std::string_view os;          // "linux", "darwin", "windows", ...
  std::string_view arch;        // "amd64", "arm64", ...
};

// The values of this build.
Info BuildInfo();
// Writes "label: value" lines; build time and commit only when not empty.
void WriteVersion(std::ostream& out, const Info& info);

}  // namespace talvo::commands::version
