#include "internal/cliutil/family/family.h"

#include "internal/cliutil/askconfirm/askconfirm.h"
#include "internal/cliutil/commonaliases/commonaliases.h"
#include "internal/cliutil/labelselector/labelselector.h"
#include "internal/cliutil/outputoptions/outputoptions.h"
#include "internal/config/config.h"

namespace talvo::internal::cliutil::family {

namespace detail {

Result<Begun> Begin(const Deps& deps, const Context& ctx, ProfilePolicy policy) {
  Begun begun;
  ASSIGN_OR_RETURN(begun.client, deps.client(ctx));
  if (policy == ProfilePolicy::kNone) return begun;
  ASSIGN_OR_RETURN(CurrentProfileResult current, deps.profile());
  if (current.error) {
    const bool accepted = policy == ProfilePolicy::kAllowNoProject &&
                          Is(*current.error, config::ErrNoProjectSelected());
    if (!accepted) return Fail(*current.error);
  }
  const config::Profile& p = *current.profile;
  begun.location = {p.Organization, p.Project, p.Region};
  begun.profile = std::move(current.profile);
  return begun;
}

std::unique_ptr<cli::Command> NewVerb(Verb verb, const Texts& texts, cli::RunFunc run) {
  cli::ArgsCheck args = texts.Args;
  if (!args) args = verb == Verb::kList ? cli::NoArgs() : cli::ExactArgs(1);
  auto cmd = cli::New({
      .Use = texts.Use.empty() && verb == Verb::kList ? std::string("list") : texts.Use,
      .Short = texts.Short,
      .Long = texts.Long,
      .Example = texts.Example,
      .Hidden = texts.Hidden,
      .Args = std::move(args),
      .Run = std::move(run),
  });
  if (texts.Aliases) {
    cmd->Aliases = *texts.Aliases;
  } else if (verb != Verb::kGet) {
    commonaliases::Bind(*cmd);
  }
  if (texts.Confirm.value_or(verb == Verb::kDelete)) askconfirm::Bind(*cmd);
  if (texts.Out.value_or(verb == Verb::kList || verb == Verb::kGet)) outputoptions::Bind(*cmd);
  return cmd;
}

Status Print(cli::Command& cmd, std::vector<std::string> ids,
             std::shared_ptr<const printer::Printable> value) {
  return printer::Printer::New(cmd.Out())
      .WithFormat(outputoptions::Value(cmd))
      .WithListItems(std::move(ids))
      .WithRawStructuredValue(std::move(value))
      .Print();
}

std::string FailsOf(Verb verb, const Texts& texts, std::string_view action) {
  if (!texts.Fails.empty()) return texts.Fails;
  switch (verb) {
    case Verb::kList:
      return "failed to list";
    case Verb::kGet:
      return "failed to get";
    case Verb::kCreate:
      return "failed to create";
    case Verb::kUpdate:
      return "failed to update";
    case Verb::kDelete:
      return "failed to delete";
    case Verb::kAction:
      return "failed to " + std::string(action);
    default:
      return "";
  }
}

Message DoneOf(Verb verb, const Texts& texts) {
  if (!texts.Done.Empty()) return texts.Done;
  switch (verb) {
    case Verb::kCreate:
      return "created";
    case Verb::kUpdate:
      return "updated";
    case Verb::kDelete:
      return "deleted";
    default:
      return {};
  }
}

void BindSelector(cli::Command& cmd) { labelselector::Bind(cmd); }

Result<std::string> SelectorOf(const cli::Command& cmd) { return labelselector::Value(cmd); }

}  // namespace detail

namespace {

// Whether a verb's first argument names an existing item of the family's kind.
bool TakesID(Verb verb) { return verb != Verb::kList && verb != Verb::kCreate; }

}  // namespace

Completer IDs(Lister list, ProfilePolicy policy) {
  return [list = std::move(list), policy](const cli::CompletionRequest& req,
                                          const Deps& deps) -> cli::Completions {
    return completion::FromPlatform(
        req, [&](const Context& ctx) -> Result<std::vector<completion::Candidate>> {
          ASSIGN_OR_RETURN(detail::Begun begun, detail::Begin(deps, ctx, policy));
          ASSIGN_OR_RETURN(std::vector<std::string> ids, list(ctx, *begun.client, begun.location));
          std::vector<completion::Candidate> out;
          for (auto& id : ids) out.push_back({std::move(id)});
          return out;
        });
  };
}

Completer Files() {
  return [](const cli::CompletionRequest&, const Deps&) { return cli::Completions{.files = true}; };
}

Completer BucketPaths(Lister buckets, KeyLister keys) {
  return [buckets = std::move(buckets), keys = std::move(keys)](const cli::CompletionRequest& req,
                                                                const Deps& deps) {
    completion::BucketSources sources;
    if (buckets) {
      sources.buckets = [&](const Context& ctx) -> Result<std::vector<completion::Candidate>> {
        ASSIGN_OR_RETURN(detail::Begun begun,
                         detail::Begin(deps, ctx, ProfilePolicy::kRequireProject));
        ASSIGN_OR_RETURN(std::vector<std::string> ids, buckets(ctx, *begun.client, begun.location));
        std::vector<completion::Candidate> out;
        for (auto& id : ids) out.push_back({std::move(id)});
        return out;
      };
    }
    if (keys) {
      sources.keys = [&](const Context& ctx, const std::string& bucket, const std::string& prefix) {
        return keys(ctx, deps, bucket, prefix);
      };
    }
    return completion::BucketPath(req, sources);
  };
}

std::unique_ptr<cli::Command> Family::Build(const Deps& deps) const {
  auto group = cli::New({
      .Use = group_.Word,
      .Aliases = group_.Aliases,
      .Short = group_.Short,
      .Long = group_.Long,
      .Hidden = group_.Hidden,
  });
  for (size_t i = 0; i < builders_.size(); ++i) {
    auto verb = builders_[i](deps);
    const VerbInfo& info = infos_[i];
    Completer complete = info.texts.Complete;
    if (!complete && lister_ && TakesID(info.verb)) {
      // Only the first argument is the identifier.
      complete = [ids = IDs(lister_, info.texts.Profile)](const cli::CompletionRequest& req,
                                                          const Deps& d) {
        return req.args.empty() ? ids(req, d) : cli::Completions{.files = true};
      };
    }
    // A verb that completes its arguments itself keeps its own.
    if (complete && !verb->ArgsCompletion) {
      verb->ArgsCompletion = [complete, deps](const cli::CompletionRequest& req) {
        return complete(req, deps);
      };
    }
    group->AddCommand(std::move(verb));
  }
  return group;
}

}  // namespace talvo::internal::cliutil::family
