// The one place where a resource family's verbs are put together.
//
// A family states its words, texts, flags and how flags become its spec; the builder adds the
// argument checks, the shared options (common verb aliases, --label-selector, --out, the
// confirmation), the common beginning of every run (service factory, then current profile), the
// printing and the "failed to <verb>" messages:
//
//   resourcecmd::Family<service> f({.Use = "disk", .Short = "Disk management commands"},
//                                  factory, profile);
//   f.List({.Short = "List disks", .Example = kListExample},
//          [](service& s, const resourcecmd::Run& r, const std::string& selector) {
//            return s.GetDisks(r.ctx, r.project, r.region, selector);
//          })
//    .Get({.Use = "get <disk_id>", .Short = "Get a disk"}, [](service& s, const Run& r) {...})
//    .Create({...}, setFlags, buildSpec, callCreate)
//    .Delete({...}, callDelete)
//    .Label(getForLabels, updateLabels);
//   return f.Build();
//
// Run steps, in this order: the service factory with the command's context (its error
// unchanged), the current profile (its error, or its validation error, unchanged), then the
// verb's own steps. Printed results: list and get through the printer in the --out format
// (identifiers by default for list, YAML for get), "created", "updated", "deleted" otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/cliutil/askconfirm/askconfirm.h"
#include "internal/cliutil/commonaliases/commonaliases.h"
#include "internal/cliutil/labelcmd/labelcmd.h"
#include "internal/cliutil/labelselector/labelselector.h"
#include "internal/cliutil/outputoptions/outputoptions.h"
#include "internal/global_options.h"
#include "pkg/printer/printer.h"
#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/error.h"
#include "private/pkg/sdk/api/envelopes.h"

namespace talvo::internal::cliutil::resourcecmd {

// The current profile (GlobalOptions::CurrentProfile); a validation error in the result (such
// as ErrNoProjectSelected) stops the command before any endpoint call.
using ProfileProvider = std::function<Result<CurrentProfileResult>()>;

// Builds the family's endpoint view for one run.
template <typename S>
using ServiceFactory = std::function<Result<std::shared_ptr<S>>(const Context&)>;

// What a verb's own steps work with, after the common beginning.
struct Run {
  cli::Command& cmd;
  const Context& ctx;
  std::string project;
  std::string region;
  // The positional identifier; empty for list.
  std::string id;
};

// The texts of one verb.
struct Texts {
  std::string Use{};
  std::string Short{};
  std::string Example{};
};

// Adds a verb's own flags to its command (and marks the required ones).
using FlagSetter = std::function<void(cli::Command&)>;

// The printable form of the envelopes that list and get print.
std::shared_ptr<const printer::Printable> AsPrintable(sdk::api::RegionalResourceListResponse v);
std::shared_ptr<const printer::Printable> AsPrintable(sdk::api::RegionalResourceResponse v);
std::shared_ptr<const printer::Printable> AsPrintable(
    sdk::api::GlobalProjectResourceListResponse v);
std::shared_ptr<const printer::Printable> AsPrintable(sdk::api::GlobalProjectResourceResponse v);

// Prints value in the command's --out format with ids as the list items.
Status Print(cli::Command& cmd, std::vector<std::string> ids,
             std::shared_ptr<const printer::Printable> value);

// The common beginning of a run: the factory, then the current profile.
template <typename S>
Result<std::pair<std::shared_ptr<S>, Run>> Begin(const ServiceFactory<S>& factory,
                                                 const ProfileProvider& profile, cli::Command& cmd,
                                                 std::string id) {
  auto svc = factory(cmd.Context());
  if (!svc) return Fail(svc.error());
  auto current = profile();
  if (!current) return Fail(current.error());
  if (current->error) return Fail(*current->error);
  const auto& p = *current->profile;
  return std::pair<std::shared_ptr<S>, Run>{
      std::move(*svc), Run{cmd, cmd.Context(), p.Project, p.Region, std::move(id)}};
}

template <typename S>
class Family {
 public:
  // group: the family's group command (word, aliases, short and long text).
  Family(cli::CommandSpec group, ServiceFactory<S> factory, ProfileProvider profile)
      : group_(cli::New(std::move(group))),
        factory_(std::move(factory)),
        profile_(std::move(profile)) {}

  // "list": no arguments; common aliases, --label-selector, --out.
  // op(S&, const Run&, const std::string& selector) -> Result<list envelope>.
  template <typename F>
  Family& List(Texts t, F op) {
    return ListVerb(std::move(t), std::move(op), true);
  }
  // "list" of a family whose list takes no label selector: op(S&, const Run&).
  template <typename F>
  Family& ListWithoutSelector(Texts t, F op) {
    return ListVerb(
        std::move(t),
        [op = std::move(op)](S& s, const Run& r, const std::string&) { return op(s, r); }, false);
  }

