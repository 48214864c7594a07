// Folder transfers: the files under a local folder or the objects under a bucket prefix, moved
// to another folder or prefix (upload, download, or copy on the server), all of them or only
// what is missing or differs, optionally deleting from the destination what the source lacks.
//
// Both sides are listed in the byte order of their relative paths (fs::Walker, S3 listings) and
// compared side by side as the listings arrive, while the transfers already run: many small
// files at once over the client's reused connections, a few large ones in parallel parts.
// Nothing holds a whole listing: deletions wait in a spool file until both listings are
// complete, so memory stays bounded whatever the number of files.
//
// Safety:
// - Nothing is deleted unless both listings completed, nothing went wrong and the caller
//   confirmed the count.
// - Keys that cannot be a path under a local destination folder ("." or ".." pieces, empty
//   pieces, an absolute path, a NUL byte, a piece or path too long for the file system, a key
//   that is both an object and a folder prefix) are never written anywhere: each is reported as
//   failed. A zero-byte key ending in "/" only creates its folder.
// - Downloads go to temporary files that replace their destinations only once whole and on
//   disk: the files of a batch are flushed together (syncfs) before their renames, and the file
//   system once more at the end, so a transfer that returns has every file on disk. A cancelled
//   transfer finishes no partial file and leaves none behind.
// - A file that changes while it is uploaded is not left stored half old, half new: the upload
//   is retried once from the start, then reported failed (and the object it stored removed).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/fs/walk.h"
#include "platform/pattern/pattern.h"
#include "platform/s3/client.h"
#include "platform/s3/server_copy.h"
#include "platform/s3/transfer.h"

namespace talvo::s3 {

// One side of a folder transfer: a local folder, or a prefix of a bucket.
struct TreeRoot {
  // The local folder, when bucket is empty.
  std::string folder{};
  std::string bucket{};
  // "" (the whole bucket) or ending in "/".
  std::string prefix{};
  bool Local() const { return bucket.empty(); }
  // How a file or object under the root is shown: "dir/a.txt", "bucket://b/p/a.txt".
  std::string Show(std::string_view path) const;
};

// When a source file or object is transferred.
enum class TreeCompare {
  // Always.
  kAll,
  // When the destination lacks it, or the sizes differ, or the modification times differ by more
  // than a millisecond (ModTimeDiffers).
  kSizeAndTime,
  // When the destination lacks it or the sizes differ.
  kSizeOnly,
  // When the destination lacks it, or the sizes or the contents differ: by the object's stored
  // checksum, else by an ETag that is an MD5; an object with neither differs.
  kChecksum,
};

enum class TreeAction { kUpload, kDownload, kCopy, kDelete };
std::string_view ActionWord(TreeAction action);

// "--exclude PATTERN" or "--include PATTERN", matched against paths relative to the source.
struct TreeFilter {
  bool include = false;
  pattern::Pattern pattern;
};

// Whether path is transferred: the last filter that matches decides; with none, it is.
bool Included(const std::vector<TreeFilter>& filters, std::string_view path);

struct TreeProgress {
  uint64_t files_done = 0;
  uint64_t files_planned = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes_planned = 0;
  // Both listings are complete: the planned figures are the totals.
  bool planned = false;
};

struct TreeOptions {
  TreeCompare compare = TreeCompare::kSizeAndTime;
  bool delete_extra = false;
  // Lists, compares and reports every action, but changes nothing.
  bool dry_run = false;
  std::vector<TreeFilter> filters{};
  // Files transferred at once, and of them files larger than one part.
  int files_in_flight = 32;
  int large_in_flight = 4;
  UploadOptions upload{};
  DownloadOptions download{};
  ServerCopyOptions copy{};
  // The Content-Type of an upload from its relative path; none when empty.
  std::function<std::string(std::string_view path)> content_type{};
  // Asked once both listings are complete, before anything is deleted, with the number of files
  // or objects to delete; an error leaves them all in place and is the transfer's error.
  std::function<Status(uint64_t count)> confirm_delete{};
  // Each action taken (or, in a dry run, that would be): from and to as TreeRoot::Show gives
  // them (to is empty for a deletion). Called from several threads, one call at a time.
  std::function<void(TreeAction, const std::string& from, const std::string& to)> on_action{};
  // Each file or object that failed, with its error; one call at a time.
  std::function<void(const std::string& where, const Error& err)> on_failure{};
  // Local entries passed over (links to folders, FIFOs); one call at a time.
  fs::WalkNote on_note{};
  // Called as the work advances (often: throttle what is drawn); one call at a time.
  std::function<void(const TreeProgress&)> on_progress{};
  // Downloads are flushed to disk together once this many files or bytes wait.
  size_t flush_files = 1000;
  uint64_t flush_bytes = 512ULL << 20;
};

struct TreeCount {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

struct TreeReport {
  TreeCount uploaded, downloaded, copied, skipped, deleted, failed;
  // Why the transfer did not complete (a listing that failed, deletions declined), after
  // what it did is counted above; failures of single files only count in failed.
  std::optional<Error> error{};
};

// Transfers the tree under source to destination (not both local). The result is an error only
// when nothing could start (a source that does not exist) or the context was cancelled;
// everything else is in the report.
Result<TreeReport> TransferTree(const Client& client, const Context& ctx, const TreeRoot& source,
                                const TreeRoot& destination, const TreeOptions& options);

// ---- The rules of comparisons and of downloaded files, for their tests ----

// The modification time as stored in an object's metadata ("mtime"): seconds since 1970 as a
// decimal with up to nine fractional digits ("1700000000.25").
std::string FormatModTime(int64_t nanos);
std::optional<int64_t> ParseModTime(std::string_view text);

// Whether two modification times differ by more than a millisecond.
bool ModTimeDiffers(int64_t a_nanos, int64_t b_nanos);

// Gives the file open at fd (named path in errors) the modification time of the object a
// download found: its metadata "mtime", else its LastModified; nothing to do when it has neither.
Status SetModTimeOf(int fd, const std::string& path, const DownloadSource& object);

// Whether a key's relative path can be a file under a local folder; the reason when not.
std::optional<std::string> UnsafePath(std::string_view path);

}  // namespace talvo::s3
