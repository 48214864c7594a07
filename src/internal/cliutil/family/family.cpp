#include "internal/cliutil/family/family.h"

namespace talvo::internal::cliutil::family {

namespace {

// Whether a verb's first argument names an existing item of the family's kind.
bool TakesID(Verb verb) { return verb != Verb::kList && verb != Verb::kCreate; }

}  // namespace

std::unique_ptr<cli::Command> Family::Build(const Deps& deps) const {
  auto group = cli::New({
      .Use = group_.Word,
      .Aliases = group_.Aliases,
      .Short = group_.Short,
      .Long = group_.Long,
      .Hidden = group_.Hidden,
  });
  for (size_t i = 0; i < verbs_.size(); ++i) {
    auto verb = verbs_[i].Build(deps);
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
