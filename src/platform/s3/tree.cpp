/*
 * Runs a folder transfer between a local folder and a bucket prefix, or between two prefixes.
 * TransferTree checks the local roots and builds a Transfer, whose Run opens both listings, starts
 * the worker threads and then plans on the calling thread. Plan walks the two sorted listings in
 * step: Source and Judge decide each source entry and push a Job onto the queue, while Extra
 * spools destination-only paths. Workers pop Jobs and upload, download or copy them. Once the
 * queue is closed and the workers joined, downloads are finished and synced, and only then are
 * spooled extras deleted.
 */
#include "platform/s3/tree.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <utility>

#include "platform/fs/fs.h"
#include "platform/fs/spool.h"
#include "platform/s3/batch_delete.h"
#include "platform/s3/tree_compare.h"
#include "platform/s3/tree_files.h"
#include "platform/s3/tree_listing.h"

namespace talvo::s3 {

std::string TreeRoot::Show(std::string_view path) const {
  if (!Local()) return "bucket://" + bucket + "/" + prefix + std::string(path);
  // A folder of "." shows the bare relative path, with no "./" in front.
  if (folder == ".") return std::string(path);
  // The slash is added only when missing, so "dir" and "dir/" both show "dir/a.txt".
  return (folder.ends_with('/') ? folder : folder + "/") + std::string(path);
}

std::string_view ActionWord(TreeAction action) {
  switch (action) {
    case TreeAction::kUpload:
      return "upload";
    case TreeAction::kDownload:
      return "download";
    case TreeAction::kCopy:
      return "copy";
    case TreeAction::kDelete:
      return "delete";
  }
  // Reached only by a value outside the four enumerators.
  return "";
}

namespace {

// What a worker is given: a source entry, and the destination's entry of the same path when
// there is one that needs a closer look than the listings give.
struct Job {
  TreeEntry source;
  // Kept by Judge only when sizes match and the comparison needs a look-up; empty means transfer
  // without asking.
  std::optional<TreeEntry> destination;
  // Set by Judge when the source is bigger than one part; such a job takes a large_ slot before it
  // transfers.
  bool large = false;
};

// The engine: plans on the caller's thread, from the two listings side by side, while workers
// transfer; deletes once both listings are complete.
class Transfer {
 public:
  // The queue holds twice as many jobs as there are workers; files_in_flight and large_in_flight
  // below 1 count as 1.
  Transfer(const Client& client, const Context& ctx, const TreeRoot& src, const TreeRoot& dst,
           const TreeOptions& options)
      : client_(client),
        ctx_(ctx),
        src_(src),
        dst_(dst),
        options_(options),
        jobs_(static_cast<size_t>(std::max(options.files_in_flight, 1)) * 2),
        large_(std::max(options.large_in_flight, 1)),
        deletions_(1 << 20) {
    // downloads_ exists only for a local destination, and each file it places or fails is reported
    // through Placed.
    if (dst_.Local()) {
      downloads_.emplace(dst_.folder, options.flush_files, options.flush_bytes,
                         [this](const std::string& where, uint64_t size, const Error* err) {
                           Placed(where, size, err);
                         });
    }
  }

  Result<TreeReport> Run() {
    // Only the source listing reports passed-over local entries to options_.on_note; the
    // destination's gets a default WalkNote.
    std::unique_ptr<TreeListing> source = src_.Local()
                                              ? ListFolder(src_.folder, options_.on_note, false)
                                              : ListPrefix(client_, ctx_, src_);
    std::unique_ptr<TreeListing> destination = dst_.Local()
                                                   ? ListFolder(dst_.folder, fs::WalkNote(), true)
                                                   : ListPrefix(client_, ctx_, dst_);

    std::vector<std::thread> workers;
    // Workers start before planning, so transfers begin while the listings are still being read.
    for (int i = 0; i < std::max(options_.files_in_flight, 1); ++i) {
      workers.emplace_back([this] { Work(); });
    }
    std::optional<Error> listing = Plan(*source, *destination);
    // Closing the queue lets each worker's Pop loop end once drained; joining first means no
    // transfer still runs when downloads finish or deletions start.
    jobs_.Close();
    for (std::thread& t : workers) t.join();
    source.reset();
    destination.reset();
    // Downloads are finished only when files were really written and the run was not cancelled.
    if (downloads_ && !options_.dry_run && !ctx_.Done()) downloads_->Finish();
    // A cancelled run returns the interruption as the call's error, and the counts gathered so far
    // are not returned.
    if (auto err = ctx_.Err()) return Fail(Wrap("transfer interrupted", *err));
    if (downloads_) {
      // A FinalSync failure goes into the report, not the call's result; a listing or deletion
      // error below replaces it.
      if (auto err = downloads_->FinalSync()) report_.error = *err;
    }

    if (listing) {
      // A listing that failed may have missed extras or shown wrong ones, so nothing is deleted
      // and the error says so when deletion was due. Example: delete_extra with 3 extras and a
      // source listing failing halfway leaves the spool untouched.
      if (options_.delete_extra && extra_ > 0) {
        report_.error = Wrap("nothing was deleted, since a listing did not complete", *listing);
      } else {
        report_.error = *listing;
      }
    } else if (options_.delete_extra && extra_ > 0) {
      // Deletion runs only after both listings completed; its failure becomes the report's error,
      // but cancellation during it fails the whole call.
      if (Status st = DeleteExtra(); !st) report_.error = st.error();
      if (auto err = ctx_.Err()) return Fail(Wrap("transfer interrupted", *err));
    }
    // A spool write error is reported only when nothing else set the report's error.
    if (!report_.error && first_setup_error_) report_.error = *first_setup_error_;
    return report_;
  }

