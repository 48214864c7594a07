// The verbs of the form: their texts and options, what each kind of verb does after the common
// beginning, and the constructors families describe themselves with.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/cliutil/askconfirm/askconfirm.h"
#include "internal/cliutil/family/completion.h"
#include "internal/cliutil/family/deps.h"
#include "internal/cliutil/family/flags.h"
#include "internal/cliutil/family/run.h"
#include "internal/cliutil/labelcmd/labelcmd.h"
#include "pkg/printer/printer.h"
#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/describe.h"
#include "private/pkg/sdk/api/kind.h"

namespace talvo::internal::cliutil::family {

namespace api = sdk::api;

// A text printed on success: fixed, or made from the run ("<id> deletion requested").
class Message {
 public:
  Message() = default;
  Message(const char* text) : text_(text) {}             // NOLINT: implicit, for designated inits
  Message(std::string text) : text_(std::move(text)) {}  // NOLINT
  template <typename Fn>
  requires std::is_invocable_r_v<std::string, const Fn&, const Run&> Message(Fn fn)
      : fn_(std::move(fn)) {}  // NOLINT

  bool Empty() const { return !fn_ && text_.empty(); }
  std::string operator()(const Run& run) const { return fn_ ? fn_(run) : text_; }

 private:
  std::string text_;
  std::function<std::string(const Run&)> fn_;
};

// The texts and options of one verb. Every field is optional; the defaults are those of the
// verb's kind.
struct Texts {
  std::string Use{};  // default "list" for list
  std::string Short{};
  std::string Long{};
  std::string Example{};
  bool Hidden = false;
  // Replaces the common verb aliases of the use line's first word (none on get); none at all
  // is std::vector<std::string>{} (a bare {} leaves the default).
  std::optional<std::vector<std::string>> Aliases{};
  // Whether the verb asks "Are you sure (y/n)?" first (with --force); default on delete only.
  std::optional<bool> Confirm{};
  // What the confirmation asks instead, chosen from the command line before the run begins (a
  // deletion that also purges a bucket's objects says so); its error stops the run.
  askconfirm::Question Question{};
  // Whether list adds --label-selector; default when the kind's list takes one.
  std::optional<bool> Selector{};
  ProfilePolicy Profile = ProfilePolicy::kRequireProject;
  // Printed with a line feed on success; defaults "created", "updated", "deleted"; none for
  // action, call and custom verbs unless given.
  Message Done{};
  // The prefix of the call's error ("failed to delete"); default "failed to " and the verb
  // (the action's word for actions); a call verb's error is returned unchanged unless given.
  std::string Fails{};
  // The positional-argument check; default none on list, exactly one otherwise.
  cli::ArgsCheck Args{};
  // What Tab offers for the positional arguments; default, on every verb but list and create,
  // the identifiers the family's list returns for the current profile as the first argument
  // (IDs) and file names after it. Files() for the shell's file names.
  Completer Complete{};
  // Whether what the verb prints is a JSON report, which --jq may then filter (list and get
  // print records, which it always may).
  bool JSONReport = false;
};

// What a verb is, for the shared tests of all families.
struct VerbInfo {
  family::Verb verb;
  // The verb's texts and options as the family gave them.
  Texts texts;
  // The prefix of the error of the verb's first request ("failed to get" for a fetch).
  std::string firstFails;
  // The label verb's `spec`: the kind's empty `spec` as JSON.
  std::string emptySpec;
  // Whether a list adds --label-selector.
  bool selector = false;
  // The columns of the tables a list or get prints, and an empty item of its kind (a list's
  // item), whose JSON form has every member the kind's records always carry.
  std::span<const api::Column> columns{};
  std::shared_ptr<const printer::Printable> emptyItem{};
};

namespace detail {

// The verb's command with its texts, argument check and shared options (all but
// --label-selector, which depends on the kind).
std::unique_ptr<cli::Command> NewVerb(Verb verb, const Texts& texts, cli::RunFunc run);

// Prints value in the command's --out format with ids as the list items, and as a table under
// the kind's columns (of the elements of its items, for a list).
Status Print(cli::Command& cmd, std::vector<std::string> ids,
             std::shared_ptr<const printer::Printable> value, std::span<const api::Column> columns,
             bool list);

// The default error prefix of a verb.
std::string FailsOf(Verb verb, const Texts& texts, std::string_view action = "");
// The default success text of a verb.
Message DoneOf(Verb verb, const Texts& texts);

// Adds --label-selector to a list.
void BindSelector(cli::Command& cmd);
// The list's selector ("" when the flag is not there).
Result<std::string> SelectorOf(const cli::Command& cmd);

template <typename F, typename Body>
std::unique_ptr<cli::Command> Make(Verb verb, const Texts& texts, const BindFn<F>& bind,
                                   const Deps& deps, Body body) {
  auto table = std::make_shared<FlagTable>();
  auto cmd = NewVerb(verb, texts,
                     [deps, table, policy = texts.Profile, body](
                         cli::Command& c, const std::vector<std::string>& args) -> Status {
                       ASSIGN_OR_RETURN(Begun begun, Begin(deps, c.Context(), policy));
                       const std::shared_ptr<api::Client> client = begun.client;
                       Run run(c, *client, deps, args.empty() ? std::string() : args.front(),
                               std::move(begun.profile), std::move(begun.location), *table, args);
                       const F flags = table->Read<F>(c);
                       return body(flags, run);
                     });
  if (bind) {
    Flags<F> binder(*cmd, *table, deps);
    bind(binder, verb);
  }
  return cmd;
}

// Prints "done" and a line feed when there is a text.
inline void PrintDone(const Run& run, const Message& done) {
  if (done.Empty()) return;
  std::string text = done(run);
  if (!text.empty()) run.Out() << text << "\n";
}

// A Status from a Status or a Result of anything.
template <typename R>
Status Succeeded(R&& r) {
  TRY(r);
  return Ok();
}

// The end of a step: st's error wrapped with fails (unchanged when fails is empty), or done
// printed.
inline Status Finish(const Run& run, Status st, const std::string& fails, const Message& done) {
  if (!st) return fails.empty() ? st : Fail(Wrap(fails, st.error()));
  PrintDone(run, done);
  return Ok();
}

struct None {};

// The kind a verb works on: the family's, or the one its Kind hook chooses from the flags.
template <typename K, typename Choose, typename F>
const K& KindFor(const K& kind, const Choose& choose, const F& flags, const Run& run) {
  if constexpr (std::is_same_v<Choose, None>) {
    return kind;
  } else {
    return choose(flags, run);
  }
}

}  // namespace detail

// ---- The verbs ----

template <typename F, typename Choose = detail::None, typename Filter = detail::None,
          typename Argued = detail::None>
struct ListVerb {
  Texts texts;
  BindFn<F> bind;
  Choose choose{};
  Filter filter{};
  Argued argued{};

