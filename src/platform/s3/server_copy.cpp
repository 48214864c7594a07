/*
 * Copies an object within the service, either with one CopyObject or, above single_limit, through
 * a multipart upload. For that upload it reads the source's content type and metadata with
 * HeadObject, copies byte ranges with UploadPartCopy on RunParts' threads, and commits them with
 * CompleteMultipartUpload. A failed part or commit leads to an abort on a fresh context, so the
 * abort also runs after the caller's context was cancelled; its own failure is joined to the
 * returned error.
 */
#include "platform/s3/server_copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "platform/s3/parts.h"
#include "platform/s3/transfer.h"

namespace talvo::s3 {

Result<ServerCopyOutput> CopyOnServer(const Client& client, const Context& ctx,
                                      const ServerCopyInput& in, const ServerCopyOptions& options) {
  // A size equal to single_limit, or zero, still goes in one CopyObject.
  if (in.size <= options.single_limit) {
    ASSIGN_OR_RETURN(auto copied, client.CopyObject(ctx, {.bucket = in.bucket,
                                                          .key = in.key,
                                                          .source_bucket = in.source_bucket,
                                                          .source_key = in.source_key}));
    return ServerCopyOutput{copied.etag, 0};
  }
  // Checked before any request, so zero never reaches the divisions below.
  if (options.part_size == 0) return Fail("copy: the part size must not be zero");
  // A multipart upload starts bare: the source's type and metadata are carried over by hand.
  ASSIGN_OR_RETURN(
      auto head, client.HeadObject(
                     ctx, {.bucket = in.source_bucket, .key = in.source_key, .if_match = in.etag}));
  ASSIGN_OR_RETURN(auto created,
                   client.CreateMultipartUpload(ctx, {.bucket = in.bucket,
                                                      .key = in.key,
                                                      .content_type = head.content_type,
                                                      .metadata = head.metadata}));
  const uint64_t part_size = UploadPartSize(in.size, options.part_size, kMaxUploadParts);
  // Ceiling division: if part_size stays 512 MiB, a 1200 MiB source gives 3 parts.
  const int64_t count = static_cast<int64_t>((in.size + part_size - 1) / part_size);
  std::vector<CompletedPart> parts(static_cast<size_t>(count));
  Status st = RunParts(ctx, options.concurrency, count, [&](const Context& c, int64_t i) -> Status {
    const uint64_t first = static_cast<uint64_t>(i) * part_size;
    // last is an inclusive offset; for that source part 3 runs from 1024 MiB to 1200 MiB - 1.
    const uint64_t last = std::min(in.size, first + part_size) - 1;
    // Part numbers start at 1, and every range carries the same ETag condition as the HeadObject
    // above.
    auto r = client.UploadPartCopy(c, {.bucket = in.bucket,
                                       .key = in.key,
                                       .upload_id = created.upload_id,
                                       .part_number = static_cast<int>(i + 1),
                                       .source_bucket = in.source_bucket,
                                       .source_key = in.source_key,
                                       .first = first,
                                       .last = last,
                                       .source_if_match = in.etag});
    if (!r) return Fail(Wrap(fmt::format("part {} of {}", i + 1, count), r.error()));
    // Each part writes only its own slot, and the vector was sized before RunParts, so no lock is
    // needed.
    parts[static_cast<size_t>(i)] = {static_cast<int>(i + 1), r->etag};
    return Ok();
  });
  // A failed RunParts becomes the result here, so both failures reach the one abort below.
  Result<CompleteMultipartUploadOutput> done =
      st ? client.CompleteMultipartUpload(ctx, {.bucket = in.bucket,
                                                .key = in.key,
                                                .upload_id = created.upload_id,
                                                .parts = std::move(parts)})
         : Result<CompleteMultipartUploadOutput>(Fail(st.error()));
  if (done) return ServerCopyOutput{done->etag, static_cast<int>(count)};
  // Nothing is left behind on the server, also when the caller's context was cancelled.
  auto [abort_ctx, cancel] = WithTimeout(Context::Background(), options.abort_timeout);
  auto aborted = client.AbortMultipartUpload(
      abort_ctx, {.bucket = in.bucket, .key = in.key, .upload_id = created.upload_id});
  cancel();
  // Both errors are kept as causes, so either can still be matched in the returned error.
  if (!aborted) {
    return Fail(
        Error(fmt::format("{} (and aborting multipart upload {:?} failed: {})",
                          done.error().Message(), created.upload_id, aborted.error().Message()),
              {done.error(), aborted.error()}));
  }
  // The abort succeeded: the copy's own failure is the answer.
  return Fail(done.error());
}

}  // namespace talvo::s3
