// The object store's listings and version rules, without HTTP.
#include "emulator/s3_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace talvo::emulator::s3 {
namespace {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(::testing::TempDir());
    ASSERT_TRUE(s) << s.error().Message();
    store_ = std::move(*s);
  }
  std::string Put(const std::string& key, Versioning mode = Versioning::kOff) {
    Version v;
    v.key = key;
    v.etag = "e-" + key;
    return store_->Put("b", v, mode);
  }
  // A new data file holding body, as an upload leaves it.
  Content Write(const std::string& body) {
    std::string tmp = store_->TempPath();
    { std::ofstream(tmp, std::ios::binary) << body; }
    auto file = store_->Commit(tmp, body.size());
    EXPECT_TRUE(file) << file.error().Message();
    if (!file) return {};
    return {{*file, 0, body.size()}};
  }
  std::string PutBody(const std::string& key, const std::string& body,
                      Versioning mode = Versioning::kOff) {
    Version v;
    v.key = key;
    v.size = body.size();
    v.content = Write(body);
    return store_->Put("b", v, mode);
  }
  // The bytes of a content as its files hold them; "<gone>" when a file is missing.
  static std::string Read(const Content& content) {
    std::string out;
    for (const auto& seg : content) {
      std::ifstream in(seg.file->path, std::ios::binary);
      if (!in) return "<gone>";
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      out += all.substr(seg.offset, seg.length);
    }
    return out;
  }
  size_t FilesOnDisk() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator(store_->Folder() + "/objects"))
      ++n;
    return n;
  }
  std::vector<std::string> Keys(const ListPage& p) {
    std::vector<std::string> out;
    for (const auto& o : p.objects) out.push_back(o.key);
    for (const auto& pre : p.prefixes) out.push_back(pre + "*");
    return out;
  }
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, ListingsFollowPrefixDelimiterAndBinaryOrder) {
  for (const char* k : {"a", "b/1", "b/2", "b/c/3", "c", "\xc3\xa9", "B", "b0"}) Put(k);
  struct Case {
    const char* name;
    ListQuery q;
    std::vector<std::string> want;
    bool truncated;
  };
  const Case cases[] = {
      {"everything, bytes in order",
       {},
       {"B", "a", "b/1", "b/2", "b/c/3", "b0", "c", "\xc3\xa9"},
       false},
      {"prefix", {"b/", "", "", false, 1000}, {"b/1", "b/2", "b/c/3"}, false},
      {"delimiter folds",
       {"", "/", "", false, 1000},
       {"B", "a", "b0", "c", "\xc3\xa9", "b/*"},
       false},
      {"prefix and delimiter", {"b/", "/", "", false, 1000}, {"b/1", "b/2", "b/c/*"}, false},
      {"page of two", {"", "", "", false, 2}, {"B", "a"}, true},
      {"after a key", {"", "", "b/2", false, 1000}, {"b/c/3", "b0", "c", "\xc3\xa9"}, false},
      {"after a common prefix", {"", "/", "b/", true, 1000}, {"b0", "c", "\xc3\xa9"}, false},
      {"no page", {"", "", "", false, 0}, {}, false},
  };
  for (const auto& c : cases) {
    ListPage page = store_->List("b", c.q);
    EXPECT_EQ(Keys(page), c.want) << c.name;
    EXPECT_EQ(page.truncated, c.truncated) << c.name;
  }
}

TEST_F(StoreTest, PagesResumeAfterTheLastKeySoDeletionsSkipNothing) {
  for (const char* k : {"k1", "k2", "k3", "k4", "k5"}) Put(k);
  ListPage first = store_->List("b", {"", "", "", false, 2});
  ASSERT_EQ(Keys(first), (std::vector<std::string>{"k1", "k2"}));
  // The caller deletes what it was shown, then asks for the next page.
  store_->Delete("b", "k1", "", Versioning::kOff);
  store_->Delete("b", "k2", "", Versioning::kOff);
  ListPage second = store_->List("b", {"", "", first.last, first.last_is_prefix, 2});
  EXPECT_EQ(Keys(second), (std::vector<std::string>{"k3", "k4"}));
}

