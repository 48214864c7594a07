// The storage endpoint set, version v1: buckets, bucket service accounts and file stores, all
// regional with create and update bodies in object style, and the read-only secret of a bucket
// service account (read from "bucketServiceAccountSecrets" under the account's name, answered
// with the envelope plus "data").
#pragma once

#include "private/pkg/sdk/api/kind.h"
#include "private/pkg/sdk/api/storage/v1/records.h"

namespace talvo::sdk::api::storage::v1 {

inline constexpr Version kVersion{"/storage/v1", "storage/v1"};

// A regional kind whose creates and updates are written in object style.
constexpr KindInfo ObjectStyle(std::string_view kind, std::string_view segment) {
  return kVersion.Regional(kind, segment)
      .With(&KindInfo::createStyle, BodyStyle::kObject)
      .With(&KindInfo::updateStyle, BodyStyle::kObject);
}

inline constexpr Column kBucketColumns[] = {
    kIDColumn,
    {"RETENTION", "spec.objectRetentionMode"},
    kStateColumn,
    kCreatedColumn,
    Wide({"LOCK MODE", "spec.defaultObjectLocking.mode"}),
    Wide({"LOCK DAYS", "spec.defaultObjectLocking.durationDays"}),
    kRegionColumn,
    kLabelsColumn};
inline constexpr Kind<BucketSpec> kBuckets{
    ObjectStyle("Bucket", "buckets").With(&KindInfo::columns, kBucketColumns)};

inline constexpr Column kBucketServiceAccountColumns[] = {
    kIDColumn,    {"BUCKETS", "spec.buckets"}, kStateColumn, kCreatedColumn, kRegionColumn,
    kLabelsColumn};
inline constexpr Kind<BucketServiceAccountSpec> kBucketServiceAccounts{
    ObjectStyle("BucketServiceAccount", "bucketServiceAccounts")
        .With(&KindInfo::columns, kBucketServiceAccountColumns)};

inline constexpr Column kFileStoreColumns[] = {kIDColumn,
                                               {"ZONE", "spec.placement.zone"},
                                               {"PROTOCOL", "spec.protocol"},
                                               kStateColumn,
                                               kCreatedColumn,
                                               Wide({"NFS VERSION", "spec.nfs.version"}),
                                               kRegionColumn,
                                               kLabelsColumn};
inline constexpr Kind<FileStoreSpec> kFileStores{
    ObjectStyle("FileStore", "fileStores").With(&KindInfo::columns, kFileStoreColumns)};

// The secret key shows only in the wide table.
inline constexpr Column kBucketServiceAccountSecretColumns[] = {
    kIDColumn,
    {"ACCESS KEY ID", "data.accessKeyId"},
    kCreatedColumn,
    Wide({"SECRET ACCESS KEY", "data.secretAccessKey"}),
    kRegionColumn};
// Only its get is used.
inline constexpr Kind<NoSpec, RegionalResourceResponseWithData> kBucketServiceAccountSecrets{
    kVersion.Regional("BucketServiceAccountSecret", "bucketServiceAccountSecrets")
        .With(&KindInfo::columns, kBucketServiceAccountSecretColumns)};

// The endpoint set the SDK client hands out (Storage).
using Service = EndpointSet;

}  // namespace talvo::sdk::api::storage::v1
