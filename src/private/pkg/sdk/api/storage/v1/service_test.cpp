/*
 * Checks the requests the storage v1 kinds produce. Each case hands testing::ExpectOperations a
 * name, a call made on a client, and an expected method, path, body and status. Create and Update
 * build the expected object-style bodies around a spec text, with id "n1" in project "p" and
 * region "r".
 */
#include "private/pkg/sdk/api/storage/v1/service.h"

#include <gtest/gtest.h>

#include "support/stub_client.h"

namespace talvo::sdk::api::storage::v1 {
namespace {

using testing::Sent;

// kAt has an empty first field, project "p" and region "r"; kBase is the regional path prefix
// those values give.
const Location kAt{"", "p", "r"};
const std::string kBase = "/storage/v1/projects/p/regions/r/";

// The expected create body: apiVersion, kind, metadata with id, project and region, then the spec
// text placed verbatim, with members in this order.
std::string Create(const std::string& kind, const std::string& spec) {
  return R"({"apiVersion":"storage/v1","kind":")" + kind +
         R"(","metadata":{"id":"n1","project":"p","region":"r"},"spec":)" + spec + "}";
}
// Like Create, but userLabels also goes into metadata. Passing "null" gives the body of an update
// without a label map.
std::string Update(const std::string& kind, const std::string& labels, const std::string& spec) {
  return R"({"apiVersion":"storage/v1","kind":")" + kind +
         R"(","metadata":{"id":"n1","project":"p","region":"r","userLabels":)" + labels +
         R"(},"spec":)" + spec + "}";
}

TEST(StorageV1, ObjectStyleBodies) {
  const Context ctx = Context::Background();
  BucketSpec locked;
  // Only the mode is set; the duration stays nullopt, so OmitEmpty leaves durationDays out of the
  // body.
  locked.DefaultObjectLocking = ObjectLocking{std::nullopt, "Immutable"};
  BucketSpec retained;
  retained.ObjectRetentionMode = "Locking";
  // Both set; the expected body lists defaultObjectLocking before objectRetentionMode, in the
  // order of BucketSpec::Members.
  retained.DefaultObjectLocking = ObjectLocking{30, std::nullopt};
  FileStoreSpec nfs;
  nfs.Placement.Zone = "z1";
  nfs.Protocol = "NFS";
  nfs.NFS = NFSConfig{"V4.1"};
  testing::ExpectOperations({
      {"a bucket with nothing set sends an empty spec; four members, three in metadata",
       [&](Client& c) { return Sent(api::Create(ctx, c, kBuckets, kAt, "n1", {})); }, "POST",
       kBase + "buckets", Create("Bucket", "{}"), 201},
      {"a locking mode without a duration",
       [&](Client& c) { return Sent(api::Create(ctx, c, kBuckets, kAt, "n1", locked)); }, "POST",
       kBase + "buckets", Create("Bucket", R"({"defaultObjectLocking":{"mode":"Immutable"}})"),
       201},
      {"a retention mode and a duration",
       [&](Client& c) {
         // An empty LabelMap is sent as userLabels {}, not null.
         return Sent(api::Update(ctx, c, kBuckets, kAt, "n1", LabelMap{}, retained));
       },
       "PATCH", kBase + "buckets/n1",
       Update("Bucket", "{}",
              R"({"defaultObjectLocking":{"durationDays":30},"objectRetentionMode":"Locking"})"),
       200},
      {"a service account update with a present empty list sends []",
       [&](Client& c) {
         // Buckets is present but empty, and Always writes it as [].
         return Sent(api::Update(ctx, c, kBucketServiceAccounts, kAt, "n1", LabelMap{},
                                 BucketServiceAccountSpec{std::vector<std::string>{}}));
       },
       "PATCH", kBase + "bucketServiceAccounts/n1",
       Update("BucketServiceAccount", "{}", R"({"buckets":[]})"), 200},
      {"a label update of a service account leaves its buckets out as null",
       [&](Client& c) {
         // The default spec leaves Buckets as nullopt, which Always writes as null rather than
         // dropping the member.
         return Sent(api::Update(ctx, c, kBucketServiceAccounts, kAt, "n1", LabelMap{{"a", "1"}},
                                 BucketServiceAccountSpec{}));
       },
       "PATCH", kBase + "bucketServiceAccounts/n1",
       Update("BucketServiceAccount", R"({"a":"1"})", R"({"buckets":null})"), 200},
      {"a service account create with buckets",
       [&](Client& c) {
         // A create carries the listed buckets in the given order.
         return Sent(api::Create(ctx, c, kBucketServiceAccounts, kAt, "n1",
                                 BucketServiceAccountSpec{std::vector<std::string>{"a", "b"}}));
       },
       "POST", kBase + "bucketServiceAccounts",
       Create("BucketServiceAccount", R"({"buckets":["a","b"]})"), 201},
      {"a file store with nothing set keeps its placement",
       [&](Client& c) { return Sent(api::Create(ctx, c, kFileStores, kAt, "n1", {})); }, "POST",
       kBase + "fileStores", Create("FileStore", R"({"placement":{}})"), 201},
      {"a file store with NFS",
       [&](Client& c) { return Sent(api::Create(ctx, c, kFileStores, kAt, "n1", nfs)); }, "POST",
       kBase + "fileStores",
       Create("FileStore",
              R"({"placement":{"zone":"z1"},"protocol":"NFS","nfs":{"version":"V4.1"}})"),
       201},
      {"an update without a label map sends null",
       [&](Client& c) {
         // std::nullopt gives userLabels null. The empty FileStoreSpec still sends "placement" as
         // {}: that member is Always, while its empty zone is OmitEmpty.
         return Sent(api::Update(ctx, c, kFileStores, kAt, "n1", std::nullopt, {}));
       },
       "PATCH", kBase + "fileStores/n1", Update("FileStore", "null", R"({"placement":{}})"), 200},
      {"the secret of a service account",
       [&](Client& c) { return Sent(Get(ctx, c, kBucketServiceAccountSecrets, kAt, "sa1")); },
       "GET", kBase + "bucketServiceAccountSecrets/sa1", "", 200},
  });
}

TEST(StorageV1, TheSecretKeepsItsData) {
  testing::StubClient client;
  client.answer = {R"({"kind":"BucketServiceAccountSecret","metadata":{"id":"sa1"},)"
                   R"("data":{"secretKey":"s","accessKey":"a"}})",
                   200};
  // The answer's "data" object must be read into Data and not left null.
  auto secret = Get(Context::Background(), client, kBucketServiceAccountSecrets, kAt, "sa1");
  ASSERT_TRUE(secret.has_value()) << secret.error().Message();
  EXPECT_EQ(secret->Metadata.ID, "sa1");
  EXPECT_FALSE(secret->Data.IsNull());
}

}  // namespace
}  // namespace talvo::sdk::api::storage::v1
