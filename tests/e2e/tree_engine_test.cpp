// The folder engine (s3::TransferTree) called directly against the emulator: what the commands'
// runs cannot reach (part sizes, batch sizes) or cannot time (a file changing mid-upload).
#include <sys/stat.h>

#include <fstream>

#include "e2e/objects.h"
#include "platform/s3/tree.h"

namespace talvo::e2e {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

class TreeEngineTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    if (!emulator().ca_file().empty()) setenv("SSL_CERT_FILE", emulator().ca_file().c_str(), 1);
    client_.emplace(Direct());
  }

  std::optional<std::string> Object(const std::string& bucket, const std::string& key) {
    std::string data;
    auto got = client_->GetObject(
        Context::Background(),
        {.bucket = bucket, .key = key, .sink = [&](uint64_t, std::string_view d) {
           data.append(d);
           return Ok();
         }});
    if (!got) return std::nullopt;
    return data;
  }

  std::optional<s3::Client> client_;
};

// Objects over the single-copy limit are copied in parts on the server, keeping their content
// type and metadata; smaller ones in one CopyObject.
TEST_F(TreeEngineTest, LargeObjectsAreCopiedInPartsOnTheServer) {
  CreateBucket("b");
  S3Settings({{"minPartSize", 1024}});
  const std::string big = Pattern((3 << 20) + 5, 1);
  ASSERT_TRUE(client_->PutObject(Context::Background(), {.bucket = "b",
                                                         .key = "src/big",
                                                         .body = s3::Body::FromView(big),
                                                         .content_type = "image/png",
                                                         .metadata = {{"mtime", "12.5"}}}));
  Put("b", "src/small", "s");
  emulator().ClearRequests();
  s3::TreeOptions options;
  options.compare = s3::TreeCompare::kAll;
  options.copy.single_limit = 1 << 20;
  options.copy.part_size = 1 << 20;
  auto r = s3::TransferTree(*client_, Context::Background(), {.bucket = "b", .prefix = "src/"},
                            {.bucket = "b", .prefix = "dst/"}, options);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->copied.files, 2u);
  EXPECT_EQ(r->failed.files, 0u);
  EXPECT_EQ(Object("b", "dst/big"), big);
  EXPECT_EQ(Object("b", "dst/small"), "s");
  auto head = client_->HeadObject(Context::Background(), {.bucket = "b", .key = "dst/big"});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->content_type, "image/png");
  EXPECT_EQ(head->metadata["mtime"], "12.5");
  EXPECT_THAT(head->etag, HasSubstr("-4"));
  const auto ops = Operations();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "UploadPartCopy"), 4);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "CopyObject"), 1);
}

// Downloads flushed in batches smaller than the tree all arrive, with their times, and leave
// no temporary file; so do they when no batch fills before the end.
TEST_F(TreeEngineTest, DownloadsFlushedInBatchesAllArrive) {
  CreateBucket("b");
  std::map<std::string, std::string> want;
  for (int i = 0; i < 7; ++i) {
    const std::string key = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
    want[key] = Pattern(100 + i, i);
    ASSERT_TRUE(client_->PutObject(Context::Background(),
                                   {.bucket = "b",
                                    .key = key,
                                    .body = s3::Body::FromView(want[key]),
                                    .metadata = {{"mtime", "1600000000." + std::to_string(i)}}}));
  }
  for (size_t batch : {size_t{3}, size_t{1000}}) {
    SCOPED_TRACE(batch);
    const stdfs::path out = files_ / ("out" + std::to_string(batch));
    s3::TreeOptions options;
    options.flush_files = batch;
    auto r = s3::TransferTree(*client_, Context::Background(), {.bucket = "b"},
                              {.folder = out.string()}, options);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->downloaded.files, 7u);
    for (const auto& [key, data] : want) {
      EXPECT_EQ(ReadFile(out / key), data) << key;
      struct stat st {};
      ASSERT_EQ(stat((out / key).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
      EXPECT_EQ(st.st_mtim.tv_nsec, (key.back() - '0') * 100000000L) << key;
    }
    size_t entries = 0;
    for (const auto& e : stdfs::recursive_directory_iterator(out)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 7u) << "no temporary file is left";
  }
}

// A file that changes while it is uploaded is sent again from the start; one that keeps
// changing is reported, and what the server took of it does not stay.
TEST_F(TreeEngineTest, AFileThatChangesWhileUploadedIsNotStoredHalfOldHalfNew) {
  CreateBucket("b");
  const stdfs::path src = files_ / "src";
  stdfs::create_directories(src);
  const std::string data = Pattern(3 << 20, 2);
  for (int changes : {1, 100}) {
    SCOPED_TRACE(changes);
    WriteFile(src / "f", data);
    int left = changes;
    s3::TreeOptions options;
    options.compare = s3::TreeCompare::kAll;
    // Progress comes while the file is sent: it changes under the upload.
    options.on_progress = [&](const s3::TreeProgress& p) {
      if (left > 0 && p.bytes_done > 0) {
        --left;
        std::ofstream(src / "f", std::ios::binary | std::ios::app) << "x";
      }
    };
    std::vector<std::string> failures;
    options.on_failure = [&](const std::string& where, const Error& err) {
      failures.push_back(where + ": " + err.Message());
    };
    auto r = s3::TransferTree(*client_, Context::Background(), {.folder = src.string()},
                              {.bucket = "b", .prefix = "p/"}, options);
    ASSERT_TRUE(r) << r.error().Message();
    if (changes == 1) {
      EXPECT_EQ(r->uploaded.files, 1u);
      EXPECT_TRUE(failures.empty()) << failures.front();
      EXPECT_EQ(Object("b", "p/f"), ReadFile(src / "f"));
    } else {
      EXPECT_EQ(r->failed.files, 1u);
      EXPECT_THAT(failures, ::testing::ElementsAre(HasSubstr("changed while it was uploaded")));
      EXPECT_EQ(Object("b", "p/f"), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace talvo::e2e
