// The "storage" command group and its families.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/cliutil/family/family.h"
#include "platform/cli/command.h"
#include "platform/context.h"
#include "platform/error.h"

namespace talvo::internal {
class GlobalOptions;
}

namespace talvo::commands::storage {

namespace bucket {
// A fresh access token of the current profile (GlobalOptions::AccessToken), which the object
// verbs exchange for object-storage keys.
using AccessTokenProvider = std::function<Result<std::string>(const Context&)>;
// The bucket family, its object verbs taking access tokens from tokens (without a provider they
// fail, saying so).
internal::cliutil::family::Family Family(AccessTokenProvider tokens = {});
}  // namespace bucket
namespace bucketserviceaccount {
const internal::cliutil::family::Family& Family();
}
namespace bucketserviceaccountsecret {
const internal::cliutil::family::Family& Family();
}
namespace filestore {
const internal::cliutil::family::Family& Family();
}

// The group's families, in the order the group lists them: bucket (its object verbs taking
// access tokens from tokens), bucketserviceaccount, bucketserviceaccountsecret, filestore.
std::vector<internal::cliutil::family::Family> Families(bucket::AccessTokenProvider tokens = {});

// The group command with its families' commands.
std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options);

}  // namespace talvo::commands::storage
