/*
 * Deletes the objects of one bucket in batches and tallies how many were deleted and how many were
 * refused. Add fills the batch and flushes it once it is full. Keys that XML cannot carry go at
 * once through a single DeleteObject. Flush and DeleteAlone update the shared counters and keep
 * the first few refusals, which Refusals reports.
 */
#include "platform/s3/batch_delete.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/text/quote.h"
#include "platform/text/xml_text.h"

namespace talvo::s3 {

namespace {
// Refused keys named in the error; the rest are counted.
constexpr size_t kNamedRefusals = 3;
}  // namespace

Status BatchDeleter::Add(ObjectIdentifier id) {
  if (!text::XmlCarries(id.key) || !text::XmlCarries(id.version_id)) return DeleteAlone(id);
  batch_.push_back(std::move(id));
  if (batch_.size() >= kMaxDeleteObjects) return Flush();
  return Ok();
}

Status BatchDeleter::Flush() {
  if (batch_.empty()) return Ok();
  const size_t sent = batch_.size();
  // std::exchange empties the batch before the request, so its keys are not sent again even if the
  // request fails; quiet mode makes the answer list only the keys that failed.
  ASSIGN_OR_RETURN(auto out, client_.DeleteObjects(ctx_, {.bucket = bucket_,
                                                          .objects = std::exchange(batch_, {}),
                                                          .quiet = true}));
  // Keys not listed as errors count as deleted; the min keeps the count from wrapping if the
  // answer lists more errors than keys were sent.
  deleted_ += sent - std::min(sent, out.errors.size());
  failed_ += out.errors.size();
  for (auto& e : out.errors) {
    if (errors_.size() < kNamedRefusals) errors_.push_back(std::move(e));
  }
  return Ok();
}

Status BatchDeleter::DeleteAlone(const ObjectIdentifier& id) {
  // The version is passed as given; the request's handling of an empty version is left to the
  // client.
  auto done = client_.DeleteObject(ctx_, {bucket_, id.key, id.version_id});
  if (done) {
    ++deleted_;
    return Ok();
  }
  const ServiceError* refused = As<ServiceError>(done.error());
  // What the server says about the key is a refusal; a bucket that is gone or a server that
  // fails is the caller's error, as for a batch.
  if (refused == nullptr || refused->status >= 500 || refused->code == "NoSuchBucket") {
    return Fail(done.error());
  }
  ++failed_;
  if (errors_.size() < kNamedRefusals) {
    errors_.push_back({id.key, id.version_id, refused->code, refused->message});
  }
  return Ok();
}

Status BatchDeleter::Refusals() const {
  if (failed_ == 0) return Ok();
  std::string text = fmt::format("{} of {} objects deleted; {} could not be deleted:", deleted_,
                                 deleted_ + failed_, failed_);
  for (const auto& e : errors_) {
    text += fmt::format(" {}", text::Quote(e.key));
    if (!e.version_id.empty()) text += fmt::format(" (version {})", text::Escaped(e.version_id));
    text += fmt::format(": {}: {};", text::Escaped(e.code), text::Escaped(e.message));
  }
  if (failed_ > errors_.size()) text += fmt::format(" and {} more;", failed_ - errors_.size());
  // When failed_ > 0 the text ends in ";", from either the last named key or the "and N more"
  // part, and that ";" is dropped here.
  text.pop_back();
  return Fail(text);
}

}  // namespace talvo::s3
