// "sync": makes a folder or bucket prefix hold what another holds, transferring only what is
// missing or differs, in any of three directions (folder to prefix, prefix to folder, prefix to
// prefix). The comparison, the transfers and the deletions are s3::TransferTree's; this file
// keeps to the arguments, the question before deleting and the report.
#include <fmt/format.h>

#include <algorithm>

#include "commands/storage/bucket/objects.h"
#include "internal/cliutil/askconfirm/askconfirm.h"
#include "private/pkg/sdk/api/storage/v1/service.h"

namespace talvo::commands::storage::bucket {

namespace v1 = sdk::api::storage::v1;

namespace {

struct SyncFlags {
  std::string s3Credentials;
  bool deleteExtra = false;
  bool force = false;
  bool sizeOnly = false;
  bool checksum = false;
  bool dryRun = false;
  bool verbose = false;
  std::vector<std::string> exclude;
  std::vector<std::string> include;
};

void bindSyncFlags(f::Flags<SyncFlags>& b, f::Verb) {
  b.String(&SyncFlags::s3Credentials, internal::s3client::kCredentialsFlag,
           internal::s3client::DefaultCredentialsPath(), internal::s3client::kCredentialsUsage);
  b.Bool(&SyncFlags::deleteExtra, "delete", false,
         "Delete from the destination what the source does not have (asks first; on a "
         "versioned bucket this leaves delete markers)");
  b.Bool(&SyncFlags::force, "force", false,
         "Skips interactive prompts and executes destructive actions.");
  b.Bool(&SyncFlags::sizeOnly, "size-only", false, "Compare by size only");
  b.Bool(&SyncFlags::checksum, "checksum", false,
         "Compare by content: the object's stored checksum, else the MD5 ETag of a single-part "
         "object (objects without either are transferred)");
  b.Bool(&SyncFlags::dryRun, "dry-run", false,
         "Print what would be done, and the report, without changing anything");
  b.BoolP(&SyncFlags::verbose, "verbose", 'v', false, "Print one line per action");
  b.StringArray(&SyncFlags::exclude, "exclude",
                "Leave out paths (relative to the source) that match the pattern; repeatable");
  b.StringArray(&SyncFlags::include, "include",
                "Take paths that match the pattern even when an earlier --exclude left them out; "
                "repeatable");
  b.MutuallyExclusive({"size-only", "checksum"});
}

// The --exclude and --include patterns in command-line order, so that the last match wins.
Result<std::vector<s3::TreeFilter>> filtersOf(const f::Run& run, const SyncFlags& flags) {
  struct Given {
    uint64_t order;
    bool include;
    const std::string* text;
  };
  std::vector<Given> given;
  for (const auto& [name, include, values] : {std::tuple{"exclude", false, &flags.exclude},
                                              std::tuple{"include", true, &flags.include}}) {
    const cli::Flag* flag = run.cmd.LookupFlag(name);
    const auto& order = flag->SetOrder();
    for (size_t i = 0; i < values->size() && i < order.size(); ++i) {
      given.push_back({order[i], include, &(*values)[i]});
    }
  }
  std::sort(given.begin(), given.end(),
            [](const Given& a, const Given& b) { return a.order < b.order; });
  std::vector<s3::TreeFilter> filters;
  for (const Given& g : given) {
    auto p = pattern::Pattern::Compile(*g.text);
    if (!p) {
      return Fail(
          Wrap(fmt::format("invalid --{} pattern {:?}", g.include ? "include" : "exclude", *g.text),
               p.error()));
    }
    filters.push_back({g.include, std::move(*p)});
  }
  return filters;
}

Status runSync(const AccessTokenProvider& tokens, const SyncFlags& flags, const f::Run& run) {
  // The lines of each action come before the report, where the query of the report would meet
  // text that is not JSON.
  if (run.cmd.Changed("jq") && (flags.verbose || flags.dryRun)) {
    return Fail(fmt::format(
        "--jq filters the sync report, which {} precedes with a line per action: leave out one "
        "of the two",
        flags.dryRun ? "--dry-run" : "--verbose"));
  }
  ASSIGN_OR_RETURN(PathArg source, PathArgOf(run.args[0]));
  ASSIGN_OR_RETURN(PathArg destination, PathArgOf(run.args[1]));
  if (!source.bucket && !destination.bucket) {
    return Fail("syncing two local folders is not supported: one side must be bucket://BUCKET/");
  }
  ASSIGN_OR_RETURN(auto filters, filtersOf(run, flags));
  ASSIGN_OR_RETURN(s3::Client client, ObjectClient(tokens, run, flags.s3Credentials));
  s3::TreeOptions options;
  options.compare = flags.checksum   ? s3::TreeCompare::kChecksum
                    : flags.sizeOnly ? s3::TreeCompare::kSizeOnly
                                     : s3::TreeCompare::kSizeAndTime;
  options.delete_extra = flags.deleteExtra;
  options.dry_run = flags.dryRun;
  options.filters = std::move(filters);
  if (!flags.force) {
    options.confirm_delete = [&](uint64_t count) -> Status {
      const s3::TreeRoot root = TreeRootOf(destination);
      return internal::cliutil::askconfirm::AskConfirm(
          run.cmd,
          fmt::format("This deletes {} {} under {} that {} does not have. Do you want to proceed "
                      "(y/n)?",
                      count,
                      destination.bucket ? (count == 1 ? "object" : "objects")
                                         : (count == 1 ? "file" : "files"),
                      root.Show(""), source.text));
    };
  }
  return RunFolderTransfer(run, client, source, destination, std::move(options),
                           {.operation = "sync", .verbose = flags.verbose});
}

}  // namespace

f::AnyVerb SyncVerb(AccessTokenProvider tokens) {
  const f::Texts texts{
      .Use = "sync SOURCE DESTINATION",
      .Short = "Sync a folder or bucket prefix to another",
      .Long =
          "Make DESTINATION hold what SOURCE holds, transferring only what is missing or\n"
          "differs: a local folder to a bucket prefix, a bucket prefix to a local folder, or one\n"
          "bucket prefix to another (copied on the server). A prefix is a folder:\n"
          "bucket://b/photos and bucket://b/photos/ both name the keys under \"photos/\".\n"
          "\n"
          "How files are compared. A file and an object of the same path differ when their\n"
          "sizes differ, or when their modification times differ by more than a millisecond.\n"
          "An object's modification time is its metadata x-amz-meta-mtime (seconds since 1970,\n"
          "with up to nine decimals), which every upload stores; an object without it counts as\n"
          "differing when its LastModified is older than the file (uploads) or newer than the\n"
          "file (downloads), in whole seconds. A download sets the file's time from the\n"
          "metadata, else from LastModified. --size-only compares sizes alone. --checksum\n"
          "compares contents: the object's stored checksum, else the MD5 ETag of a single-part\n"
          "object against the file's MD5; an object with neither is transferred.\n"
          "\n"
          "--exclude and --include take patterns matched against the path relative to the\n"
          "source: \"*\" matches any run of characters, \"/\" included, \"?\" one character,\n"
          "\"[...]\" one of a class. When several match a path, the last one given wins;\n"
          "everything is included by default. Excluded paths are neither transferred nor\n"
          "deleted.\n"
          "\n"
          "--delete removes from the destination what the source does not have, after one\n"
          "question that names how many files or objects it deletes (--force skips it), and\n"
          "only when both listings completed. On a versioned bucket, deleted objects leave\n"
          "delete markers and keep their versions.\n"
          "\n"
          "Uploads store each file's modification time and a Content-Type from its name\n"
          "(/etc/mime.types). Downloads replace files only once they are whole and on disk.\n"
          "Keys that cannot be a path under the destination folder (\"..\", empty pieces, names\n"
          "too long) are reported and skipped. Local links to files are followed, links to\n"
          "folders are not. The command prints a JSON report and exits 0 only when everything\n"
          "was done.",
      .Example =
          "\n\t# Upload a folder, then only what changed\n"
          "\ttalvo storage bucket sync ./site bucket://my-bucket/site/\n\n"
          "\t# Download a prefix, removing local files it does not have\n"
          "\ttalvo storage bucket sync bucket://my-bucket/data/ ./data --delete\n\n"
          "\t# Show what would be uploaded, leaving out logs but keeping error.log\n"
          "\ttalvo storage bucket sync . bucket://my-bucket/ --exclude '*.log' --include "
          "'error.log' --dry-run\n\t",
      .Aliases = std::vector<std::string>{},
      .Args = cli::ExactArgs(2),
      .Complete = ObjectPaths(),
      .JSONReport = true,
  };
  return {v1::kBuckets,
          f::Custom<SyncFlags>(texts, bindSyncFlags, std::bind_front(runSync, std::move(tokens)))};
}

}  // namespace talvo::commands::storage::bucket
