/*
 * Builds the aws-chunked body on demand from an offset, working out every framing byte by
 * arithmetic instead of storing it. Data goes through the checksum as it passes, so the trailer
 * can carry the value after the last chunk. ReadAt fills the caller's buffer from ReadPiece, which
 * finds the offset in a chunk head, chunk data, a chunk's closing CRLF or the tail. HashTo catches
 * the checksum up over data a reader skipped.
 */
#include "platform/s3/aws_chunked.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace talvo::s3 {
namespace {

// The size in lowercase hex and CRLF: 65536 gives "10000\r\n", 7 bytes.
std::string ChunkHead(uint64_t size) { return fmt::format("{:x}\r\n", size); }

// Head, data and closing CRLF: a full 64 KiB chunk takes 7 + 65536 + 2 = 65545 bytes.
uint64_t FramedChunk(uint64_t size) { return ChunkHead(size).size() + size + 2; }

}  // namespace

TrailerBody::TrailerBody(Body body, ChecksumAlgorithm algorithm)
    : body_(std::move(body)),
      algorithm_(algorithm),
      trailer_name_(ChecksumHeader(algorithm)),
      sum_(algorithm) {
  full_chunks_ = body_.Size() / kChunk;
  rest_ = body_.Size() % kChunk;
  // Padded base64 length of the raw value: the 8 bytes of CRC64NVME give (8 + 2) / 3 * 4 = 12
  // characters, and the 32 of SHA-256 give 44.
  const uint64_t value_length = (ChecksumSize(algorithm) + 2) / 3 * 4;
  // Chunks, then "0\r\n", the trailer name, the colon, the value and "\r\n\r\n"; this must match
  // Tail() byte for byte, or the tail offsets in ReadPiece go wrong.
  length_ = full_chunks_ * FramedChunk(kChunk) + (rest_ > 0 ? FramedChunk(rest_) : 0) +
            3 /* "0\r\n" */ + trailer_name_.size() + 1 + value_length + 4;
}

Status TrailerBody::HashTo(uint64_t end) {
  std::vector<char> buf;
  while (hashed_ < end) {
    // The 256 KiB buffer is allocated only when something is left to hash.
    if (buf.empty()) buf.resize(256 << 10);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), end - hashed_));
    ASSIGN_OR_RETURN(size_t got, body_.ReadAt(hashed_, buf.data(), want));
    if (got == 0) return Fail("read: the body ended before its size");
    sum_.Update({buf.data(), got});
    hashed_ += got;
  }
  return Ok();
}

std::string TrailerBody::Tail() {
  return "0\r\n" + trailer_name_ + ":" + EncodeChecksum(value_) + "\r\n\r\n";
}

Result<size_t> TrailerBody::ReadAt(uint64_t offset, char* out, size_t n) {
  // The framing's pieces one after the other until out is full, so that the transport sends
  // large writes rather than a few bytes of a chunk's head at a time.
  size_t done = 0;
  while (done < n) {
    ASSIGN_OR_RETURN(size_t got, ReadPiece(offset + done, out + done, n - done));
    if (got == 0) break;
    done += got;
  }
  return done;
}

Result<size_t> TrailerBody::ReadPiece(uint64_t offset, char* out, size_t n) {
  if (offset >= length_ || n == 0) return size_t{0};
  // A read at 0 after data was hashed is a resend: Finish empties the sum and hashing starts over,
  // so the trailer covers a single pass of the data.
  if (offset == 0 && hashed_ > 0) {
    // Sent again from the start.
    (void)sum_.Finish();  // what was hashed so far is dropped
    hashed_ = 0;
    value_.clear();
  }
  const uint64_t framed = FramedChunk(kChunk);
  const uint64_t chunks_end = full_chunks_ * framed + (rest_ > 0 ? FramedChunk(rest_) : 0);
  if (offset >= chunks_end) {
    // The value is computed on the first read inside the tail, after hashing any data the reader
    // skipped, and is then reused.
    if (value_.empty()) {
      TRY(HashTo(body_.Size()));
      value_ = sum_.Finish();
    }
    const std::string tail = Tail();
    const uint64_t at = offset - chunks_end;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, tail.size() - at));
    std::memcpy(out, tail.data() + at, take);
    return take;
  }
  // Example: offset 65550 lies in chunk 1 (65550 / 65545), 5 bytes in, so inside its 7-byte head.
  const uint64_t index = offset / framed;
  const uint64_t size = index < full_chunks_ ? kChunk : rest_;
  const uint64_t within = offset - index * framed;
  const std::string head = ChunkHead(size);
  if (within < head.size()) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, head.size() - within));
    std::memcpy(out, head.data() + within, take);
    return take;
  }
  const uint64_t data_at = within - head.size();
  if (data_at >= size) {
    const uint64_t at = data_at - size;  // in the chunk's closing "\r\n"
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, 2 - at));
    std::memcpy(out, "\r\n" + at, take);
    return take;
  }
  const uint64_t position = index * kChunk + data_at;
  TRY(HashTo(position));
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, size - data_at));
  ASSIGN_OR_RETURN(size_t got, body_.ReadAt(position, out, want));
  // Data is added only when it is read exactly where hashing stands, so each byte is hashed once
  // and in order; a read behind that point is sent without hashing.
  if (position == hashed_) {
    sum_.Update({out, got});
    hashed_ += got;
  }
  body_.Sent(position + got);
  return got;
}

}  // namespace talvo::s3
