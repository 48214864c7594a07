#include "platform/s3/aws_chunked.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/crypto/crypto.h"

namespace talvo::s3 {
namespace {

// Reads the whole framed body in pieces of the given sizes, from offset `from`.
std::string ReadFramed(TrailerBody& body, uint64_t from, size_t piece) {
  std::string out;
  std::string buf(piece, '\0');
  for (uint64_t at = from; at < body.Length();) {
    auto got = body.ReadAt(at, buf.data(), piece);
    EXPECT_TRUE(got) << got.error().Message();
    if (!got || *got == 0) break;
    out.append(buf.data(), *got);
    at += *got;
  }
  return out;
}

// The framing's data and trailer, read back as a server reads them.
std::pair<std::string, std::string> Unframe(const std::string& framed) {
  std::string data;
  size_t at = 0;
  while (true) {
    const size_t eol = framed.find("\r\n", at);
    const uint64_t size = std::stoull(framed.substr(at, eol - at), nullptr, 16);
    at = eol + 2;
    if (size == 0) break;
    data += framed.substr(at, size);
    EXPECT_EQ(framed.substr(at + size, 2), "\r\n");
    at += size + 2;
  }
  EXPECT_TRUE(framed.ends_with("\r\n\r\n"));
  return {data, framed.substr(at, framed.size() - at - 4)};
}

TEST(TrailerBody, FramesTheDataWithItsChecksumAsItIsRead) {
  ASSERT_TRUE(crypto::Load());
  std::mt19937_64 rng(3);
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{TrailerBody::kChunk}, size_t{3 * TrailerBody::kChunk + 17}}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    for (ChecksumAlgorithm a : {ChecksumAlgorithm::kCrc64Nvme, ChecksumAlgorithm::kSha256}) {
      TrailerBody body(Body::FromString(data), a);
      const std::string framed = ReadFramed(body, 0, 7000);
      ASSERT_EQ(framed.size(), body.Length());
      auto [got, trailer] = Unframe(framed);
      EXPECT_EQ(got, data);
      const std::string want = ChecksumOf(a, data);
      EXPECT_EQ(trailer, ChecksumHeader(a) + ":" + EncodeChecksum(want));
      EXPECT_EQ(body.Checksum(), want);
      // Sent again from the start (after a broken connection), whole or cut short first: the
      // same bytes and value.
      EXPECT_EQ(ReadFramed(body, 0, 1000), framed);
      TrailerBody again(Body::FromString(data), a);
      std::string buf(100, '\0');
      ASSERT_TRUE(again.ReadAt(0, buf.data(), buf.size()));
      EXPECT_EQ(ReadFramed(again, 0, 65536), framed);
      // A reader that jumps to the trailer still gets the value of all the data.
      TrailerBody jump(Body::FromString(data), a);
      const std::string tail = ReadFramed(jump, framed.size() - (trailer.size() + 7), 5);
      EXPECT_EQ(tail, framed.substr(framed.size() - tail.size()));
    }
  }
}

}  // namespace
}  // namespace talvo::s3
