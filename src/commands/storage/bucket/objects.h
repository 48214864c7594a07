// The object-storage verbs of the bucket group: the object listing of list (with an argument),
// delete, get-s3-credentials and copy.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "commands/storage/storage.h"
#include "internal/cliutil/family/family.h"
#include "internal/s3client/s3client.h"
#include "platform/cli/command.h"
#include "platform/s3/client.h"
#include "platform/s3/tree.h"

namespace talvo::commands::storage::bucket {

namespace f = internal::cliutil::family;

// The flags of list that the object listing reads (the bucket listing ignores them).
struct ListFlags {
  std::string s3Credentials;
  bool includeDeleted = false;
  bool includeAll = false;
};
void bindListFlags(f::Flags<ListFlags>& b, f::Verb verb);
// "list <bucket>[/<prefix>]": the objects of a bucket as a JSON report.
Status listInBucket(const AccessTokenProvider& tokens, const ListFlags& flags, const f::Run& run);

// The object verbs take fresh access tokens of the current profile from tokens.
// "delete <bucket_id | bucket://bucket/key | bucket://bucket/pattern>".
f::AnyVerb DeleteVerb(AccessTokenProvider tokens);
// "get-s3-credentials".
f::AnyVerb GetS3CredentialsVerb(AccessTokenProvider tokens);
// "copy SOURCE DESTINATION" and "copy --from ... --to ...", with -r for folders.
f::AnyVerb CopyVerb(AccessTokenProvider tokens);
// "sync SOURCE DESTINATION".
f::AnyVerb SyncVerb(AccessTokenProvider tokens);

// ---- Shared by the verbs (objects.cpp) ----

// Tab on a local path or "bucket://BUCKET/KEY": bucket names, then the keys and folders under
// the typed prefix (one page), only with object-storage keys already in the default credentials
// file; completion never exchanges a token for keys.
f::Completer ObjectPaths();

// The keys and "folders" directly under prefix in bucket (completion::BucketSources::keys),
// with the family's services.
using KeyLister = std::function<Result<std::vector<internal::cliutil::completion::Candidate>>(
    const Context&, const f::Deps&, const std::string& bucket, const std::string& prefix)>;

// A local path or "bucket://BUCKET/KEY" (completion::BucketPath), as the positional arguments
// or a flag's value: bucket names from buckets (ListerOf the buckets' kind) for the current
// profile, then the keys keys lists (one page, with cached object-storage keys only).
f::Completer BucketPaths(f::Lister buckets, KeyLister keys);

// A fresh access token of the run's profile from tokens; an error when there is no provider.
Result<std::string> AccessTokenOf(const AccessTokenProvider& tokens, const f::Run& run);

// What the run's keys are resolved with: fresh access tokens from tokens, and the run's error
// stream for what the user should know about the credentials file.
internal::s3client::Env KeysEnv(const AccessTokenProvider& tokens, const f::Run& run);

// The S3 client of the run's profile with keys from the credentials file at path: the access
// token first, then the keys; "error creating S3 client: %w" when the keys cannot be had.
Result<s3::Client> ObjectClient(const AccessTokenProvider& tokens, const f::Run& run,
                                const std::string& path);

// JSON text of a report, four blanks per level.
class ReportWriter {
 public:
  explicit ReportWriter(std::string& out, int depth = 0) : out_(out), depth_(depth) {}
  void Begin(char open);
  void End(char close);
  void Key(std::string_view name);
  void String(std::string_view s);
  void Int(int64_t v);
  void Bool(bool v);
  void Null();
  // An already written value (an array of entries).
  void Raw(std::string_view text);

 private:
  void Value();
  std::string& out_;
  int depth_;
  bool first_ = true;
  bool after_key_ = false;
};

// The "checksum" member of a copy report: the algorithm, the object's value, and whether the
// bytes at the other end were found to have it.
struct CopyChecksum {
  std::string algorithm;
  std::string value;
  bool verified = false;
};

// Prints the copy report for source and destination, with checksum when one was compared.
void PrintCopyReport(std::ostream& out, const std::string& source, const std::string& destination,
                     const std::optional<CopyChecksum>& checksum = std::nullopt);

// ---- Folder transfers (folders.cpp): copy -r and sync ----

// A SOURCE or DESTINATION argument: "bucket://BUCKET/KEY" (in any letter case of the scheme),
// or a local path as typed.
struct PathArg {
  std::string text;
  bool bucket = false;
  std::string bucket_id;
  std::string key;  // decoded, without the leading "/"
};
Result<PathArg> PathArgOf(const std::string& text);

// The root of a folder transfer: a local folder, or the prefix that a bucket path names as a
// folder ("p" and "p/" both name "p/").
s3::TreeRoot TreeRootOf(const PathArg& arg);

// How a folder transfer reports what it does.
struct FolderReportOptions {
  // "cp" or "sync".
  std::string operation;
  // One line per action on standard output ("upload: a -> bucket://b/a").
  bool verbose = false;
};

// Runs a folder transfer with a progress line on standard error (while it is a terminal) and
// prints its JSON report: counts and bytes of what was uploaded, downloaded, copied, skipped,
// deleted and failed, and the failures. The error of a transfer that did not complete, or that
// had failures, comes after the report.
Status RunFolderTransfer(const f::Run& run, const s3::Client& client, const PathArg& source,
                         const PathArg& destination, s3::TreeOptions options,
                         const FolderReportOptions& report);

// What an upload's Content-Type is, from the file's name (the system's mime.types).
std::string ContentTypeOf(std::string_view path);

// The progress of a transfer on standard error, redrawn at most ten times a second while it is
// a terminal and wanted.
class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& err, bool wanted = true);
  ~ProgressLine() { Clear(); }
  bool On() const { return on_; }
  // Whether a line drawn now would not come within a tenth of a second of the last one.
  bool Due() const;
  // Draws line unless one was drawn less than a tenth of a second ago (final: draw anyway).
  void Draw(const std::string& line, bool final = false);
  void Clear();

 private:
  std::ostream& err_;
  bool on_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// "1.5 MiB".
std::string ByteText(double n);
// "0:42": time left at rate bytes a second.
std::string TimeLeft(uint64_t left, double rate);

}  // namespace talvo::commands::storage::bucket
