// "copy": one file or object from the local disk to a bucket, from a bucket to the local disk,
// or from one bucket object to another on the server.
//
// A download first looks the object up; the destination is touched only once the object is
// known to exist. Names of descriptors this process holds (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N) are written where the descriptor stands, in order, never reopened or cut:
// `--to /dev/stdout > file` and `>> file` leave in the file what the shell promised. Anything
// else is judged by what it is. A regular file with one name, in a folder the user may write,
// is replaced: the object goes to a temporary file beside it, renamed over it once every byte
// is there, so a failed or interrupted download leaves the old file as it was and nothing
// half-written. The result looks as a write in place would: a new file gets 0666 less the
// umask, a replaced one keeps its mode and owner, and a symbolic link keeps pointing at the file
// that now holds the object. Where a rename cannot keep that (a file with several hard links, a
// folder the user cannot write, a device or pipe) the object is written in place, without
// emptying the file first: it is cut to the object's size only once the object is whole.
//
// Every transfer is checked end to end (--checksum-algorithm): an upload sends the checksum of
// what it read, which the server checks; a download checks the bytes it wrote against the stored
// checksum before they replace the destination, so a mismatch leaves the old file; where the
// bytes are written in place, the command fails after them and says that they are not the
// object. A copy inside the storage keeps the source's checksum.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include "commands/storage/bucket/objects.h"
#include "platform/fs/fs.h"
#include "platform/s3/checksum.h"
#include "platform/s3/transfer.h"
#include "platform/text/ascii.h"
#include "platform/text/quote.h"
#include "platform/url/url.h"
#include "private/pkg/sdk/api/storage/v1/service.h"

namespace talvo::commands::storage::bucket {

namespace v1 = sdk::api::storage::v1;

namespace {

struct CopyFlags {
  std::string s3Credentials;
  std::string from;
  std::string to;
  bool recursive = false;
  std::string checksumAlgorithm;
};

// The algorithms --checksum-algorithm takes, in its words.
constexpr std::string_view kChecksumWords[] = {"crc64nvme", "crc32c", "sha256", "none"};

void bindCopyFlags(f::Flags<CopyFlags>& b, f::Verb) {
  b.String(&CopyFlags::s3Credentials, internal::s3client::kCredentialsFlag,
           internal::s3client::DefaultCredentialsPath(), internal::s3client::kCredentialsUsage);
  // Required unless SOURCE and DESTINATION are given (the verb's argument check).
  b.StringP(&CopyFlags::from, "from", 'f', "",
            "Path to the object to copy: either a local file or a bucket object")
      .Complete(ObjectPaths());
  b.StringP(&CopyFlags::to, "to", 't', "",
            "Path to the object to copy to: either a local file or a bucket object")
      .Complete(ObjectPaths());
  b.BoolP(&CopyFlags::recursive, "recursive", 'r', false,
          "Copy the files or objects under a folder or prefix into the destination folder or "
          "prefix");
  b.String(&CopyFlags::checksumAlgorithm, "checksum-algorithm", "crc64nvme",
           "Checksum that uploads compute and send and downloads check: crc64nvme, crc32c, "
           "sha256, or none (downloads then check nothing)")
      .Complete({"crc64nvme", "crc32c", "sha256", "none"});
}

Result<s3::ChecksumAlgorithm> checksumOf(const CopyFlags& flags) {
  for (std::string_view word : kChecksumWords) {
    if (text::AsciiLower(flags.checksumAlgorithm) == word) {
      return *s3::ChecksumAlgorithmNamed(word);
    }
  }
  return Fail(fmt::format("invalid --checksum-algorithm {}: use crc64nvme, crc32c, sha256 or none",
                          text::Quote(flags.checksumAlgorithm)));
}

struct ObjectPath {
  std::string bucket;
  std::string key;
  std::string Text() const { return "bucket://" + bucket + "/" + key; }
};

ObjectPath ObjectOf(const url::URL& u) {
  std::string key = u.path;
  if (key.starts_with("/")) key.erase(0, 1);
  return {u.host, key};
}

const Error& ErrNoKey() {
  static const Error err("object name needs to be specified");
  return err;
}

// The progress of one transfer: bytes, share, rate and time left.
class Progress {
 public:
  explicit Progress(std::ostream& err, bool wanted = true) : line_(err, wanted) {}

