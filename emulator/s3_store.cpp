#include "emulator/s3_store.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "emulator/util.h"

namespace talvo::emulator::s3 {

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The smallest text greater than every text that starts with prefix, or "" when there is none.
std::string PrefixEnd(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff) prefix.pop_back();
  if (prefix.empty()) return "";
  prefix.back() = char(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

template <typename Map>
typename Map::const_iterator SkipPrefix(const Map& m, const std::string& prefix) {
  std::string end = PrefixEnd(prefix);
  return end.empty() ? m.end() : m.lower_bound(end);
}

// Letters and digits only: a version id is often typed or passed as a command-line argument,
// where a leading "-" would read as an option.
std::string NewVersionId() { return Hex(RandomBytes(16)); }

}  // namespace

Remover::Remover() {
  thread_ = std::thread([this] { Run(); });
}

Remover::~Remover() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Remover::Remove(std::string path) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(path));
  }
  wake_.notify_one();
}

void Remover::Drain() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void Remover::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::vector<std::string> batch;
    batch.swap(queue_);
    busy_ = true;
    lock.unlock();
    for (const auto& path : batch) ::unlink(path.c_str());
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
}

DataFile::~DataFile() { remover_->Remove(std::move(path)); }

Content Slice(const Content& content, uint64_t offset, uint64_t length) {
  Content out;
  uint64_t pos = 0;
  for (const auto& seg : content) {
    uint64_t seg_end = pos + seg.length;
    if (length == 0) break;
    if (seg_end > offset) {
      uint64_t skip = offset > pos ? offset - pos : 0;
      uint64_t take = std::min(seg.length - skip, length);
      out.push_back({seg.file, seg.offset + skip, take});
      offset += take;
      length -= take;
    }
    pos = seg_end;
  }
  return out;
}

Result<std::unique_ptr<Store>> Store::Open(const std::string& parent) {
  std::string pattern = (parent.empty() ? std::string("/tmp") : parent) + "/talvo-emulator-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Fail(Wrap("making the data folder", OsError("mkdtemp", pattern, errno)));
  }
  for (const char* sub : {"/tmp", "/objects"}) {
    std::string dir = pattern + sub;
    if (::mkdir(dir.c_str(), 0700) != 0) {
      int e = errno;
      std::error_code ec;
      std::filesystem::remove_all(pattern, ec);
      return Fail(Wrap("making the data folder", OsError("mkdir", dir, e)));
    }
  }
  return std::unique_ptr<Store>(new Store(pattern));
}

Store::~Store() {
  {
    std::lock_guard lock(mu_);
    buckets_.clear();
  }
  // What handlers still hold goes on its own; the rest is gone before the folder is removed.
  remover_->Drain();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

std::string Store::TempPath() const { return folder_ + "/tmp/" + Hex(RandomBytes(12)); }

Result<std::shared_ptr<DataFile>> Store::Commit(const std::string& temp_path, uint64_t size) {
  std::string path = folder_ + "/objects/" + Hex(RandomBytes(12));
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(temp_path.c_str());
    return Fail(OsError("rename", temp_path, e));
  }
  return std::make_shared<DataFile>(path, size, remover_);
}

std::string Store::Put(const std::string& bucket, Version v, Versioning mode) {
  std::vector<Version> replaced;  // let go after the lock
  std::lock_guard lock(mu_);
  auto& versions = buckets_[bucket].objects[v.key];
  if (mode == Versioning::kEnabled) {
    v.id = NewVersionId();
  } else {
    v.id = "null";
    for (auto old = versions.begin(); old != versions.end();) {
      if (old->id != "null") {
        ++old;
        continue;
      }
      replaced.push_back(std::move(*old));
      old = versions.erase(old);
    }
  }
  std::string id = v.id;
  versions.insert(versions.begin(), std::move(v));
  return id;
}

Lookup Store::Get(const std::string& bucket, const std::string& key, const std::string& version_id,
                  Version& out) const {
  std::lock_guard lock(mu_);
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return Lookup::kNoKey;
  auto it = b->second.objects.find(key);
  if (it == b->second.objects.end())
    return version_id.empty() ? Lookup::kNoKey : Lookup::kNoVersion;
  const auto& versions = it->second;
  for (size_t i = 0; i < versions.size(); ++i) {
    if (!version_id.empty() && versions[i].id != version_id) continue;
    out = versions[i];
    out.latest = i == 0;
    return out.delete_marker ? Lookup::kDeleteMarker : Lookup::kFound;
  }
  return Lookup::kNoVersion;
}

