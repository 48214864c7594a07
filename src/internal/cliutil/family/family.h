// The resource family form: a family is one declarative description, its words and texts, its
// verbs with their flags bound to a struct, and pure functions from flags to the kind's spec.
//
//   namespace f = internal::cliutil::family;
//   struct Flags { std::string zone, strategyType; };
//
//   const f::Family& Family() {
//     static const f::Family family = f::Describe(
//         v1::kPlacementGroups,
//         {.Word = "placementgroup", .Aliases = {"pg"}, .Short = "...", .Long = "..."},
//         f::List({.Short = "List placement groups"}),
//         f::Get({.Use = "get <placementgroup_id>", .Short = "Get a placement group"}),
//         f::Create<Flags>({.Use = "create <placementgroup_id>", .Short = "Create a ..."},
//                          bindFlags, specOf),
//         f::Delete({.Use = "delete <placementgroup_id>", .Short = "Delete a placement group"}),
//         f::Label());
//     return family;
//   }
//
// Every run begins the same way: the API client from Deps::client (its error unchanged), then
// the current profile as the verb's ProfilePolicy says, then a fresh flags struct filled from
// the command line. Then the verb's own step: one call of the kind's operation (sdk/api/kind.h)
// with the profile's location and the positional identifier, its error wrapped as "failed to
// <verb>: %w", and the result printed (list, get: in --out's format, as a table under the
// columns the kind declares with table and wide) or confirmed with one word.
//
// The builder adds only the shared options of each verb: every verb but get the common aliases
// of its word (list ls, create new, update u, delete del and rm); list --label-selector (when
// the kind's list takes one) and --out; get --out; delete the confirmation. Texts.Aliases,
// Confirm (and Question) and Selector override that per verb, and a custom verb .As another
// kind takes that kind's. All texts are the family's own, given verbatim.
//
// Tab completes the identifier of every verb that takes one (all but list and create) from the
// family's own list call for the current profile, within the completion time limit and silently
// nothing when that fails; Texts.Complete and Flags' Ref::Complete give other completions.
//
// The pieces: deps.h (what a family is built with), flags.h (a verb's flags and their struct),
// run.h (what a verb's step works with, and the common beginning), verbs.h (the verbs, their
// texts and constructors, AnyVerb), completion.h (Tab); this header the family and Describe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/cliutil/family/completion.h"
#include "internal/cliutil/family/deps.h"
#include "internal/cliutil/family/flags.h"
#include "internal/cliutil/family/run.h"
#include "internal/cliutil/family/verbs.h"
#include "platform/cli/command.h"

namespace talvo::internal {
class GlobalOptions;
}

namespace talvo::internal::cliutil::family {

class Family;

// Adds the families that families() returns to group, built with DepsOf(options) when the
// group's children are first needed, so a command line that does not name the group does not
// pay for building them. then, if given, adds the group's other commands after them.
void AddFamiliesLater(cli::Command& group, GlobalOptions& options,
                      std::vector<const Family*> (*families)(),
                      std::function<void(cli::Command&)> then = {});
// The same for a group whose families are described with services of options that only they
// use (the storage group's bucket family, with access tokens): families() is called then too.
void AddFamiliesLater(cli::Command& group, GlobalOptions& options,
                      std::function<std::vector<Family>()> families);

// The family's group command.
struct Group {
  std::string Word{};
  std::vector<std::string> Aliases{};
  std::string Short{};
  std::string Long{};
  bool Hidden = false;
};

// ---- The family ----

class Family {
 public:
  explicit Family(family::Group group) : group_(std::move(group)) {}

  // The group command with its verbs in the order given.
  std::unique_ptr<cli::Command> Build(const Deps& deps) const;

  const family::Group& Group() const { return group_; }
  const std::vector<VerbInfo>& Verbs() const { return infos_; }

  // Adds a verb (Describe does it for the verbs it is given).
  void Add(AnyVerb verb) {
    infos_.push_back(verb.Info());
    verbs_.push_back(std::move(verb));
  }

  // The family's own list, which completes the identifier of its verbs (Describe sets it).
  void SetLister(Lister list) { lister_ = std::move(list); }

 private:
  family::Group group_;
  Lister lister_;
  std::vector<AnyVerb> verbs_;
  std::vector<VerbInfo> infos_;
};

// A family over kind with the group's texts and the verbs, in order.
template <typename K, typename... V>
Family Describe(const K& kind, Group group, V... verbs) {
  Family family(std::move(group));
  family.SetLister(ListerOf(kind));
  (family.Add(detail::Erase(kind, std::move(verbs))), ...);
  return family;
}

}  // namespace talvo::internal::cliutil::family