  // "get <id>": exactly one argument; --out. op(S&, const Run&) -> Result<envelope>.
  template <typename F>
  Family& Get(Texts t, F op) {
    auto cmd = Verb(t, cli::ExactArgs(1),
                    [factory = factory_, profile = profile_, op](cli::Command& c,
                                                                 const std::string& id) -> Status {
                      auto begun = Begin(factory, profile, c, id);
                      if (!begun) return Fail(begun.error());
                      auto& [svc, run] = *begun;
                      auto got = op(*svc, run);
                      if (!got) return Fail(Wrap("failed to get", got.error()));
                      std::vector<std::string> ids{got->Metadata.ID};
                      return Print(c, std::move(ids), AsPrintable(std::move(*got)));
                    });
    cmd->Aliases.clear();
    outputoptions::Bind(*cmd);
    return Add(std::move(cmd));
  }

  // "create <id>": exactly one argument; common aliases. build(const Run&) -> Result<Spec>
  // reads the flags (its error unchanged); call(S&, const Run&, const Spec&) -> Result<...> or
  // Status sends it ("failed to create: %w"). Prints "created".
  template <typename B, typename C>
  Family& Create(Texts t, FlagSetter flags, B build, C call) {
    return Change(std::move(t), std::move(flags), "create", "created", std::move(build),
                  std::move(call));
  }

  // "update <id>", built from the flags alone (a direct update); as Create, with
  // "failed to update: %w" and "updated".
  template <typename B, typename C>
  Family& Update(Texts t, FlagSetter flags, B build, C call) {
    return Change(std::move(t), std::move(flags), "update", "updated", std::move(build),
                  std::move(call));
  }

  // "update <id>" as read, modify, write: fetch(S&, const Run&) -> Result<R> first ("failed to
  // get: %w"), then modify(const Run&, const R&) -> Result<Spec> (its error unchanged), then
  // call(S&, const Run&, const Spec&) ("failed to update: %w"). Prints "updated".
  template <typename G, typename M, typename C>
  Family& UpdateFetched(Texts t, FlagSetter flags, G fetch, M modify, C call) {
    auto cmd = Verb(t, cli::ExactArgs(1),
                    [factory = factory_, profile = profile_, fetch, modify, call](
                        cli::Command& c, const std::string& id) -> Status {
                      auto begun = Begin(factory, profile, c, id);
                      if (!begun) return Fail(begun.error());
                      auto& [svc, run] = *begun;
                      auto current = fetch(*svc, run);
                      if (!current) return Fail(Wrap("failed to get", current.error()));
                      auto spec = modify(run, *current);
                      if (!spec) return Fail(spec.error());
                      if (auto st = Succeeded(call(*svc, run, *spec)); !st) {
                        return Fail(Wrap("failed to update", st.error()));
                      }
                      c.Out() << "updated\n";
                      return Ok();
                    });
    if (flags) flags(*cmd);
    commonaliases::Bind(*cmd);
    return Add(std::move(cmd));
  }

  // "delete <id>": exactly one argument; common aliases and the confirmation with --force.
  // op(S&, const Run&) -> Status ("failed to delete: %w"). Prints "deleted".
  template <typename F>
  Family& Delete(Texts t, F op) {
    auto cmd = Verb(t, cli::ExactArgs(1),
                    [factory = factory_, profile = profile_, op](cli::Command& c,
                                                                 const std::string& id) -> Status {
                      auto begun = Begin(factory, profile, c, id);
                      if (!begun) return Fail(begun.error());
                      auto& [svc, run] = *begun;
                      if (auto st = Succeeded(op(*svc, run)); !st) {
                        return Fail(Wrap("failed to delete", st.error()));
                      }
                      c.Out() << "deleted\n";
                      return Ok();
                    });
    commonaliases::Bind(*cmd);
    askconfirm::Bind(*cmd);
    return Add(std::move(cmd));
  }

  // The "label" command over the family's get and update:
  // get(S&, ctx, project, region, id) -> Result<R>;
  // update(S&, ctx, project, region, id, labels) -> Result<R>, sending an empty spec.
  template <typename G, typename U>
  Family& Label(G get, U update) {
    labelcmd::serviceFactory labels =
        [factory = factory_, get,
         update](const Context& ctx) -> Result<std::shared_ptr<labelcmd::Service>> {
      auto svc = factory(ctx);
      if (!svc) return Fail(svc.error());
      return std::shared_ptr<labelcmd::Service>(
          std::make_shared<labelAdapter<G, U>>(std::move(*svc), get, update));
    };
    return Add(labelcmd::NewLabel(std::move(labels), profile_));
  }

