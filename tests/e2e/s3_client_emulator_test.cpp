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
#include <random>

#include "e2e/emulator.h"
#include "platform/s3/client.h"
#include "platform/s3/transfer.h"

namespace talvo::e2e {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

std::string Pattern(size_t size, uint64_t seed) {
  std::string data(size, '\0');
  std::mt19937_64 rng(seed);
  for (char& c : data) c = char(rng());
  return data;
}

class S3ClientEmulatorTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Emulator::Options o;
    o.tls = GetParam();
    emu_ = Emulator::Start(o);
    ASSERT_NE(emu_, nullptr);
    url::Values form;
    form.Set("grant_type", "password");
    form.Set("client_id", "talvo-cli");
    form.Set("username", kEmulatorUser);
    form.Set("password", kEmulatorPassword);
    auto token = emu_->Call("POST", emu_->IssuerURL() + "/protocol/openid-connect/token",
                            form.Encode(), "application/x-www-form-urlencoded");
    std::string access = json::parse(token.body, nullptr, false).value("access_token", "");
    ASSERT_FALSE(access.empty()) << token.body;

    http::Request req;
    req.method = "POST";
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
    c.retry.base_delay = std::chrono::milliseconds(5);
    client_ = s3::Client(c);
  }

  void Fault(const json& fault) {
    auto r = emu_->Call("POST", emu_->APIURL() + "/_emulator/s3/faults", fault.dump());
    ASSERT_EQ(r.status, 201) << r.body;
  }

  std::unique_ptr<Emulator> emu_;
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
                got.replace(off, d.size(), d);
                return Ok();
              }});
    ASSERT_TRUE(get) << key << ": " << get.error().Message();
    EXPECT_EQ(got, "data of " + key);
  }
  std::vector<s3::ObjectIdentifier> all;
  ASSERT_TRUE(client_.ForEachObjectsPage(bg_, {"b"}, [&](const s3::ListObjectsV2Output& page) {
    EXPECT_LE(page.contents.size(), 3u);
    for (const auto& o : page.contents) all.push_back({o.key, ""});
    return Ok();
  }));
  EXPECT_EQ(all.size(), 2 * keys.size() + 1);
  auto deleted = client_.DeleteObjects(bg_, {"b", all, false});
  ASSERT_TRUE(deleted) << deleted.error().Message();
  EXPECT_TRUE(deleted->errors.empty());
  auto empty = client_.ListObjectsV2(bg_, {"b"});
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(empty->contents.empty());
  auto missing = client_.HeadObject(bg_, {"b", "dir/big file.bin", "", ""});
  ASSERT_FALSE(missing);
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
  EXPECT_TRUE(uploads->uploads.empty());

  // An object replaced during a download fails it instead of mixing two objects.
  ASSERT_TRUE(client_.PutObject(bg_, {"b", "moving", s3::Body::FromString(Pattern(500000, 3))}));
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

INSTANTIATE_TEST_SUITE_P(Transports, S3ClientEmulatorTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Http"; });

}  // namespace
}  // namespace talvo::e2e
