// The local side of folder transfers: a file uploaded whole as it was or not at all, and
// downloads staged into a folder and renamed into place in batches, each batch flushed to disk
// together (one syncfs for many files, not one fsync after another).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/fs/fs.h"
#include "platform/s3/client.h"
#include "platform/s3/transfer.h"
#include "platform/s3/tree.h"
#include "platform/s3/tree_listing.h"

namespace talvo::s3 {

// Sends the file at path to bucket/key with its modification time (the metadata "mtime") and
// content_type (none when empty). A file that changes while it is sent (its size, times or inode
// differ afterwards, or the server finds the body's MD5 wrong) is sent once more from the start;
// if it changes again, what the server took is removed and the error says the file changed.
// on_bytes is told bytes as they are sent, those sent again by the second attempt counted once.
Status UploadTreeFile(const Client& client, const Context& ctx, const std::string& path,
                      const std::string& bucket, const std::string& key,
                      const std::string& content_type, const UploadOptions& options,
                      const std::function<void(uint64_t)>& on_bytes);

// The MD5 digest (16 bytes) of the file open at fd, read from its start; path names it in errors.
Result<std::string> FileMd5(int fd, const std::string& path);

// Downloads into a local folder. Each object goes to a temporary file beside its destination;
// once flush_files files or flush_bytes bytes wait, the file systems they are on are flushed
// and the batch renamed into place. Finish places the rest and flushes once more, so that the
// renames are on disk too.
class TreeDownloads {
 public:
  // Told the outcome of each file downloaded: placed (err null) or not.
  using PlacedFn = std::function<void(const std::string& where, uint64_t size, const Error* err)>;

  TreeDownloads(std::string folder, size_t flush_files, uint64_t flush_bytes, PlacedFn placed);
  TreeDownloads(const TreeDownloads&) = delete;
  TreeDownloads& operator=(const TreeDownloads&) = delete;
  ~TreeDownloads();

  // Makes the folder at rel (relative to the destination, safe; "" for the destination itself)
  // and those above it, refusing a link on the way: what a key names lands under the
  // destination folder. Temporary files killed downloads left in a folder first met go.
  Status MakeFolder(const std::string& rel);

  // Downloads the object source.bucket/source.prefix+e.path to the file at e.path as a single
  // download does (looked up first, its bytes checked against the stored checksum unless
  // options.verify is false), setting the file's modification time from the metadata "mtime",
  // else from LastModified. The file is staged; PlacedFn tells when its batch is placed. from
  // names the object in errors.
  Status Download(const Client& client, const Context& ctx, const TreeRoot& source,
                  const TreeEntry& e, const std::string& from, const DownloadOptions& options);

  // Places what waits and flushes the file systems once more.
  void Finish();
  // A failure of Finish's last flush: every file was renamed, but not all may be on disk.
  const std::optional<Error>& FinalSync() const { return failed_sync_; }

 private:
  struct Staged {
    fs::ReplacingFile file;
    std::string where;
    uint64_t size;
  };
  Status Watch(const std::string& dir, dev_t dev);
  void Add(Staged staged);
  Status SyncAll();
  void Flush(std::vector<Staged> batch);

  const std::string folder_;
  const size_t max_files_;
  const uint64_t max_bytes_;
  const PlacedFn placed_;
  const mode_t umask_;

  std::mutex mu_;  // staged_, bytes_, file_systems_
  std::vector<Staged> staged_;
  uint64_t bytes_ = 0;
  // An open folder on each file system that holds downloads, flushed before each batch's renames.
  std::map<dev_t, std::pair<int, std::string>> file_systems_;
  std::mutex sync_mu_;
  std::optional<Error> failed_sync_;

  std::mutex folders_mu_;
  std::unordered_set<std::string> folders_;
};

}  // namespace talvo::s3