  // Works on the kind fn(flags, run) returns (of the family's kind's type).
  template <typename C>
  ListVerb<F, C, Filter, Argued> Kind(C fn) const {
    return {texts, bind, std::move(fn), filter, argued};
  }
  // Changes the list before it is printed: fn(flags, run, list&).
  template <typename X>
  ListVerb<F, Choose, X, Argued> Keep(X fn) const {
    return {texts, bind, choose, std::move(fn), argued};
  }
  // A list that also takes positional arguments (with Texts.Args, cli::MaximumNArgs(1)): when
  // one is given, fn(flags, run) -> Status runs instead of the listing, with run.id the first
  // argument; its error is returned unchanged.
  template <typename A>
  ListVerb<F, Choose, Filter, A> WithArgument(A fn) const {
    return {texts, bind, choose, filter, std::move(fn)};
  }

  template <typename K>
  VerbInfo Info(const K& kind) const {
    return {Verb::kList,
            texts,
            detail::FailsOf(Verb::kList, texts),
            "",
            texts.Selector.value_or(kind.info.listSelector),
            kind.info.columns,
            printer::Hold(typename K::Response{})};
  }

  template <typename K>
  std::unique_ptr<cli::Command> Build(const K& kind, const Deps& deps) const {
    const bool selector = texts.Selector.value_or(kind.info.listSelector);
    auto cmd = detail::Make<F>(
        Verb::kList, texts, bind, deps,
        [kind, selector, fails = detail::FailsOf(Verb::kList, texts), choose = choose,
         filter = filter, argued = argued](const F& flags, const Run& run) -> Status {
          if constexpr (!std::is_same_v<Argued, detail::None>) {
            if (!run.args.empty()) return argued(flags, run);
          }
          std::string sel;
          if (selector) {
            ASSIGN_OR_RETURN(sel, detail::SelectorOf(run.cmd));
          }
          const K& k = detail::KindFor(kind, choose, flags, run);
          auto list = api::List(run.ctx, run.client, k, run.location, sel);
          if (!list) return Fail(Wrap(fails, list.error()));
          if constexpr (!std::is_same_v<Filter, detail::None>) filter(flags, run, *list);
          std::vector<std::string> ids;
          for (const auto& item : list->Items) {
            ids.push_back(Identity<std::remove_cvref_t<decltype(item)>>::Of(item));
          }
          return detail::Print(run.cmd, std::move(ids), printer::Hold(std::move(*list)),
                               k.info.columns, true);
        });
    if (selector) detail::BindSelector(*cmd);
    return cmd;
  }
};

// get and delete: one call on an item of the family's kind (or of the kind the flags choose).
template <Verb V, typename F, typename Choose = detail::None>
struct ItemVerb {
  Texts texts;
  BindFn<F> bind;
  Choose choose{};

