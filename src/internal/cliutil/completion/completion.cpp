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

}  // namespace talvo::internal::cliutil::completion
