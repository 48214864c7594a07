// Completion with the family's services: a verb's identifier from the family's own list, a
// flag naming an item of another kind, file names, bucket paths.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "internal/cliutil/completion/completion.h"
#include "internal/cliutil/family/deps.h"
#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/error.h"
#include "private/pkg/sdk/api/kind.h"

namespace talvo::internal::cliutil::family {

namespace api = sdk::api;

// Completes a verb's positional argument or a flag's value with the family's services (Tab).
// Quick and silent, as cli::CompletionFunc says.
using Completer = std::function<cli::Completions(const cli::CompletionRequest&, const Deps&)>;

// The identifiers of one kind's items at a location (the kind's list call).
using Lister = std::function<Result<std::vector<std::string>>(const Context&, api::Client&,
                                                              const api::Location&)>;

// The identifier printed by the list format, taken from a record (metadata.id by default;
// specialise for records without one).
template <typename T>
struct Identity {
  static std::string Of(const T& record) { return record.Metadata.ID; }
};

// The list call of kind as a Lister: every item's identifier (Identity), without a selector.
template <typename K>
Lister ListerOf(const K& kind) {
  return [kind](const Context& ctx, api::Client& client,
                const api::Location& at) -> Result<std::vector<std::string>> {
    ASSIGN_OR_RETURN(typename K::List list, api::List(ctx, client, kind, at));
    std::vector<std::string> ids;
    for (const auto& item : list.Items) {
      ids.push_back(Identity<std::remove_cvref_t<decltype(item)>>::Of(item));
    }
    return ids;
  };
}

// The identifiers list returns, called with a client and the current profile's location (read
// as policy says) under the completion time limit; nothing when that fails. For a flag that
// names an item of another kind: .Complete(IDs(ListerOf(v1::kDisks))).
Completer IDs(Lister list, ProfilePolicy policy = ProfilePolicy::kRequireProject);

// The fetch behind IDs, for a completion that offers the identifiers among other values (the
// bucket names of a "bucket://" path): list called with a client of deps and the current
// profile's location, read as policy says.
completion::Fetch Candidates(Lister list, Deps deps,
                             ProfilePolicy policy = ProfilePolicy::kRequireProject);

// The shell's file names.
Completer Files();

}  // namespace talvo::internal::cliutil::family
