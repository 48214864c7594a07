// The platform S3 client and its transfer managers against the emulator's S3 endpoint, over
// plain HTTP and TLS: an independent server with its own signature checks, so a fault shared by
// the client and the client's in-test server cannot hide.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/emulator.h"
#include "platform/s3/client.h"
#include "platform/s3/transfer.h"
#include "support/bytes.h"

namespace talvo::e2e {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

using support::Pattern;

// The parameter is true for TLS and false for plain HTTP. Each test gets its own emulator, a
// bucket b in project alpha-dev and region se-sto, S3 keys exchanged from the access token, and
// small part and page sizes.
class S3ClientEmulatorTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Emulator::Options o;
    o.tls = GetParam();
    emu_ = Emulator::Start(o);
    ASSERT_NE(emu_, nullptr);
    const std::string access = emu_->AccessToken();
    ASSERT_FALSE(access.empty());

    http::Request req;
    req.method = "POST";
    // The bucket is created through the control-plane API with the bearer token, which must answer
    // 201 Created.
    req.url = emu_->APIURL() + "/storage/v1/projects/alpha-dev/regions/se-sto/buckets";
    req.body = json{{"apiVersion", "storage/v1"},
                    {"kind", "Bucket"},
                    {"metadata", {{"id", "b"}, {"project", "alpha-dev"}, {"region", "se-sto"}}},
                    {"spec", json::object()}}
                   .dump();
    req.headers.Set("Content-Type", "application/json");
    req.headers.Set("Authorization", "Bearer " + access);
    req.timeout = std::chrono::seconds(30);
    auto created = http::Client().Do(req);
    ASSERT_TRUE(created) << created.error().Message();
    ASSERT_EQ(created->status, 201) << created->body;

    // The access token is exchanged for S3 credentials. value(..., "") yields an empty field
    // instead of throwing, so a missing key shows up later as a failed request.
    auto keys = emu_->Call("POST", emu_->S3URL() + "/_exchangeToken",
                           json{{"token", access}, {"project", "alpha-dev"}}.dump());
    ASSERT_EQ(keys.status, 200) << keys.body;
    json k = json::parse(keys.body);
    // Small parts, so that multipart transfers stay small.
    auto settings = emu_->Call("POST", emu_->APIURL() + "/_emulator/s3/settings",
                               R"({"minPartSize": 65536, "pageSize": 3})");
    ASSERT_EQ(settings.status, 200) << settings.body;

    s3::ClientOptions c;
    c.endpoint = emu_->S3URL();
    c.region = "se-sto";
    c.credentials = {k.value("accessKeyId", ""), k.value("secretAccessKey", ""),
                     k.value("sessionToken", "")};
    c.dial_timeout = c.tls_handshake_timeout = std::chrono::milliseconds(3100);
    // A 5 ms base delay keeps retries short while injected faults fail requests over and over.
    c.retry.base_delay = std::chrono::milliseconds(5);
    client_ = s3::Client(c);
  }

  // Injects a fault on the emulator's S3 endpoint, which must answer 201. An ASSERT here only
  // returns from Fault, so the calling test carries on.
  void Fault(const json& fault) {
    auto r = emu_->Call("POST", emu_->APIURL() + "/_emulator/s3/faults", fault.dump());
    ASSERT_EQ(r.status, 201) << r.body;
  }

  std::unique_ptr<Emulator> emu_;
  // Built from empty options so the fixture can be constructed; SetUp replaces it with the
  // configured client.
  s3::Client client_{s3::ClientOptions{}};
  TempDir dir_;
  const Context bg_ = Context::Background();
};