 private:
  // ---- Planning: the two listings side by side ----

  // Feeds the workers until both listings end; the error of a listing that did not complete.
  std::optional<Error> Plan(TreeListing& source, TreeListing& destination) {
    // A merge of two listings sorted by byte order of path: s and d are the current heads, each
    // empty once its listing ends.
    std::optional<TreeEntry> s, d;
    bool s_done = false, d_done = false;
    // Skips the root marker and paths the filters exclude, on both sides, so an excluded
    // destination path is never counted as extra.
    auto advance = [&](TreeListing& l, std::optional<TreeEntry>& e, bool& done) -> Status {
      while (true) {
        ASSIGN_OR_RETURN(e, l.Next());
        if (!e) {
          done = true;
          return Ok();
        }
        if (e->path.empty()) continue;  // the marker of the root prefix itself
        if (Included(options_.filters, e->path)) return Ok();
      }
    };
    std::optional<Error> failed;
    // A listing error ends planning: failed keeps the first error, and the head is cleared so the
    // loop below stops taking from that side.
    auto step = [&](TreeListing& l, std::optional<TreeEntry>& e, bool& done) {
      if (Status st = advance(l, e, done); !st) {
        failed = st.error();
        e.reset();
        done = true;
      }
    };
    step(source, s, s_done);
    if (!failed) step(destination, d, d_done);
    // Example: source "a","c" and destination "b","c": "a" goes to Source alone, "b" to Extra, "c"
    // to Source with its destination entry. A listing error or cancellation stops here and leaves
    // the rest unplanned.
    while (!failed && !ctx_.Done() && (s || d)) {
      if (s && (!d || s->path < d->path)) {
        Source(std::move(*s), std::nullopt);
        step(source, s, s_done);
      } else if (d && (!s || d->path < s->path)) {
        Extra(std::move(*d));
        step(destination, d, d_done);
      } else {
        // Equal paths: the destination entry goes along so Judge can compare, and both sides
        // advance.
        Source(std::move(*s), std::move(d));
        step(source, s, s_done);
        if (!failed) step(destination, d, d_done);
      }
    }
    // Entries still held for a local destination are judged before planning is marked done.
    FlushHeld();
    {
      std::lock_guard lock(mu_);
      // planned becomes true only when both listings ended without error.
      progress_.planned = !failed;
    }
    Progress();
    return failed;
  }

  // A source entry: held while a later key may show it is also a folder (local destinations),
  // then judged.
  void Source(TreeEntry s, std::optional<TreeEntry> d) {
    // Only a local destination needs the hold; for a remote one each entry is judged at once.
    if (!dst_.Local()) return Judge(std::move(s), std::move(d));
    // held_ holds entries each a prefix of the next; a key under "P/" shows P is a folder too.
    while (!held_.empty()) {
      // Example: held ["a"], then "a.txt": '.' sorts before '/', so "a/..." may still come and
      // "a.txt" is stacked on top. Then "a/b": "a.txt" is not its prefix and is judged; "a" is,
      // followed by '/', so it is reported failed and never written; "a/b" is held.
      const std::string& p = held_.back().first.path;
      if (s.path.size() > p.size() && s.path.starts_with(p)) {
        const char next = s.path[p.size()];
        if (next == '/') {
          auto [e, other] = std::move(held_.back());
          held_.pop_back();
          Failed(src_.Show(e.path), Error("the key is both an object and a folder of others"));
          continue;
        }
        // Keys "P/..." sort after any "P" followed by a byte below '/', so the hold goes on; a
        // byte above '/', or no prefix at all, means no "P/" key can follow and p is judged.
        if (next < '/') break;  // keys under "P/" may still come
      }
      auto [e, other] = std::move(held_.back());
      held_.pop_back();
      Judge(std::move(e), std::move(other));
    }
    held_.emplace_back(std::move(s), std::move(d));
  }

