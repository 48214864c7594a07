// What a verb's own step works with, and the common beginning of every run that makes it.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "internal/cliutil/family/deps.h"
#include "internal/cliutil/family/flags.h"
#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/error.h"
#include "private/pkg/sdk/api/kind.h"

namespace talvo::internal::cliutil::family {

namespace api = sdk::api;

// What a verb's own step works with, after the common beginning.
class Run {
 public:
  Run(cli::Command& command, api::Client& api_client, const family::Deps& services,
      std::string identifier, std::optional<config::NamedProfile> current, api::Location where,
      const FlagTable& flags, std::vector<std::string> positional = {})
      : cmd(command),
        ctx(command.Context()),
        client(api_client),
        deps(services),
        id(std::move(identifier)),
        profile(std::move(current)),
        location(std::move(where)),
        args(std::move(positional)),
        flags_(flags) {}

  cli::Command& cmd;
  const Context& ctx;
  api::Client& client;
  // The family's services, for verbs that need more than the client (an access token).
  const family::Deps& deps;
  // The positional identifier ("" for verbs without one).
  const std::string id;
  // The current profile; absent under ProfilePolicy::kNone.
  const std::optional<config::NamedProfile> profile;
  // The profile's organization, project and region (empty under ProfilePolicy::kNone).
  const api::Location location;
  // Every positional argument as given (id is the first, or "").
  const std::vector<std::string> args;

  // True when the flag bound to member was on the command line (even with its default value).
  template <typename F, typename M>
  bool Changed(M F::*member) const {
    const std::string* name = flags_.NameOf(member);
    return name != nullptr && cmd.Changed(*name);
  }
  std::ostream& Out() const { return cmd.Out(); }

 private:
  const FlagTable& flags_;
};

// ---- The common beginning (run.cpp) ----

namespace detail {

struct Begun {
  std::shared_ptr<api::Client> client;
  std::optional<config::NamedProfile> profile;
  api::Location location;
};

// The common beginning: the client, then the profile as policy says.
Result<Begun> Begin(const Deps& deps, const Context& ctx, ProfilePolicy policy);

}  // namespace detail

}  // namespace talvo::internal::cliutil::family
