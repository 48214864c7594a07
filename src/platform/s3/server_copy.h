// A copy of one object to another key on the server: no data passes through the client. An
// object up to kMaxCopyObjectSize goes in one CopyObject, which keeps its metadata and content
// type; a larger one in parts copied with UploadPartCopy, several at a time, each pinned to the
// source's ETag, into a multipart upload that carries the source's content type and metadata
// and is aborted on any failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/s3/client.h"

namespace talvo::s3 {

// The largest source a single CopyObject may take.
inline constexpr uint64_t kMaxCopyObjectSize = 5ULL << 30;

struct ServerCopyInput {
  std::string source_bucket{};
  std::string source_key{};
  // As a listing or HeadObject gave them.
  uint64_t size = 0;
  std::string etag{};
  std::string bucket{};
  std::string key{};
};

struct ServerCopyOptions {
  // Sources larger than this are copied in parts.
  uint64_t single_limit = kMaxCopyObjectSize;
  uint64_t part_size = 512ULL << 20;
  int concurrency = 5;
  std::chrono::milliseconds abort_timeout{30000};
};

struct ServerCopyOutput {
  std::string etag{};
  // 0 for a single CopyObject.
  int parts = 0;
};

Result<ServerCopyOutput> CopyOnServer(const Client& client, const Context& ctx,
                                      const ServerCopyInput& in,
                                      const ServerCopyOptions& options = {});

}  // namespace talvo::s3