  void FlushHeld() {
    // Judged from the longest down; no later key can make any of them a folder.
    while (!held_.empty()) {
      auto [e, other] = std::move(held_.back());
      held_.pop_back();
      Judge(std::move(e), std::move(other));
    }
  }

  void Judge(TreeEntry s, std::optional<TreeEntry> d) {
    if (dst_.Local()) {
      // A zero-byte key ending in "/" whose name without the slash passes UnsafePath only creates
      // its folder and is not counted as planned; with a bad name it falls through and fails at
      // UnsafePath below.
      if (s.path.ends_with('/') && s.size == 0 &&
          !UnsafePath(s.path.substr(0, s.path.size() - 1))) {
        // A folder marker only makes its folder.
        if (!options_.dry_run) {
          if (Status st = downloads_->MakeFolder(s.path.substr(0, s.path.size() - 1)); !st) {
            Failed(src_.Show(s.path), st.error());
          }
        }
        return;
      }
      if (auto why = UnsafePath(s.path)) {
        Failed(src_.Show(s.path), Error(*why + "; it is not written anywhere"));
        return;
      }
    } else if (dst_.prefix.size() + s.path.size() > 1024) {
      // The limit covers the whole destination key: prefix "p/" with a 1,023-byte path gives 1,025
      // and fails.
      Failed(src_.Show(s.path), Error("the key would be longer than 1,024 bytes"));
      return;
    }
    // Sizes are settled without look-ups: differing sizes drop d so the file is sent outright, and
    // kSizeOnly skips equal sizes here. For kSizeAndTime and kChecksum with equal sizes, d stays
    // for the worker; with kAll or no destination entry, d is cleared and the worker sends
    // unconditionally.
    if (d && options_.compare != TreeCompare::kAll) {
      if (s.size != d->size) {
        d.reset();
      } else if (options_.compare == TreeCompare::kSizeOnly) {
        Skipped(s.size);
        return;
      }
    } else {
      d.reset();
    }
    // The upload part size for a local source, otherwise the download part size, server copies
    // included.
    const bool large =
        s.size > (src_.Local() ? options_.upload.part_size : options_.download.part_size);
    {
      // Counted only here, after the skips and failures above, so files_planned counts the jobs
      // handed to workers.
      std::lock_guard lock(mu_);
      progress_.files_planned++;
      progress_.bytes_planned += s.size;
    }
    jobs_.Push(Job{std::move(s), std::move(d), large});
  }

  void Extra(TreeEntry d) {
    // Without delete_extra nothing about destination-only entries is kept.
    if (!options_.delete_extra) return;
    ++extra_;
    // Paths go to the spool file, not memory; only the first append error is kept.
    if (Status st = deletions_.AppendRecord(d.path); !st && !first_setup_error_) {
      first_setup_error_ = st.error();
    }
  }

  // ---- Work ----

  void Work() {
    while (auto job = jobs_.Pop()) {
      // After cancellation the remaining jobs are popped and dropped without work.
      if (ctx_.Done()) continue;
      const std::string from = src_.Show(job->source.path);
      Status st = Do(*job, from);
      // Failures after cancellation are not reported per file, since the call returns the
      // interruption; a failed job still counts as done so files_done can reach files_planned.
      if (!st && !ctx_.Done()) {
        Failed(from, st.error());
        Done();
      }
    }
  }