  // Works on the kind fn(flags, run) returns (of the family's kind's type).
  template <typename C>
  ItemVerb<V, F, C> Kind(C fn) const {
    return {texts, bind, std::move(fn)};
  }

  template <typename K>
  VerbInfo Info(const K& kind) const {
    return {V,
            texts,
            detail::FailsOf(V, texts),
            "",
            false,
            kind.info.columns,
            printer::Hold(typename K::Response{})};
  }

  template <typename K>
  std::unique_ptr<cli::Command> Build(const K& kind, const Deps& deps) const {
    return detail::Make<F>(
        V, texts, bind, deps,
        [kind, fails = detail::FailsOf(V, texts), done = detail::DoneOf(V, texts), choose = choose](
            const F& flags, const Run& run) -> Status {
          const K& k = detail::KindFor(kind, choose, flags, run);
          if constexpr (V == Verb::kGet) {
            auto got = api::Get(run.ctx, run.client, k, run.location, run.id);
            if (!got) return Fail(Wrap(fails, got.error()));
            std::vector<std::string> ids{Identity<typename K::Response>::Of(*got)};
            return detail::Print(run.cmd, std::move(ids), printer::Hold(std::move(*got)),
                                 k.info.columns, false);
          } else {
            return detail::Finish(run, api::Delete(run.ctx, run.client, k, run.location, run.id),
                                  fails, done);
          }
        });
  }
};

template <typename F, typename Choose = detail::None>
using GetVerb = ItemVerb<Verb::kGet, F, Choose>;
template <typename F, typename Choose = detail::None>
using DeleteVerb = ItemVerb<Verb::kDelete, F, Choose>;

// create, and the direct update (the `spec` built from the flags alone).
template <typename F, typename SpecFn, typename After = detail::None>
struct SendVerb {
  family::Verb verb;
  Texts texts;
  BindFn<F> bind;
  SpecFn spec;
  After after{};

  // A step after success and the confirmation: fn(run, response) -> Status (the API key's
  // token, shown once).
  template <typename A>
  SendVerb<F, SpecFn, A> Then(A fn) const {
    return {verb, texts, bind, spec, std::move(fn)};
  }

  template <typename K>
  VerbInfo Info(const K&) const {
    return {verb, texts, detail::FailsOf(verb, texts), ""};
  }