TEST_P(S3ClientEmulatorTest, TransfersListingsCopiesAndDeletions) {
  // A multipart upload from a file and a download in ranges, byte for byte.
  const std::string data = Pattern(1024 * 1024 + 12345, 1);
  const auto source = dir_.path() / "source.bin";
  WriteFile(source, data);
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  s3::UploadOptions up_options;
  up_options.part_size = 256 * 1024;
  auto up = s3::Upload(client_, bg_, {"b", "dir/big file.bin", in}, up_options);
  close(in);
  ASSERT_TRUE(up) << up.error().Message();
  EXPECT_EQ(up->parts, 5);

  const auto dest = dir_.path() / "dest.bin";
  int out = open(dest.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  s3::DownloadOptions down_options;
  // 100 KiB ranges split the 1060921 bytes into 11 ranged reads, and the download must report the
  // same ETag the upload got.
  down_options.part_size = 100 * 1024;
  auto down = s3::Download(client_, bg_, {"b", "dir/big file.bin", "", out}, down_options);
  close(out);
  ASSERT_TRUE(down) << down.error().Message();
  EXPECT_EQ(ReadFile(dest), data);
  EXPECT_EQ(down->etag, up->etag);

  // Keys that need encoding, copied exactly (never cleaned), listed page by page.
  const std::vector<std::string> keys = {"a b+c%d&e=f", "ünï/cödé", "dir//x/../y/", "./dot"};
  for (const auto& key : keys) {
    auto put = client_.PutObject(bg_, {"b", key, s3::Body::FromString("data of " + key)});
    ASSERT_TRUE(put) << key << ": " << put.error().Message();
    auto copy = client_.CopyObject(bg_, {"b", key + ".copy", "b", key});
    ASSERT_TRUE(copy) << key << ": " << copy.error().Message();
    std::string got;
    auto get = client_.GetObject(
        bg_, {"b", key + ".copy", "", {}, "", [&](uint64_t off, std::string_view d) {
                // Each chunk is written at its offset in got. For chunks arriving in order, the
                // offset equals got's current length, so this appends.
                got.replace(off, d.size(), d);
                return Ok();
              }});
    ASSERT_TRUE(get) << key << ": " << get.error().Message();
    EXPECT_EQ(got, "data of " + key);
  }
  std::vector<s3::ObjectIdentifier> all;
  // The callback runs once per page, and each page is held to the emulator's pageSize of 3.
  ASSERT_TRUE(client_.ForEachObjectsPage(bg_, {"b"}, [&](const s3::ListObjectsV2Output& page) {
    EXPECT_LE(page.contents.size(), 3u);
    for (const auto& o : page.contents) all.push_back({o.key, ""});
    return Ok();
  }));
  // Four keys plus their four copies plus the big file: 2 * 4 + 1 = 9.
  EXPECT_EQ(all.size(), 2 * keys.size() + 1);
  auto deleted = client_.DeleteObjects(bg_, {"b", all, false});
  ASSERT_TRUE(deleted) << deleted.error().Message();
  EXPECT_TRUE(deleted->errors.empty());
  auto empty = client_.ListObjectsV2(bg_, {"b"});
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(empty->contents.empty());
  auto missing = client_.HeadObject(bg_, {"b", "dir/big file.bin", "", ""});
  ASSERT_FALSE(missing);
  // After the deletion the big file is gone, and HEAD gives the error code NotFound.
  EXPECT_EQ(s3::ErrorCode(missing.error()), "NotFound");
}

TEST_P(S3ClientEmulatorTest, FailuresAbortUploadsAndPinnedReadsNoticeReplacement) {
  // A part that keeps failing: the upload is aborted, nothing is left behind.
  Fault({{"operation", "UploadPart"}, {"bucket", "b"}, {"nth", 2}, {"count", 10}, {"status", 500}});
  const auto source = dir_.path() / "source.bin";
  WriteFile(source, Pattern(4 * 256 * 1024, 2));
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  s3::UploadOptions options;
  options.part_size = 256 * 1024;
  options.concurrency = 1;
  auto up = s3::Upload(client_, bg_, {"b", "fails", in}, options);
  close(in);
  ASSERT_FALSE(up);
  EXPECT_EQ(s3::ErrorCode(up.error()), "InternalError");
  auto uploads = client_.ListMultipartUploads(bg_, {"b"});
  ASSERT_TRUE(uploads) << uploads.error().Message();
  // An empty list of multipart uploads shows that the failed upload was aborted, not left open.
  EXPECT_TRUE(uploads->uploads.empty());

  // An object replaced during a download fails it instead of mixing two objects.
  ASSERT_TRUE(client_.PutObject(bg_, {"b", "moving", s3::Body::FromString(Pattern(500000, 3))}));
  // The first GetObject on "moving" replaces the object. The 500000-byte download reads 100 KiB
  // ranges, so the later ranges would come from a different object.
  Fault({{"operation", "GetObject"},
         {"bucket", "b"},
         {"key", "moving"},
         {"nth", 1},
         {"count", 1},
         {"replaceObject", true}});
  const auto dest = dir_.path() / "dest.bin";
  int out = open(dest.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  s3::DownloadOptions d;
  d.part_size = 100 * 1024;
  d.concurrency = 1;
  auto down = s3::Download(client_, bg_, {"b", "moving", "", out}, d);
  close(out);
  ASSERT_FALSE(down);
  EXPECT_THAT(down.error().Message(),
              HasSubstr("the object changed while it was being downloaded"));
}

// Checksums in every form an upload makes them, from a file and from a pipe, against the
// emulator, which computes its own and refuses a value that is not the bytes'; downloads check
// them into a file (in ranges, or part by part for a composite value) and in order.
TEST_P(S3ClientEmulatorTest, ChecksumsOfEveryFormRoundTrip) {
  using s3::ChecksumAlgorithm;
  using s3::ChecksumType;
  // parts is 0 where the object fits in one part and is sent in a single request. type is what the
  // upload should report: CRC algorithms over several parts keep a full-object value, while SHA256
  // over several parts becomes composite.
  struct Case {
    std::string name;
    ChecksumAlgorithm algorithm;
    size_t size;
    bool pipe;
    ChecksumType type;
    int parts;
  };
  const uint64_t part = 256 * 1024;
  // Part counts follow from the sizes: 3*part+7 and 3*part+99 need 4 parts, 2*part+1 and 2*part+5
  // need 3, and exactly 2*part fills 2.
  const std::vector<Case> cases = {
      {"crc64nvme, one part", ChecksumAlgorithm::kCrc64Nvme, 100000, false,
       ChecksumType::kFullObject, 0},
      {"crc64nvme, parts", ChecksumAlgorithm::kCrc64Nvme, 3 * part + 7, false,
       ChecksumType::kFullObject, 4},
      {"crc32c, parts from a pipe", ChecksumAlgorithm::kCrc32c, 2 * part + 1, true,
       ChecksumType::kFullObject, 3},
      {"crc32, parts filling the last exactly", ChecksumAlgorithm::kCrc32, 2 * part, false,
       ChecksumType::kFullObject, 2},
      {"sha256, one part", ChecksumAlgorithm::kSha256, 200000, false, ChecksumType::kFullObject, 0},
      {"sha256, parts: composite", ChecksumAlgorithm::kSha256, 3 * part + 99, false,
       ChecksumType::kComposite, 4},
      {"sha256, parts from a pipe", ChecksumAlgorithm::kSha256, 2 * part + 5, true,
       ChecksumType::kComposite, 3},
  };
  // The seed is incremented before each use, so every case and every plain object gets different
  // bytes.
  int seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = Pattern(c.size, ++seed);
    const auto source = dir_.path() / "source.bin";
    WriteFile(source, data);
    s3::UploadOptions up_options;
    up_options.part_size = part;
    up_options.checksum = c.algorithm;
    int in = -1;
    std::thread feeder;
    if (c.pipe) {
      int p[2];
      ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
      in = p[0];
      // In the pipe cases a thread feeds the write end in 64 KiB chunks while Upload reads the
      // read end. Writing everything first would block once the pipe filled.
      feeder = std::thread([w = p[1], &data] {
        for (size_t at = 0; at < data.size();) {
          ssize_t n = write(w, data.data() + at, std::min<size_t>(65536, data.size() - at));
          if (n <= 0) break;
          at += size_t(n);
        }
        close(w);
      });
    } else {
      in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    }
    auto up = s3::Upload(client_, bg_, {"b", "obj", in}, up_options);
    // The feeder is joined before the read end is closed. Its write end is closed inside the
    // thread, which gives Upload the end of input.
    if (feeder.joinable()) feeder.join();
    close(in);
    ASSERT_TRUE(up) << up.error().Message();
    EXPECT_EQ(up->parts, c.parts);
    EXPECT_EQ(up->checksum.algorithm, c.algorithm);
    EXPECT_EQ(up->checksum.type, c.type);
    // Only a composite checksum carries one entry per part; a full-object value has none.
    EXPECT_EQ(up->checksum.Parts(), c.type == ChecksumType::kComposite ? c.parts : 0);
    // The value the server stored must equal the one the upload computed, which checks the two
    // computations against each other.
    auto stored = s3::StoredChecksum(client_, bg_, "b", "obj");
    ASSERT_TRUE(stored) << stored.error().Message();
    EXPECT_EQ(*stored, up->checksum);
    // What a comparison of the file with the object computes, without uploading.
    int again = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    auto local = s3::FileChecksum(bg_, again, up_options);
    close(again);
    ASSERT_TRUE(local) << local.error().Message();
    EXPECT_EQ(*local, up->checksum);

    // Each object is downloaded twice, once in ranges written at their offsets and once in order,
    // and both must verify against the stored value.
    for (bool in_order : {false, true}) {
      SCOPED_TRACE(in_order ? "in order" : "at offsets");
      const auto dest = dir_.path() / "dest.bin";
      int out = open(dest.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      s3::DownloadOptions down_options;
      down_options.part_size = 100 * 1024;
      down_options.in_order = in_order;
      auto down = s3::Download(client_, bg_, {"b", "obj", "", out}, down_options);
      close(out);
      ASSERT_TRUE(down) << down.error().Message();
      EXPECT_EQ(ReadFile(dest), data);
      EXPECT_TRUE(down->check.verified);
      EXPECT_EQ(down->check.algorithm, s3::ChecksumName(c.algorithm));
      EXPECT_EQ(down->check.expected, up->checksum.value);
      EXPECT_EQ(down->check.actual, up->checksum.value);
    }
  }

  // Without a checksum the object is compared with its ETag, an MD5 here; a multipart ETag is
  // not one, so nothing is compared.
  for (size_t size : {size_t{1000}, size_t(2 * part + 1)}) {
    const std::string data = Pattern(size, ++seed);
    const auto source = dir_.path() / "plain.bin";
    WriteFile(source, data);
    s3::UploadOptions up_options;
    up_options.part_size = part;
    up_options.checksum = ChecksumAlgorithm::kNone;
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    auto up = s3::Upload(client_, bg_, {"b", "plain", in}, up_options);
    close(in);
    ASSERT_TRUE(up) << up.error().Message();
    EXPECT_TRUE(up->checksum.Empty());
    const auto dest = dir_.path() / "dest.bin";
    int out = open(dest.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto down = s3::Download(client_, bg_, {"b", "plain", "", out});
    close(out);
    ASSERT_TRUE(down) << down.error().Message();
    EXPECT_EQ(ReadFile(dest), data);
    EXPECT_EQ(down->check.algorithm, size == 1000 ? "MD5" : "");
    EXPECT_EQ(down->check.verified, size == 1000);
  }
}

// Bytes damaged on the way down fail the download with both values named, in ranges and part
// by part; an object whose stored bytes rotted fails every download; bytes damaged on the way
// up are refused by the server and the upload is aborted.
TEST_P(S3ClientEmulatorTest, DamagedBytesAreNoticedBothWays) {
  const uint64_t part = 256 * 1024;
  // 3*part+10 bytes take four parts, so both objects are multipart: "full" carries a full-object
  // CRC64NVME and "composite" a composite SHA256.
  const std::string data = Pattern(3 * part + 10, 40);
  const auto source = dir_.path() / "source.bin";
  WriteFile(source, data);
  auto upload = [&](const std::string& key, s3::ChecksumAlgorithm a) {
    s3::UploadOptions o;
    o.part_size = part;
    o.checksum = a;
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    auto up = s3::Upload(client_, bg_, {"b", key, in}, o);
    close(in);
    return up;
  };
  ASSERT_TRUE(upload("full", s3::ChecksumAlgorithm::kCrc64Nvme));
  ASSERT_TRUE(upload("composite", s3::ChecksumAlgorithm::kSha256));
  auto download = [&](const std::string& key) {
    const auto dest = dir_.path() / "dest.bin";
    int out = open(dest.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    s3::DownloadOptions o;
    o.part_size = 100 * 1024;
    auto down = s3::Download(client_, bg_, {"b", key, "", out}, o);
    close(out);
    return down;
  };
  for (const char* key : {"full", "composite"}) {
    SCOPED_TRACE(key);
    // The second GetObject on the key gets one byte flipped in transit. For "full" the error names
    // the stored value; for "composite" it names only the algorithm.
    Fault({{"operation", "GetObject"}, {"key", key}, {"nth", 2}, {"flipByteAt", 5}});
    auto down = download(key);
    ASSERT_FALSE(down);
    EXPECT_TRUE(Is(down.error(), s3::ErrChecksumMismatch())) << down.error().Message();
    EXPECT_THAT(down.error().Message(), HasSubstr("the bytes received are not the"));
    auto stored = s3::StoredChecksum(client_, bg_, "b", key);
    ASSERT_TRUE(stored);
    EXPECT_THAT(down.error().Message(),
                HasSubstr(std::string(key) == "full" ? stored->value : std::string("SHA256")));
    // The flip does not repeat, so a fresh download of the same key succeeds.
    EXPECT_TRUE(download(key)) << "the next download is whole";
  }
  // rotByteAt damages the stored bytes, so every download fails; two downloads in a row are
  // checked.
  Fault({{"operation", "GetObject"}, {"key", "full"}, {"rotByteAt", 5}});
  for (int i = 0; i < 2; ++i) {
    auto down = download("full");
    ASSERT_FALSE(down);
    EXPECT_TRUE(Is(down.error(), s3::ErrChecksumMismatch())) << down.error().Message();
  }

  // A part damaged on the way up: over plain HTTP the payload's hash already catches it, over
  // TLS the checksum does; either way the part is refused and the upload aborted.
  Fault({{"operation", "UploadPart"}, {"nth", 2}, {"flipByteAt", 7}});
  // Over HTTP the request carries a signed hash of its payload, which the server checks before the
  // checksum. Over TLS only the checksum catches the flip, hence the two codes below.
  auto up = upload("damaged", s3::ChecksumAlgorithm::kCrc64Nvme);
  ASSERT_FALSE(up);
  EXPECT_EQ(s3::ErrorCode(up.error()), GetParam() ? "BadDigest" : "XAmzContentSHA256Mismatch");
  auto uploads = client_.ListMultipartUploads(bg_, {"b"});
  ASSERT_TRUE(uploads) << uploads.error().Message();
  EXPECT_TRUE(uploads->uploads.empty());
  // HEAD fails on the key, so the aborted upload left no object behind.
  EXPECT_FALSE(client_.HeadObject(bg_, {"b", "damaged", "", ""}));
}

// Runs every test over both transports, named Http and Tls in the test names.
INSTANTIATE_TEST_SUITE_P(Transports, S3ClientEmulatorTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Http"; });

}  // namespace
}  // namespace talvo::e2e