  Status Do(Job& job, const std::string& from) {
    // Only equal-sized pairs whose time or checksum must be looked up arrive with a destination
    // entry.
    if (job.destination) {
      ASSIGN_OR_RETURN(bool differs, EntriesDiffer(client_, ctx_, src_, dst_, options_.compare,
                                                   job.source, *job.destination, options_.upload));
      if (!differs) {
        Skipped(job.source.size);
        Done();
        return Ok();
      }
    }
    const std::string to = dst_.Show(job.source.path);
    // Local source means upload, local destination means download, two prefixes mean a server
    // copy; kDelete is never chosen here.
    const TreeAction action = src_.Local()   ? TreeAction::kUpload
                              : dst_.Local() ? TreeAction::kDownload
                                             : TreeAction::kCopy;
    // A dry run reports and counts the action as if done, touching neither side.
    if (options_.dry_run) {
      Acted(action, from, to);
      Count(action, job.source.size);
      Moved(job.source.size);
      Done();
      return Ok();
    }
    // Large jobs also need a large_ slot, so at most large_in_flight of them run at once; Release
    // returns the slot on every exit, TRY's early error returns included.
    if (job.large) large_.acquire();
    struct Release {
      std::counting_semaphore<>* s;
      ~Release() {
        if (s) s->release();
      }
    } release{job.large ? &large_ : nullptr};
    const auto moved = [this](uint64_t bytes) { Moved(bytes); };
    switch (action) {
      case TreeAction::kUpload:
        TRY(UploadTreeFile(client_, ctx_, from, dst_.bucket, dst_.prefix + job.source.path,
                           options_.content_type ? options_.content_type(job.source.path) : "",
                           options_.upload, moved));
        break;
      case TreeAction::kDownload: {
        // A copy of the download options, so each download gets its own Bytes tracker.
        DownloadOptions options = options_.download;
        options.progress = Bytes();
        TRY(downloads_->Download(client_, ctx_, src_, job.source, from, options));
        // Counted once the file is renamed into place (Placed).
        Acted(action, from, to);
        // Returns before Count, since Placed counts the file.
        Done();
        return Ok();
      }
      case TreeAction::kCopy:
        TRY(CopyOnServer(client_, ctx_,
                         {.source_bucket = src_.bucket,
                          .source_key = src_.prefix + job.source.path,
                          .size = job.source.size,
                          .etag = job.source.etag,
                          .bucket = dst_.bucket,
                          .key = dst_.prefix + job.source.path},
                         options_.copy));
        // A server copy adds its bytes to progress only once the copy has finished.
        Moved(job.source.size);
        break;
      case TreeAction::kDelete:
        break;
    }
    Acted(action, from, to);
    Count(action, job.source.size);
    Done();
    return Ok();
  }

  // Progress of one transfer added to the whole.
  ProgressFn Bytes() {
    // Turns a running total into increments; last is shared, so every copy of the function sees
    // the same previous total. Example: reports of 100 then 250 add 100, then 150; a report at or
    // below last adds nothing.
    auto last = std::make_shared<uint64_t>(0);
    return [this, last](uint64_t done, uint64_t) {
      if (done > *last) {
        Moved(done - *last);
        *last = done;
      }
    };
  }

  void Placed(const std::string& where, uint64_t size, const Error* err) {
    // where is the path downloads_ reports, and the file counts as downloaded only without an
    // error.
    if (err != nullptr) {
      Failed(where, *err);
      return;
    }
    Count(TreeAction::kDownload, size);
  }

  // ---- Deletion, once both listings are complete ----

  Status DeleteExtra() {
    // A dry run lists every spooled path as deleted without asking confirm_delete.
    if (options_.dry_run) {
      return deletions_.ForEachRecord([&](std::string_view path) -> Status {
        Acted(TreeAction::kDelete, dst_.Show(path), "");
        std::lock_guard lock(mu_);
        report_.deleted.files++;
        return Ok();
      });
    }
    // Asked once with the full count before anything is removed; its error is returned and every
    // path stays in place.
    if (options_.confirm_delete) TRY(options_.confirm_delete(extra_));
    if (!dst_.Local()) {
      BatchDeleter deleter(ctx_, client_, dst_.bucket);
      Status st = deletions_.ForEachRecord([&](std::string_view path) -> Status {
        // Checked here so no Show string is built when nobody listens.
        if (options_.on_action) Acted(TreeAction::kDelete, dst_.Show(path), "");
        // Each spooled path is turned back into a full key with the destination prefix; Flush
        // below sends what the deleter still holds.
        return deleter.Add({dst_.prefix + std::string(path), ""});
      });
      if (st) st = deleter.Flush();
      // Taken from the deleter even when reading the spool or flushing failed, so the report shows
      // what was removed.
      report_.deleted.files = deleter.Deleted();
      if (!st) return st;
      if (Status refused = deleter.Refusals(); !refused) {
        // Paths the server refused count as failed: with 10 extras and 7 deleted, 3 failures.
        report_.failed.files += extra_ - deleter.Deleted();
        return refused;
      }
      return Ok();
    }
    return deletions_.ForEachRecord([&](std::string_view path) -> Status {
      // Local deletion stops at cancellation with the context's error.
      if (ctx_.Done()) return Fail(*ctx_.Err());
      const std::string where = dst_.Show(path);
      // A file already gone counts as deleted; any other error counts as failed and deletion goes
      // on with the next path.
      if (unlink(where.c_str()) != 0 && errno != ENOENT) {
        Failed(where, OsError("remove", where, errno));
      } else {
        Acted(TreeAction::kDelete, where, "");
        std::lock_guard lock(mu_);
        report_.deleted.files++;
      }
      return Ok();
    });
  }

