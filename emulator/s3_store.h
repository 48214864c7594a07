// The object store behind the S3 endpoint: per bucket (by the bucket's uid), keys with their
// versions and delete markers, and unfinished multipart uploads with their parts. Metadata is
// kept in memory; object data lives in files under a private data folder. Data files are never
// changed once written, so versions, parts and copies share them (a copy costs no data copy), and
// a file is removed when the last holder lets go. All methods are safe to call from several
// threads; none reads or writes object data.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace talvo::emulator::s3 {

// Unlinks data files nobody holds any more on a thread of its own: a deletion answers as soon as
// the store has forgotten the object, without waiting for the disk to free its bytes (thousands
// of files take the disk about a second to remove). It lives as long as its last data file.
class Remover {
 public:
  Remover();
  // Removes what is still queued, then ends the thread.
  ~Remover();
  Remover(const Remover&) = delete;
  Remover& operator=(const Remover&) = delete;

  void Remove(std::string path);
  // Returns once every file queued before the call is gone from the disk.
  void Drain();

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<std::string> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// One immutable data file; removed from the disk after the last reference goes. Its path is
// never reused, so a new write of the same key never meets a file on its way out.
struct DataFile {
  std::string path;
  uint64_t size = 0;
  DataFile(std::string p, uint64_t s, std::shared_ptr<Remover> r)
      : path(std::move(p)), size(s), remover_(std::move(r)) {}
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

 private:
  std::shared_ptr<Remover> remover_;  // shared, so a file let go after the store is still removed
};

// A byte range of a data file.
struct Segment {
  std::shared_ptr<DataFile> file;
  uint64_t offset = 0;
  uint64_t length = 0;
};
// An object's bytes: its segments in order.
using Content = std::vector<Segment>;
// The bytes [offset, offset + length) of a content.
Content Slice(const Content& content, uint64_t offset, uint64_t length);

using Metadata = std::vector<std::pair<std::string, std::string>>;  // x-amz-meta-<name>, value

enum class Versioning { kOff, kEnabled, kSuspended };

// A checksum kept with an object or a part: its algorithm's S3 name ("" for none) and raw
// value. An object's checksum is of its bytes, or the composite of its parts' checksums.
struct StoredChecksum {
  std::string algorithm;
  std::string raw;
  bool composite = false;
  bool Empty() const { return algorithm.empty(); }
};

// One part of a multipart object, for reads by part number.
struct PartShape {
  uint64_t size = 0;
  std::string checksum;  // raw, of the object's algorithm, or empty
};

// One version of an object, or a delete marker.
struct Version {
  std::string key;
  std::string id;  // "null" for versions written while versioning was off or suspended
  bool delete_marker = false;
  bool latest = false;  // filled when read
  int64_t mtime = 0;    // seconds since the epoch
  uint64_t size = 0;
  std::string etag;  // without quotes
  std::string content_type;
  Metadata meta;
  Content content;
  StoredChecksum checksum;
  std::vector<PartShape> parts;  // empty unless written by a multipart upload
};

struct Part {
  int number = 0;
  std::string etag;  // without quotes
  std::string md5;   // the raw digest behind the ETag (16 bytes)
  uint64_t size = 0;
  int64_t mtime = 0;
  Content content;
  std::string checksum_algorithm;  // S3 name, or empty
  std::string checksum;            // raw
};

struct Upload {
  std::string id;
  std::string key;
  int64_t initiated = 0;
  std::string content_type;
  Metadata meta;
  // The algorithm announced at the start, and whether the object's checksum is of its bytes
  // (FULL_OBJECT) rather than of its parts' checksums (COMPOSITE).
  std::string checksum_algorithm;
  bool full_object = false;
  std::map<int, Part> parts;
};

struct ListQuery {
  std::string prefix;
  std::string delimiter;
  std::string after;             // list strictly after this key ...
  bool after_is_prefix = false;  // ... or after every key under this common prefix
  size_t max = 1000;
};

struct ListPage {
  std::vector<Version> objects;       // the current versions, in key order
  std::vector<std::string> prefixes;  // common prefixes, in order
  bool truncated = false;
  std::string last;  // the last key or common prefix returned
  bool last_is_prefix = false;
};

struct VersionQuery {
  std::string prefix;
  std::string delimiter;
  std::string key_marker;
  std::string version_marker;
  size_t max = 1000;
};

struct VersionPage {
  std::vector<Version> entries;  // versions and delete markers, keys in order, newest first
  std::vector<std::string> prefixes;
  bool truncated = false;
  std::string next_key;
  std::string next_version;
};

enum class Lookup { kFound, kNoKey, kNoVersion, kDeleteMarker };

struct Deleted {
  bool found = false;          // a version was removed or a marker added
  std::string version_id;      // of the removed version or of the new marker
  bool delete_marker = false;  // the removed version was, or the new entry is, a marker
};

class Store {
 public:
  // Makes a private folder under parent; the destructor removes it with everything in it.
  static Result<std::unique_ptr<Store>> Open(const std::string& parent);
  ~Store();
  // Returns once the data files of everything deleted so far (and no longer read) are gone from
  // the disk.
  void Drain() { remover_->Drain(); }

