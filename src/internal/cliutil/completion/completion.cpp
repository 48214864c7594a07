#include "internal/cliutil/completion/completion.h"

namespace talvo::internal::cliutil::completion {

cli::Completions FromPlatform(const cli::CompletionRequest& req, const Fetch& fetch,
                              std::chrono::milliseconds limit) {
  cli::Completions out;
  auto [ctx, cancel] = WithTimeout(req.cmd.Context(), limit);
  auto values = fetch(ctx);
  cancel();
  // A failure of any kind means no candidates: completion has nowhere to show an error.
  if (!values) return out;
  for (const auto& v : *values) {
    if (v.value.empty() || !v.value.starts_with(req.typed)) continue;
    if (v.value.find_first_of("\t\r\n") != std::string::npos) continue;
    // The description is one line of text for the shells.
    std::string description;
    for (char c : v.description) description += (c == '\n' || c == '\t' || c == '\r') ? ' ' : c;
    out.candidates.push_back(description.empty() ? v.value : v.value + "\t" + description);
  }
  return out;
}

cli::CompletionFunc LocalNames(std::function<Result<std::vector<std::string>>()> names) {
  return [names = std::move(names)](const cli::CompletionRequest& req) {
    cli::Completions out;
    if (!names) return out;
    for (const auto& name : names().value_or(std::vector<std::string>{})) {
      if (name.starts_with(req.typed)) out.candidates.push_back(name);
    }
    return out;
  };
}

cli::Completions BucketPath(const cli::CompletionRequest& req, const BucketSources& sources,
                            std::chrono::milliseconds limit) {
  static constexpr std::string_view kScheme = "bucket://";
  std::string_view typed = req.typed;
  if (!typed.starts_with(kScheme)) {
    // The scheme is offered once the word could only be going there.
    if (!typed.empty() && kScheme.starts_with(typed)) {
      return {.candidates = {std::string(kScheme)}, .no_space = true};
    }
    return {.files = true};
  }
  std::string_view rest = typed.substr(kScheme.size());
  size_t slash = rest.find('/');
  Fetch fetch;
  std::string base;
  if (slash == std::string_view::npos) {
    if (!sources.buckets) return {};
    base = std::string(kScheme);
    fetch = [&](const Context& ctx) -> Result<std::vector<Candidate>> {
      ASSIGN_OR_RETURN(auto buckets, sources.buckets(ctx));
      // A bucket name is followed by the "/" that starts its keys.
      for (auto& b : buckets) b.value += "/";
      return buckets;
    };
  } else {
    if (!sources.keys) return {};
    std::string bucket(rest.substr(0, slash));
    std::string prefix(rest.substr(slash + 1));
    base = std::string(kScheme) + bucket + "/";
    fetch = [&sources, bucket, prefix](const Context& ctx) {
      return sources.keys(ctx, bucket, prefix);
    };
  }
  cli::CompletionRequest inner{
      .cmd = req.cmd, .args = req.args, .typed = typed.substr(base.size())};
  cli::Completions out = FromPlatform(inner, fetch, limit);
  for (auto& c : out.candidates) {
    c = base + c;
    // A folder goes on: no blank after it.
    if (c.substr(0, c.find('\t')).ends_with('/')) out.no_space = true;
  }
  return out;
}

cli::CompletionFunc BucketPaths(BucketSources sources) {
  return [sources = std::move(sources)](const cli::CompletionRequest& req) {
    return BucketPath(req, sources);
  };
}

}  // namespace talvo::internal::cliutil::completion
