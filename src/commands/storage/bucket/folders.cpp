// What copy -r and sync share: their path arguments, the progress line, and the report of a
// folder transfer. The transfer itself is s3::TransferTree.
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "commands/storage/bucket/objects.h"
#include "platform/fs/spool.h"
#include "platform/mime/mime.h"
#include "platform/url/url.h"

namespace talvo::commands::storage::bucket {

Result<PathArg> PathArgOf(const std::string& text) {
  PathArg arg{text, false, "", ""};
  auto u = url::Parse(text);
  if (!u || u->scheme != "bucket") return arg;
  arg.bucket = true;
  arg.bucket_id = u->host;
  arg.key = u->path;
  if (arg.key.starts_with("/")) arg.key.erase(0, 1);
  if (arg.bucket_id.empty()) {
    return Fail(fmt::format("{} names no bucket: write bucket://BUCKET/KEY", text));
  }
  return arg;
}

// A slash is added to a non-empty key that lacks one; an empty key stays empty and names the whole
// bucket.
s3::TreeRoot TreeRootOf(const PathArg& arg) {
  if (!arg.bucket) return {.folder = arg.text};
  std::string prefix = arg.key;
  if (!prefix.empty() && !prefix.ends_with('/')) prefix += '/';
  return {.bucket = arg.bucket_id, .prefix = prefix};
}

std::string ContentTypeOf(std::string_view path) { return mime::System().Of(path); }

// Divides by 1024 until the value is under 1024 or has reached TiB; the cap of u at 4 keeps
// units[u] in range. Whole bytes print with no decimals and larger units with one, so 1023 gives
// "1023 B" and 1536 gives "1.5 KiB".
std::string ByteText(double n) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (n >= 1024 && u < 4) {
    n /= 1024;
    ++u;
  }
  return u == 0 ? fmt::format("{:.0f} {}", n, units[u]) : fmt::format("{:.1f} {}", n, units[u]);
}

// Seconds are truncated, and minutes are not wrapped into hours: 3,000,000 bytes left at 50,000 a
// second is 60 s, printed "1:00". ProgressText calls this only with a positive rate.
std::string TimeLeft(uint64_t left, double rate) {
  const auto secs = static_cast<int64_t>(static_cast<double>(left) / rate);
  return fmt::format("{}:{:02d}", secs / 60, secs % 60);
}

// When on_ is false every method does nothing, so escape sequences never reach a file or pipe.
ProgressLine::ProgressLine(std::ostream& err, bool wanted)
    : err_(err), on_(wanted && isatty(STDERR_FILENO) == 1) {}

// True for the first draw, then only once 100 ms have passed since last_.
bool ProgressLine::Due() const {
  return on_ &&
         (!drawn_ || std::chrono::steady_clock::now() - last_ >= std::chrono::milliseconds(100));
}

void ProgressLine::Draw(const std::string& line, bool final) {
  if (!on_ || (!final && !Due())) return;
  last_ = std::chrono::steady_clock::now();
  // "\r\033[K" returns to column 0 and erases the line, so each draw overwrites the previous one
  // instead of scrolling.
  err_ << "\r\033[K" << line << std::flush;
  drawn_ = true;
}

void ProgressLine::Clear() {
  if (on_ && drawn_) {
    // Resetting drawn_ makes Due true at once, so the next progress call redraws straight away.
    err_ << "\r\033[K" << std::flush;
    drawn_ = false;
  }
}

namespace {

// "12/40 files  3.2 MiB / 10.0 MiB  1.1 MiB/s  0:06 left"; totals are "at least" until both
// listings are complete.
std::string ProgressText(const s3::TreeProgress& p, double secs) {
  // Average over the whole run; zero elapsed time gives rate 0 rather than a division by zero.
  const double rate = secs > 0 ? static_cast<double>(p.bytes_done) / secs : 0;
  std::string line = fmt::format(
      "{}/{}{} files  {} / {}{}  {}/s", p.files_done, p.planned ? "" : "at least ", p.files_planned,
      ByteText(static_cast<double>(p.bytes_done)), p.planned ? "" : "at least ",
      ByteText(static_cast<double>(p.bytes_planned)), ByteText(rate));
  // Example: 10.0 MiB planned, 3.2 MiB done at 1.1 MiB/s leaves about 6.2 s, shown as "0:06 left".
  // No estimate is shown while the totals are only lower bounds.
  if (p.planned && rate > 0 && p.bytes_done < p.bytes_planned) {
    line += "  " + TimeLeft(p.bytes_planned - p.bytes_done, rate) + " left";
  }
  return line;
}

// Writes name: {"bytes": n, "files": m}; bytes is left out for counts such as deleted and failed.
void WriteCount(ReportWriter& w, std::string_view name, const s3::TreeCount& c, bool bytes) {
  w.Key(name);
  w.Begin('{');
  if (bytes) {
    w.Key("bytes");
    w.Int(static_cast<int64_t>(c.bytes));
  }
  w.Key("files");
  w.Int(static_cast<int64_t>(c.files));
  w.End('}');
}

}  // namespace