  s3::ProgressFn Fn() {
    if (!line_.On()) return {};
    return [this](uint64_t done, uint64_t total) { Update(done, total); };
  }
  void Clear() { line_.Clear(); }

 private:
  void Update(uint64_t done, uint64_t total) {
    if (!line_.Due() && done != total) return;
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = secs > 0 ? static_cast<double>(done) / secs : 0;
    std::string line = ByteText(static_cast<double>(done));
    if (total > 0) {
      line += fmt::format(" / {} ({:.0f}%)", ByteText(static_cast<double>(total)),
                          100.0 * static_cast<double>(done) / static_cast<double>(total));
    }
    line += fmt::format("  {}/s", ByteText(rate));
    if (total > 0 && rate > 0 && done < total)
      line += "  " + TimeLeft(total - done, rate) + " left";
    line_.Draw(line, true);
  }

  ProgressLine line_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// described: the object also gets the file's modification time (the metadata mtime) and a
// Content-Type from its name, as the folder transfers give theirs.
Status copyLocalFileToBucketObject(const f::Run& run, const s3::Client& client,
                                   const std::string& local, const ObjectPath& dst,
                                   s3::ChecksumAlgorithm checksum, bool described = false) {
  const int fd = open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const Error cause = OsError("open", local, errno);
    return Fail(Error(
        fmt::format("failed to open file {}, {}", text::Quote(local), cause.Message()), {cause}));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (dst.key.empty()) return Fail(ErrNoKey());
  s3::UploadInput in{.bucket = dst.bucket, .key = dst.key, .fd = fd};
  s3::UploadOptions options;
  if (described) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      in.metadata["mtime"] = s3::FormatModTime(
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
      options.content_md5 = true;
    }
    in.content_type = ContentTypeOf(local);
  }
  Progress progress(run.cmd.Err());
  options.progress = progress.Fn();
  options.checksum = checksum;
  auto up = s3::Upload(client, run.ctx, in, options);
  progress.Clear();
  if (!up) return Fail(Wrap("failed to copy object", up.error()));
  // The server checked the value against the bytes it received.
  std::optional<CopyChecksum> sum;
  if (!up->checksum.Empty()) {
    sum = CopyChecksum{std::string(s3::ChecksumName(up->checksum.algorithm)), up->checksum.value,
                       true};
  }
  PrintCopyReport(run.Out(), local, dst.Text(), sum);
  return Ok();
}

// The descriptor that path names when it is one of this process's own streams: /dev/stdout,
// /dev/stderr, /dev/fd/N or /proc/self/fd/N.
std::optional<int> StreamOf(std::string_view path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view digits = path.substr(prefix.size());
    int fd = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    return fd;
  }
  return std::nullopt;
}

// Where a download writes: a file replaced once the object is whole, or path itself.
struct Destination {
  std::optional<fs::ReplacingFile> replacing;
  int inPlace = -1;
  // A stream of this process, written where it stands and never closed.
  std::optional<int> stream;

