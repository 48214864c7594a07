// Checksums through real HTTP on a loopback socket: the x-amz-checksum-* headers of uploads
// checked and kept, the aws-chunked body with its trailing checksum, multipart uploads of both
// checksum types, reads by part number, copies, listings, and the faults that damage data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "emulator/s3_digest.h"
#include "emulator/util.h"
#include "support/s3_emulator_client.h"

namespace talvo::emulator::s3::testing {
namespace {

using ::testing::HasSubstr;

// The check values of "123456789": the CRCs' catalogued values and the digests' test vectors,
// raw, so that these tests do not lean on the emulator's own code.
const std::string kData = "123456789";
struct Known {
  const char* name;
  const char* header;
  std::string raw_hex;
};
const Known kKnown[] = {
    {"CRC32", "x-amz-checksum-crc32", "cbf43926"},
    {"CRC32C", "x-amz-checksum-crc32c", "e3069283"},
    {"CRC64NVME", "x-amz-checksum-crc64nvme", "ae8b14860a799888"},
    {"SHA1", "x-amz-checksum-sha1", "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
    {"SHA256", "x-amz-checksum-sha256",
     "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
};

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string B64(const Known& k) { return Base64(Unhex(k.raw_hex)); }

// An aws-chunked body: the data in chunks of `chunk` bytes, a last empty chunk, the trailer.
std::string AwsChunked(const std::string& data, size_t chunk, const std::string& trailer) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < data.size(); at += chunk) {
    const std::string piece = data.substr(at, chunk);
    std::snprintf(size, sizeof size, "%zx", piece.size());
    out += std::string(size) + "\r\n" + piece + "\r\n";
  }
  return out + "0\r\n" + (trailer.empty() ? "" : trailer + "\r\n") + "\r\n";
}

TEST_F(S3Test, UploadChecksumsAreCheckedKeptAndReturnedOnRequest) {
  CreateBucket("data");
  for (const Known& k : kKnown) {
    SCOPED_TRACE(k.name);
    const std::string path = std::string("/data/") + k.name;
    Answer put = S3("PUT", path, kData, {{k.header, B64(k)}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.Header(k.header), B64(k));
    // Without checksum mode a read names no checksum; with it, HEAD and GET give it.
    EXPECT_EQ(S3("HEAD", path).Header(k.header), "");
    for (const char* method : {"HEAD", "GET"}) {
      Answer read = S3(method, path, "", {{"x-amz-checksum-mode", "ENABLED"}});
      EXPECT_EQ(read.Header(k.header), B64(k)) << method;
      EXPECT_EQ(read.Header("x-amz-checksum-type"), "FULL_OBJECT") << method;
    }
    // A range is not the object: no checksum for it.
    Answer ranged =
        S3("GET", path, "", {{"x-amz-checksum-mode", "ENABLED"}, {"Range", "bytes=0-3"}});
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.Header(k.header), "");

    // A value that is not the body's is refused and nothing is stored.
    std::string wrong = Unhex(k.raw_hex);
    wrong[0] = char(wrong[0] ^ 1);
    Answer bad = S3("PUT", path + "-bad", kData, {{k.header, Base64(wrong)}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.Code(), "BadDigest");
    EXPECT_THAT(bad.body, HasSubstr(std::string("The ") + k.name + " you specified"));
    EXPECT_EQ(S3("HEAD", path + "-bad").status, 404);
  }
  struct Case {
    std::string name;
    httplib::Headers headers;
    std::string message;
  };
  const std::vector<Case> refused = {
      {"two values",
       {{"x-amz-checksum-crc32", B64(kKnown[0])}, {"x-amz-checksum-sha1", B64(kKnown[3])}},
       "Expecting a single x-amz-checksum- header"},
      {"not base64", {{"x-amz-checksum-crc32", "!!!!"}}, "Value for x-amz-checksum-crc32"},
      {"wrong length", {{"x-amz-checksum-crc64nvme", B64(kKnown[0])}}, "is invalid"},
      {"unknown algorithm", {{"x-amz-sdk-checksum-algorithm", "MD5"}}, "unsupported"},
      {"trailer without framing", {{"x-amz-trailer", "x-amz-checksum-crc32"}}, "x-amz-trailer"},
  };
  for (const Case& c : refused) {
    Answer r = S3("PUT", "/data/refused", kData, c.headers);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.Code(), "InvalidRequest") << c.name;
    EXPECT_THAT(r.body, HasSubstr(c.message)) << c.name;
  }
  // An algorithm named without a value is computed and kept.
  ASSERT_EQ(S3("PUT", "/data/named", kData, {{"x-amz-sdk-checksum-algorithm", "crc32c"}}).status,
            200);
  EXPECT_EQ(S3("HEAD", "/data/named", "", {{"x-amz-checksum-mode", "ENABLED"}})
                .Header("x-amz-checksum-crc32c"),
            B64(kKnown[1]));
}

// The body S3 clients send when asked for a checksum over TLS: aws-chunked framing, unsigned,
// with the value in a trailer.
TEST_F(S3Test, AwsChunkedBodiesWithATrailingChecksum) {
  CreateBucket("data");
  const std::string data = std::string(70000, 'x') + kData;
  const std::string sha = Base64(DigestOf(EVP_sha256(), data));
  auto put = [&](const std::string& key, const std::string& body, const std::string& decoded) {
    return S3("PUT", "/data/" + key, body,
              {{"Content-Encoding", "aws-chunked"},
               {"x-amz-decoded-content-length", decoded},
               {"x-amz-trailer", "x-amz-checksum-sha256"}},
              {.payload_hash = "STREAMING-UNSIGNED-PAYLOAD-TRAILER"});
  };
  const std::string size = std::to_string(data.size());
  Answer ok = put("ok", AwsChunked(data, 8192, "x-amz-checksum-sha256:" + sha), size);
  ASSERT_EQ(ok.status, 200) << ok.body;
  Answer got = S3("GET", "/data/ok", "", {{"x-amz-checksum-mode", "ENABLED"}});
  EXPECT_EQ(got.body, data);
  EXPECT_EQ(got.Header("x-amz-checksum-sha256"), sha);

  struct Case {
    std::string name;
    std::string body;
    std::string decoded;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"wrong trailer value", AwsChunked(data, 8192, "x-amz-checksum-sha256:" + B64(kKnown[4])),
       size, "BadDigest"},
      {"no trailer", AwsChunked(data, 8192, ""), size, "InvalidRequest"},
      {"decoded length differs", AwsChunked(data, 8192, "x-amz-checksum-sha256:" + sha),
       std::to_string(data.size() + 1), "IncompleteBody"},
      {"chunk longer than its size", "4\r\n123456789\r\n0\r\n\r\n", "9", "IncompleteBody"},
      {"size not hexadecimal", "zz\r\n", "9", "IncompleteBody"},
  };
  for (const Case& c : cases) {
    Answer r = put("bad", c.body, c.decoded);
    EXPECT_EQ(r.Code(), c.code) << c.name << ": " << r.body;
    EXPECT_EQ(S3("HEAD", "/data/bad").status, 404) << c.name;
  }
  // Chunks signed one by one are not served.
  Answer signed_chunks =
      S3("PUT", "/data/s", "0\r\n\r\n",
         {{"Content-Encoding", "aws-chunked"}, {"x-amz-decoded-content-length", "0"}},
         {.payload_hash = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD"});
  EXPECT_EQ(signed_chunks.status, 501);
}

// Multipart uploads announce their algorithm and type; parts are checked as they come, the
// completion must list each part's value, and the object's value is made from the parts'.
TEST_F(S3Test, MultipartChecksumsOfBothTypesAndReadsByPartNumber) {
  CreateBucket("data");
  ASSERT_EQ(Control("POST", "/_emulator/s3/settings", {{"minPartSize", 0}}).status, 200);
  const std::vector<std::string> parts = {"12345", "6789"};
  struct Case {
    std::string algorithm, type;
    // The object's value from the parts' check values (only the whole is "123456789").
    bool full;
  };
  for (const Case& c : std::vector<Case>{
           {"CRC64NVME", "", true}, {"CRC32C", "FULL_OBJECT", true}, {"SHA256", "", false}}) {
    SCOPED_TRACE(c.algorithm);
    const std::string key = "/data/mp-" + c.algorithm;
    httplib::Headers create = {{"x-amz-checksum-algorithm", c.algorithm}};
    if (!c.type.empty()) create.emplace("x-amz-checksum-type", c.type);
    Answer started = S3("POST", key + "?uploads", "", create);
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.Header("x-amz-checksum-type"), c.full ? "FULL_OBJECT" : "COMPOSITE");
    const std::string id = started.body.substr(
        started.body.find("<UploadId>") + 10,
        started.body.find("</UploadId>") - started.body.find("<UploadId>") - 10);
    std::string listed, lower;
    for (char ch : c.algorithm) lower += char(std::tolower(ch));
    const std::string header = "x-amz-checksum-" + lower;
    std::vector<std::string> values;
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      Answer part = S3("PUT", key + "?partNumber=" + n + "&uploadId=" + id, parts[i]);
      ASSERT_EQ(part.status, 200) << part.body;
      values.push_back(part.Header(header));
      ASSERT_FALSE(values.back().empty()) << "the part's value is computed and answered";
      listed += "<Part><PartNumber>" + n + "</PartNumber><ETag>" + part.Header("ETag") +
                "</ETag><Checksum" + c.algorithm + ">" + values.back() + "</Checksum" +
                c.algorithm + "></Part>";
    }
    // A part of another algorithm is refused.
    Answer other = S3("PUT", key + "?partNumber=3&uploadId=" + id, "x",
                      {{"x-amz-checksum-sha1", Base64(DigestOf(EVP_sha1(), "x"))}});
    EXPECT_EQ(other.Code(), "InvalidRequest");
    EXPECT_THAT(other.body, HasSubstr("Checksum Type mismatch"));
    // A listing without the values, or with a wrong one, is refused.
    std::string without = listed;
    const size_t open = without.find("<Checksum"), close = without.find("</Part>");
    without.erase(open, close - open);
    Answer missing = S3("POST", key + "?uploadId=" + id,
                        "<CompleteMultipartUpload>" + without + "</CompleteMultipartUpload>");
    EXPECT_EQ(missing.Code(), "InvalidRequest") << missing.body;
    EXPECT_THAT(missing.body, HasSubstr("It was missing for part 1"));
    std::string wrong = listed;
    wrong.replace(wrong.find(values[0]), values[0].size(), values[1]);
    Answer refused = S3("POST", key + "?uploadId=" + id,
                        "<CompleteMultipartUpload>" + wrong + "</CompleteMultipartUpload>");
    EXPECT_EQ(refused.Code(), "InvalidPart") << refused.body;
    Answer done = S3("POST", key + "?uploadId=" + id,
                     "<CompleteMultipartUpload>" + listed + "</CompleteMultipartUpload>");
    ASSERT_EQ(done.status, 200) << done.body;

    Answer head = S3("HEAD", key, "", {{"x-amz-checksum-mode", "ENABLED"}});
    const std::string whole = head.Header(header);
    if (c.full) {
      // Made from the parts, it is the value of the whole: the check value.
      for (const Known& k : kKnown) {
        if (c.algorithm == k.name) {
          EXPECT_EQ(whole, B64(k));
        }
      }
      EXPECT_EQ(head.Header("x-amz-checksum-type"), "FULL_OBJECT");
    } else {
      EXPECT_EQ(whole, Base64(DigestOf(EVP_sha256(), DigestOf(EVP_sha256(), parts[0]) +
                                                         DigestOf(EVP_sha256(), parts[1]))) +
                           "-2");
      EXPECT_EQ(head.Header("x-amz-checksum-type"), "COMPOSITE");
    }
    EXPECT_THAT(done.body, HasSubstr("<Checksum" + c.algorithm + ">" + whole + "</Checksum"));

    // Each part by its number, with its own value.
    for (size_t i = 0; i < parts.size(); ++i) {
      Answer p = S3("GET", key + "?partNumber=" + std::to_string(i + 1), "",
                    {{"x-amz-checksum-mode", "ENABLED"}});
      EXPECT_EQ(p.status, 206);
      EXPECT_EQ(p.body, parts[i]);
      EXPECT_EQ(p.Header("x-amz-mp-parts-count"), "2");
      EXPECT_EQ(p.Header(header), values[i]);
      EXPECT_EQ(p.Header("Content-Range"), i == 0 ? "bytes 0-4/9" : "bytes 5-8/9");
    }
    EXPECT_EQ(S3("GET", key + "?partNumber=3").Code(), "InvalidPartNumber");
    EXPECT_EQ(S3("GET", key + "?partNumber=1", "", {{"Range", "bytes=0-1"}}).Code(),
              "InvalidRequest");
  }
  // SHA-256 has no full-object form, CRC-64/NVME no composite one.
  EXPECT_EQ(S3("POST", "/data/x?uploads", "",
               {{"x-amz-checksum-algorithm", "SHA256"}, {"x-amz-checksum-type", "FULL_OBJECT"}})
                .Code(),
            "InvalidRequest");
  EXPECT_EQ(S3("POST", "/data/x?uploads", "",
               {{"x-amz-checksum-algorithm", "CRC64NVME"}, {"x-amz-checksum-type", "COMPOSITE"}})
                .Code(),
            "InvalidRequest");
}

TEST_F(S3Test, CopiesKeepTheChecksumAndListingsNameIt) {
  CreateBucket("data");
  const Known& crc = kKnown[2];
  ASSERT_EQ(S3("PUT", "/data/src", kData, {{crc.header, B64(crc)}}).status, 200);
  ASSERT_EQ(S3("PUT", "/data/plain", kData).status, 200);
  Answer copied = S3("PUT", "/data/dst", "", {{"x-amz-copy-source", "/data/src"}});
  ASSERT_EQ(copied.status, 200) << copied.body;
  EXPECT_THAT(copied.body, HasSubstr("<ChecksumCRC64NVME>" + B64(crc) + "</ChecksumCRC64NVME>"));
  EXPECT_EQ(S3("HEAD", "/data/dst", "", {{"x-amz-checksum-mode", "ENABLED"}}).Header(crc.header),
            B64(crc));
  Answer listed = S3("GET", "/data?list-type=2");
  size_t named = 0;
  for (size_t at = listed.body.find("<ChecksumAlgorithm>CRC64NVME</ChecksumAlgorithm>");
       at != std::string::npos; at = listed.body.find("<ChecksumAlgorithm>", at + 1)) {
    ++named;
  }
  EXPECT_EQ(named, 2u) << "dst and src, not plain: " << listed.body;
}

// A GET whose answer has one byte changed on the way, and an object whose stored data rots:
// the first damages one answer only, the second every read after it, while the object's
// checksum stays what was uploaded.
TEST_F(S3Test, FaultsFlipAByteOnTheWayOrOnTheDisk) {
  CreateBucket("data");
  const Known& crc = kKnown[2];
  ASSERT_EQ(S3("PUT", "/data/obj", kData, {{crc.header, B64(crc)}}).status, 200);
  auto differs = [](const std::string& got) {
    if (got.size() != kData.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < got.size(); ++i) n += got[i] != kData[i];
    return n;
  };
  ASSERT_EQ(Control("POST", "/_emulator/s3/faults", {{"operation", "GetObject"}, {"flipByteAt", 3}})
                .status,
            201);
  Answer flipped = S3("GET", "/data/obj");
  EXPECT_EQ(differs(flipped.body), 1);
  EXPECT_EQ(flipped.body[3], char('4' ^ 1));
  EXPECT_EQ(S3("GET", "/data/obj").body, kData) << "the next read is whole again";

  ASSERT_EQ(Control("POST", "/_emulator/s3/faults", {{"operation", "GetObject"}, {"rotByteAt", 8}})
                .status,
            201);
  EXPECT_EQ(differs(S3("GET", "/data/obj").body), 1);
  Answer later = S3("GET", "/data/obj", "", {{"x-amz-checksum-mode", "ENABLED"}});
  EXPECT_EQ(differs(later.body), 1) << "rot stays";
  EXPECT_EQ(later.Header(crc.header), B64(crc));

  // A byte damaged on the way in: the value the client gave no longer matches.
  ASSERT_EQ(Control("POST", "/_emulator/s3/faults", {{"operation", "PutObject"}, {"flipByteAt", 0}})
                .status,
            201);
  Answer damaged =
      S3("PUT", "/data/in", kData, {{crc.header, B64(crc)}}, {.unsigned_payload = true});
  EXPECT_EQ(damaged.Code(), "BadDigest");
  EXPECT_EQ(S3("HEAD", "/data/in").status, 404);

  for (const json& bad : {json{{"operation", "DeleteObject"}, {"flipByteAt", 1}},
                          json{{"operation", "PutObject"}, {"rotByteAt", 1}},
                          json{{"operation", "GetObject"}, {"rotByteAt", -1}}}) {
    EXPECT_EQ(Control("POST", "/_emulator/s3/faults", bad).status, 400) << bad.dump();
  }
}

}  // namespace
}  // namespace talvo::emulator::s3::testing