Status RunFolderTransfer(const f::Run& run, const s3::Client& client, const PathArg& source,
                         const PathArg& destination, s3::TreeOptions options,
                         const FolderReportOptions& report) {
  const s3::TreeRoot src = TreeRootOf(source);
  const s3::TreeRoot dst = TreeRootOf(destination);
  // A dry run moves no bytes, so it draws no progress line.
  ProgressLine progress(run.cmd.Err(), !options.dry_run);
  const auto start = std::chrono::steady_clock::now();
  // The action, note and progress callbacks all take this lock, so their output lines and redraws
  // never interleave.
  std::mutex out_mu;
  if (options.dry_run || report.verbose) {
    const std::string lead = options.dry_run ? "(dry run) " : "";
    // lead is captured by value; everything else is captured by reference, which holds because
    // TransferTree returns before these locals go away.
    options.on_action = [&, lead](s3::TreeAction action, const std::string& from,
                                  const std::string& to) {
      std::lock_guard lock(out_mu);
      progress.Clear();
      run.Out() << lead << s3::ActionWord(action) << ": " << from << (to.empty() ? "" : " -> ")
                << to << "\n";
    };
  }
  // The failures wait in a spool: a transfer of millions of files may have many.
  fs::Spool failures(1 << 20);
  std::optional<Error> spooling;
  bool first_failure = true;
  // Each failure becomes a JSON object written at depth 2, so it starts on its own line indented
  // for its place inside the "failures" array; first_failure decides whether a comma goes before
  // it.
  options.on_failure = [&](const std::string& where, const Error& err) {
    std::string entry;
    ReportWriter w(entry, 2);
    w.Begin('{');
    w.Key("error");
    w.String(err.Message());
    w.Key("path");
    w.String(where);
    w.End('}');
    // The writer starts the entry on a line of its own, indented for its place in the list.
    std::string text = (first_failure ? "" : ",") + entry;
    first_failure = false;
    // Only the first spool error is kept. The transfer carries on, and that error fails the
    // command once TransferTree returns, before any report is printed.
    if (Status st = failures.Append(text); !st && !spooling) spooling = st.error();
  };
  options.on_note = [&](const std::string& path, std::string_view why) {
    std::lock_guard lock(out_mu);
    progress.Clear();
    run.cmd.Err() << "note: skipped " << src.Show(path) << ": " << why << "\n";
  };
  if (progress.On()) {
    options.on_progress = [&](const s3::TreeProgress& p) {
      std::lock_guard lock(out_mu);
      // Checking Due first skips building the text for calls that come within 100 ms of the last
      // draw.
      if (!progress.Due()) return;
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      progress.Draw(ProgressText(p, secs));
    };
  }
  if (!options.content_type) options.content_type = ContentTypeOf;
  if (options.confirm_delete) {
    // The question stands on a line of its own, not after the progress line.
    options.confirm_delete = [&, ask = std::move(options.confirm_delete)](uint64_t n) {
      progress.Clear();
      return ask(n);
    };
  }

  auto done = s3::TransferTree(client, run.ctx, src, dst, options);
  // Cleared before anything else is printed, so the report never follows progress text on the same
  // line.
  progress.Clear();
  if (!done) return Fail(done.error());
  const s3::TreeReport& r = *done;
  if (spooling) return Fail(Wrap("keeping the list of failures", *spooling));

  // The report's members are written in alphabetical order.
  const bool success = !r.error && r.failed.files == 0;
  std::string text;
  ReportWriter w(text);
  w.Begin('{');
  WriteCount(w, "copied", r.copied, true);
  WriteCount(w, "deleted", r.deleted, false);
  w.Key("destination");
  w.String(destination.text);
  WriteCount(w, "downloaded", r.downloaded, true);
  w.Key("dryRun");
  w.Bool(options.dry_run);
  WriteCount(w, "failed", r.failed, false);
  // The failures come from their spool where the mark stands (JSON strings escape it).
  w.Key("failures");
  w.Raw("\x01");
  w.Key("operation");
  w.String(report.operation);
  WriteCount(w, "skipped", r.skipped, true);
  w.Key("source");
  w.String(source.text);
  w.Key("success");
  w.Bool(success);
  WriteCount(w, "uploaded", r.uploaded, true);
  w.End('}');
  const size_t mark = text.find('\x01');
  // The text before the mark ends with "failures": , so "[" opens the array and the spooled
  // entries follow it.
  run.Out() << text.substr(0, mark) << "[";
  if (Status st = failures.CopyTo(run.Out()); !st) return Fail(st.error());
  // An empty array closes at once as "[]"; otherwise the bracket goes on its own line, indented
  // four blanks to match the report's first level.
  run.Out() << (first_failure ? "]" : "\n    ]") << text.substr(mark + 1) << "\n";
  // The report is printed even when the transfer failed. The transfer's error takes precedence
  // over the count of failures.
  if (r.error) return Fail(*r.error);
  if (r.failed.files > 0) {
    // Example: 3 failures give "3 files or objects could not be transferred; the report lists
    // them".
    return Fail(fmt::format("{} {} could not be transferred; the report lists {}", r.failed.files,
                            r.failed.files == 1 ? "file or object" : "files or objects",
                            r.failed.files == 1 ? "it" : "them"));
  }
  return Ok();
}

}  // namespace talvo::commands::storage::bucket
