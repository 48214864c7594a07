// The "storage bucketserviceaccountsecret" (bsasec, bsasecret) family: get only. The secret of
// a bucket service account is read under the account's name and printed whole, with its data.
#include "commands/storage/storage.h"
#include "private/pkg/sdk/api/storage/v1/service.h"

namespace talvo::commands::storage::bucketserviceaccountsecret {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::storage::v1;

const f::Family& Family() {
  static const f::Family family =
      f::Describe(v1::kBucketServiceAccountSecrets,
                  {.Word = "bucketserviceaccountsecret",
                   .Aliases = {"bsasec", "bsasecret"},
                   .Short = "BucketServiceAccountSecret management commands",
                   .Long = "BucketServiceAccountSecret management commands"},
                  f::Get({.Use = "get <bucketserviceaccountsecret_id>",
                          .Short = "Get a bucketserviceaccountsecret"}));
  return family;
}

}  // namespace talvo::commands::storage::bucketserviceaccountsecret