  template <typename K>
  std::unique_ptr<cli::Command> Build(const K& kind, const Deps& deps) const {
    return detail::Make<F>(
        verb, texts, bind, deps,
        [kind, create = verb == Verb::kCreate, fails = detail::FailsOf(verb, texts),
         done = detail::DoneOf(verb, texts), spec = spec,
         after = after](const F& flags, const Run& run) -> Status {
          typename K::Spec body{};
          if constexpr (!std::is_same_v<SpecFn, detail::None>) {
            ASSIGN_OR_RETURN(body, spec(flags, run));
          }
          auto sent = create ? api::Create(run.ctx, run.client, kind, run.location, run.id, body)
                             : api::Update(run.ctx, run.client, kind, run.location, run.id,
                                           api::LabelMap{}, body);
          if (!sent) return Fail(Wrap(fails, sent.error()));
          detail::PrintDone(run, done);
          if constexpr (!std::is_same_v<After, detail::None>) TRY(after(run, *sent));
          return Ok();
        });
  }
};

// The read-modify-write update: fetch, convert the fetched spec by its member names, change it,
// send it whole.
template <typename F, typename ModifyFn>
struct ModifyVerb {
  Texts texts;
  BindFn<F> bind;
  ModifyFn modify;

  template <typename K>
  VerbInfo Info(const K&) const {
    return {Verb::kUpdate, texts, "failed to get", ""};
  }

  template <typename K>
  std::unique_ptr<cli::Command> Build(const K& kind, const Deps& deps) const {
    return detail::Make<F>(
        Verb::kUpdate, texts, bind, deps,
        [kind, fails = detail::FailsOf(Verb::kUpdate, texts),
         done = detail::DoneOf(Verb::kUpdate, texts),
         modify = modify](const F& flags, const Run& run) -> Status {
          auto current = api::Get(run.ctx, run.client, kind, run.location, run.id);
          if (!current) return Fail(Wrap("failed to get", current.error()));
          ASSIGN_OR_RETURN(typename K::Spec spec, json::FromValue<typename K::Spec>(current->Spec));
          ASSIGN_OR_RETURN(spec, modify(flags, run, std::move(spec)));
          auto sent =
              api::Update(run.ctx, run.client, kind, run.location, run.id, api::LabelMap{}, spec);
          if (!sent) return Fail(Wrap(fails, sent.error()));
          detail::PrintDone(run, done);
          return Ok();
        });
  }
};

// POST <item>/<action> without a body (velmo start and stop).
struct ActionVerb {
  Texts texts;
  std::string action;

  template <typename K>
  VerbInfo Info(const K&) const {
    return {Verb::kAction, texts, detail::FailsOf(Verb::kAction, texts, action), ""};
  }

  template <typename K>
  std::unique_ptr<cli::Command> Build(const K& kind, const Deps& deps) const {
    return detail::Make<NoFlags>(
        Verb::kAction, texts, {}, deps,
        [kind, action = action, fails = detail::FailsOf(Verb::kAction, texts, action),
         done = texts.Done](const NoFlags&, const Run& run) -> Status {
          return detail::Finish(
              run, api::Action(run.ctx, run.client, kind, run.location, run.id, action), fails,
              done);
        });
  }
};

// One call of the family's own (IAM assign and revoke): fn(flags, run) -> Status or Result<T>;
// its error wrapped with Texts.Fails when given, Texts.Done printed on success.
template <typename F, typename Fn>
struct CallVerb {
  Texts texts;
  BindFn<F> bind;
  Fn fn;

  template <typename K>
  VerbInfo Info(const K&) const {
    return {Verb::kCall, texts, texts.Fails, ""};
  }

  template <typename K>
  std::unique_ptr<cli::Command> Build(const K&, const Deps& deps) const {
    return detail::Make<F>(Verb::kCall, texts, bind, deps,
                           [fails = texts.Fails, done = texts.Done, fn = fn](
                               const F& flags, const Run& run) -> Status {
                             return detail::Finish(run, detail::Succeeded(fn(flags, run)), fails,
                                                   done);
                           });
  }
};

// A verb that does everything itself after the common beginning (its own questions, its own
// printing): fn(flags, run) -> Status or Result<T>, its error returned unchanged.
template <typename F, typename Fn>
struct CustomVerb {
  Texts texts;
  BindFn<F> bind;
  Fn fn;
  family::Verb verb = Verb::kCustom;

