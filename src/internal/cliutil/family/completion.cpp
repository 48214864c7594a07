/*
 * Turns a kind's list call into Tab completion. Candidates runs the common beginning (client, then
 * the profile's location as the policy says) and the list under the context FromPlatform limits;
 * IDs wraps it as a Completer, and Files only asks for file names.
 */
#include "internal/cliutil/family/completion.h"

#include "internal/cliutil/family/run.h"

namespace talvo::internal::cliutil::family {

Completer IDs(Lister list, ProfilePolicy policy) {
  return [list = std::move(list), policy](const cli::CompletionRequest& req,
                                          const Deps& deps) -> cli::Completions {
    return completion::FromPlatform(req, Candidates(list, deps, policy));
  };
}

completion::Fetch Candidates(Lister list, Deps deps, ProfilePolicy policy) {
  return [list = std::move(list), deps = std::move(deps),
          policy](const Context& ctx) -> Result<std::vector<completion::Candidate>> {
    // An error here returns before list, so no request is sent.
    ASSIGN_OR_RETURN(detail::Begun begun, detail::Begin(deps, ctx, policy));
    ASSIGN_OR_RETURN(std::vector<std::string> ids, list(ctx, *begun.client, begun.location));
    std::vector<completion::Candidate> out;
    for (auto& id : ids) out.push_back({std::move(id)});
    return out;
  };
}

Completer Files() {
  return [](const cli::CompletionRequest&, const Deps&) { return cli::Completions{.files = true}; };
}

}  // namespace talvo::internal::cliutil::family
