// Deletion of many objects of one bucket, as a listing finds them: keys are sent in
// DeleteObjects batches of at most kMaxDeleteObjects as they are added, never in an empty
// batch, and the keys the server refuses are counted, so a caller reports them (with the
// number that really was deleted) instead of reporting success. A key or version that XML 1.0
// cannot carry is deleted on its own with DeleteObject as soon as it is added; the server's
// refusal of that request counts as the key's refusal.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/s3/client.h"

namespace talvo::s3 {

class BatchDeleter {
 public:
  // client must outlive the deleter; ctx is kept (a copy shares its cancellation).
  BatchDeleter(Context ctx, const Client& client, std::string bucket)
      : ctx_(std::move(ctx)), client_(client), bucket_(std::move(bucket)) {}

  // Adds one object; a full batch (or a key that goes alone) is sent at once. An error is that
  // of a request that failed as a whole.
  Status Add(ObjectIdentifier id);

  // Sends what has been added since the last batch, if anything.
  Status Flush();

  // The objects the server deleted so far.
  size_t Deleted() const { return deleted_; }

  // The refusals so far as one error, naming the first few keys with the server's code and
  // message ("2 of 5 objects deleted; 3 could not be deleted: ..."), or Ok when there are none.
  Status Refusals() const;

 private:
  Status DeleteAlone(const ObjectIdentifier& id);

  Context ctx_;
  const Client& client_;
  std::string bucket_;
  std::vector<ObjectIdentifier> batch_;
  size_t deleted_ = 0;
  size_t failed_ = 0;
  std::vector<DeleteError> errors_;
};

}  // namespace talvo::s3