  Destination() = default;
  Destination(Destination&& other) noexcept
      : replacing(std::move(other.replacing)),
        inPlace(std::exchange(other.inPlace, -1)),
        stream(other.stream) {}
  ~Destination() {
    if (inPlace >= 0) close(inPlace);
  }
  int fd() const { return replacing ? replacing->fd() : stream ? *stream : inPlace; }
};

// What a download's temporary files are named after (see fs::ProcessTempTemplate).
constexpr std::string_view kDownloadTag = "talvo-download";

mode_t Umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

Error openError(const std::string& path, int errnum) {
  return Wrap("error opening destination file", OsError("open", path, errnum));
}

// Opens the destination: a stream of this process as it is, a file that replaces the one path
// names (after links), or path itself where a rename could not keep the promise of a write in
// place. Nothing is truncated.
Result<Destination> OpenDestination(const std::string& path) {
  Destination d;
  if (auto stream = StreamOf(path)) {
    const int flags = fcntl(*stream, F_GETFL);
    if (flags < 0) return Fail(openError(path, errno));
    if ((flags & O_ACCMODE) == O_RDONLY) return Fail(openError(path, EBADF));
    d.stream = *stream;
    return d;
  }
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  const int statError = exists ? 0 : errno;
  auto inPlace = [&]() -> Result<Destination> {
    // A pipe, a terminal or a device is opened for writing only, so that a reader that goes
    // away ends the download instead of leaving it blocked.
    const bool special = exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    d.inPlace = special ? open(path.c_str(), O_WRONLY | O_CLOEXEC)
                        : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (d.inPlace < 0) return Fail(openError(path, errno));
    return std::move(d);
  };
  if (!exists && statError != ENOENT) return inPlace();
  if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) return inPlace();
  auto resolved = fs::OS()->ResolveWriteTarget(path);
  if (!resolved) return inPlace();
  const std::string& target = *resolved;
  if (exists) {
    // A name whose links lead elsewhere than the file itself (/proc/<pid>/fd/N) is not one a
    // rename could replace.
    struct stat linked {};
    if (lstat(target.c_str(), &linked) != 0 || linked.st_dev != st.st_dev ||
        linked.st_ino != st.st_ino) {
      return inPlace();
    }
  }
  const std::string dir = fs::DirName(target);
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0) return inPlace();
  // What downloads killed outright left here on a file system without unnamed files.
  fs::RemoveOrphans(dir, kDownloadTag);
  // A new file gets what a write in place would give it: 0666 less the umask.
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~Umask());
  auto replacing = fs::ReplacingFile::Create(target, fs::ProcessTempTemplate(target, kDownloadTag),
                                             exists ? &st : nullptr, mode);
  // Where no temporary file can be made, the write in place reports what is wrong, if anything.
  if (!replacing) return inPlace();
  d.replacing.emplace(std::move(*replacing));
  return d;
}

// The error of a download whose bytes are not the object: the destination was left as it was,
// or (written in place) holds bytes that are not the object.
Error mismatchError(const Destination& d, const std::string& local, const Error& err) {
  if (d.replacing) {
    return Error(fmt::format("{}; {} was left as it was", err.Message(), text::Quote(local)),
                 {err});
  }
  return Error(fmt::format("what was written to {} is not the object: {}", text::Quote(local),
                           err.Message()),
               {err});
}

Status copyBucketObjectToLocalFile(const f::Run& run, const s3::Client& client,
                                   const ObjectPath& src, const std::string& local,
                                   s3::ChecksumAlgorithm checksum, bool keepTime = false) {
  if (src.key.empty()) return Fail(ErrNoKey());
  if (local.empty()) return Fail("--to is empty: name the local file to write the object to");
  const bool verify = checksum != s3::ChecksumAlgorithm::kNone;
  auto object = s3::LookUp(client, run.ctx, {.bucket = src.bucket, .key = src.key}, verify);
  if (!object) return Fail(Wrap("failed to get object", object.error()));
  ASSIGN_OR_RETURN(Destination d, OpenDestination(local));
  // A line redrawn on standard error would mix with data written to one of our streams.
  Progress progress(run.cmd.Err(), !d.stream);
  s3::DownloadOptions options;
  options.progress = progress.Fn();
  options.start_writeback = d.replacing.has_value();  // Commit syncs the new file
  options.direct = d.replacing.has_value();           // which no one else has open
  options.in_order = d.stream.has_value();
  options.verify = verify;
  auto got = s3::Fetch(client, run.ctx, *object, d.fd(), options);
  progress.Clear();
  if (!got && Is(got.error(), s3::ErrChecksumMismatch())) {
    return Fail(Wrap("failed to get object", mismatchError(d, local, got.error())));
  }
  if (!got) return Fail(Wrap("failed to get object", got.error()));
  // A file whose time cannot be set keeps its content, which is what was asked for.
  if (keepTime && !d.stream) (void)s3::SetModTimeOf(d.fd(), local, *object);
  if (d.replacing) {
    if (auto st = d.replacing->Commit(); !st) return Fail(Wrap("failed to get object", st.error()));
  }
  // The report must not land in the middle of the data: with the object on standard output,
  // it goes to standard error.
  std::optional<CopyChecksum> sum;
  if (!got->check.algorithm.empty()) {
    sum = CopyChecksum{got->check.algorithm, got->check.expected, got->check.verified};
  }
  PrintCopyReport(d.stream == STDOUT_FILENO ? run.cmd.Err() : run.Out(), src.Text(), local, sum);
  return Ok();
}