  // The same verb with the shared options, defaults and error prefix of another kind: a delete
  // that is more than the kind's delete call (a bucket's, which may purge its objects first)
  // keeps the common aliases, the confirmation and "failed to delete" of every delete.
  CustomVerb As(family::Verb kind) const { return {texts, bind, fn, kind}; }

  template <typename K>
  VerbInfo Info(const K&) const {
    return {verb, texts, detail::FailsOf(verb, texts), ""};
  }

  template <typename K>
  std::unique_ptr<cli::Command> Build(const K&, const Deps& deps) const {
    return detail::Make<F>(verb, texts, bind, deps,
                           [fn = fn](const F& flags, const Run& run) -> Status {
                             return detail::Succeeded(fn(flags, run));
                           });
  }
};

// The label command over the kind: its get, then its update with the new label map and the
// kind's empty `spec` Spec{}.
template <typename K>
class LabelAdapter final : public labelcmd::Service {
 public:
  LabelAdapter(std::shared_ptr<api::Client> client, K kind)
      : client_(std::move(client)), kind_(kind) {}

  Result<std::optional<labelcmd::StringMap>> Get(const Context& ctx, const api::Location& at,
                                                 const std::string& id) override {
    ASSIGN_OR_RETURN(typename K::Response got, api::Get(ctx, *client_, kind_, at, id));
    return got.GetUserLabels();
  }
  Status Update(const Context& ctx, const api::Location& at, const std::string& id,
                const labelcmd::LabelMap& labels) override {
    TRY(api::Update(ctx, *client_, kind_, at, id, labels, typename K::Spec{}));
    return Ok();
  }

 private:
  std::shared_ptr<api::Client> client_;
  K kind_;
};

struct LabelVerb {
  template <typename K>
  VerbInfo Info(const K&) const {
    auto spec = json::Marshal(typename K::Spec{});
    return {Verb::kLabel, Texts{.Use = "label"}, "failed to get", spec.value_or("")};
  }

