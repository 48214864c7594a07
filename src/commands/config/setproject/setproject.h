// The "config set-project" command: checks with the platform that the project is accessible,
// switches the current profile to the project's organization when it differs, and stores the
// project in the current profile.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/global_options.h"
#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/error.h"
#include "private/pkg/sdk/api/iam/v1beta1/records.h"

namespace talvo::sdk {
class Client;
}

namespace talvo::commands::config::setproject {

// What the command needs of the configuration (each call reads or rewrites the file).
struct currentProfileProvider {
  // The current profile and the outcome of its validation.
  std::function<Result<internal::CurrentProfileResult>()> CurrentProfile;
  // Sets the current profile's organization and writes the file.
  std::function<Status(const std::string&)> SetOrganization;
  // Sets the current profile's project and writes the file.
  std::function<Status(const std::string&)> SetProject;
};

// What the command needs of the IAM endpoint set.
class apiService {
 public:
  virtual ~apiService() = default;
  // The project as the platform describes it (its organization in spec.organization).
  virtual Result<sdk::api::iam::v1beta1::ProjectResponse> GetProject(
      const Context& ctx, const std::string& project) = 0;
  // The projects the user can see (for completing the argument).
  virtual Result<sdk::api::iam::v1beta1::ProjectListResponse> GetProjects(const Context& ctx) = 0;
};

// Builds the IAM service for one run; its errors are returned unchanged.
using serviceFactory = std::function<Result<std::shared_ptr<apiService>>(const Context&)>;

// An apiService over an authenticated SDK client's IAM endpoint set (the client is kept alive).
std::shared_ptr<apiService> NewAPIService(std::shared_ptr<sdk::Client> client);

// The command. Tab completes the argument from the projects the platform lists (within the
// completion time limit, silently nothing when that fails).
std::unique_ptr<cli::Command> NewCommand(currentProfileProvider provider, serviceFactory factory);

}  // namespace talvo::commands::config::setproject