Deleted Store::Delete(const std::string& bucket, const std::string& key,
                      const std::string& version_id, Versioning mode) {
  Version removed;  // let go after the lock
  std::lock_guard lock(mu_);
  Deleted result;
  auto& b = buckets_[bucket];
  auto it = b.objects.find(key);
  auto drop_if_empty = [&] {
    if (it != b.objects.end() && it->second.empty()) b.objects.erase(it);
  };
  auto remove = [&](const std::string& id) {
    if (it == b.objects.end()) return;
    auto& versions = it->second;
    for (auto v = versions.begin(); v != versions.end(); ++v) {
      if (v->id != id) continue;
      result.found = true;
      result.version_id = v->id;
      result.delete_marker = v->delete_marker;
      removed = std::move(*v);
      versions.erase(v);
      break;
    }
  };
  if (!version_id.empty()) {
    remove(version_id);
    drop_if_empty();
    return result;
  }
  if (mode == Versioning::kOff) {
    remove("null");
    drop_if_empty();
    result.version_id.clear();
    result.delete_marker = false;
    return result;
  }
  if (mode == Versioning::kSuspended) {
    remove("null");
  }
  Version marker;
  marker.key = key;
  marker.delete_marker = true;
  marker.mtime = NowUnix();
  marker.id = mode == Versioning::kEnabled ? NewVersionId() : "null";
  auto& versions = b.objects[key];
  versions.insert(versions.begin(), marker);
  result.found = true;
  result.version_id = marker.id;
  result.delete_marker = true;
  return result;
}

ListPage Store::List(const std::string& bucket, const ListQuery& q) const {
  std::lock_guard lock(mu_);
  ListPage page;
  auto b = buckets_.find(bucket);
  if (b == buckets_.end() || q.max == 0) return page;
  const auto& objs = b->second.objects;
  auto it = objs.lower_bound(q.prefix);
  if (!q.after.empty()) {
    auto from = q.after_is_prefix ? SkipPrefix(objs, q.after) : objs.upper_bound(q.after);
    if (from == objs.end() || (it != objs.end() && from->first > it->first)) it = from;
  }
  size_t count = 0;
  while (it != objs.end() && StartsWith(it->first, q.prefix)) {
    const std::string& key = it->first;
    if (!q.delimiter.empty()) {
      size_t pos = key.find(q.delimiter, q.prefix.size());
      if (pos != std::string::npos) {
        std::string cp = key.substr(0, pos + q.delimiter.size());
        auto end = SkipPrefix(objs, cp);
        bool live = false;
        for (auto k = it; k != end && !live; ++k) live = !k->second.front().delete_marker;
        if (live) {
          if (count == q.max) {
            page.truncated = true;
            break;
          }
          page.prefixes.push_back(cp);
          page.last = cp;
          page.last_is_prefix = true;
          ++count;
        }
        it = end;
        continue;
      }
    }
    const Version& cur = it->second.front();
    if (!cur.delete_marker) {
      if (count == q.max) {
        page.truncated = true;
        break;
      }
      page.objects.push_back(cur);
      page.objects.back().latest = true;
      page.last = key;
      page.last_is_prefix = false;
      ++count;
    }
    ++it;
  }
  return page;
}

VersionPage Store::ListVersions(const std::string& bucket, const VersionQuery& q) const {
  std::lock_guard lock(mu_);
  VersionPage page;
  auto b = buckets_.find(bucket);
  if (b == buckets_.end() || q.max == 0) return page;
  const auto& objs = b->second.objects;
  auto it = objs.lower_bound(q.prefix);
  size_t first_index = 0;
  if (!q.key_marker.empty()) {
    decltype(it) from;
    if (!q.version_marker.empty()) {
      from = objs.lower_bound(q.key_marker);
      if (from != objs.end() && from->first == q.key_marker) {
        const auto& vs = from->second;
        size_t i = 0;
        while (i < vs.size() && vs[i].id != q.version_marker) ++i;
        if (i + 1 < vs.size()) {
          first_index = i + 1;
        } else {
          ++from;
        }
      }
    } else if (!q.delimiter.empty() && StartsWith(q.key_marker, q.prefix) &&
               q.key_marker.size() >= q.delimiter.size() &&
               q.key_marker.compare(q.key_marker.size() - q.delimiter.size(), q.delimiter.size(),
                                    q.delimiter) == 0) {
      from = SkipPrefix(objs, q.key_marker);
    } else {
      from = objs.upper_bound(q.key_marker);
    }
    if (from == objs.end() || (it != objs.end() && from->first >= it->first)) {
      it = from;
    } else {
      first_index = 0;
    }
  }
  size_t count = 0;
  while (it != objs.end() && StartsWith(it->first, q.prefix)) {
    const std::string& key = it->first;
    if (!q.delimiter.empty()) {
      size_t pos = key.find(q.delimiter, q.prefix.size());
      if (pos != std::string::npos) {
        std::string cp = key.substr(0, pos + q.delimiter.size());
        if (count == q.max) {
          page.truncated = true;
          break;
        }
        page.prefixes.push_back(cp);
        page.next_key = cp;
        page.next_version.clear();
        ++count;
        it = SkipPrefix(objs, cp);
        first_index = 0;
        continue;
      }
    }
    const auto& vs = it->second;
    for (size_t i = first_index; i < vs.size(); ++i) {
      if (count == q.max) {
        page.truncated = true;
        return page;
      }
      page.entries.push_back(vs[i]);
      page.entries.back().latest = i == 0;
      page.next_key = key;
      page.next_version = vs[i].id;
      ++count;
    }
    first_index = 0;
    ++it;
  }
  return page;
}

