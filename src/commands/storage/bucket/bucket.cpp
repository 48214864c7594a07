// The "storage bucket" (bu) family. Its verbs, in the order the group lists them: list (the
// buckets, or with one argument the objects in a bucket), get, create, update, delete, label,
// get-s3-credentials, copy, sync. The object-storage verbs and the object listing are in objects.h.
#include "commands/storage/bucket/objects.h"
#include "commands/storage/storage.h"
#include "private/pkg/sdk/api/storage/v1/service.h"

namespace talvo::commands::storage::bucket {

namespace f = internal::cliutil::family;
namespace v1 = sdk::api::storage::v1;

namespace {

// ---- create and update ----

struct Flags {
  int64_t lockDurationDays = 1;
  std::string lockMode;
  std::string retentionMode;
};

void bindFlags(f::Flags<Flags>& b, f::Verb) {
  b.Int64(&Flags::lockDurationDays, "default-object-lock-duration-days", 1,
          "Default number of days to retain objects with object lock enabled. Can only be used "
          "if the object retention mode is set to \"Locking\".");
  b.String(&Flags::lockMode, "default-object-lock-mode", "Soft",
           "Default object lock mode (Soft or Immutable) to use with object lock enabled. Can "
           "only be used if the object retention mode is set to \"Locking\".")
      .Complete({"Soft", "Immutable"});
  b.String(&Flags::retentionMode, "object-retention-mode", "Disabled",
           "Object retention mode (Disabled, Suspended, Versioned, Locking)")
      .Complete({"Disabled", "Suspended", "Versioned", "Locking"});
}

// Only the flags typed on the command line reach the `spec`, whatever their defaults: an update
// without flags sends an empty `spec` and so changes nothing. The platform judges the values.
Result<v1::BucketSpec> specOf(const Flags& flags, const f::Run& run) {
  v1::BucketSpec spec;
  if (run.Changed(&Flags::retentionMode)) spec.ObjectRetentionMode = flags.retentionMode;
  if (run.Changed(&Flags::lockDurationDays)) {
    if (!spec.DefaultObjectLocking) spec.DefaultObjectLocking.emplace();
    spec.DefaultObjectLocking->DurationDays = flags.lockDurationDays;
  }
  if (run.Changed(&Flags::lockMode)) {
    if (!spec.DefaultObjectLocking) spec.DefaultObjectLocking.emplace();
    spec.DefaultObjectLocking->Mode = flags.lockMode;
  }
  return spec;
}

}  // namespace

f::Family Family(AccessTokenProvider tokens) {
  return f::Describe(v1::kBuckets,
                     {.Word = "bucket",
                      .Aliases = {"bu"},
                      .Short = "Bucket management commands",
                      .Long = "Bucket management commands"},
                     f::List<ListFlags>({.Short = "List buckets or within them",
                                         .Args = cli::MaximumNArgs(1),
                                         .Complete = ObjectPaths()},
                                        bindListFlags)
                         .WithArgument(std::bind_front(listInBucket, tokens)),
                     f::Get({.Use = "get <bucket_id>", .Short = "Get a bucket"}),
                     f::Create<Flags>({.Use = "create <bucket_id>", .Short = "Create a new bucket"},
                                      bindFlags, specOf),
                     f::Update<Flags>({.Use = "update <bucket_id>", .Short = "Update new bucket"},
                                      bindFlags, specOf),
                     DeleteVerb(tokens), f::Label(), GetS3CredentialsVerb(tokens), CopyVerb(tokens),
                     SyncVerb(tokens));
}

}  // namespace talvo::commands::storage::bucket