  template <typename K>
  std::unique_ptr<cli::Command> Build(const K& kind, const Deps& deps) const {
    labelcmd::serviceFactory factory =
        [client = deps.client,
         kind](const Context& ctx) -> Result<std::shared_ptr<labelcmd::Service>> {
      ASSIGN_OR_RETURN(std::shared_ptr<api::Client> c, client(ctx));
      return std::shared_ptr<labelcmd::Service>(std::make_shared<LabelAdapter<K>>(c, kind));
    };
    return labelcmd::NewLabel(std::move(factory), deps.profile);
  }
};

// ---- The verb constructors ----

// "list": the kind's list with the profile's location; prints the list.
inline ListVerb<NoFlags> List(Texts texts = {}) { return {std::move(texts), {}}; }
template <typename F>
ListVerb<F> List(Texts texts, BindFn<F> bind) {
  return {std::move(texts), std::move(bind)};
}

// "get <id>": prints the resource.
inline GetVerb<NoFlags> Get(Texts texts) { return {std::move(texts), {}}; }
template <typename F>
GetVerb<F> Get(Texts texts, BindFn<F> bind) {
  return {std::move(texts), std::move(bind)};
}

// "create <id>": sends spec(flags, run) -> Result<Spec> (the kind's empty `spec` without one).
inline SendVerb<NoFlags, detail::None> Create(Texts texts) {
  return {Verb::kCreate, std::move(texts), {}, {}};
}
template <typename F, typename SpecFn>
SendVerb<F, SpecFn> Create(Texts texts, BindFn<F> bind, SpecFn spec) {
  return {Verb::kCreate, std::move(texts), std::move(bind), std::move(spec)};
}

// "update <id>", direct: sends spec(flags, run) with an empty label map; fields should be taken
// only when their flag is on the command line (run.Changed).
template <typename F, typename SpecFn>
SendVerb<F, SpecFn> Update(Texts texts, BindFn<F> bind, SpecFn spec) {
  return {Verb::kUpdate, std::move(texts), std::move(bind), std::move(spec)};
}

// "update <id>" (or addrule, addlistener ...), read-modify-write: fetches the resource ("failed
// to get: %w"), converts its spec into the kind's Spec by member names (that error unchanged),
// sends modify(flags, run, spec) -> Result<Spec> with an empty label map ("failed to update:
// %w"), prints "updated".
template <typename F, typename ModifyFn>
ModifyVerb<F, ModifyFn> UpdateFetched(Texts texts, BindFn<F> bind, ModifyFn modify) {
  return {std::move(texts), std::move(bind), std::move(modify)};
}

// "delete <id>", with the confirmation.
inline DeleteVerb<NoFlags> Delete(Texts texts) { return {std::move(texts), {}}; }
template <typename F>
DeleteVerb<F> Delete(Texts texts, BindFn<F> bind) {
  return {std::move(texts), std::move(bind)};
}

// "<action> <id>": POST <item>/<action>; Texts.Done says what it prints ("started").
inline ActionVerb Action(Texts texts, std::string action) {
  return {std::move(texts), std::move(action)};
}

// A verb that makes one call of its own, fn(flags, run) -> Status or Result<T>, after the common
// beginning; Texts.Fails wraps its error, Texts.Done is printed on success.
template <typename F, typename Fn>
CallVerb<F, Fn> Call(Texts texts, BindFn<F> bind, Fn fn) {
  return {std::move(texts), std::move(bind), std::move(fn)};
}
// The same without flags of its own: fn(const NoFlags&, run).
template <typename Fn>
CallVerb<NoFlags, Fn> Call(Texts texts, Fn fn) {
  return {std::move(texts), {}, std::move(fn)};
}

// A verb that does everything itself after the common beginning (its own printing, a transfer
// over S3): fn(flags, run) -> Status, its error returned unchanged. .As(Verb::kDelete) gives it
// the shared options of a delete.
template <typename F, typename Fn>
CustomVerb<F, Fn> Custom(Texts texts, BindFn<F> bind, Fn fn) {
  return {std::move(texts), std::move(bind), std::move(fn)};
}
// The same without flags of its own: fn(const NoFlags&, run).
template <typename Fn>
CustomVerb<NoFlags, Fn> Custom(Texts texts, Fn fn) {
  return {std::move(texts), {}, std::move(fn)};
}

// "label <id>" (internal/cliutil/labelcmd) over the kind's get and update.
inline LabelVerb Label() { return {}; }

// ---- A verb of any kind ----

// One of the verbs above bound to a kind, its type erased: what a verb made in a file of its own
// is declared as ("f::AnyVerb CopyVerb();", made with {v1::kBuckets, f::Custom(...)}), and what
// a family keeps of each verb. Given to Describe, it keeps the kind it was made with.
class AnyVerb {
 public:
  template <typename K, typename V>
  requires(!std::same_as<V, AnyVerb>) AnyVerb(const K& kind, V verb)
      : info_(verb.Info(kind)), build_([kind, verb = std::move(verb)](const Deps& deps) {
          return verb.Build(kind, deps);
        }) {}

  // What the verb is, for the shared tests of all families.
  const VerbInfo& Info() const { return info_; }
  // The verb's command, built with the family's services.
  std::unique_ptr<cli::Command> Build(const Deps& deps) const { return build_(deps); }

 private:
  VerbInfo info_;
  std::function<std::unique_ptr<cli::Command>(const Deps&)> build_;
};

namespace detail {

template <typename K, typename V>
AnyVerb Erase(const K& kind, V verb) {
  return AnyVerb(kind, std::move(verb));
}
template <typename K>
AnyVerb Erase(const K&, AnyVerb verb) {
  return verb;
}

}  // namespace detail

}  // namespace talvo::internal::cliutil::family
