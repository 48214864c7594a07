// "delete": a bucket (through the API, purged over S3 first with --purge), one object by its
// key, or the objects whose keys match a pattern with "*".
//
// Wildcard deletions and purges read every listing page and delete what each page holds before
// fetching the next, in batches of at most 1,000 keys, never sending an empty batch; a listing
// that breaks off (a server paging in circles) is reported with the number already deleted. Keys
// the server refuses to delete are reported with the number that was deleted, and stop a purge
// before the bucket itself is deleted. A bucket that disappears during its purge (the platform
// removes a bucket marked for deletion once it is empty) has been deleted as asked.
#include <fmt/format.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "commands/storage/bucket/objects.h"
#include "internal/cliutil/askconfirm/askconfirm.h"
#include "platform/pattern/pattern.h"
#include "platform/s3/batch_delete.h"
#include "platform/text/quote.h"
#include "platform/url/url.h"
#include "private/pkg/sdk/api/request.h"
#include "private/pkg/sdk/api/storage/v1/service.h"

namespace talvo::commands::storage::bucket {

namespace v1 = sdk::api::storage::v1;

namespace {

constexpr std::string_view kPurgePrompt =
    "The --purge flag was provided. This will delete all objects and data in the bucket. The "
    "operation cannot be undone. Do you want to proceed (y/n)?";

struct DeleteFlags {
  std::string s3Credentials;
  bool purge = false;
};

void bindDeleteFlags(f::Flags<DeleteFlags>& b, f::Verb) {
  b.String(&DeleteFlags::s3Credentials, internal::s3client::kCredentialsFlag,
           internal::s3client::DefaultCredentialsPath(), internal::s3client::kCredentialsUsage);
  b.Bool(&DeleteFlags::purge, "purge", false,
         "Purge all objects in the bucket before deleting the bucket");
}

// What the confirmation asks, before anything runs and whatever the argument: a purge warns that
// the objects go too.
Result<std::string> deleteQuestion(const cli::Command& cmd) {
  ASSIGN_OR_RETURN(bool purge, cmd.GetBool("purge"));
  return std::string(purge ? kPurgePrompt : internal::cliutil::askconfirm::kPrompt);
}

// "n objects" / "1 object".
std::string count(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Runs a listing whose pages feed deletions, deleting what each page holds before the next page
// is fetched, so that a listing that breaks off (a server that pages in circles) leaves what it
// showed deleted and counted. A failure of the listing itself is wrapped with fetch, a failure
// of a deletion with del (del empty: the failure as it is); either says how many objects had
// been deleted when there were any.
template <typename ForEach>
Status PageAndDelete(ForEach forEach, s3::BatchDeleter& deleter, std::string_view fetch,
                     std::string_view del) {
  std::optional<Error> deleting;
  auto st = forEach([&](auto add) -> Status {
    Status s = add();
    if (s) s = deleter.Flush();
    if (!s) deleting = s.error();
    return s;
  });
  if (!st) {
    std::string what(deleting ? del : fetch);
    if (deleter.Deleted() > 0) {
      what += (what.empty() ? "stopped after deleting " : " after deleting ") +
              count(deleter.Deleted(), "object", "objects");
    }
    if (what.empty()) return Fail(*deleting);
    return Fail(Wrap(what, deleting ? *deleting : st.error()));
  }
  if (auto s = deleter.Refusals(); !s) {
    if (del.empty()) return Fail(s.error());
    return Fail(Wrap(del, s.error()));
  }
  return Ok();
}

Status purgeObjectVersions(const Context& ctx, const s3::Client& client,
                           const std::string& bucket) {
  s3::BatchDeleter deleter(ctx, client, bucket);
  return PageAndDelete(
      [&](auto guard) {
        return client.ForEachVersionsPage(ctx, {.bucket = bucket},
                                          [&](const s3::ListObjectVersionsOutput& page) -> Status {
                                            return guard([&]() -> Status {
                                              for (const auto& v : page.versions)
                                                TRY(deleter.Add({v.key, v.version_id}));
                                              for (const auto& m : page.delete_markers)
                                                TRY(deleter.Add({m.key, m.version_id}));
                                              return Ok();
                                            });
                                          });
      },
      deleter, "fetch object versions page", "delete object versions page");
}

Status purgeObjects(const Context& ctx, const s3::Client& client, const std::string& bucket) {
  s3::BatchDeleter deleter(ctx, client, bucket);
  return PageAndDelete(
      [&](auto guard) {
        return client.ForEachObjectsPage(ctx, {.bucket = bucket},
                                         [&](const s3::ListObjectsV2Output& page) -> Status {
                                           return guard([&]() -> Status {
                                             for (const auto& o : page.contents)
                                               TRY(deleter.Add({o.key, ""}));
                                             return Ok();
                                           });
                                         });
      },
      deleter, "fetch objects page", "delete objects page");
}

Status purgeOngoingMultipartUploads(const Context& ctx, const s3::Client& client,
                                    const std::string& bucket) {
  std::optional<Error> aborting;
  size_t aborted = 0;
  auto st = client.ForEachUploadsPage(
      ctx, {.bucket = bucket}, [&](const s3::ListMultipartUploadsOutput& page) -> Status {
        for (const auto& u : page.uploads) {
          auto done = client.AbortMultipartUpload(
              ctx, {.bucket = bucket, .key = u.key, .upload_id = u.upload_id});
          if (!done) {
            aborting = Wrap(fmt::format("failed aborting multipart upload {} for key {}",
                                        text::Quote(u.upload_id), text::Quote(u.key)),
                            done.error());
            return Fail(*aborting);
          }
          ++aborted;
        }
        return Ok();
      });
  if (!st) {
    if (aborting) return Fail(*aborting);
    std::string what = "fetch objects page";
    if (aborted > 0) what += " after aborting " + count(aborted, "upload", "uploads");
    return Fail(Wrap(what, st.error()));
  }
  return Ok();
}

// Whether the API says the bucket is not there (any more).
bool notFound(const Error& err) {
  const auto* status = As<sdk::api::UnexpectedStatus>(err);
  return status != nullptr && status->status == 404;
}

// What a purge ended with: emptied, or emptied so far that the platform removed the bucket,
// which it does with a bucket marked for deletion once nothing is left in it.
enum class Purged { kEmptied, kGone };

// A purge step's failure, unless S3 no longer knows the bucket and the API confirms it is gone.
Result<Purged> goneOr(const f::Run& run, const std::string& id, Error err) {
  if (s3::ErrorCode(err) != "NoSuchBucket") return Fail(std::move(err));
  auto got = sdk::api::Get(run.ctx, run.client, v1::kBuckets, run.location, id);
  if (got || !notFound(got.error())) return Fail(std::move(err));
  return Purged::kGone;
}

Result<Purged> purgeBucket(const AccessTokenProvider& tokens, const DeleteFlags& flags,
                           const f::Run& run, const std::string& id) {
  ASSIGN_OR_RETURN(s3::Client client, ObjectClient(tokens, run, flags.s3Credentials));
  auto got = sdk::api::Get(run.ctx, run.client, v1::kBuckets, run.location, id);
  if (!got) return Fail(Wrap("get bucket to purge", got.error()));
  if (!got->Spec.Get().is_object()) return Fail("bucket spec is invalid");
  const std::string mode = got->Spec.StringMember("objectRetentionMode").value_or("");
  if (mode == "Locking") {
    auto one = client.ListObjectVersions(run.ctx, {.bucket = id, .max_keys = 1});
    if (!one) {
      return goneOr(run, id,
                    Wrap("failed to check if bucket with object lock is empty", one.error()));
    }
    if (!one->versions.empty() || !one->delete_markers.empty()) {
      return Fail(
          "cannot purge a non-empty bucket with object lock: please ensure the bucket is empty "
          "and contains no locked objects");
    }
  }
  const bool versioned = mode == "Locking" || mode == "Suspended" || mode == "Versioned";
  auto purged =
      versioned ? purgeObjectVersions(run.ctx, client, id) : purgeObjects(run.ctx, client, id);
  if (!purged) return goneOr(run, id, Wrap("failed to purge object versions", purged.error()));
  if (auto st = purgeOngoingMultipartUploads(run.ctx, client, id); !st) {
    return goneOr(run, id, Wrap("failed purging ongoing multipart uploads", st.error()));
  }
  return Purged::kEmptied;
}

Status deleteBucket(const AccessTokenProvider& tokens, const DeleteFlags& flags, const f::Run& run,
                    const std::string& id) {
  Purged purged = Purged::kEmptied;
  if (flags.purge) {
    ASSIGN_OR_RETURN(purged, purgeBucket(tokens, flags, run, id));
  }
  if (purged != Purged::kGone) {
    auto st = sdk::api::Delete(run.ctx, run.client, v1::kBuckets, run.location, id);
    // A bucket that was there when the purge began and is gone now was removed by the platform
    // once the purge had emptied it: what was asked for is done.
    if (!st && !(flags.purge && notFound(st.error()))) {
      return Fail(Wrap("failed to delete", st.error()));
    }
  }
  run.Out() << id << " deletion requested\n";
  return Ok();
}

Status deleteObjectByPath(const f::Run& run, const s3::Client& client, const std::string& bucket,
                          const std::string& key) {
  auto st = client.DeleteObject(run.ctx, {.bucket = bucket, .key = key});
  if (!st) {
    return Fail(Wrap(fmt::format("failed to delete object {} from bucket {}", text::Quote(key),
                                 text::Quote(bucket)),
                     st.error()));
  }
  run.Out() << fmt::format("deleted object {} from bucket {}\n", text::Quote(key),
                           text::Quote(bucket));
  return Ok();
}

Status deleteObjectsByWildcard(const f::Run& run, const s3::Client& client,
                               const std::string& bucket, const std::string& text) {
  auto pattern = pattern::Pattern::Compile(text);
  if (!pattern) {
    return Fail(Wrap(fmt::format("error matching pattern {}", text::Quote(text)), pattern.error()));
  }
  // Only keys that begin with the pattern's literal start can match: list just those.
  const std::string prefix = text.substr(0, text.find_first_of("*?["));
  s3::BatchDeleter deleter(run.ctx, client, bucket);
  TRY(PageAndDelete(
      [&](auto guard) {
        return client.ForEachObjectsPage(run.ctx, {.bucket = bucket, .prefix = prefix},
                                         [&](const s3::ListObjectsV2Output& page) -> Status {
                                           return guard([&]() -> Status {
                                             for (const auto& o : page.contents) {
                                               if (text == "*" || pattern->Match(o.key))
                                                 TRY(deleter.Add({o.key, ""}));
                                             }
                                             return Ok();
                                           });
                                         });
      },
      deleter, fmt::format("failed to list objects in bucket {}", text::Quote(bucket)), ""));
  run.Out() << fmt::format("deleted {} objects from bucket {}\n", deleter.Deleted(),
                           text::Quote(bucket));
  return Ok();
}

Status deleteWithinBucket(const AccessTokenProvider& tokens, const DeleteFlags& flags,
                          const f::Run& run) {
  auto u = url::Parse(run.id);
  if (!u) {
    return Fail(
        Wrap(fmt::format("failed to parse path {} as a URL", text::Quote(run.id)), u.error()));
  }
  std::string key = u->path;
  if (key.starts_with("/")) key.erase(0, 1);
  if (key.empty()) return deleteBucket(tokens, flags, run, u->host);
  ASSIGN_OR_RETURN(s3::Client client, ObjectClient(tokens, run, flags.s3Credentials));
  if (key.find('*') == std::string::npos) return deleteObjectByPath(run, client, u->host, key);
  if (auto st = deleteObjectsByWildcard(run, client, u->host, key); !st) {
    return Fail(Wrap(fmt::format("failed to delete objects from bucket {}", text::Quote(u->host)),
                     st.error()));
  }
  return Ok();
}

Status runDelete(const AccessTokenProvider& tokens, const DeleteFlags& flags, const f::Run& run) {
  if (run.id.starts_with("bucket://")) return deleteWithinBucket(tokens, flags, run);
  return deleteBucket(tokens, flags, run, run.id);
}

}  // namespace

f::AnyVerb DeleteVerb(AccessTokenProvider tokens) {
  const f::Texts texts{
      .Use = "delete",
      .Short = "Delete a bucket or objects within it",
      .Long =
          "Delete a bucket or objects within it.\n"
          "\n"
          "If object versioning is enabled on the bucket, then deleted objects still remain,\n"
          "but with a deletion marker on them.\n"
          "\n"
          "To delete a bucket, the bucket needs to be completely empty. If the bucket is not "
          "empty\n"
          "the \"--purge\" flag can be used to force the deletion of the bucket together with its "
          "content.\n"
          "However, the \"--purge\" flag is ignored if object locking is enabled on the bucket. "
          "Additionally,\n"
          "if the bucket has object versioning enabled (either explicitly, or implicitly by having "
          "object\n"
          "locking enabled), then all deletion markers and object versions must be deleted prior\n"
          "to deleting the bucket itself.\n"
          "\n"
          "If the bucket is marked for deletion without being empty, it will get into a \"pending "
          "deletion\"\n"
          "state where it can no longer be updated. The bucket will then stay in that state until "
          "it has\n"
          "been completely emptied, after which the bucket will disappear.",
      .Example =
          "\n# Explicitly delete an empty bucket by the bucket id\n"
          "talvo storage bucket delete my-bucket\n\n"
          "# Explicitly delete a non-empty bucket by the bucket id and purge all contents\n"
          "talvo storage bucket delete my-bucket --purge\n\n"
          "# Explicitly delete an object by path\n"
          "talvo storage bucket delete bucket://my-bucket/example.txt\n\n"
          "# Delete all objects from a bucket but don't delete the bucket itself\n"
          "talvo storage bucket delete bucket://my-bucket/*\n",
      .Question = deleteQuestion,
      .Complete = ObjectPaths(),
  };
  return {v1::kBuckets, f::Custom<DeleteFlags>(texts, bindDeleteFlags,
                                               std::bind_front(runDelete, std::move(tokens)))
                            .As(f::Verb::kDelete)};
}

}  // namespace talvo::commands::storage::bucket