Status copyObjectFromBucketToBucket(const f::Run& run, const s3::Client& client,
                                    const ObjectPath& src, const ObjectPath& dst,
                                    s3::ChecksumAlgorithm checksum) {
  if (src.key.empty() || dst.key.empty()) return Fail(ErrNoKey());
  // The server copies the source's checksum with its bytes; the report compares the two.
  s3::Checksum before;
  if (checksum != s3::ChecksumAlgorithm::kNone) {
    auto stored = s3::StoredChecksum(client, run.ctx, src.bucket, src.key);
    if (!stored) return Fail(Wrap("failed to copy object", stored.error()));
    before = *stored;
  }
  auto copied = client.CopyObject(
      run.ctx,
      {.bucket = dst.bucket, .key = dst.key, .source_bucket = src.bucket, .source_key = src.key});
  if (!copied) return Fail(Wrap("failed to copy object", copied.error()));
  std::optional<CopyChecksum> sum;
  if (checksum != s3::ChecksumAlgorithm::kNone && !copied->checksum.Empty()) {
    sum = CopyChecksum{
        std::string(s3::ChecksumName(copied->checksum.algorithm)), copied->checksum.value,
        copied->checksum.algorithm == before.algorithm && copied->checksum.value == before.value};
  }
  PrintCopyReport(run.Out(), src.Text(), dst.Text(), sum);
  return Ok();
}

// The last piece of a path or key, trailing slashes left out.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "copy -r": the files or objects under a folder or prefix, into a folder or prefix.
Status copyTree(const AccessTokenProvider& tokens, const CopyFlags& flags, const f::Run& run,
                const std::string& from, const std::string& to, s3::ChecksumAlgorithm checksum) {
  ASSIGN_OR_RETURN(PathArg source, PathArgOf(from));
  ASSIGN_OR_RETURN(PathArg destination, PathArgOf(to));
  if (!source.bucket && !destination.bucket) {
    return Fail("copying between two local folders is not supported");
  }
  ASSIGN_OR_RETURN(s3::Client client, ObjectClient(tokens, run, flags.s3Credentials));
  s3::TreeOptions options;
  options.compare = s3::TreeCompare::kAll;
  options.upload.checksum = checksum;
  options.download.verify = checksum != s3::ChecksumAlgorithm::kNone;
  return RunFolderTransfer(run, client, source, destination, std::move(options),
                           {.operation = "cp"});
}

