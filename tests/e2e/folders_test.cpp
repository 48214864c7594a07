// Folder transfers (sync, copy -r, and the positional forms of copy) run as the real talvo against
// the emulator: each direction, the comparisons, the dry run, deletions and their safety, keys
// that cannot be paths, interruption and a run again that completes.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include "e2e/objects.h"

namespace talvo::e2e {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every regular file under root with its content.
std::map<std::string, std::string> Tree(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  if (!stdfs::exists(root)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[stdfs::relative(e.path(), root).string()] = ReadFile(e.path());
  }
  return out;
}

class FoldersTest : public ObjectsTest {
 protected:
  RunResult Bucket(std::vector<std::string> args, RunOptions options = {}) {
    args.insert(args.begin(), {"storage", "bucket"});
    return Talvo(args, std::move(options));
  }

  // A tree of files: nested folders, blanks and non-ASCII letters in names, an empty file and
  // one over a download part.
  std::map<std::string, std::string> MakeTree(const stdfs::path& root) {
    const std::map<std::string, std::string> files = {
        {"a.txt", "alpha"},
        {"a-b/c.html", "<html></html>"},
        {"a/b/deep file.json", "{}"},
        {"\xc3\xa9t\xc3\xa9/caf\xc3\xa9.txt", "caf\xc3\xa9"},
        {"empty", ""},
        {"big.bin", Pattern((6 << 20) + 7, 3)},
    };
    for (const auto& [rel, data] : files) {
      stdfs::create_directories((root / rel).parent_path());
      WriteFile(root / rel, data);
    }
    return files;
  }

  static int64_t MtimeNs(const stdfs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }

  static void SetMtime(const stdfs::path& p, int64_t seconds, long nanos = 0) {
    struct timespec t[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0) << p;
  }

  static json Report(const RunResult& r) {
    json doc = json::parse(r.out.substr(r.out.find("{\n")), nullptr, false);
    EXPECT_TRUE(doc.is_object()) << r.out;
    return doc;
  }
  static int64_t Files(const json& report, const char* what) {
    return report.value(what, json::object()).value("files", -1);
  }

  std::map<std::string, std::string> Objects(const std::string& bucket) {
    std::map<std::string, std::string> out;
    for (const auto& key : Keys(bucket)) {
      std::string data;
      auto got = Direct().GetObject(
          Context::Background(),
          {.bucket = bucket, .key = key, .sink = [&](uint64_t, std::string_view d) {
             data.append(d);
             return Ok();
           }});
      EXPECT_TRUE(got) << got.error().Message();
      out[key] = data;
    }
    return out;
  }

  static std::map<std::string, std::string> Prefixed(const std::map<std::string, std::string>& m,
                                                     const std::string& prefix) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : m) out[prefix + k] = v;
    return out;
  }
};