TEST_F(StoreTest, VersionsByMode) {
  // Enabled: every write and delete adds an entry, newest first.
  std::string v1 = Put("x", Versioning::kEnabled);
  std::string v2 = Put("x", Versioning::kEnabled);
  Deleted marker = store_->Delete("b", "x", "", Versioning::kEnabled);
  EXPECT_TRUE(marker.delete_marker);
  Version cur;
  EXPECT_EQ(store_->Get("b", "x", "", cur), Lookup::kDeleteMarker);
  EXPECT_EQ(store_->Get("b", "x", v1, cur), Lookup::kFound);
  EXPECT_TRUE(Keys(store_->List("b", {})).empty());
  VersionPage all = store_->ListVersions("b", {});
  ASSERT_EQ(all.entries.size(), 3u);
  EXPECT_EQ(all.entries[0].id, marker.version_id);
  EXPECT_TRUE(all.entries[0].latest);
  EXPECT_EQ(all.entries[1].id, v2);
  EXPECT_EQ(all.entries[2].id, v1);
  // Paging through versions resumes inside a key.
  VersionPage p1 = store_->ListVersions("b", {"", "", "", "", 2});
  EXPECT_TRUE(p1.truncated);
  VersionPage p2 = store_->ListVersions("b", {"", "", p1.next_key, p1.next_version, 2});
  ASSERT_EQ(p2.entries.size(), 1u);
  EXPECT_EQ(p2.entries[0].id, v1);
  // Removing the marker by id brings the object back.
  store_->Delete("b", "x", marker.version_id, Versioning::kEnabled);
  EXPECT_EQ(store_->Get("b", "x", "", cur), Lookup::kFound);
  EXPECT_EQ(cur.id, v2);

  // Suspended: writes replace the "null" version, older ones stay.
  EXPECT_EQ(Put("x", Versioning::kSuspended), "null");
  EXPECT_EQ(Put("x", Versioning::kSuspended), "null");
  EXPECT_EQ(store_->ListVersions("b", {}).entries.size(), 3u);
  Deleted null_marker = store_->Delete("b", "x", "", Versioning::kSuspended);
  EXPECT_EQ(null_marker.version_id, "null");
  EXPECT_EQ(store_->ListVersions("b", {}).entries.size(), 3u);  // marker replaced the null one

  // Off: a delete removes the object, nothing is left behind.
  Put("y");
  Put("y");
  store_->Delete("b", "y", "", Versioning::kOff);
  EXPECT_EQ(store_->Get("b", "y", "", cur), Lookup::kNoKey);
}

// Version ids are passed on command lines (`--version-id <id>`): one that began with "-" would
// read as an option there.
TEST_F(StoreTest, VersionIdsAreLettersAndDigits) {
  for (int i = 0; i < 500; ++i) {
    std::string ids[] = {Put("k", Versioning::kEnabled),
                         store_->Delete("b", "k", "", Versioning::kEnabled).version_id};
    for (const auto& id : ids) {
      ASSERT_FALSE(id.empty());
      ASSERT_EQ(
          id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
          std::string::npos)
          << id;
    }
  }
}

TEST_F(StoreTest, DataFilesLiveAsLongAsTheirLastHolder) {
  std::string tmp = store_->TempPath();
  { std::ofstream(tmp) << "0123456789"; }
  auto file = store_->Commit(tmp, 10);
  ASSERT_TRUE(file);
  std::string path = (*file)->path;
  EXPECT_FALSE(std::filesystem::exists(tmp));
  Version v;
  v.key = "k";
  v.size = 10;
  v.content = {{*file, 0, 10}};
  store_->Put("b", v, Versioning::kOff);
  Version copy = v;
  copy.key = "copy";
  store_->Put("b", copy, Versioning::kOff);
  file->reset();
  Content slice = Slice(v.content, 3, 4);
  ASSERT_EQ(slice.size(), 1u);
  EXPECT_EQ(slice[0].offset, 3u);
  EXPECT_EQ(slice[0].length, 4u);
  v.content.clear();
  slice.clear();
  store_->Delete("b", "k", "", Versioning::kOff);
  EXPECT_TRUE(std::filesystem::exists(path));  // the copy still holds it
  copy.content.clear();
  store_->Delete("b", "copy", "", Versioning::kOff);
  store_->Drain();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(store_->HasContent("b"));
}

