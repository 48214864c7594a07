// Completion of values that only the platform knows (resource and project identifiers).
//
// Tab must stay quick and quiet whatever the platform does: the fetch runs under a short time
// limit, and when the user is not signed in, the platform cannot be reached or the time runs
// out, the shell gets no candidates (and no file names), and nothing is printed. Fetches only
// read: they never write the configuration or credentials files and never prompt.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/error.h"

namespace talvo::internal::cliutil::completion {

// How long the requests of one completion may take together.
inline constexpr std::chrono::milliseconds kTimeLimit{1500};

// One value offered, with an optional description the shells show beside it.
struct Candidate {
  std::string value;
  std::string description{};
};

// Fetches the values for a context that ends at the time limit.
using Fetch = std::function<Result<std::vector<Candidate>>(const Context&)>;

// The candidates from fetch that start with the typed text, in the order fetched; none (and no
// file names) when fetch fails or the time limit passes.
cli::Completions FromPlatform(const cli::CompletionRequest& req, const Fetch& fetch,
                              std::chrono::milliseconds limit = kTimeLimit);

// Where the values of a "bucket://BUCKET/KEY" argument come from. Both run under the time limit;
// keys must come from one listing page and only with object-storage keys already cached (a
// completion never exchanges a token for keys).
struct BucketSources {
  // The buckets of the current project.
  Fetch buckets;
  // The keys and "folders" (common prefixes, ending in "/") directly under prefix in bucket,
  // each as its whole key.
  std::function<Result<std::vector<Candidate>>(const Context&, const std::string& bucket,
                                               const std::string& prefix)>
      keys;
};

// Completes from names the program finds itself, quickly (the profiles of the configuration
// file): those that start with the typed text; nothing when names is empty or fails.
cli::CompletionFunc LocalNames(std::function<Result<std::vector<std::string>>()> names);

// Completes an argument that is either a local path or "bucket://BUCKET/KEY": the scheme while
// it is being typed, then bucket names ("bucket://b/"), then keys under the typed prefix; local
// file names for anything else. Nothing when a source fails or the time runs out.
cli::Completions BucketPath(const cli::CompletionRequest& req, const BucketSources& sources,
                            std::chrono::milliseconds limit = kTimeLimit);

// BucketPath as a command's ArgsCompletion or a flag's completion function.
cli::CompletionFunc BucketPaths(BucketSources sources);

}  // namespace talvo::internal::cliutil::completion