  // A family-specific verb, added in turn.
  Family& Add(std::unique_ptr<cli::Command> cmd) {
    group_->AddCommand(std::move(cmd));
    return *this;
  }

  // The factory and provider, for family-specific verbs.
  const ServiceFactory<S>& Factory() const { return factory_; }
  const ProfileProvider& Profile() const { return profile_; }

  // The group command with its verbs in the order they were added.
  std::unique_ptr<cli::Command> Build() { return std::move(group_); }

 private:
  // Adapts the family to the label command.
  template <typename G, typename U>
  class labelAdapter final : public labelcmd::Service {
   public:
    labelAdapter(std::shared_ptr<S> svc, G get, U update)
        : svc_(std::move(svc)), get_(std::move(get)), update_(std::move(update)) {}
    Result<std::shared_ptr<const labelcmd::UserLabelsGetter>> Get(const Context& ctx,
                                                                  const std::string& project,
                                                                  const std::string& region,
                                                                  const std::string& id) override {
      auto r = get_(*svc_, ctx, project, region, id);
      if (!r) return Fail(r.error());
      return labelcmd::UserLabelsOf(std::move(*r));
    }
    Result<std::shared_ptr<const labelcmd::UserLabelsGetter>> Update(
        const Context& ctx, const std::string& project, const std::string& region,
        const std::string& id, const labelcmd::LabelMap& labels) override {
      auto r = update_(*svc_, ctx, project, region, id, labels);
      if (!r) return Fail(r.error());
      return labelcmd::UserLabelsOf(std::move(*r));
    }

   private:
    std::shared_ptr<S> svc_;
    G get_;
    U update_;
  };

  // A Status from either a Status or a Result of anything.
  template <typename T>
  static Status Succeeded(const T& r) {
    if (!r) return Fail(r.error());
    return Ok();
  }

  using VerbRun = std::function<Status(cli::Command&, const std::string& id)>;

  // A verb's command: texts, argument check and run step (given the one identifier, or none).
  static std::unique_ptr<cli::Command> Verb(const Texts& t, cli::ArgsCheck args, VerbRun run) {
    return cli::New({
        .Use = t.Use,
        .Short = t.Short,
        .Example = t.Example,
        .Args = std::move(args),
        .Run = [run = std::move(run)](cli::Command& c, const std::vector<std::string>& argv)
            -> Status { return run(c, argv.empty() ? std::string() : argv.front()); },
    });
  }

  template <typename F>
  Family& ListVerb(Texts t, F op, bool with_selector) {
    if (t.Use.empty()) t.Use = "list";
    auto cmd = Verb(t, cli::NoArgs(),
                    [factory = factory_, profile = profile_, op, with_selector](
                        cli::Command& c, const std::string&) -> Status {
                      auto begun = Begin(factory, profile, c, "");
                      if (!begun) return Fail(begun.error());
                      auto& [svc, run] = *begun;
                      std::string selector;
                      if (with_selector) {
                        auto sel = labelselector::Value(c);
                        if (!sel) return Fail(sel.error());
                        selector = std::move(*sel);
                      }
                      auto list = op(*svc, run, selector);
                      if (!list) return Fail(Wrap("failed to list", list.error()));
                      std::vector<std::string> ids;
                      for (const auto& item : list->Items) ids.push_back(item.Metadata.ID);
                      return Print(c, std::move(ids), AsPrintable(std::move(*list)));
                    });
    commonaliases::Bind(*cmd);
    if (with_selector) labelselector::Bind(*cmd);
    outputoptions::Bind(*cmd);
    return Add(std::move(cmd));
  }

  template <typename B, typename C>
  Family& Change(Texts t, FlagSetter flags, const char* verb, const char* done, B build, C call) {
    auto cmd = Verb(t, cli::ExactArgs(1),
                    [factory = factory_, profile = profile_, verb, done, build, call](
                        cli::Command& c, const std::string& id) -> Status {
                      auto begun = Begin(factory, profile, c, id);
                      if (!begun) return Fail(begun.error());
                      auto& [svc, run] = *begun;
                      auto spec = build(run);
                      if (!spec) return Fail(spec.error());
                      if (auto st = Succeeded(call(*svc, run, *spec)); !st) {
                        return Fail(Wrap(std::string("failed to ") + verb, st.error()));
                      }
                      c.Out() << done << "\n";
                      return Ok();
                    });
    if (flags) flags(*cmd);
    commonaliases::Bind(*cmd);
    return Add(std::move(cmd));
  }

  std::unique_ptr<cli::Command> group_;
  ServiceFactory<S> factory_;
  ProfileProvider profile_;
};

}  // namespace talvo::internal::cliutil::resourcecmd
