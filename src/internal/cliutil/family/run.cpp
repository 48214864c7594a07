/*
 * Builds the common start of every verb's run. It gets the API client first, then, unless the
 * policy is kNone, the current profile and the location taken from it.
 */
#include "internal/cliutil/family/run.h"

#include "internal/config/config.h"

namespace talvo::internal::cliutil::family {

namespace detail {

Result<Begun> Begin(const Deps& deps, const Context& ctx, ProfilePolicy policy) {
  Begun begun;
  ASSIGN_OR_RETURN(begun.client, deps.client(ctx));
  // Under kNone the profile and location stay empty.
  if (policy == ProfilePolicy::kNone) return begun;
  ASSIGN_OR_RETURN(CurrentProfileResult current, deps.profile());
  if (current.error) {
    // Only kAllowNoProject tolerates a profile error, and only ErrNoProjectSelected; any other
    // error or policy fails the run.
    const bool accepted = policy == ProfilePolicy::kAllowNoProject &&
                          Is(*current.error, config::ErrNoProjectSelected());
    if (!accepted) return Fail(*current.error);
  }
  const config::Profile& p = *current.profile;
  begun.location = {p.Organization, p.Project, p.Region};
  begun.profile = std::move(current.profile);
  return begun;
}

}  // namespace detail

}  // namespace talvo::internal::cliutil::family
