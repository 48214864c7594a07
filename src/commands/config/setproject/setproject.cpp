/*
 * Implements set-project. setProject checks the current profile, builds an API service through the
 * factory, and fetches the requested project. It then requires the answer to carry the same ID,
 * switches the profile's organization to the project's if they differ, and only then stores the
 * project. sdkService adapts the SDK client's IAM calls to apiService. Both the command and its
 * argument completion use the same factory, so no client exists until one of them runs.
 */
#include "commands/config/setproject/setproject.h"

#include <fmt/format.h>

#include "internal/cliutil/completion/completion.h"
#include "internal/config/config.h"
#include "platform/text/quote.h"
#include "private/pkg/sdk/api/iam/v1beta1/service.h"
#include "private/pkg/sdk/client.h"

namespace talvo::commands::config::setproject {

namespace completion = internal::cliutil::completion;

namespace {

// Forwards both calls to the IAM service of the client it holds; the shared_ptr keeps that client
// alive as long as the service.
class sdkService final : public apiService {
 public:
  explicit sdkService(std::shared_ptr<sdk::Client> client) : client_(std::move(client)) {}
  Result<sdk::api::iam::v1beta1::ProjectResponse> GetProject(const Context& ctx,
                                                             const std::string& project) override {
    return client_->IAM().GetProject(ctx, project);
  }
  Result<sdk::api::iam::v1beta1::ProjectListResponse> GetProjects(const Context& ctx) override {
    return client_->IAM().GetProjects(ctx);
  }

 private:
  std::shared_ptr<sdk::Client> client_;
};

Status setProject(cli::Command& cmd, const currentProfileProvider& provider,
                  const serviceFactory& factory, const std::string& project_id) {
  auto current = provider.CurrentProfile();
  // A failure to read the profile stops the command before any network call.
  if (!current) return Fail(Wrap("failed to get current profile", current.error()));
  // Choosing a project is how a profile without one gets one.
  if (current->error && !Is(*current->error, talvo::config::ErrNoProjectSelected())) {
    return Fail(Wrap("failed to get current profile", *current->error));
  }
  // The factory runs only after the profile checks pass; its error is returned unwrapped.
  ASSIGN_OR_RETURN(auto service, factory(cmd.Context()));
  auto project = service->GetProject(cmd.Context(), project_id);
  if (!project) return Fail(Wrap("project is not accessible", project.error()));
  // The answer must be the project that was asked for: anything else (a listing, another
  // project) would store an identifier that names nothing, or the wrong organization.
  if (project->Metadata.ID != project_id) {
    // For example, asking for "p-1" and getting "p-2" fails with both IDs quoted, before anything
    // is written.
    return Fail(fmt::format(
        "project is not accessible: the platform answered with project {} instead of {}; "
        "nothing was changed",
        text::Quote(project->Metadata.ID), text::Quote(project_id)));
  }

  // The organization comes from the platform's answer, never from the user's input.
  const std::string& organization = project->Spec.Organization;
  // For example, with profile organization "org-1" and a project in "org-2",
  // SetOrganization("org-2") runs and a line is printed; with equal organizations, neither
  // happens.
  if (organization != current->profile->Organization) {
    if (auto st = provider.SetOrganization(organization); !st) {
      return Fail(
          Wrap("failed to switch to organization " + text::Quote(organization), st.error()));
    }
    cmd.Out() << "switched to organization " << text::Quote(organization) << '\n';
  }
  // The project is written after the organization. If this write fails, the organization switch
  // above has already been written.
  if (auto st = provider.SetProject(project_id); !st) {
    return Fail(Wrap("failed to set project", st.error()));
  }
  cmd.Out() << "set project: " << project_id << '\n';
  return Ok();
}

}  // namespace

// Wraps the given client in the SDK-backed apiService used by the factory in the group command.
std::shared_ptr<apiService> NewAPIService(std::shared_ptr<sdk::Client> client) {
  return std::make_shared<sdkService>(std::move(client));
}

std::unique_ptr<cli::Command> NewCommand(currentProfileProvider provider, serviceFactory factory) {
  return cli::New({
      .Use = "set-project <project-id>",
      .Short = "Set current project",
      .Example = "\n\t# Set current project\n\t$ talvo config set-project <project-id>\n\t",
      .Args = cli::ExactArgs(1),
      .Run = [provider = std::move(provider), factory](
                 cli::Command& cmd, const std::vector<std::string>& args) -> Status {
        // ExactArgs(1) guarantees args[0].
        return setProject(cmd, provider, factory, args[0]);
      },
      .ArgsCompletion =
          [factory](const cli::CompletionRequest& req) {
            // The inner lambda refers to this closure's copy of factory, which lives for the whole
            // FromPlatform call.
            return completion::FromPlatform(
                req, [&factory](const Context& ctx) -> Result<std::vector<completion::Candidate>> {
                  ASSIGN_OR_RETURN(auto service, factory(ctx));
                  ASSIGN_OR_RETURN(auto list, service->GetProjects(ctx));
                  std::vector<completion::Candidate> out;
                  // Each candidate pairs the project ID, which is what the command takes, with the
                  // project's name.
                  for (const auto& p : list.Items) out.push_back({p.Metadata.ID, p.Spec.Name});
                  return out;
                });
          },
  });
}

}  // namespace talvo::commands::config::setproject
