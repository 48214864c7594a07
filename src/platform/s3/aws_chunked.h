// A request body in aws-chunked framing with its checksum in the trailer: how an upload over
// HTTPS sends a checksum it computes while the body goes out, reading every byte once.
//
// The framing: chunks of "<hex size>\r\n<data>\r\n" (64 KiB each, the last shorter), a chunk of
// size 0, the trailer line "x-amz-checksum-<algorithm>:<base64 value>\r\n" and an empty line;
// the request says "Content-Encoding: aws-chunked", the data's length in
// x-amz-decoded-content-length and the trailer's name in x-amz-trailer, and is signed with the
// payload hash STREAMING-UNSIGNED-PAYLOAD-TRAILER.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/s3/checksum.h"
#include "platform/s3/client.h"

namespace talvo::s3 {

inline constexpr std::string_view kStreamingUnsignedTrailer = "STREAMING-UNSIGNED-PAYLOAD-TRAILER";

class TrailerBody {
 public:
  static constexpr uint64_t kChunk = 64 << 10;

  TrailerBody(Body body, ChecksumAlgorithm algorithm);

  // The length of the framed body.
  uint64_t Length() const { return length_; }
  // Copies up to n bytes of the framed body at offset into out. Reads are expected in order from
  // 0, as a request sends its body (again from 0 when it is sent again); the checksum is of the
  // data read in order, and data skipped over is read for it. One reader at a time.
  Result<size_t> ReadAt(uint64_t offset, char* out, size_t n);
  // The raw checksum of the data, once the trailer has been read.
  const std::string& Checksum() const { return value_; }
  // The trailer's header name: "x-amz-checksum-crc64nvme".
  const std::string& TrailerName() const { return trailer_name_; }
  const Body& Data() const { return body_; }

 private:
  // Copies what lies at offset up to the end of its piece of the framing (a chunk's head, data
  // or end, or the tail).
  Result<size_t> ReadPiece(uint64_t offset, char* out, size_t n);
  // Hashes the data up to end, reading what was not hashed yet.
  Status HashTo(uint64_t end);
  std::string Tail();

  Body body_;
  ChecksumAlgorithm algorithm_;
  std::string trailer_name_;
  uint64_t full_chunks_ = 0;
  uint64_t rest_ = 0;  // the length of the last, shorter chunk (0: none)
  uint64_t length_ = 0;
  Checksummer sum_;
  uint64_t hashed_ = 0;  // data bytes hashed so far, in order
  std::string value_;
};

}  // namespace talvo::s3