// A deletion forgets the object at once; its file goes later, and never while a reader holds it
// or before a new write of the same key could meet it.
TEST_F(StoreTest, DeletedObjectsAreGoneAtOnceAndTheirFilesOnceDrained) {
  for (int i = 0; i < 100; ++i) PutBody("k" + std::to_string(i), "old " + std::to_string(i));
  Version reading;
  ASSERT_EQ(store_->Get("b", "k1", "", reading), Lookup::kFound);
  for (int i = 0; i < 100; ++i) store_->Delete("b", "k" + std::to_string(i), "", Versioning::kOff);
  PutBody("k0", "new bytes");
  Version got;
  for (int i = 1; i < 100; ++i) {
    EXPECT_EQ(store_->Get("b", "k" + std::to_string(i), "", got), Lookup::kNoKey) << i;
  }
  EXPECT_EQ(Keys(store_->List("b", {})), std::vector<std::string>{"k0"});
  ASSERT_EQ(store_->Get("b", "k0", "", got), Lookup::kFound);
  EXPECT_EQ(Read(got.content), "new bytes");

  store_->Drain();
  EXPECT_EQ(Read(got.content), "new bytes");
  EXPECT_EQ(Read(reading.content), "old 1");  // a download under way reads to its end
  EXPECT_EQ(FilesOnDisk(), 2u);
  reading = Version();
  store_->Drain();
  EXPECT_EQ(FilesOnDisk(), 1u);

  // A write over the key lets its old file go too; the new one stays.
  PutBody("k0", "newer");
  got = Version();
  store_->Drain();
  EXPECT_EQ(FilesOnDisk(), 1u);
  ASSERT_EQ(store_->Get("b", "k0", "", got), Lookup::kFound);
  EXPECT_EQ(Read(got.content), "newer");
}

// Writers, deleters and readers of the same keys at once: a reader that found a version can
// always read all of its bytes, and when everything is deleted nothing is left on the disk.
TEST_F(StoreTest, ConcurrentWritesDeletesAndReadsNeverLoseAHeldFile) {
  std::atomic<int> torn{0}, reads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        std::string key = "k" + std::to_string(i % 5);
        std::string body = key + " from " + std::to_string(t) + "/" + std::to_string(i);
        switch ((i + t) % 3) {
          case 0:
            PutBody(key, body, t % 2 ? Versioning::kOff : Versioning::kEnabled);
            break;
          case 1:
            store_->Delete("b", key, "", t % 2 ? Versioning::kOff : Versioning::kEnabled);
            break;
          default: {
            Version v;
            if (store_->Get("b", key, "", v) != Lookup::kFound) break;
            ++reads;
            std::string bytes = Read(v.content);
            if (bytes.rfind(key + " from ", 0) != 0) ++torn;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  for (const auto& v : store_->ListVersions("b", {}).entries) {
    store_->Delete("b", v.key, v.id, Versioning::kEnabled);
  }
  EXPECT_FALSE(store_->HasContent("b"));
  store_->Drain();
  EXPECT_EQ(FilesOnDisk(), 0u);
}

// The store's end removes its folder with whatever deletions were still queued; a data file a
// handler lets go of after that is still safe to drop.
TEST_F(StoreTest, TheStoreEndsWithNothingLeftBehind) {
  for (int i = 0; i < 50; ++i) PutBody("k" + std::to_string(i), "x");
  for (int i = 0; i < 40; ++i) store_->Delete("b", "k" + std::to_string(i), "", Versioning::kOff);
  Version held;
  ASSERT_EQ(store_->Get("b", "k45", "", held), Lookup::kFound);
  std::string folder = store_->Folder();
  store_.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
  held = Version();
}

}  // namespace
}  // namespace talvo::emulator::s3
