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

}  // namespace talvo::internal::cliutil::completion