std::string Store::CreateUpload(const std::string& bucket, Upload u) {
  std::lock_guard lock(mu_);
  char counter[17];
  std::snprintf(counter, sizeof counter, "%016llx",
                static_cast<unsigned long long>(++next_upload_));
  u.id = std::string(counter) + Hex(RandomBytes(12));
  u.initiated = NowUnix();
  std::string id = u.id;
  buckets_[bucket].uploads.emplace(id, std::move(u));
  return id;
}

bool Store::GetUpload(const std::string& bucket, const std::string& id, const std::string& key,
                      Upload& out) const {
  std::lock_guard lock(mu_);
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return false;
  auto it = b->second.uploads.find(id);
  if (it == b->second.uploads.end() || it->second.key != key) return false;
  out = it->second;
  return true;
}

bool Store::PutPart(const std::string& bucket, const std::string& id, const std::string& key,
                    Part part) {
  std::lock_guard lock(mu_);
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return false;
  auto it = b->second.uploads.find(id);
  if (it == b->second.uploads.end() || it->second.key != key) return false;
  int n = part.number;
  it->second.parts[n] = std::move(part);
  return true;
}

bool Store::AbortUpload(const std::string& bucket, const std::string& id, const std::string& key) {
  std::lock_guard lock(mu_);
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return false;
  auto it = b->second.uploads.find(id);
  if (it == b->second.uploads.end() || it->second.key != key) return false;
  b->second.uploads.erase(it);
  return true;
}

bool Store::CompleteUpload(const std::string& bucket, const std::string& id, Version v,
                           Versioning mode, std::string& version_id) {
  {
    std::lock_guard lock(mu_);
    auto b = buckets_.find(bucket);
    if (b == buckets_.end()) return false;
    auto it = b->second.uploads.find(id);
    if (it == b->second.uploads.end() || it->second.key != v.key) return false;
    b->second.uploads.erase(it);
  }
  version_id = Put(bucket, std::move(v), mode);
  return true;
}

std::vector<Upload> Store::ListUploads(const std::string& bucket, const std::string& prefix,
                                       const std::string& key_marker, const std::string& id_marker,
                                       size_t max, bool& truncated) const {
  std::lock_guard lock(mu_);
  truncated = false;
  std::vector<const Upload*> all;
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return {};
  for (const auto& [id, u] : b->second.uploads) {
    if (!StartsWith(u.key, prefix)) continue;
    if (!key_marker.empty()) {
      if (u.key < key_marker) continue;
      if (u.key == key_marker && (id_marker.empty() || u.id <= id_marker)) continue;
    }
    all.push_back(&u);
  }
  std::sort(all.begin(), all.end(), [](const Upload* a, const Upload* b) {
    return a->key != b->key ? a->key < b->key : a->id < b->id;
  });
  std::vector<Upload> out;
  for (const Upload* u : all) {
    if (out.size() == max) {
      truncated = true;
      break;
    }
    Upload copy;
    copy.id = u->id;
    copy.key = u->key;
    copy.initiated = u->initiated;
    copy.content_type = u->content_type;
    out.push_back(std::move(copy));
  }
  return out;
}

bool Store::HasContent(const std::string& bucket) const {
  std::lock_guard lock(mu_);
  auto b = buckets_.find(bucket);
  return b != buckets_.end() && (!b->second.objects.empty() || !b->second.uploads.empty());
}

void Store::Forget(const std::string& bucket) {
  std::lock_guard lock(mu_);
  buckets_.erase(bucket);
}

}  // namespace talvo::emulator::s3
