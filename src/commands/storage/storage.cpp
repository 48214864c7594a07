#include "commands/storage/storage.h"

#include "commands/storage/bucket/objects.h"
#include "private/pkg/sdk/api/storage/v1/service.h"

namespace talvo::commands::storage {

namespace f = internal::cliutil::family;

// The bucket group with its object-storage verbs.
const f::Family& BucketFamily() {
  static const f::Family family = f::Describe(sdk::api::storage::v1::kBuckets,
                                              {.Word = "bucket",
                                               .Aliases = {"bu"},
                                               .Short = "Bucket management commands",
                                               .Long = "Bucket management commands"},
                                              bucket::ListVerb(), bucket::DeleteVerb(),
                                              bucket::GetS3CredentialsVerb(), bucket::CopyVerb());
  return family;
}

std::unique_ptr<cli::Command> NewCommand(internal::GlobalOptions& options) {
  auto cmd = cli::New({
      .Use = "storage",
  });
  cmd->AddCommand(BucketFamily().Build(f::DepsOf(options)));
  return cmd;
}

}  // namespace talvo::commands::storage