  // ---- Counting and telling ----

  void Acted(TreeAction action, const std::string& from, const std::string& to) {
    if (!options_.on_action) return;
    // tell_mu_ makes callbacks from the planner and every worker come one at a time.
    std::lock_guard lock(tell_mu_);
    options_.on_action(action, from, to);
  }

  void Failed(const std::string& where, const Error& err) {
    {
      std::lock_guard lock(mu_);
      report_.failed.files++;
    }
    // mu_ is released before tell_mu_ is taken, so the two locks are never held together.
    if (!options_.on_failure) return;
    std::lock_guard lock(tell_mu_);
    options_.on_failure(where, err);
  }

  void Count(TreeAction action, uint64_t size) {
    std::lock_guard lock(mu_);
    TreeCount& c = action == TreeAction::kUpload     ? report_.uploaded
                   : action == TreeAction::kDownload ? report_.downloaded
                                                     : report_.copied;
    c.files++;
    c.bytes += size;
  }

  void Skipped(uint64_t size) {
    std::lock_guard lock(mu_);
    report_.skipped.files++;
    report_.skipped.bytes += size;
    // Skipped bytes also advance bytes_done, as transferred ones do.
    progress_.bytes_done += size;
  }

  void Moved(uint64_t bytes) {
    {
      std::lock_guard lock(mu_);
      progress_.bytes_done += bytes;
    }
    Progress();
  }

  void Done() {
    {
      std::lock_guard lock(mu_);
      progress_.files_done++;
    }
    Progress();
  }

  void Progress() {
    if (!options_.on_progress) return;
    TreeProgress now;
    {
      std::lock_guard lock(mu_);
      // A snapshot is taken under mu_ and the callback made outside it, so a slow callback never
      // holds up counting.
      now = progress_;
    }
    std::lock_guard lock(tell_mu_);
    options_.on_progress(now);
  }

  const Client& client_;
  const Context& ctx_;
  const TreeRoot& src_;
  const TreeRoot& dst_;
  const TreeOptions& options_;
  // Carries Jobs from the planner to the workers.
  BoundedQueue<Job> jobs_;
  // Slots for jobs larger than one part, one taken per large job.
  std::counting_semaphore<> large_;
  // Only for a local destination.
  std::optional<TreeDownloads> downloads_;
  // Destination-only paths, read back only by DeleteExtra.
  fs::Spool deletions_;

  // Source entries with their destination entries, each a prefix of the next; used only for a
  // local destination.
  std::vector<std::pair<TreeEntry, std::optional<TreeEntry>>> held_;
  // Number of spooled paths; deletion runs only when it is above zero.
  uint64_t extra_ = 0;
  std::optional<Error> first_setup_error_;

  std::mutex mu_;  // report_ and progress_
  TreeReport report_;
  TreeProgress progress_;
  std::mutex tell_mu_;  // the callbacks
};

}  // namespace

Result<TreeReport> TransferTree(const Client& client, const Context& ctx, const TreeRoot& source,
                                const TreeRoot& destination, const TreeOptions& options) {
  // Two local roots are rejected before anything is listed.
  if (source.Local() && destination.Local()) {
    return Fail("copying between two local folders is not supported");
  }
  if (source.Local()) {
    struct stat st {};
    // A source folder that is missing or not a folder fails the call.
    if (stat(source.folder.c_str(), &st) != 0) return Fail(OsError("stat", source.folder, errno));
    if (!S_ISDIR(st.st_mode)) return Fail(fmt::format("{} is not a folder", source.folder));
  }
  if (destination.Local()) {
    struct stat st {};
    // A missing destination folder is accepted; an existing non-folder is an error.
    if (stat(destination.folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      return Fail(fmt::format("{} is not a folder", destination.folder));
    }
    if (!options.dry_run) {
      // Created with its parents except in a dry run; 0777 is narrowed by the process umask.
      if (Status st = fs::OS()->MkdirAll(destination.folder, 0777); !st) return Fail(st.error());
    }
  }
  Transfer transfer(client, ctx, source, destination, options);
  return transfer.Run();
}

}  // namespace talvo::s3