  const std::string& Folder() const { return folder_; }
  // A fresh path for a file being written; it becomes visible only through Commit.
  std::string TempPath() const;
  // Moves a complete temporary file into the store's files.
  Result<std::shared_ptr<DataFile>> Commit(const std::string& temp_path, uint64_t size);

  // Stores a new version of v.key (v.id is set here) and returns its version id. With versioning
  // enabled every write adds a version; otherwise it replaces the "null" version.
  std::string Put(const std::string& bucket, Version v, Versioning mode);
  // The current version (version_id empty) or the named one.
  Lookup Get(const std::string& bucket, const std::string& key, const std::string& version_id,
             Version& out) const;
  // Deletes the named version, or (version_id empty) the object: a delete marker with versioning
  // on or suspended, the object itself otherwise.
  Deleted Delete(const std::string& bucket, const std::string& key, const std::string& version_id,
                 Versioning mode);

  ListPage List(const std::string& bucket, const ListQuery& q) const;
  VersionPage ListVersions(const std::string& bucket, const VersionQuery& q) const;

  // Starts an upload of u.key with u's content type, metadata and checksum (u.id is set here).
  std::string CreateUpload(const std::string& bucket, Upload u);
  // Copies the upload out (false when there is no such upload for that key).
  bool GetUpload(const std::string& bucket, const std::string& id, const std::string& key,
                 Upload& out) const;
  bool PutPart(const std::string& bucket, const std::string& id, const std::string& key, Part part);
  bool AbortUpload(const std::string& bucket, const std::string& id, const std::string& key);
  // Ends the upload and stores the object in one step; false when the upload is gone.
  bool CompleteUpload(const std::string& bucket, const std::string& id, Version v, Versioning mode,
                      std::string& version_id);
  // Uploads in key order (then by start), after the markers; parts are left out.
  std::vector<Upload> ListUploads(const std::string& bucket, const std::string& prefix,
                                  const std::string& key_marker, const std::string& id_marker,
                                  size_t max, bool& truncated) const;

  // True while the bucket holds a version, a delete marker or an unfinished upload.
  bool HasContent(const std::string& bucket) const;
  // Drops everything of a bucket.
  void Forget(const std::string& bucket);

 private:
  struct Bucket {
    std::map<std::string, std::vector<Version>> objects;  // newest first
    std::map<std::string, Upload> uploads;                // by id
  };
  explicit Store(std::string folder)
      : folder_(std::move(folder)), remover_(std::make_shared<Remover>()) {}

  std::string folder_;
  std::shared_ptr<Remover> remover_;
  mutable std::mutex mu_;
  std::map<std::string, Bucket> buckets_;
  uint64_t next_upload_ = 0;
};

}  // namespace talvo::emulator::s3
