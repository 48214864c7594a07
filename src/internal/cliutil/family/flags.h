// A verb's flags, bound to members of a plain struct that each run gets fresh.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "internal/cliutil/family/completion.h"
#include "internal/cliutil/family/deps.h"
#include "platform/cli/command.h"

namespace talvo::internal::cliutil::family {

// The kinds of verbs the form builds.
enum class Verb { kList, kGet, kCreate, kUpdate, kDelete, kLabel, kAction, kCall, kCustom };

// The flags of one verb, bound to members of its struct.
class FlagTable {
 public:
  template <typename F, typename M>
  void Add(M F::*member, const std::string& name) {
    entries_.push_back(
        {name,
         [member, name](const cli::Command& cmd, void* flags) {
           static_cast<F*>(flags)->*member = std::get<M>(cmd.LookupFlag(name)->Value());
         },
         &typeid(M F::*),
         [member](const void* other) { return *static_cast<M F::*const*>(other) == member; }});
  }

  // A fresh struct filled from the command's flags.
  template <typename F>
  F Read(const cli::Command& cmd) const {
    F flags{};
    for (const auto& e : entries_) e.read(cmd, &flags);
    return flags;
  }

  // The name of the flag bound to member, or nullptr.
  template <typename F, typename M>
  const std::string* NameOf(M F::*member) const {
    for (const auto& e : entries_) {
      if (*e.type == typeid(M F::*) && e.same(&member)) return &e.name;
    }
    return nullptr;
  }

 private:
  struct Entry {
    std::string name;
    std::function<void(const cli::Command&, void*)> read;
    const std::type_info* type;
    std::function<bool(const void*)> same;
  };
  std::vector<Entry> entries_;
};

// Binds a verb's flags to members of its struct F; handed to the family's binder.
template <typename F>
class Flags {
 public:
  Flags(cli::Command& cmd, FlagTable& table, Deps deps = {})
      : cmd_(cmd), table_(table), deps_(std::move(deps)) {}

  // The flag just bound, for marking it.
  class Ref {
   public:
    Ref(cli::Command& cmd, std::string name, Deps deps = {})
        : cmd_(cmd), name_(std::move(name)), deps_(std::move(deps)) {}
    Ref& Required() {
      cmd_.MarkFlagRequired(name_);
      return *this;
    }
    Ref& Hidden() {
      cmd_.Flags().Lookup(name_)->SetHidden();
      return *this;
    }
    // The flag's values offered on Tab: these words, or what fn computes.
    Ref& Complete(std::vector<std::string> words) {
      cmd_.Flags().Lookup(name_)->SetCompletions(std::move(words));
      return *this;
    }
    Ref& Complete(Completer fn) {
      cmd_.Flags().Lookup(name_)->SetCompletionFunc(
          [fn = std::move(fn), deps = deps_](const cli::CompletionRequest& req) {
            return fn(req, deps);
          });
      return *this;
    }

   private:
    cli::Command& cmd_;
    std::string name_;
    Deps deps_{};
  };

  Ref String(std::string F::*m, std::string name, std::string def, std::string usage) {
    return StringP(m, std::move(name), 0, std::move(def), std::move(usage));
  }
  Ref StringP(std::string F::*m, std::string name, char letter, std::string def,
              std::string usage) {
    cmd_.Flags().StringP(name, letter, std::move(def), std::move(usage));
    return Bound(m, std::move(name));
  }
  Ref Bool(bool F::*m, std::string name, bool def, std::string usage) {
    return BoolP(m, std::move(name), 0, def, std::move(usage));
  }
  Ref BoolP(bool F::*m, std::string name, char letter, bool def, std::string usage) {
    cmd_.Flags().BoolP(name, letter, def, std::move(usage));
    return Bound(m, std::move(name));
  }
  Ref Int64(int64_t F::*m, std::string name, int64_t def, std::string usage) {
    cmd_.Flags().Int64(name, def, std::move(usage));
    return Bound(m, std::move(name));
  }
  Ref Uint16(uint16_t F::*m, std::string name, uint16_t def, std::string usage) {
    cmd_.Flags().Uint16(name, def, std::move(usage));
    return Bound(m, std::move(name));
  }
  Ref StringSlice(std::vector<std::string> F::*m, std::string name, std::vector<std::string> def,
                  std::string usage) {
    return StringSliceP(m, std::move(name), 0, std::move(def), std::move(usage));
  }
  Ref StringSliceP(std::vector<std::string> F::*m, std::string name, char letter,
                   std::vector<std::string> def, std::string usage) {
    cmd_.Flags().StringSliceP(name, letter, std::move(def), std::move(usage));
    return Bound(m, std::move(name));
  }
  Ref StringArray(std::vector<std::string> F::*m, std::string name, std::string usage) {
    cmd_.Flags().StringArray(name, {}, std::move(usage));
    return Bound(m, std::move(name));
  }
  Ref BoolSlice(std::vector<bool> F::*m, std::string name, std::vector<bool> def,
                std::string usage) {
    cmd_.Flags().BoolSlice(name, std::move(def), std::move(usage));
    return Bound(m, std::move(name));
  }
  Ref StringToString(cli::StringMap F::*m, std::string name, cli::StringMap def,
                     std::string usage) {
    cmd_.Flags().StringToString(name, std::move(def), std::move(usage));
    return Bound(m, std::move(name));
  }
  Ref Time(cli::TimePoint F::*m, std::string name, cli::TimePoint def, std::string usage) {
    cmd_.Flags().Time(name, def, std::move(usage));
    return Bound(m, std::move(name));
  }

  // The parser's flag-group checks.
  void RequiredTogether(std::vector<std::string> names) {
    cmd_.MarkFlagsRequiredTogether(std::move(names));
  }
  void OneRequired(std::vector<std::string> names) { cmd_.MarkFlagsOneRequired(std::move(names)); }
  void MutuallyExclusive(std::vector<std::string> names) {
    cmd_.MarkFlagsMutuallyExclusive(std::move(names));
  }

 private:
  template <typename M>
  Ref Bound(M F::*m, std::string name) {
    table_.Add(m, name);
    return Ref(cmd_, std::move(name), deps_);
  }

  cli::Command& cmd_;
  FlagTable& table_;
  Deps deps_;
};

// The struct of a verb without flags of its own.
struct NoFlags {};

// Adds a verb's own flags; told which verb it binds for (a create may mark flags required that
// the update of the same struct leaves optional).
template <typename F>
using BindFn = std::function<void(Flags<F>&, Verb)>;

}  // namespace talvo::internal::cliutil::family