// Up, down and across, each a second time with nothing to do, then after a change: every byte
// and every modification time arrives, the uploads carry their mtime and Content-Type, and the
// report counts what was done.
TEST_F(FoldersTest, SyncInEveryDirectionTransfersOnlyWhatDiffers) {
  CreateBucket("b");
  CreateBucket("c");
  const stdfs::path src = files_ / "src";
  const auto files = MakeTree(src);
  SetMtime(src / "a.txt", 1600000000, 123456789);

  auto up = Bucket({"sync", src.string(), "bucket://b/p"});
  ASSERT_EQ(up.exit_code, 0) << up.err << up.out;
  json report = Report(up);
  EXPECT_EQ(Files(report, "uploaded"), 6);
  EXPECT_EQ(report["uploaded"]["bytes"], (6 << 20) + 7 + 5 + 13 + 2 + 5);
  EXPECT_EQ(report["operation"], "sync");
  EXPECT_EQ(report["success"], true);
  EXPECT_EQ(report["failures"], json::array());
  EXPECT_EQ(Objects("b"), Prefixed(files, "p/"));
  auto head = Direct().HeadObject(Context::Background(), {.bucket = "b", .key = "p/a.txt"});
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_EQ(head->metadata["mtime"], "1600000000.123456789");
  EXPECT_EQ(head->content_type, "text/plain");
  head = Direct().HeadObject(Context::Background(), {.bucket = "b", .key = "p/a-b/c.html"});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->content_type, "text/html");

  auto again = Bucket({"sync", src.string(), "bucket://b/p/"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(Files(Report(again), "uploaded"), 0);
  EXPECT_EQ(Files(Report(again), "skipped"), 6);

  // Down: the files get the objects' modification times.
  const stdfs::path down = files_ / "down";
  auto get = Bucket({"sync", "bucket://b/p/", down.string()});
  ASSERT_EQ(get.exit_code, 0) << get.err;
  EXPECT_EQ(Files(Report(get), "downloaded"), 6);
  EXPECT_EQ(Tree(down), files);
  EXPECT_EQ(MtimeNs(down / "a.txt"), 1600000000123456789);
  for (const auto& [rel, data] : files) EXPECT_EQ(MtimeNs(down / rel), MtimeNs(src / rel)) << rel;
  EXPECT_EQ(Files(Report(Bucket({"sync", "bucket://b/p/", down.string()})), "downloaded"), 0);

  // Across, on the server.
  auto across = Bucket({"sync", "bucket://b/p/", "bucket://c/q/"});
  ASSERT_EQ(across.exit_code, 0) << across.err;
  EXPECT_EQ(Files(Report(across), "copied"), 6);
  EXPECT_EQ(Objects("c"), Prefixed(files, "q/"));
  EXPECT_EQ(Files(Report(Bucket({"sync", "bucket://b/p/", "bucket://c/q/"})), "copied"), 0);

  // One file changed, of the same size, with a new time: only it goes, in each direction.
  WriteFile(src / "a.txt", "ALPHA");
  SetMtime(src / "a.txt", 1700000000);
  auto changed = Bucket({"sync", src.string(), "bucket://b/p/", "--verbose"});
  ASSERT_EQ(changed.exit_code, 0) << changed.err;
  EXPECT_EQ(Files(Report(changed), "uploaded"), 1);
  EXPECT_THAT(changed.out,
              HasSubstr("upload: " + (src / "a.txt").string() + " -> bucket://b/p/a.txt\n"));
  auto changedDown = Bucket({"sync", "bucket://b/p/", down.string()});
  EXPECT_EQ(Files(Report(changedDown), "downloaded"), 1);
  EXPECT_EQ(ReadFile(down / "a.txt"), "ALPHA");
  // By size only the same-size change is not seen; by checksum it is.
  WriteFile(src / "a.txt", "alpha");
  SetMtime(src / "a.txt", 1700000000);
  EXPECT_EQ(
      Files(Report(Bucket({"sync", src.string(), "bucket://b/p/", "--size-only"})), "uploaded"), 0);
  EXPECT_EQ(
      Files(Report(Bucket({"sync", src.string(), "bucket://b/p/", "--checksum"})), "uploaded"), 1);
  EXPECT_EQ(
      Files(Report(Bucket({"sync", src.string(), "bucket://b/p/", "--checksum"})), "uploaded"), 0);
}

TEST_F(FoldersTest, DryRunPrintsEachActionAndChangesNothing) {
  CreateBucket("b");
  const stdfs::path src = files_ / "src";
  WriteFile(files_ / "src-a", "");
  stdfs::create_directories(src / "d");
  WriteFile(src / "new.txt", "new");
  WriteFile(src / "d/x.log", "log");
  Put("b", "p/old.txt", "old");
  auto r = Bucket(
      {"sync", src.string(), "bucket://b/p/", "--delete", "--dry-run", "--exclude", "*.log"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("(dry run) upload: " + (src / "new.txt").string() +
                               " -> bucket://b/p/new.txt\n"));
  EXPECT_THAT(r.out, HasSubstr("(dry run) delete: bucket://b/p/old.txt\n"));
  EXPECT_EQ(r.out.find("x.log"), std::string::npos) << r.out;
  json report = Report(r);
  EXPECT_EQ(report["dryRun"], true);
  EXPECT_EQ(Files(report, "uploaded"), 1);
  EXPECT_EQ(Files(report, "deleted"), 1);
  EXPECT_EQ(Keys("b"), std::vector<std::string>{"p/old.txt"});
}

// The last of --exclude and --include that matches a path decides, in command-line order.
TEST_F(FoldersTest, TheLastMatchingPatternDecides) {
  CreateBucket("b");
  const stdfs::path src = files_ / "src";
  for (const char* rel : {"keep.log", "drop.log", "a.txt", "sub/b.txt", "sub/c.tmp"}) {
    stdfs::create_directories((src / rel).parent_path());
    WriteFile(src / rel, rel);
  }
  auto r = Bucket({"sync", src.string(), "bucket://b/", "--exclude", "*.log", "--include", "keep.*",
                   "--exclude", "sub/*", "--include", "*.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Keys("b"), (std::vector<std::string>{"a.txt", "keep.log", "sub/b.txt"}));
  auto bad = Bucket({"sync", src.string(), "bucket://b/", "--exclude", "[a"});
  EXPECT_EQ(bad.exit_code, 255);
  EXPECT_THAT(bad.err, HasSubstr("invalid --exclude pattern \"[a\""));
}

// --delete asks once with the count; n leaves everything, y and --force delete, and only what the
// source lacks and the filters do not leave out.
TEST_F(FoldersTest, DeleteAsksWithTheCountAndRemovesWhatTheSourceLacks) {
  CreateBucket("b");
  const stdfs::path src = files_ / "src";
  stdfs::create_directories(src);
  WriteFile(src / "kept", "k");
  for (const char* key : {"p/kept", "p/extra1", "p/extra2", "p/skip.log", "other"}) {
    Put("b", key, "x");
  }
  auto no = Bucket({"sync", src.string(), "bucket://b/p/", "--delete", "--exclude", "*.log"},
                   {.stdin_text = "n\n"});
  EXPECT_EQ(no.exit_code, 255);
  EXPECT_THAT(no.out, HasSubstr("This deletes 2 objects under bucket://b/p/ that " + src.string() +
                                " does not have. Do you want to proceed (y/n)?\n"));
  EXPECT_THAT(no.err, HasSubstr("canceled"));
  EXPECT_EQ(Keys("b").size(), 5u);
  auto yes = Bucket({"sync", src.string(), "bucket://b/p/", "--delete", "--exclude", "*.log"},
                    {.stdin_text = "y\n"});
  ASSERT_EQ(yes.exit_code, 0) << yes.err;
  EXPECT_EQ(Files(Report(yes), "deleted"), 2);
  EXPECT_EQ(Keys("b"), (std::vector<std::string>{"other", "p/kept", "p/skip.log"}));

  // Downloads delete local files the same way.
  const stdfs::path down = files_ / "down";
  stdfs::create_directories(down / "sub");
  WriteFile(down / "sub/stale", "s");
  auto local = Bucket({"sync", "bucket://b/p/", down.string(), "--delete", "--force"});
  ASSERT_EQ(local.exit_code, 0) << local.err;
  EXPECT_EQ(Tree(down), (std::map<std::string, std::string>{{"kept", "x"}, {"skip.log", "x"}}));
}

// A destination listing that breaks off deletes nothing, and the command fails after its
// report; so does a source listing.
TEST_F(FoldersTest, AFailedListingDeletesNothing) {
  CreateBucket("b");
  const stdfs::path src = files_ / "src";
  stdfs::create_directories(src);
  WriteFile(src / "a", "a");
  for (int i = 0; i < 6; ++i) Put("b", fmt::format("p/x{}", i), "x");
  S3Settings({{"pageSize", 2}});
  S3Fault({{"operation", "ListObjectsV2"}, {"nth", 2}, {"status", 500}, {"count", 100}});
  auto r = Bucket({"sync", src.string(), "bucket://b/p/", "--delete", "--force"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_THAT(r.err, HasSubstr("nothing was deleted, since a listing did not complete"));
  EXPECT_EQ(Report(r)["success"], false);
  ClearS3Faults();
  EXPECT_EQ(Keys("b").size(), 7u);
}

// Keys that cannot be a path under the folder are reported and written nowhere; the rest
// arrives, folder markers make their folders, and the exit code says something failed.
TEST_F(FoldersTest, KeysThatCannotBePathsAreSkippedAndReported) {
  CreateBucket("b");
  const std::vector<std::string> unsafe = {"p/../escape", "p/a//b", "p/./dot",
                                           "p/" + std::string(300, 'n'), "p/both"};
  for (const auto& key : unsafe) Put("b", key, "bad");
  Put("b", "p/both/inner", "fine");
  Put("b", "p/good", "fine");
  Put("b", "p/marker/", "");
  const stdfs::path down = files_ / "down";
  auto r = Bucket({"sync", "bucket://b/p/", down.string()});
  EXPECT_EQ(r.exit_code, 255) << r.err;
  json report = Report(r);
  EXPECT_EQ(Files(report, "failed"), static_cast<int64_t>(unsafe.size()));
  std::vector<std::string> reported;
  for (const auto& f : report["failures"]) reported.push_back(f["path"]);
  std::vector<std::string> want;
  for (const auto& key : unsafe) want.push_back("bucket://b/" + key);
  EXPECT_THAT(reported, ::testing::UnorderedElementsAreArray(want));
  EXPECT_EQ(Tree(down),
            (std::map<std::string, std::string>{{"both/inner", "fine"}, {"good", "fine"}}));
  EXPECT_TRUE(stdfs::is_directory(down / "marker"));
  EXPECT_FALSE(stdfs::exists(files_ / "escape"));
  EXPECT_THAT(r.err, HasSubstr("could not be transferred"));
}

// Ctrl+C in the middle of a download finishes no file and leaves no temporary one; the same
// command run again completes the work.
TEST_F(FoldersTest, AnInterruptedSyncLeavesNothingHalfDoneAndARunAgainCompletes) {
  CreateBucket("b");
  std::map<std::string, std::string> objects;
  for (int i = 0; i < 40; ++i) {
    const std::string key = fmt::format("d{}/f{:02}", i % 4, i);
    objects[key] = Pattern(1000 + i, i);
    Put("b", key, objects[key]);
  }
  S3Fault({{"operation", "GetObject"}, {"nth", 5}, {"delayMs", 5000}, {"count", 100}});
  const stdfs::path down = files_ / "down";
  auto r = Bucket({"sync", "bucket://b/", down.string()},
                  {.interrupt_after = std::chrono::milliseconds(1500)});
  EXPECT_EQ(r.exit_code, 130) << r.err;
  for (const auto& [rel, data] : Tree(down)) {
    EXPECT_EQ(rel.find(".talvo-download"), std::string::npos) << rel;
    EXPECT_EQ(data, objects[rel]) << rel;
  }
  ClearS3Faults();
  auto again = Bucket({"sync", "bucket://b/", down.string()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(Tree(down), objects);

  // An upload stopped by SIGTERM exits 143 and leaves no multipart upload behind.
  const stdfs::path src = files_ / "src";
  stdfs::create_directories(src);
  WriteFile(src / "big", Pattern((50 << 20) + 100, 5));
  S3Fault({{"operation", "UploadPart"}, {"delayMs", 4000}, {"count", 10}});
  auto term =
      Bucket({"sync", src.string(), "bucket://b/up/"},
             {.interrupt_after = std::chrono::milliseconds(1500), .interrupt_signal = SIGTERM});
  EXPECT_EQ(term.exit_code, 143) << term.err;
  EXPECT_EQ(Uploads("b"), 0u);
}

// On a terminal the progress line shows files done of the total, bytes and rate (and the time
// left while bytes remain), is redrawn in place and cleared before the report; off a terminal
// nothing of it is written.
TEST_F(FoldersTest, ProgressGoesToATerminalOnly) {
  CreateBucket("b");
  const stdfs::path src = files_ / "src";
  stdfs::create_directories(src);
  for (int i = 0; i < 12; ++i) WriteFile(src / fmt::format("f{:02}", i), Pattern(200000, i));
  // Slow uploads, so that the line is drawn while they run.
  S3Fault({{"operation", "PutObject"}, {"delayMs", 300}, {"count", 12}});
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HOME", home().str().c_str(), 1);
    setenv("SSL_CERT_FILE", emulator().ca_file().c_str(), 1);
    execl(TalvoBin().c_str(), "talvo", "storage", "bucket", "sync", src.c_str(), "bucket://b/p/",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  while (true) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
  EXPECT_THAT(seen, ::testing::ContainsRegex("[0-9]+/12 files  [0-9.]+ [KM]iB / 2\\.3 MiB  "
                                             "[0-9.]+ [KMG]?i?B/s"));
  // Cleared before the report, which follows on a clean line.
  EXPECT_THAT(seen, HasSubstr("\r\033[K{"));
  ClearS3Faults();
  auto plain = Bucket({"sync", src.string(), "bucket://b/q/"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
}

// The positional forms: into a bucket folder or a local one under the source's name, to a
// named key or file, recursive in each direction, and the errors of mixing the two forms.
TEST_F(FoldersTest, CopyFormsPutFilesWhereTheDestinationSays) {
  CreateBucket("b");
  WriteFile(File("report.pdf"), "pdf");
  stdfs::create_directories(files_ / "out");
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the key or file written
  };
  const std::vector<Case> cases = {
      {{File("report.pdf"), "bucket://b/docs/"}, "bucket://b/docs/report.pdf"},
      {{File("report.pdf"), "bucket://b"}, "bucket://b/report.pdf"},
      {{File("report.pdf"), "bucket://b/named"}, "bucket://b/named"},
      {{"bucket://b/named", File("out")}, File("out/named")},
      {{"bucket://b/named", File("out") + "/"}, File("out/named")},
      {{"bucket://b/named", File("renamed")}, File("renamed")},
      {{"bucket://b/docs/report.pdf", "bucket://b/copies/"}, "bucket://b/copies/report.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = {"copy"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Bucket(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["destination"], c.want);
  }
  EXPECT_EQ(ReadFile(File("out/named")), "pdf");
  auto head = Direct().HeadObject(Context::Background(), {.bucket = "b", .key = "named"});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->content_type, "application/pdf");
  EXPECT_FALSE(head->metadata["mtime"].empty());

  // Recursive: dir/x becomes tree/x, in each direction and across.
  const stdfs::path dir = files_ / "dir";
  stdfs::create_directories(dir / "sub");
  WriteFile(dir / "x", "1");
  WriteFile(dir / "sub/y", "2");
  ASSERT_EQ(Bucket({"copy", "-r", dir.string(), "bucket://b/tree"}).exit_code, 0);
  ASSERT_EQ(
      Bucket({"copy", "--recursive", "--from", "bucket://b/tree/", "--to", "bucket://b/tree2/"})
          .exit_code,
      0);
  auto back = Bucket({"copy", "-r", "bucket://b/tree2/", (files_ / "back").string()});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(Report(back)["operation"], "cp");
  EXPECT_EQ(Tree(files_ / "back"),
            (std::map<std::string, std::string>{{"sub/y", "2"}, {"x", "1"}}));

  struct Bad {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Bad& b : std::vector<Bad>{
           {{"copy", File("report.pdf")}, "accepts 2 arg(s), received 1"},
           {{"copy", File("report.pdf"), "bucket://b/", "--to", "bucket://b/k"},
            "positional arguments and --to cannot be given together"},
           {{"copy", "--from", File("report.pdf")}, "required flag(s) \"to\" not set"},
           {{"copy"}, "required flag(s) \"from\", \"to\" not set"},
           {{"copy", dir.string(), "bucket://b/"}, "is a folder: copy it with --recursive (-r)"},
           {{"sync", dir.string(), File("elsewhere")},
            "syncing two local folders is not supported"},
       }) {
    auto r = Bucket(b.args);
    EXPECT_EQ(r.exit_code, 255) << b.args.back();
    EXPECT_THAT(r.err, HasSubstr(b.err));
  }
  // The --from/--to form keeps storing exactly the key it names, without attributes.
  ASSERT_EQ(Copy(File("report.pdf"), "bucket://b/dir/").exit_code, 0);
  head = Direct().HeadObject(Context::Background(), {.bucket = "b", .key = "dir/"});
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->metadata.empty());
}

// --jq filters the report of sync and of copy -r; with the lines of --verbose or --dry-run
// before the report it is refused before anything is sent.
TEST_F(FoldersTest, TheQueryFiltersTheReport) {
  CreateBucket("b");
  const stdfs::path src = files_ / "src";
  stdfs::create_directories(src / "d");
  WriteFile(src / "a", "a");
  WriteFile(src / "d/b", "bb");
  auto up = Bucket({"sync", src.string(), "bucket://b/p/", "--jq", ".uploaded"});
  ASSERT_EQ(up.exit_code, 0) << up.err;
  EXPECT_EQ(up.out, "{\"bytes\":3,\"files\":2}\n");
  auto copied = Bucket({"copy", "-r", "bucket://b/p/", "bucket://b/q/", "--jq", ".copied.files"});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  EXPECT_EQ(copied.out, "2\n");
  for (const char* lines : {"--verbose", "--dry-run"}) {
    auto r = Bucket({"sync", src.string(), "bucket://b/r/", lines, "--jq", "."});
    EXPECT_EQ(r.exit_code, 255) << lines;
    EXPECT_EQ(r.out, "") << lines;
    EXPECT_THAT(r.err, HasSubstr(std::string("precedes with a line per action")));
  }
  EXPECT_EQ(Keys("b").size(), 4u);
}

// --checksum compares contents: by the object's stored checksum where it has one, so that an
// ETag that is no MD5 (as of encrypted objects) does not make every file differ; by the MD5
// ETag of an object stored without a checksum; and an object with neither is transferred.
class FoldersOpaqueETagsTest : public FoldersTest {
 protected:
  Emulator::Options EmulatorOptions() const override {
    Emulator::Options o;
    o.extra_args = {"--etags", "opaque"};
    return o;
  }
};

TEST_F(FoldersTest, ChecksumFallsBackOnTheMd5ETagOfAnObjectWithoutAStoredOne) {
  CreateBucket("b");
  const stdfs::path src = files_ / "src";
  stdfs::create_directories(src);
  WriteFile(src / "same", "content");
  WriteFile(src / "other", "CONTENT");
  Put("b", "p/same", "content");  // no stored checksum, an MD5 ETag
  Put("b", "p/other", "content");
  auto r = Bucket({"sync", src.string(), "bucket://b/p/", "--checksum", "--verbose"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Files(Report(r), "uploaded"), 1);
  EXPECT_EQ(Files(Report(r), "skipped"), 1);
  EXPECT_THAT(r.out, HasSubstr("-> bucket://b/p/other\n"));
  EXPECT_EQ(Objects("b")["p/other"], "CONTENT");
}

TEST_F(FoldersOpaqueETagsTest, ChecksumComparesTheStoredChecksum) {
  CreateBucket("b");
  CreateBucket("c");
  const stdfs::path src = files_ / "src";
  stdfs::create_directories(src);
  WriteFile(src / "a", "alpha");
  WriteFile(src / "b", "bravo");
  ASSERT_EQ(Bucket({"sync", src.string(), "bucket://b/p/"}).exit_code, 0);
  ASSERT_EQ(Bucket({"sync", "bucket://b/p/", "bucket://c/p/"}).exit_code, 0);
  // The same size and time, other content: only the stored checksum tells.
  const int64_t mtime = MtimeNs(src / "a");
  WriteFile(src / "a", "ALPHA");
  SetMtime(src / "a", mtime / 1000000000, static_cast<long>(mtime % 1000000000));
  EXPECT_EQ(Files(Report(Bucket({"sync", src.string(), "bucket://b/p/"})), "uploaded"), 0);
  auto up = Bucket({"sync", src.string(), "bucket://b/p/", "--checksum"});
  ASSERT_EQ(up.exit_code, 0) << up.err;
  EXPECT_EQ(Files(Report(up), "uploaded"), 1);
  EXPECT_EQ(Files(Report(up), "skipped"), 1);
  EXPECT_EQ(
      Files(Report(Bucket({"sync", src.string(), "bucket://b/p/", "--checksum"})), "uploaded"), 0);
  // Between buckets, and down to a folder.
  auto across = Bucket({"sync", "bucket://b/p/", "bucket://c/p/", "--checksum"});
  ASSERT_EQ(across.exit_code, 0) << across.err;
  EXPECT_EQ(Files(Report(across), "copied"), 1);
  EXPECT_EQ(Files(Report(across), "skipped"), 1);
  const stdfs::path down = files_ / "down";
  ASSERT_EQ(Bucket({"sync", "bucket://c/p/", down.string()}).exit_code, 0);
  EXPECT_EQ(
      Files(Report(Bucket({"sync", "bucket://c/p/", down.string(), "--checksum"})), "downloaded"),
      0);
  // Neither a stored checksum nor an MD5 ETag: transferred, and then stored with a checksum.
  Put("b", "p/b", "bravo");
  EXPECT_EQ(
      Files(Report(Bucket({"sync", src.string(), "bucket://b/p/", "--checksum"})), "uploaded"), 1);
  EXPECT_EQ(
      Files(Report(Bucket({"sync", src.string(), "bucket://b/p/", "--checksum"})), "uploaded"), 0);
}

// A tree uploaded by talvo and downloaded by aws s3 sync is the same tree, and the other way
// round; talvo's second sync of aws's upload finds nothing to do by size and LastModified.
class FoldersAwsTest : public AwsCrossCheckTest {};

TEST_F(FoldersAwsTest, TreesMatchThroughTheOtherTool) {
  CreateBucket("b");
  auto creds = Talvo({"storage", "bucket", "get-s3-credentials"});
  ASSERT_EQ(creds.exit_code, 0) << creds.err;
  const std::string profile = json::parse(creds.out)["Profile"];
  const stdfs::path src = files_ / "src";
  std::map<std::string, std::string> files;
  for (const char* rel : {"a.txt", "with blank/b.txt", "\xc3\xa9/c", "deep/er/d"}) {
    stdfs::create_directories((src / rel).parent_path());
    files[rel] = Pattern(3000 + files.size(), files.size());
    WriteFile(src / rel, files[rel]);
  }
  files["big"] = Pattern((9 << 20) + 1, 9);
  WriteFile(src / "big", files["big"]);

  auto up = Talvo({"storage", "bucket", "sync", src.string(), "bucket://b/t/"});
  ASSERT_EQ(up.exit_code, 0) << up.err;
  const stdfs::path awsDown = files_ / "aws-down";
  auto down = Aws(profile, {"s3", "sync", "--only-show-errors", "s3://b/t/", awsDown.string()});
  ASSERT_EQ(down.exit_code, 0) << down.err;
  EXPECT_EQ(Tree(awsDown), files);

  auto awsUp = Aws(profile, {"s3", "sync", "--only-show-errors", src.string(), "s3://b/a/"});
  ASSERT_EQ(awsUp.exit_code, 0) << awsUp.err;
  const stdfs::path talvoDown = files_ / "talvo-down";
  auto get = Talvo({"storage", "bucket", "sync", "bucket://b/a/", talvoDown.string()});
  ASSERT_EQ(get.exit_code, 0) << get.err;
  EXPECT_EQ(Tree(talvoDown), files);
  auto again = Talvo({"storage", "bucket", "sync", src.string(), "bucket://b/a/"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(again.out,
              HasSubstr("\"uploaded\": {\n        \"bytes\": 0,\n        \"files\": 0\n"));
}

}  // namespace
}  // namespace talvo::e2e