// "copy SOURCE DESTINATION": one file or object; a destination that ends in "/", a bucket path
// without a key, or an existing local folder takes it under the source's base name.
Status copyPositional(const AccessTokenProvider& tokens, const CopyFlags& flags, const f::Run& run,
                      s3::ChecksumAlgorithm checksum) {
  ASSIGN_OR_RETURN(PathArg source, PathArgOf(run.args[0]));
  ASSIGN_OR_RETURN(PathArg destination, PathArgOf(run.args[1]));
  if (!source.bucket && !destination.bucket) {
    return Fail("copying between two local files is not supported");
  }
  if (!source.bucket) {
    struct stat st {};
    if (stat(source.text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return Fail(
          fmt::format("{} is a folder: copy it with --recursive (-r)", text::Quote(source.text)));
    }
  }
  ASSIGN_OR_RETURN(s3::Client client, ObjectClient(tokens, run, flags.s3Credentials));
  const std::string base = baseName(source.bucket ? source.key : source.text);
  if (source.bucket && (source.key.empty() || source.key.ends_with('/'))) {
    return Fail(Wrap(fmt::format("{} names no object", text::Quote(source.text)), ErrNoKey()));
  }
  if (destination.bucket) {
    ObjectPath dst{destination.bucket_id, destination.key};
    if (dst.key.empty() || dst.key.ends_with('/')) dst.key += base;
    if (source.bucket) {
      return copyObjectFromBucketToBucket(run, client, {source.bucket_id, source.key}, dst,
                                          checksum);
    }
    return copyLocalFileToBucketObject(run, client, source.text, dst, checksum, true);
  }
  std::string local = destination.text;
  struct stat st {};
  if (local.ends_with('/') || (stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    local += (local.ends_with('/') ? "" : "/") + base;
  }
  return copyBucketObjectToLocalFile(run, client, {source.bucket_id, source.key}, local, checksum,
                                     true);
}

Status runCopy(const AccessTokenProvider& tokens, const CopyFlags& flags, const f::Run& run) {
  // With the object on standard output the report goes to standard error, where the query of
  // the result does not reach.
  if (run.cmd.Changed("jq") && StreamOf(flags.to) == STDOUT_FILENO) {
    return Fail(
        "--jq filters the copy report, which goes to standard error when the object is written "
        "to standard output: leave out --jq, or copy the object to a file");
  }
  ASSIGN_OR_RETURN(s3::ChecksumAlgorithm checksum, checksumOf(flags));
  if (!run.args.empty()) {
    if (flags.recursive) return copyTree(tokens, flags, run, run.args[0], run.args[1], checksum);
    return copyPositional(tokens, flags, run, checksum);
  }
  if (flags.recursive) return copyTree(tokens, flags, run, flags.from, flags.to, checksum);
  ASSIGN_OR_RETURN(s3::Client client, ObjectClient(tokens, run, flags.s3Credentials));
  auto from = url::Parse(flags.from);
  auto to = url::Parse(flags.to);
  const bool fromBucket = from && from->scheme == "bucket";
  const bool toBucket = to && to->scheme == "bucket";
  if (fromBucket && toBucket) {
    return copyObjectFromBucketToBucket(run, client, ObjectOf(*from), ObjectOf(*to), checksum);
  }
  if (!from && !to) {
    return Fail(Error(fmt::format("failed to parse from and to paths: {}, {}",
                                  from.error().Message(), to.error().Message()),
                      {from.error(), to.error()}));
  }
  if (toBucket) {
    return copyLocalFileToBucketObject(run, client, flags.from, ObjectOf(*to), checksum);
  }
  if (fromBucket) {
    return copyBucketObjectToLocalFile(run, client, ObjectOf(*from), flags.to, checksum);
  }
  return Fail("copying between two local files is not supported");
}

}  // namespace

f::AnyVerb CopyVerb(AccessTokenProvider tokens) {
  const f::Texts texts{
      .Use = "copy [SOURCE DESTINATION]",
      .Short = "Copy file/object to/from a bucket",
      .Long = "Copy file/object to/from a bucket",
      .Example =
          "\n\t# Copy a local file to a bucket object\n"
          "\ttalvo storage bucket copy --from /path/to/local/file --to "
          "bucket://id-of-bucket/object\n\n"
          "\t# Copy a bucket object to a local file\n"
          "\ttalvo storage bucket copy --from bucket://id-of-bucket/object --to "
          "/path/to/local/file\n\n"
          "\t# Copy a bucket object to another bucket object\n"
          "\ttalvo storage bucket copy --from bucket://id-of-bucket/object --to "
          "bucket://id-of-bucket/object\n\n"
          "\t# Copy a local file into a bucket folder, under its own name\n"
          "\ttalvo storage bucket copy ./report.pdf bucket://id-of-bucket/reports/\n\n"
          "\t# Copy a folder's files under a prefix (dir/a.txt becomes backup/a.txt)\n"
          "\ttalvo storage bucket copy -r ./dir bucket://id-of-bucket/backup/\n\t",
      .Aliases = std::vector<std::string>{"cp"},
      .Args = cli::ExactArgsOrFlags(2, {"from", "to"}),
      .Complete = ObjectPaths(),
      .JSONReport = true,
  };
  return {v1::kBuckets,
          f::Custom<CopyFlags>(texts, bindCopyFlags, std::bind_front(runCopy, std::move(tokens)))};
}

}  // namespace talvo::commands::storage::bucket
