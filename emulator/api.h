// The REST API of every group: an in-memory store of resource envelopes, organized by
// collection path, driven by a table of collection definitions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/http_types.h"
#include "emulator/idp.h"
#include "emulator/world.h"

namespace talvo::emulator {

// A bucket of the storage API, as the object-storage side sees it.
struct BucketRecord {
  std::string name;
  std::string uid;
  std::string created;         // RFC 3339
  std::string retention_mode;  // spec.objectRetentionMode, "" when absent
  bool pending_deletion = false;
};

struct ApiState;

class Api {
 public:
  explicit Api(const World& world);
  ~Api();

  // Answers one REST request for an authenticated principal.
  HttpResponse Handle(const HttpRequest& req, const Principal& who);

  // The bucket of that name in the project and region, if any.
  std::optional<BucketRecord> FindBucket(const std::string& project, const std::string& region,
                                         const std::string& name);
  // The buckets of the project and region, by name.
  std::vector<BucketRecord> Buckets(const std::string& project, const std::string& region);
  // 0 when the principal may see the project, 404 when there is no such project, else 403.
  int ProjectAccess(const std::string& project, const Principal& who);
  // Asked (with the bucket's uid) when a bucket is deleted: a bucket that still holds objects
  // stays, pending deletion and closed to updates, until BucketEmptied finds it empty.
  void SetBucketContentCheck(std::function<bool(const std::string& uid)> check);
  // Removes a bucket pending deletion once the content check says it is empty.
  void BucketEmptied(const std::string& project, const std::string& region,
                     const std::string& name);

 private:
  std::unique_ptr<ApiState> state_;
};

}  // namespace talvo::emulator
