// Spec records of the storage endpoint set, version v1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/describe.h"

namespace talvo::sdk::api::storage::v1 {

using json::Always;
using json::OmitEmpty;

struct ObjectLocking {
  std::optional<int64_t> DurationDays;
  std::optional<std::string> Mode;

  static constexpr auto Members() {
    return json::Describe(OmitEmpty("durationDays", &ObjectLocking::DurationDays),
                          OmitEmpty("mode", &ObjectLocking::Mode));
  }
};

struct BucketSpec {
  std::optional<ObjectLocking> DefaultObjectLocking;
  std::optional<std::string> ObjectRetentionMode;

  static constexpr auto Members() {
    return json::Describe(OmitEmpty("defaultObjectLocking", &BucketSpec::DefaultObjectLocking),
                          OmitEmpty("objectRetentionMode", &BucketSpec::ObjectRetentionMode));
  }
};

// A bucket service account's spec: the buckets it may use, null when absent (the label command
// then leaves the account's buckets alone) and [] when present and empty.
struct BucketServiceAccountSpec {
  std::optional<std::vector<std::string>> Buckets;

  static constexpr auto Members() {
    return json::Describe(Always("buckets", &BucketServiceAccountSpec::Buckets));
  }
};

struct FileStorePlacement {
  std::string Zone;

  static constexpr auto Members() {
    return json::Describe(OmitEmpty("zone", &FileStorePlacement::Zone));
  }
};

struct NFSConfig {
  std::string Version;

  static constexpr auto Members() { return json::Describe(Always("version", &NFSConfig::Version)); }
};

struct FileStoreSpec {
  FileStorePlacement Placement;
  std::string Protocol;
  std::optional<NFSConfig> NFS;

  static constexpr auto Members() {
    return json::Describe(Always("placement", &FileStoreSpec::Placement),
                          OmitEmpty("protocol", &FileStoreSpec::Protocol),
                          OmitEmpty("nfs", &FileStoreSpec::NFS));
  }
};

}  // namespace talvo::sdk::api::storage::v1
