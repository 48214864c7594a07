// The object-storage verbs of the bucket group (get-s3-credentials, list, copy, delete) run as
// the real talvo against the emulator's S3 endpoint, with its fault controls for the failures.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <tuple>

#include "e2e/objects.h"
#include "platform/crypto/crypto.h"
#include "platform/s3/transfer.h"

namespace talvo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

TEST_F(ObjectsTest, CredentialsAreExchangedOnceAndCachedInAPrivateFile) {
  auto first = Talvo({"storage", "bucket", "get-s3-credentials"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  json report = json::parse(first.out);
  const std::string section = "org-alpha|" + emulator().domain() + "|alpha-dev";
  EXPECT_EQ(report["Profile"], section);
  EXPECT_THAT(first.out, StartsWith("{\n    \"Profile\": "));
  EXPECT_FALSE(report.value("AWSSessionToken", "").empty());

  const auto path = home().path() / ".talvo" / "credentials.ini";
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string ini = ReadFile(path);
  EXPECT_THAT(ini, StartsWith("[" + section + "]\n"));
  EXPECT_THAT(ini, HasSubstr("aws_access_key_id = " + report["AWSAccessKeyID"].get<std::string>()));

  // The second command uses the cache: no exchange, same keys.
  auto second = Talvo({"storage", "bucket", "s3-creds"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(Exchanges(), 1u);

  auto extra = Talvo({"storage", "bucket", "get-s3-credentials", "x"});
  EXPECT_EQ(extra.exit_code, 255);
  EXPECT_THAT(extra.err, HasSubstr("unknown command \"x\""));
}

// Cached keys that end within a quarter of an hour are exchanged anew before the command
// starts, so that a long transfer does not run out of them; later ones are used as they are.
TEST_F(ObjectsTest, CachedKeysCloseToTheirEndAreExchangedAnew) {
  ASSERT_EQ(Talvo({"storage", "bucket", "get-s3-credentials"}).exit_code, 0);
  const auto path = home().path() / ".talvo" / "credentials.ini";
  struct Case {
    int64_t left;  // seconds until the cached expiration
    size_t exchanges;
  };
  for (const Case& c : {Case{10 * 60, 1}, Case{14 * 60 + 50, 1}, Case{16 * 60, 0}}) {
    SCOPED_TRACE(c.left);
    SetCachedExpiration(path, c.left);
    const size_t before = Exchanges();
    ASSERT_EQ(Talvo({"storage", "bucket", "get-s3-credentials"}).exit_code, 0);
    EXPECT_EQ(Exchanges() - before, c.exchanges);
  }
}

// The value of key in the only section of a credentials file's text.
std::string CachedKey(const std::string& ini, const std::string& key) {
  const size_t at = ini.find(key + " = ");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 3;
  return ini.substr(start, ini.find('\n', start) - start);
}

// Cached keys the service no longer takes (revoked, replaced, or expired before the cache
// says) are exchanged once, the cache rewritten and the operation sent again; keys that are
// refused again after that end in the refusal, not in a loop.
TEST_F(ObjectsTest, CachedKeysTheServiceRefusesAreExchangedOnceAndTheOperationRetried) {
  CreateBucket("b");
  Put("b", "obj", "data");
  ASSERT_EQ(Talvo({"storage", "bucket", "get-s3-credentials"}).exit_code, 0);
  const auto path = home().path() / ".talvo" / "credentials.ini";
  const std::string good = ReadFile(path);
  struct Case {
    std::string name, key, value;
  };
  const std::vector<Case> cases = {
      {"unknown key id (InvalidAccessKeyId)", "aws_access_key_id", "TVTKNOSUCHKEY00000"},
      {"changed secret (SignatureDoesNotMatch)", "aws_secret_access_key", "not-the-secret"},
      {"changed session token (InvalidToken)", "aws_session_token", "not-the-token"},
  };
  // A listing, and a download, whose first request (HEAD) has no body to say why it was refused.
  const std::vector<std::vector<std::string>> commands = {
      {"storage", "bucket", "list", "b"},
      {"storage", "bucket", "copy", "--from", "bucket://b/obj", "--to", File("got")}};
  for (const Case& c : cases) {
    for (const auto& command : commands) {
      SCOPED_TRACE(c.name + ", " + command[2]);
      std::string ini = good;
      const std::string old = CachedKey(good, c.key);
      ini.replace(ini.find(old), old.size(), c.value);
      WriteFile(path, ini);
      const size_t before = Exchanges();
      auto r = Talvo(command);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_THAT(r.out, HasSubstr("obj\""));
      EXPECT_EQ(Exchanges() - before, 1u);
      EXPECT_NE(CachedKey(ReadFile(path), c.key), c.value) << "the cache holds the new keys";
    }
  }
  EXPECT_EQ(ReadFile(File("got")), "data");

  // Fresh keys refused as well: one exchange, then the refusal.
  S3Fault({{"operation", "ListObjectsV2"},
           {"status", 403},
           {"code", "InvalidAccessKeyId"},
           {"count", 5}});
  size_t before = Exchanges();
  auto r = Talvo({"storage", "bucket", "list", "b"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_THAT(r.err, HasSubstr("InvalidAccessKeyId"));
  EXPECT_EQ(Exchanges() - before, 1u);

  // A signature that does not match keys just exchanged says nothing about the keys: no
  // second exchange.
  ClearS3Faults();
  std::filesystem::remove(path);
  S3Fault({{"operation", "ListObjectsV2"}, {"status", 403}, {"code", "SignatureDoesNotMatch"}});
  before = Exchanges();
  r = Talvo({"storage", "bucket", "list", "b"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_THAT(r.err, HasSubstr("SignatureDoesNotMatch"));
  EXPECT_EQ(Exchanges() - before, 1u);
}

// A credentials file that others can read keeps its mode when the keys in it are renewed, and
// the user is told once, with the command that makes it private.
TEST_F(ObjectsTest, ACredentialsFileOthersCanReadIsKeptButReportedOnce) {
  const auto path = files_ / "shared.ini";
  struct Case {
    mode_t mode;
    bool warned;
  };
  for (const Case& c : {Case{0644, true}, Case{0640, true}, Case{0600, false}}) {
    SCOPED_TRACE(c.mode);
    WriteFile(path, "[default]\naws_access_key_id = X\n");
    chmod(path.c_str(), c.mode);
    auto r = Talvo({"storage", "bucket", "get-s3-credentials"},
                   {.env = {{"TALVO_S3_CREDENTIALS", path.string()}}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(r.err, c.warned ? "Warning: the credentials file " + path.string() +
                                    " holds secret keys and other users can read it; make it "
                                    "private with: chmod 600 '" +
                                    path.string() + "'\n"
                              : "");
  }

  // Written twice in one command (keys near their end renewed at the start, then refused
  // keys renewed again): still one warning.
  chmod(path.c_str(), 0644);
  CreateBucket("b");
  SetCachedExpiration(path, 60);
  S3Fault(
      {{"operation", "ListObjectsV2"}, {"status", 403}, {"code", "ExpiredToken"}, {"count", 1}});
  const size_t before = Exchanges();
  auto r =
      Talvo({"storage", "bucket", "list", "b"}, {.env = {{"TALVO_S3_CREDENTIALS", path.string()}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Exchanges() - before, 2u);
  EXPECT_EQ(r.err.find("Warning"), r.err.rfind("Warning")) << r.err;
  EXPECT_THAT(r.err, HasSubstr("chmod 600"));
}

// Keys as short-lived as the emulator gives them here (two seconds) run out in the middle of a
// transfer.
class ShortKeysTest : public ObjectsTest {
 protected:
  Emulator::Options EmulatorOptions() const override {
    return {.extra_args = {"--s3-key-ttl", "2"}};
  }
};

// A multipart upload that outlives its keys completes with new ones: before, its completion
// was refused (ExpiredToken), its abort was refused the same way, and the parts stayed stored.
TEST_F(ShortKeysTest, AMultipartUploadThatOutlivesItsKeysCompletes) {
  CreateBucket("b");
  const std::string data = Pattern((50 << 20) + 100, 11);
  WriteFile(File("big"), data);
  S3Fault({{"operation", "UploadPart"}, {"delayMs", 3000}, {"count", 10}});
  auto r = Copy(File("big"), "bucket://b/big");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Uploads("b"), 0u);
  EXPECT_THAT(Keys("b"), ::testing::Contains("big"));
  auto down = Copy("bucket://b/big", File("back"));
  ASSERT_EQ(down.exit_code, 0) << down.err;
  EXPECT_TRUE(SameBytes(ReadFile(File("back")), data));
}

// An upload stopped after its keys ran out is still aborted: the abort gets keys that work.
TEST_F(ShortKeysTest, AnUploadStoppedAfterItsKeysRanOutIsStillAborted) {
  CreateBucket("b");
  WriteFile(File("big"), Pattern((50 << 20) + 100, 12));
  S3Fault({{"operation", "UploadPart"}, {"delayMs", 8000}, {"count", 10}});
  auto r = Copy(File("big"), "bucket://b/big",
                {.interrupt_after = std::chrono::milliseconds(4500), .interrupt_signal = SIGTERM});
  EXPECT_EQ(r.exit_code, 143) << r.err;
  EXPECT_EQ(Uploads("b"), 0u);
  EXPECT_THAT(Operations(), ::testing::Contains("AbortMultipartUpload"));
}

// Tab on bucket:// paths: bucket names, then the keys and folders under the typed prefix, but
// only with keys already cached, since completion must never exchange a token or write a file.
TEST_F(ObjectsTest, TabCompletesBucketPathsOnlyWithCachedKeys) {
  CreateBucket("tab");
  Put("tab", "dir/a.txt", "a");
  Put("tab", "dir/sub/b", "b");
  Put("tab", "other", "o");
  const auto path = home().path() / ".talvo" / "credentials.ini";
  const size_t exchanges = Exchanges();  // the fixture's own

  EXPECT_EQ(Talvo({"__complete", "storage", "bucket", "list", "bucket://t"}).out,
            "bucket://tab/\n:3\n");
  auto uncached = Talvo({"__complete", "storage", "bucket", "list", "bucket://tab/d"});
  EXPECT_THAT(uncached.out, Not(HasSubstr("dir/")));
  EXPECT_EQ(Exchanges(), exchanges);
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_EQ(Talvo({"storage", "bucket", "get-s3-credentials"}).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {{"storage", "bucket", "list", "bucket://tab/d"}, "bucket://tab/dir/\n:3\n"},
           {{"storage", "bucket", "list", "bucket://tab/dir/"},
            "bucket://tab/dir/sub/\nbucket://tab/dir/a.txt\n:3\n"},
           {{"storage", "bucket", "delete", "bucket://tab/o"}, "bucket://tab/other\n:1\n"},
           {{"storage", "bucket", "copy", "--from", "bucket://tab/dir/a"},
            "bucket://tab/dir/a.txt\n:1\n"},
           {{"storage", "bucket", "copy", "bucket://tab/dir/a"}, "bucket://tab/dir/a.txt\n:1\n"},
           {{"storage", "bucket", "sync", "bucket://tab/d"}, "bucket://tab/dir/\n:3\n"},
           {{"storage", "bucket", "sync", "./local", "bucket://tab/dir/s"},
            "bucket://tab/dir/sub/\n:3\n"},
       }) {
    std::vector<std::string> args{"__complete"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Talvo(args).out, c.out) << c.args.back();
  }
  EXPECT_EQ(Exchanges(), exchanges + 1);
}

TEST_F(ObjectsTest, CredentialsFileOfOtherToolsIsKeptOrReportedUntouched) {
  const auto path = files_ / "shared.ini";
  struct Case {
    std::string name;
    std::string content;
    bool works;
  };
  const std::vector<Case> cases = {
      {"other sections kept", "; other tool\n[default]\naws_access_key_id = X\n", true},
      {"not INI", "[default\nsecret\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.content);
    chmod(path.c_str(), 0640);
    auto r = Talvo({"storage", "bucket", "get-s3-credentials"},
                   {.env = {{"TALVO_S3_CREDENTIALS", path.string()}}});
    const std::string after = ReadFile(path);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    if (c.works) {
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_THAT(after, StartsWith(c.content + "\n[org-alpha|"));
    } else {
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_THAT(r.err,
                  HasSubstr("credentials file \"" + path.string() + "\" is not a valid INI file"));
      EXPECT_EQ(after, c.content);
    }
  }
  // The variable is the flag's default, shown in help; the flag overrides it.
  auto help = Talvo({"storage", "bucket", "get-s3-credentials", "--help"},
                    {.env = {{"TALVO_S3_CREDENTIALS", path.string()}}});
  EXPECT_THAT(help.out, HasSubstr("(default \"" + path.string() + "\")"));
  auto other = files_ / "other.ini";
  auto r = Talvo({"storage", "bucket", "get-s3-credentials", "--path", other.string()},
                 {.env = {{"TALVO_S3_CREDENTIALS", path.string()}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(ObjectsTest, UploadListDownloadAndCopyKeepEveryByteAndKey) {
  CreateBucket("b");
  const std::string data = Pattern(100'000, 1);
  WriteFile(File("src"), data);
  // Keys that a cleaned or doubly encoded path would change.
  const std::vector<std::string> keys = {"dir/file.txt", "a b+c%d", "x//y",
                                         "dots/../up",   "trail/",  "ünï"};
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    std::string typed = key;
    if (key == "a b+c%d") typed = "a%20b+c%25d";
    if (key == "ünï") typed = "%C3%BCn%C3%AF";
    auto up = Copy(File("src"), "bucket://b/" + typed);
    ASSERT_EQ(up.exit_code, 0) << up.err;
    // The default checksum, as the server keeps it.
    auto stored = s3::StoredChecksum(Direct(), Context::Background(), "b", key);
    ASSERT_TRUE(stored) << stored.error().Message();
    ASSERT_EQ(stored->algorithm, s3::ChecksumAlgorithm::kCrc64Nvme);
    const auto sum = std::make_tuple(std::string("CRC64NVME"), stored->value, true);
    EXPECT_EQ(up.out, CopyReport(File("src"), "bucket://b/" + key, sum));

    auto same = Copy("BUCKET://b/" + typed, "bucket://b/copy/" + typed);
    ASSERT_EQ(same.exit_code, 0) << same.err;
    EXPECT_EQ(same.out, CopyReport("bucket://b/" + key, "bucket://b/copy/" + key, sum));

    auto down = Copy("bucket://b/copy/" + typed, File("dst"));
    ASSERT_EQ(down.exit_code, 0) << down.err;
    EXPECT_EQ(ReadFile(File("dst")), data);
  }
  auto listed = Keys("b");
  for (const auto& key : keys) {
    EXPECT_THAT(listed, ::testing::Contains(key));
    EXPECT_THAT(listed, ::testing::Contains("copy/" + key));
  }

  // An empty file is one PutObject with an empty body.
  WriteFile(File("empty"), "");
  emulator().ClearRequests();
  ASSERT_EQ(Copy(File("empty"), "bucket://b/empty").exit_code, 0);
  EXPECT_EQ(Operations(), std::vector<std::string>{"PutObject"});
}

TEST_F(ObjectsTest, DownloadsReplaceTheFileWholeKeepingModeAndLinks) {
  CreateBucket("b");
  const std::string data = Pattern(12 << 20, 2);  // several ranged parts
  Put("b", "obj", data);
  ::umask(022);

  // A new file: 0666 less the umask.
  ASSERT_EQ(Copy("bucket://b/obj", File("new")).exit_code, 0);
  struct stat st {};
  ASSERT_EQ(stat(File("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(ReadFile(File("new")), data);

  // An existing longer file keeps its mode and becomes exactly the object.
  WriteFile(File("old"), std::string(13 << 20, 'x'));
  chmod(File("old").c_str(), 0600);
  ASSERT_EQ(Copy("bucket://b/obj", File("old")).exit_code, 0);
  ASSERT_EQ(stat(File("old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(File("old")), data);

  // A link keeps pointing at the file, which now holds the object.
  WriteFile(File("target"), "before");
  std::filesystem::create_symlink(File("target"), File("link"));
  ASSERT_EQ(Copy("bucket://b/obj", File("link")).exit_code, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(File("link")));
  EXPECT_EQ(ReadFile(File("target")), data);

  // A file with two names is written in place, so both names see the object.
  WriteFile(File("one"), "before");
  std::filesystem::create_hard_link(File("one"), File("two"));
  ASSERT_EQ(Copy("bucket://b/obj", File("one")).exit_code, 0);
  EXPECT_EQ(ReadFile(File("two")), data);

  // Standard output as the destination is written in order, and holds nothing else.
  auto out = Copy("bucket://b/obj", "/dev/stdout");
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_TRUE(SameBytes(out.out, data));

  for (const auto& entry : std::filesystem::directory_iterator(files_)) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr("talvo-download")));
  }
}

// Where the object is written in place (a file with two names, a folder the user may not
// write), the file is left as it was until the object is known and arriving, and is cut to the
// object's size only at the end.
TEST_F(ObjectsTest, AFileWrittenInPlaceIsUntouchedUntilTheObjectArrives) {
  CreateBucket("b");
  const std::string data = Pattern(12 << 20, 7);
  Put("b", "obj", data);
  const std::string old(13 << 20, 'x');
  WriteFile(File("one"), old);
  std::filesystem::create_hard_link(File("one"), File("two"));

  // A file the user may write in a folder it may not. Root writes every folder, so there
  // another user runs talvo, with copies of the profile, the keys and the authority it can read.
  TempDir shared;
  std::filesystem::permissions(shared.path(), std::filesystem::perms(0755));
  const auto locked = shared.path() / "locked";
  std::filesystem::create_directories(locked);
  std::filesystem::permissions(locked, std::filesystem::perms(0755));
  const std::string inLocked = (locked / "f").string();
  WriteFile(inLocked, old);
  chmod(inLocked.c_str(), 0666);
  RunOptions visitor;
  std::vector<std::string> visitorFlags;
  if (geteuid() == 0) {
    const auto config = shared.path() / "config.yaml";
    const auto keys = shared.path() / "credentials.ini";
    const auto ca = shared.path() / "ca.pem";
    WriteFile(config, ReadFile(ConfigPath()));
    WriteFile(ca, ReadFile(emulator().ca_file()));
    ASSERT_EQ(Talvo({"storage", "bucket", "get-s3-credentials", "--path", keys.string()}).exit_code,
              0);
    for (const auto& p : {config, keys, ca}) chmod(p.c_str(), 0644);
    visitor.env = {{"HOME", shared.str()}, {"SSL_CERT_FILE", ca.string()}};
    visitor.uid = 65534;
    visitorFlags = {"--config", config.string(), "--s3-credentials", keys.string()};
  } else {
    std::filesystem::permissions(locked, std::filesystem::perms(0555));
  }

  struct Case {
    std::string name;
    std::string path;
    RunOptions options;
    std::vector<std::string> flags;
  };
  const std::vector<Case> cases = {{"two names", File("one"), {}, {}},
                                   {"locked folder", inLocked, visitor, visitorFlags}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat before {};
    ASSERT_EQ(stat(c.path.c_str(), &before), 0);
    auto copy = [&](const std::string& from) {
      std::vector<std::string> args = {"storage", "bucket", "copy", "--from", from, "--to", c.path};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      return Talvo(args, c.options);
    };
    // A key that is not there, and a read the server refuses once the object is known.
    auto missing = copy("bucket://b/typo");
    EXPECT_EQ(missing.exit_code, 255);
    EXPECT_THAT(missing.err, StartsWith("failed to get object: HeadObject: NotFound"));
    EXPECT_TRUE(SameBytes(ReadFile(c.path), old));
    S3Fault({{"operation", "GetObject"}, {"status", 403}, {"count", 100}});
    auto refused = copy("bucket://b/obj");
    ClearS3Faults();
    EXPECT_EQ(refused.exit_code, 255);
    EXPECT_THAT(refused.err, StartsWith("failed to get object: "));
    EXPECT_TRUE(SameBytes(ReadFile(c.path), old));

    auto done = copy("bucket://b/obj");
    ASSERT_EQ(done.exit_code, 0) << done.err;
    EXPECT_TRUE(SameBytes(ReadFile(c.path), data)) << "cut to the object's size";
    struct stat after {};
    ASSERT_EQ(stat(c.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
  }
  EXPECT_TRUE(SameBytes(ReadFile(File("two")), data));
  std::filesystem::permissions(locked, std::filesystem::perms(0755));

  // A missing key is reported first, even where the destination could not be opened.
  auto both = Copy("bucket://b/typo", File("no/such/folder"));
  EXPECT_EQ(both.exit_code, 255);
  EXPECT_THAT(both.err, StartsWith("failed to get object: HeadObject: NotFound"));
}

// Outside /tmp the same rule holds: a single-named file in a writable folder (/dev/shm here)
// is replaced by a rename, and a failed download leaves it as it was.
TEST_F(ObjectsTest, AFileUnderDevIsJudgedByWhatItIs) {
  if (!std::filesystem::is_directory("/dev/shm") || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/shm";
  }
  CreateBucket("b");
  const std::string data = Pattern(6 << 20, 8);
  Put("b", "obj", data);
  const std::string path = "/dev/shm/talvo-e2e-" + std::to_string(getpid());
  WriteFile(path, "the old content");
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  auto missing = Copy("bucket://b/typo", path);
  EXPECT_EQ(missing.exit_code, 255);
  EXPECT_TRUE(SameBytes(ReadFile(path), "the old content"));
  auto done = Copy("bucket://b/obj", path);
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_TRUE(SameBytes(ReadFile(path), data));
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a rename";
  std::filesystem::remove(path);
}

// The names of this process's own streams are written where the stream stands, in order: with
// standard output redirected to a file, the file holds exactly the object (after what was
// there, when appending), and the report goes to standard error instead.
TEST_F(ObjectsTest, StreamsOfTheProcessGetTheObjectInOrder) {
  CreateBucket("b");
  const std::string data = Pattern(12 << 20, 9);  // several parts, arriving in any order
  Put("b", "obj", data);
  struct Case {
    std::string to;
    std::string redirect;  // of the shell, into File("out")
    std::string before;    // in File("out") first
    bool report_on_err;
  };
  const std::vector<Case> cases = {
      {"/dev/stdout", ">", "", true},     {"/dev/stdout", ">>", "already here\n", true},
      {"/proc/self/fd/1", ">", "", true}, {"/dev/fd/3", "3>", "", false},
      {"/dev/stderr", "2>", "", false},
  };
  const std::map<std::string, std::string> env = {{"HOME", home().str()},
                                                  {"SSL_CERT_FILE", emulator().ca_file()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to + " " + c.redirect);
    WriteFile(File("out"), c.before);
    auto r = RunProcess("/bin/sh",
                        {"-c", TalvoBin() + " storage bucket copy --from bucket://b/obj --to " +
                                   c.to + " " + c.redirect + " " + File("out")},
                        {.env = env});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // An object with no checksum is compared with its ETag, the MD5 of its bytes here.
    const std::string want =
        CopyReport("bucket://b/obj", c.to,
                   std::make_tuple(std::string("MD5"), crypto::HexEncode(crypto::Md5(data)), true));
    EXPECT_TRUE(SameBytes(ReadFile(File("out")), c.before + data));
    EXPECT_EQ(c.report_on_err ? r.err : r.out, want);
    EXPECT_EQ(c.report_on_err ? r.out : r.err, "");
  }

  // A missing key writes nothing there.
  WriteFile(File("out"), "");
  auto r = RunProcess("/bin/sh",
                      {"-c", TalvoBin() +
                                 " storage bucket copy --from bucket://b/typo --to "
                                 "/dev/stdout > " +
                                 File("out")},
                      {.env = env});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_TRUE(SameBytes(ReadFile(File("out")), ""));
}

// A download killed outright (SIGKILL: no chance to clean up) leaves the destination as it was,
// and once the next download into the folder has run, nothing else: neither its own temporary
// file nor one that a killed download named after itself on a file system without unnamed
// files. A temporary file of a process that still runs stays.
TEST_F(ObjectsTest, AKilledDownloadLeavesNothingBehind) {
  CreateBucket("b");
  const std::string data = Pattern(12 << 20, 10);
  Put("b", "obj", data);
  WriteFile(File("dst"), "the old content");
  // The first part arrives; the others wait long enough for the kill.
  S3Fault({{"operation", "GetObject"}, {"nth", 2}, {"delayMs", 6000}, {"count", 10}});
  auto killed =
      Copy("bucket://b/obj", File("dst"),
           {.interrupt_after = std::chrono::milliseconds(2500), .interrupt_signal = SIGKILL});
  EXPECT_EQ(killed.exit_code, 128 + SIGKILL);
  EXPECT_EQ(ReadFile(File("dst")), "the old content");
  ClearS3Faults();

  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string orphan = ".dst.talvo-download-" + std::to_string(gone) + "-Ab12Cd";
  const std::string running = ".dst.talvo-download-" + std::to_string(getpid()) + "-Ab12Cd";
  WriteFile(File(orphan), "half an object");
  WriteFile(File(running), "half an object");

  auto next = Copy("bucket://b/obj", File("other"));
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(SameBytes(ReadFile(File("other")), data));
  EXPECT_EQ(Entries(), (std::vector<std::string>{running, "dst", "other"}));
}

TEST_F(ObjectsTest, FailedTransfersLeaveNothingBehind) {
  CreateBucket("b");
  Put("b", "obj", Pattern(12 << 20, 3));
  WriteFile(File("dst"), "the old content");

  // A download cut halfway, every attempt.
  S3Fault({{"operation", "GetObject"}, {"cutAfterBytes", 1 << 20}, {"count", 100}});
  auto down = Copy("bucket://b/obj", File("dst"));
  EXPECT_EQ(down.exit_code, 255);
  EXPECT_THAT(down.err, StartsWith("failed to get object: "));
  EXPECT_EQ(down.out, "");
  EXPECT_EQ(ReadFile(File("dst")), "the old content");
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(files_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "no temporary file is left";
  ClearS3Faults();

  // A refused part of a multipart upload aborts the upload.
  WriteFile(File("big"), Pattern((50 << 20) + 100, 4));
  S3Fault({{"operation", "UploadPart"}, {"status", 403}, {"nth", 2}});
  auto up = Copy(File("big"), "bucket://b/big");
  EXPECT_EQ(up.exit_code, 255);
  EXPECT_THAT(up.err, StartsWith("failed to copy object: "));
  EXPECT_EQ(Uploads("b"), 0u);
  EXPECT_THAT(Keys("b"), ::testing::Not(::testing::Contains("big")));

  // A completion answered 200 with an error is a failure (once retries are spent).
  S3Fault({{"operation", "CompleteMultipartUpload"}, {"errorIn200", true}, {"count", 10}});
  auto completed = Copy(File("big"), "bucket://b/big");
  EXPECT_EQ(completed.exit_code, 255);
  EXPECT_THAT(completed.err, StartsWith("failed to copy object: "));
  EXPECT_EQ(Uploads("b"), 0u);

  // So is a server-side copy answered that way.
  S3Fault({{"operation", "CopyObject"}, {"errorIn200", true}, {"count", 10}});
  auto copied = Copy("bucket://b/obj", "bucket://b/obj2");
  EXPECT_EQ(copied.exit_code, 255);
  EXPECT_THAT(copied.err, StartsWith("failed to copy object: "));
  EXPECT_THAT(Keys("b"), ::testing::Not(::testing::Contains("obj2")));
}

// Each algorithm the flag takes, through upload, listing, a copy inside the storage and a
// download (in ranges, or part by part for a composite value); with none, nothing is sent or
// checked.
TEST_F(ObjectsTest, EveryTransferIsCheckedWithTheChosenChecksum) {
  CreateBucket("b");
  WriteFile(File("small"), Pattern(12 << 20, 21));        // several ranges
  WriteFile(File("big"), Pattern((50 << 20) + 100, 22));  // two parts
  struct Case {
    std::string flag, algorithm, file;
  };
  const std::vector<Case> cases = {{"crc64nvme", "CRC64NVME", "small"},
                                   {"CRC32C", "CRC32C", "small"},
                                   {"sha256", "SHA256", "small"},
                                   {"crc64nvme", "CRC64NVME", "big"},
                                   {"sha256", "SHA256", "big"}};
  auto copy = [&](const std::string& from, const std::string& to, const std::string& flag) {
    return Talvo(
        {"storage", "bucket", "copy", "--from", from, "--to", to, "--checksum-algorithm", flag});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag + " " + c.file);
    const std::string key = c.algorithm + "-" + c.file;
    auto up = copy(File(c.file), "bucket://b/" + key, c.flag);
    ASSERT_EQ(up.exit_code, 0) << up.err;
    auto stored = s3::StoredChecksum(Direct(), Context::Background(), "b", key);
    ASSERT_TRUE(stored) << stored.error().Message();
    EXPECT_EQ(s3::ChecksumName(stored->algorithm), c.algorithm);
    const auto sum = std::make_tuple(c.algorithm, stored->value, true);
    EXPECT_EQ(up.out, CopyReport(File(c.file), "bucket://b/" + key, sum));

    auto same = copy("bucket://b/" + key, "bucket://b/copy-" + key, c.flag);
    ASSERT_EQ(same.exit_code, 0) << same.err;
    EXPECT_EQ(same.out, CopyReport("bucket://b/" + key, "bucket://b/copy-" + key, sum));

    auto down = copy("bucket://b/copy-" + key, File("down"), "crc64nvme");
    ASSERT_EQ(down.exit_code, 0) << down.err;
    EXPECT_EQ(down.out, CopyReport("bucket://b/copy-" + key, File("down"), sum));
    EXPECT_TRUE(SameBytes(ReadFile(File("down")), ReadFile(File(c.file))));
  }

  auto none = copy(File("small"), "bucket://b/none", "none");
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, CopyReport(File("small"), "bucket://b/none"));
  auto stored = s3::StoredChecksum(Direct(), Context::Background(), "b", "none");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->Empty());
  auto unchecked = copy("bucket://b/none", File("down"), "none");
  ASSERT_EQ(unchecked.exit_code, 0) << unchecked.err;
  EXPECT_EQ(unchecked.out, CopyReport("bucket://b/none", File("down")));

  // The listing names each object's algorithm, and none for the object without one.
  auto listed = Talvo({"storage", "bucket", "list", "b"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  for (const auto& item : json::parse(listed.out)["items"]) {
    const std::string key = item["key"];
    SCOPED_TRACE(key);
    if (key == "none") {
      EXPECT_FALSE(item.contains("checksumAlgorithm"));
    } else {
      EXPECT_TRUE(key.find(item.value("checksumAlgorithm", "?")) != std::string::npos);
    }
  }

  auto bad = copy(File("small"), "bucket://b/x", "md5");
  EXPECT_EQ(bad.exit_code, 255);
  EXPECT_EQ(bad.err,
            "invalid --checksum-algorithm \"md5\": use crc64nvme, crc32c, sha256 or none\n");
}

// A byte changed on the way down fails the download naming both values, and leaves a replaced
// file as it was; where the object is written in place, the command fails after it and says
// what was written is not the object. An object whose stored bytes rot fails every download.
TEST_F(ObjectsTest, ADamagedDownloadFailsAndLeavesTheOldFile) {
  CreateBucket("b");
  const std::string data = Pattern(12 << 20, 23);
  WriteFile(File("src"), data);
  ASSERT_EQ(Copy(File("src"), "bucket://b/obj").exit_code, 0);
  auto stored = s3::StoredChecksum(Direct(), Context::Background(), "b", "obj");
  ASSERT_TRUE(stored);
  auto flip = [&] { S3Fault({{"operation", "GetObject"}, {"nth", 2}, {"flipByteAt", 100}}); };

  WriteFile(File("dst"), "the old content");
  flip();
  auto replaced = Copy("bucket://b/obj", File("dst"));
  EXPECT_EQ(replaced.exit_code, 255);
  EXPECT_THAT(replaced.err,
              StartsWith("failed to get object: the bytes received are not the object: their "
                         "CRC64NVME is "));
  EXPECT_THAT(replaced.err, HasSubstr("where the object's is " + stored->value));
  EXPECT_THAT(replaced.err, HasSubstr("\"" + File("dst") + "\" was left as it was"));
  EXPECT_EQ(replaced.out, "");
  EXPECT_EQ(ReadFile(File("dst")), "the old content");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dst", "src"})) << "no temporary file is left";

  // In place: a file with two names, and standard output.
  WriteFile(File("one"), "the old content");
  std::filesystem::create_hard_link(File("one"), File("two"));
  flip();
  auto linked = Copy("bucket://b/obj", File("one"));
  EXPECT_EQ(linked.exit_code, 255);
  EXPECT_THAT(linked.err, StartsWith("failed to get object: what was written to \"" + File("one") +
                                     "\" is not the object: the bytes received"));
  EXPECT_EQ(ReadFile(File("two")).size(), data.size());
  flip();
  auto streamed =
      RunProcess("/bin/sh",
                 {"-c", TalvoBin() +
                            " storage bucket copy --from bucket://b/obj --to "
                            "/dev/stdout > " +
                            File("out")},
                 {.env = {{"HOME", home().str()}, {"SSL_CERT_FILE", emulator().ca_file()}}});
  EXPECT_EQ(streamed.exit_code, 255);
  EXPECT_THAT(streamed.err,
              StartsWith("failed to get object: what was written to \"/dev/stdout\" is not the "
                         "object: "));
  EXPECT_EQ(ReadFile(File("out")).size(), data.size());
  EXPECT_NE(ReadFile(File("out")), data);

  // Rot on the server's disk: every download fails, the file stays.
  S3Fault({{"operation", "GetObject"}, {"nth", 1}, {"rotByteAt", 5000}});
  for (int i = 0; i < 2; ++i) {
    auto rotten = Copy("bucket://b/obj", File("dst"));
    EXPECT_EQ(rotten.exit_code, 255);
    EXPECT_THAT(rotten.err, HasSubstr("the bytes received are not the object"));
    EXPECT_EQ(ReadFile(File("dst")), "the old content");
  }

  // An object without a checksum is compared with its ETag, which need not be the MD5 of its
  // bytes (an encrypted object's is not): a difference is reported, never a failure.
  ClearS3Faults();
  const std::string plain = Pattern(1000, 25);
  WriteFile(File("plain"), plain);
  ASSERT_EQ(Talvo({"storage", "bucket", "copy", "--from", File("plain"), "--to", "bucket://b/plain",
                   "--checksum-algorithm", "none"})
                .exit_code,
            0);
  const std::string md5 = crypto::HexEncode(crypto::Md5(plain));
  S3Fault({{"operation", "GetObject"}, {"nth", 1}, {"flipByteAt", 10}});
  auto unsure = Copy("bucket://b/plain", File("plain-down"));
  EXPECT_EQ(unsure.exit_code, 0) << unsure.err;
  EXPECT_EQ(unsure.out, CopyReport("bucket://b/plain", File("plain-down"),
                                   std::make_tuple(std::string("MD5"), md5, false)));
  EXPECT_EQ(ReadFile(File("plain-down")).size(), plain.size());
  auto matched = Copy("bucket://b/plain", File("plain-down"));
  EXPECT_EQ(matched.exit_code, 0) << matched.err;
  EXPECT_EQ(matched.out, CopyReport("bucket://b/plain", File("plain-down"),
                                    std::make_tuple(std::string("MD5"), md5, true)));
}

// A part changed on the way up no longer has the checksum sent with it: the server refuses it
// and the upload is aborted, leaving nothing behind.
TEST_F(ObjectsTest, APartDamagedOnTheWayUpIsRefusedAndTheUploadAborted) {
  CreateBucket("b");
  WriteFile(File("big"), Pattern((50 << 20) + 100, 24));
  S3Fault({{"operation", "UploadPart"}, {"nth", 2}, {"flipByteAt", 10}});
  auto up = Copy(File("big"), "bucket://b/big");
  EXPECT_EQ(up.exit_code, 255);
  EXPECT_THAT(up.err, StartsWith("failed to copy object: part "));
  EXPECT_THAT(up.err, HasSubstr("BadDigest: The CRC64NVME you specified did not match"));
  EXPECT_EQ(Uploads("b"), 0u);
  EXPECT_THAT(Operations(), ::testing::Contains("AbortMultipartUpload"));
  EXPECT_THAT(Keys("b"), ::testing::Not(::testing::Contains("big")));
}

// The S3 server's error text reaches the terminal with its control characters escaped.
TEST_F(ObjectsTest, S3ErrorTextCannotControlTheTerminal) {
  CreateBucket("b");
  Put("b", "obj", "data");
  S3Fault({{"operation", "GetObject"},
           {"status", 403},
           {"code", "Denied\x1b[2J"},
           {"message", "\x1b]0;owned\x07 no"}});
  auto r = Copy("bucket://b/obj", File("dst"));
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_THAT(r.err, HasSubstr("Denied\\x1b[2J: \\x1b]0;owned\\x07 no (status 403"));
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

TEST_F(ObjectsTest, InterruptDuringUploadExits130AndLeavesNoUpload) {
  CreateBucket("b");
  WriteFile(File("big"), Pattern((50 << 20) + 100, 5));
  S3Fault({{"operation", "UploadPart"}, {"delayMs", 4000}, {"count", 10}});
  auto r =
      Copy(File("big"), "bucket://b/big", {.interrupt_after = std::chrono::milliseconds(1500)});
  EXPECT_EQ(r.exit_code, 130) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Uploads("b"), 0u);
  EXPECT_THAT(Operations(), ::testing::Contains("AbortMultipartUpload"));
}

// SIGTERM and SIGHUP end a transfer as an interrupt does: the multipart upload is aborted on the
// server, the download leaves the destination as it was and no temporary file, nothing is
// printed, and the exit code is 128 plus the signal's number.
TEST_F(ObjectsTest, TerminationAndHangUpCleanUpAsAnInterruptDoes) {
  CreateBucket("b");
  WriteFile(File("big"), Pattern((50 << 20) + 100, 5));
  Put("b", "obj", Pattern(12 << 20, 6));
  WriteFile(File("dst"), "the old content");
  struct Case {
    int signo;
    bool upload;
    int code;
  };
  for (const Case& c : {Case{SIGTERM, true, 143}, Case{SIGHUP, true, 129},
                        Case{SIGTERM, false, 143}, Case{SIGHUP, false, 129}}) {
    SCOPED_TRACE(std::to_string(c.signo) + (c.upload ? " upload" : " download"));
    ClearS3Faults();
    S3Fault(
        {{"operation", c.upload ? "UploadPart" : "GetObject"}, {"delayMs", 4000}, {"count", 10}});
    emulator().ClearRequests();
    const RunOptions signal{.interrupt_after = std::chrono::milliseconds(1500),
                            .interrupt_signal = c.signo};
    auto r = c.upload ? Copy(File("big"), "bucket://b/big", signal)
                      : Copy("bucket://b/obj", File("dst"), signal);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    if (c.upload) {
      EXPECT_EQ(Uploads("b"), 0u);
      EXPECT_THAT(Operations(), ::testing::Contains("AbortMultipartUpload"));
      EXPECT_THAT(Keys("b"), ::testing::Not(::testing::Contains("big")));
    } else {
      EXPECT_EQ(ReadFile(File("dst")), "the old content");
      EXPECT_EQ(Entries(), (std::vector<std::string>{"big", "dst"}));
    }
  }
}

TEST_F(ObjectsTest, CopyArgumentErrors) {
  CreateBucket("b");
  Put("b", "obj", "data");
  WriteFile(File("src"), "x");
  emulator().ClearRequests();
  struct Case {
    std::string from, to, want;
  };
  const std::vector<Case> cases = {
      {File("src"), "bucket://b/", "object name needs to be specified"},
      {File("src"), "bucket://b", "object name needs to be specified"},
      {File("missing"), "bucket://b",
       "failed to open file \"" + File("missing") + "\", open " + File("missing") +
           ": no such file or directory"},
      {"bucket://b", File("dst"), "object name needs to be specified"},
      {File("src"), File("dst"), "copying between two local files is not supported"},
      {"%zz", "%zz", "failed to parse from and to paths: "},
      {"bucket://b/obj", "", "--to is empty: name the local file to write the object to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    auto r = Copy(c.from, c.to);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_THAT(r.err, StartsWith(c.want));
  }
  EXPECT_FALSE(std::filesystem::exists(File("dst")));
  // Each was refused before any object was read or written; keys were all that was asked for.
  EXPECT_THAT(Operations(), ::testing::Each(std::string("ExchangeToken")));
  auto missing = Talvo({"storage", "bucket", "copy", "--from", File("src")});
  EXPECT_EQ(missing.exit_code, 255);
  EXPECT_THAT(missing.err, HasSubstr("required flag(s) \"to\" not set"));
}

TEST_F(ObjectsTest, ListingFollowsEveryPageAndPrintsTheReport) {
  CreateBucket("b");
  S3Settings({{"pageSize", 3}});
  for (int i = 0; i < 10; ++i) Put("b", "logs/" + std::to_string(i), "abc");
  Put("b", "logs2", "x");
  Put("b", "other", "x");

  struct Case {
    std::string arg;
    size_t items;
  };
  const std::vector<Case> cases = {
      {"b", 12}, {"bucket://b", 12}, {"b/", 12}, {"bucket://b/logs/", 10}, {"b/logs", 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto r = Talvo({"storage", "bucket", "list", c.arg, "-o", "yaml"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    json doc = json::parse(r.out);
    EXPECT_FALSE(doc.contains("deleted"));
    EXPECT_EQ(doc["items"].size(), c.items);
  }

  auto one = Talvo({"storage", "bucket", "ls", "b/other", "-D"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  json item = json::parse(one.out)["items"][0];
  const std::string modified = item["lastModified"];
  EXPECT_EQ(one.out,
            "{\n    \"deleted\": null,\n    \"items\": [\n        {\n"
            "            \"key\": \"other\",\n            \"size\": 1,\n"
            "            \"lastModified\": \"" +
                modified +
                "\",\n            \"storageClass\": \"STANDARD\",\n"
                "            \"etag\": \"9dd4e461268c8034f5c8564e155c67a6\"\n"
                "        }\n    ]\n}\n");
  EXPECT_THAT(modified, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"));

  CreateBucket("empty");
  auto empty = Talvo({"storage", "bucket", "list", "empty"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "{\n    \"items\": []\n}\n");

  struct Failure {
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Failure> failures = {
      {{"Bucket://b"}, "failed to get bucket (list: \"Bucket://b\"): "},
      {{"nosuch"}, "failed to get bucket (list: \"nosuch\"): "},
      {{"a", "b"}, "accepts at most 1 arg(s), received 2"},
  };
  for (const auto& f : failures) {
    std::vector<std::string> args = {"storage", "bucket", "list"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    auto r = Talvo(args);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_THAT(r.err, StartsWith(f.want));
    EXPECT_EQ(r.out, "");
  }
  S3Fault({{"operation", "ListObjectsV2"}, {"status", 403}, {"nth", 2}});
  auto denied = Talvo({"storage", "bucket", "list", "b"});
  EXPECT_EQ(denied.exit_code, 255);
  EXPECT_EQ(denied.err, "you do not have permissions to list objects in this bucket\n");
  EXPECT_EQ(denied.out, "") << "nothing is printed before the listing is complete";
}

TEST_F(ObjectsTest, VersionsListingOfALockingBucket) {
  CreateBucket("lk", "Locking");
  S3Settings({{"pageSize", 2}});
  Put("lk", "a", "1");
  Put("lk", "a", "22");
  Put("lk", "a", "333");
  Put("lk", "gone", "x");
  ASSERT_TRUE(Direct().DeleteObject(Context::Background(), {.bucket = "lk", .key = "gone"}));

  struct Case {
    std::vector<std::string> flags;
    size_t items;
    int deleted;  // -1: no "deleted" member
    bool latestFlags;
  };
  const std::vector<Case> cases = {
      {{}, 1, -1, false},
      {{"--include-deleted"}, 1, 1, false},
      {{"-A"}, 4, 1, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"storage", "bucket", "list", "lk"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Talvo(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    json doc = json::parse(r.out);
    ASSERT_EQ(doc["items"].size(), c.items) << r.out;
    for (const auto& item : doc["items"]) {
      EXPECT_FALSE(item.value("version", "").empty());
      EXPECT_EQ(item.contains("isLatest"), c.latestFlags);
    }
    if (c.items == 1) {
      EXPECT_EQ(doc["items"][0]["size"], 3);
    }
    if (c.deleted < 0) {
      EXPECT_FALSE(doc.contains("deleted"));
    } else {
      ASSERT_EQ(doc["deleted"].size(), static_cast<size_t>(c.deleted)) << r.out;
      EXPECT_EQ(doc["deleted"][0]["key"], "gone");
      EXPECT_EQ(doc["deleted"][0].contains("isLatest"), c.latestFlags);
    }
  }
}

// text with every time of the form the listing prints replaced by one of the same length, so
// that a table's layout can be compared whole.
std::string FixedTimes(const std::string& text) {
  static const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  return std::regex_replace(text, time, "2000-01-01T00:00:00Z");
}

TEST_F(ObjectsTest, ListingTables) {
  CreateBucket("t");
  Put("t", "a.txt", "12345");
  Put("t", "logs/\x1b[2Jx", "x");
  // The wide table names the checksum algorithm of an object that has one.
  WriteFile(File("five"), "12345");
  ASSERT_EQ(Talvo({"storage", "bucket", "copy", "--from", File("five"), "--to", "bucket://t/a2",
                   "--checksum-algorithm", "crc32c"})
                .exit_code,
            0);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"t", "-o", "table"},
       "KEY            SIZE  LAST MODIFIED         STORAGE CLASS\n"
       "---            ----  -------------         -------------\n"
       "a.txt          5     2000-01-01T00:00:00Z  STANDARD\n"
       "a2             5     2000-01-01T00:00:00Z  STANDARD\n"
       "logs/\\x1b[2Jx  1     2000-01-01T00:00:00Z  STANDARD\n"},
      // A listing of current objects has no version columns.
      {{"bucket://t/a", "--out", "WIDE"},
       "KEY    SIZE  LAST MODIFIED         STORAGE CLASS  ETAG                              "
       "CHECKSUM\n"
       "---    ----  -------------         -------------  ----                              "
       "--------\n"
       "a.txt  5     2000-01-01T00:00:00Z  STANDARD       827ccb0eea8a706c4c34a16891f84e7b  \n"
       "a2     5     2000-01-01T00:00:00Z  STANDARD       827ccb0eea8a706c4c34a16891f84e7b  "
       "CRC32C\n"},
      // Deletion markers only ever show in a versions listing.
      {{"t/none", "-o", "table", "-D"},
       "KEY  SIZE  LAST MODIFIED  STORAGE CLASS\n"
       "---  ----  -------------  -------------\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"storage", "bucket", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Talvo(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(FixedTimes(r.out), c.out) << c.args[0];
    EXPECT_EQ(r.err, "");
  }

  // A locking bucket with -D: the current objects, then the keys whose current version is a
  // deletion marker.
  CreateBucket("lk", "Locking");
  Put("lk", "a", "1");
  Put("lk", "a", "22");
  Put("lk", "gone", "x");
  ASSERT_TRUE(Direct().DeleteObject(Context::Background(), {.bucket = "lk", .key = "gone"}));
  auto r = Talvo({"storage", "bucket", "list", "lk", "-o", "table", "-D"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(FixedTimes(r.out),
            "KEY  SIZE  LAST MODIFIED         STORAGE CLASS\n"
            "---  ----  -------------         -------------\n"
            "a    2     2000-01-01T00:00:00Z  STANDARD\n"
            "\n"
            "DELETED  LAST MODIFIED\n"
            "-------  -------------\n"
            "gone     2000-01-01T00:00:00Z\n");
  // Every version with -A, each marked whether it is the latest.
  auto all = Talvo({"storage", "bucket", "list", "lk", "-o", "wide", "-A"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_THAT(
      all.out,
      MatchesRegex("KEY +SIZE +LAST MODIFIED +STORAGE CLASS +ETAG +CHECKSUM +VERSION +LATEST\n"
                   "[- ]+\n"
                   "a +2 +[^ ]+ +STANDARD +[0-9a-f]{32} +[^ ]+ +true\n"
                   "a +1 +[^ ]+ +STANDARD +[0-9a-f]{32} +[^ ]+ +false\n"
                   "gone +1 +[^ ]+ +STANDARD +[0-9a-f]{32} +[^ ]+ +false\n"
                   "\n"
                   "DELETED +LAST MODIFIED +VERSION +LATEST\n"
                   "[- ]+\n"
                   "gone +[^ ]+ +[^ ]+ +true\n"));
}

TEST_F(ObjectsTest, DeleteObjectsByKeyAndByPattern) {
  CreateBucket("b");
  S3Settings({{"pageSize", 3}});
  for (const char* key :
       {"a.txt", "dir/b.txt", "dir/c.log", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "a"}) {
    Put("b", key, "data");
  }
  auto del = [&](const std::string& arg, RunOptions o = {}) {
    return Talvo({"storage", "bucket", "delete", arg, "--force"}, std::move(o));
  };

  auto txt = del("bucket://b/*.txt");
  ASSERT_EQ(txt.exit_code, 0) << txt.err;
  EXPECT_EQ(txt.out, "deleted 2 objects from bucket \"b\"\n");

  auto query = del("bucket://b/a?c");
  ASSERT_EQ(query.exit_code, 0) << query.err;
  EXPECT_EQ(query.out, "deleted object \"a\" from bucket \"b\"\n");

  // Every page, not only the first.
  auto xs = del("bucket://b/x*");
  ASSERT_EQ(xs.exit_code, 0) << xs.err;
  EXPECT_EQ(xs.out, "deleted 7 objects from bucket \"b\"\n");

  // Nothing matched: no empty DeleteObjects request.
  emulator().ClearRequests();
  auto none = del("bucket://b/*.none");
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "deleted 0 objects from bucket \"b\"\n");
  EXPECT_THAT(Operations(), ::testing::Not(::testing::Contains("DeleteObjects")));

  auto bad = del("bucket://b/*[");
  EXPECT_EQ(bad.exit_code, 255);
  EXPECT_EQ(bad.err,
            "failed to delete objects from bucket \"b\": error matching pattern \"*[\": syntax "
            "error in pattern\n");
  EXPECT_EQ(Keys("b"), std::vector<std::string>{"dir/c.log"});

  // A key the server refuses is reported with the count really deleted.
  for (const char* key : {"k1", "k2", "k3"}) Put("b", key, "data");
  S3Fault({{"operation", "DeleteObjects"}, {"refuseKey", "k2"}});
  auto refused = del("bucket://b/k*");
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_EQ(refused.err,
            "failed to delete objects from bucket \"b\": 2 of 3 objects deleted; 1 could not be "
            "deleted: \"k2\": AccessDenied: Access Denied\n");
  EXPECT_EQ(refused.out, "");

  // The question is asked for object paths too.
  auto asked = Talvo({"storage", "bucket", "delete", "bucket://b/dir/c.log", "--purge"},
                     {.stdin_text = "n\n"});
  EXPECT_EQ(asked.exit_code, 255);
  EXPECT_THAT(asked.out, StartsWith("The --purge flag was provided. This will delete all objects "
                                    "and data in the bucket. The operation cannot be undone. Do "
                                    "you want to proceed (y/n)?"));
  EXPECT_THAT(Keys("b"), ::testing::Contains("dir/c.log"));
  auto yes = Talvo({"storage", "bucket", "delete", "bucket://b/dir/c.log"}, {.stdin_text = "y\n"});
  ASSERT_EQ(yes.exit_code, 0) << yes.err;
  EXPECT_THAT(yes.out, StartsWith("Are you sure (y/n)?"));
  EXPECT_THAT(yes.out, HasSubstr("deleted object \"dir/c.log\" from bucket \"b\"\n"));
}

TEST_F(ObjectsTest, PurgeEmptiesTheBucketThenDeletesIt) {
  S3Settings({{"pageSize", 2}});
  CreateBucket("plain");
  for (int i = 0; i < 5; ++i) Put("plain", "k" + std::to_string(i), "x");
  auto upload =
      Direct().CreateMultipartUpload(Context::Background(), {.bucket = "plain", .key = "part"});
  ASSERT_TRUE(upload);

  auto r = Talvo({"storage", "bucket", "delete", "bucket://plain/", "--purge", "--force"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "plain deletion requested\n");
  auto gone = Talvo({"storage", "bucket", "list", "plain"});
  EXPECT_EQ(gone.exit_code, 255);

  // An empty bucket purges without any DeleteObjects request.
  CreateBucket("bucket-logs", "Versioned");
  emulator().ClearRequests();
  auto empty = Talvo({"storage", "bucket", "delete", "bucket-logs", "--purge", "--force"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "bucket-logs deletion requested\n");
  EXPECT_THAT(Operations(), ::testing::Not(::testing::Contains("DeleteObjects")));

  // A versioned bucket loses its versions and markers.
  CreateBucket("ver", "Versioned");
  Put("ver", "a", "1");
  Put("ver", "a", "2");
  ASSERT_TRUE(Direct().DeleteObject(Context::Background(), {.bucket = "ver", .key = "a"}));
  auto ver = Talvo({"storage", "bucket", "delete", "ver", "--purge", "--force"});
  ASSERT_EQ(ver.exit_code, 0) << ver.err;

  // A locking bucket that holds a version is refused before anything is deleted.
  CreateBucket("lk", "Locking");
  Put("lk", "a", "1");
  auto lk = Talvo({"storage", "bucket", "delete", "lk", "--purge", "--force"});
  EXPECT_EQ(lk.exit_code, 255);
  EXPECT_EQ(lk.err,
            "cannot purge a non-empty bucket with object lock: please ensure the bucket is empty "
            "and contains no locked objects\n");
  EXPECT_EQ(Keys("lk"), std::vector<std::string>{"a"});

  // A refused key stops the purge before the bucket is deleted.
  CreateBucket("keep");
  Put("keep", "a", "1");
  Put("keep", "b", "1");
  S3Fault({{"operation", "DeleteObjects"}, {"refuseKey", "b"}});
  auto kept = Talvo({"storage", "bucket", "delete", "keep", "--purge", "--force"});
  EXPECT_EQ(kept.exit_code, 255);
  EXPECT_EQ(kept.err,
            "failed to purge object versions: delete objects page: 1 of 2 objects deleted; 1 could "
            "not be deleted: \"b\": AccessDenied: Access Denied\n");
  EXPECT_EQ(Keys("keep"), std::vector<std::string>{"b"});
  auto still = Talvo({"storage", "bucket", "list", "keep"});
  EXPECT_EQ(still.exit_code, 0) << still.err;
}

// A bucket marked for deletion disappears once the purge has emptied it: that is the purge
// succeeding. A bucket that is missing in any other way stays an error.
TEST_F(ObjectsTest, PurgeOfABucketThatDisappearsOnceEmptySucceeds) {
  S3Settings({{"pageSize", 2}});
  auto del = [&](const std::vector<std::string>& args) {
    std::vector<std::string> full = {"storage", "bucket", "delete"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back("--force");
    return Talvo(full);
  };
  // Emptied by the object purge (the uploads listing then finds no bucket), and emptied by the
  // last abort (the bucket's own deletion then finds none).
  CreateBucket("objects");
  for (int i = 0; i < 3; ++i) Put("objects", "k" + std::to_string(i), "x");
  CreateBucket("uploads");
  ASSERT_TRUE(
      Direct().CreateMultipartUpload(Context::Background(), {.bucket = "uploads", .key = "big"}));
  for (const char* bucket : {"objects", "uploads"}) {
    SCOPED_TRACE(bucket);
    auto marked = del({bucket});
    ASSERT_EQ(marked.exit_code, 0) << marked.err;
    auto purged = del({bucket, "--purge"});
    EXPECT_EQ(purged.exit_code, 0) << purged.err;
    EXPECT_EQ(purged.out, std::string(bucket) + " deletion requested\n");
    EXPECT_EQ(purged.err, "");
    EXPECT_EQ(Talvo({"storage", "bucket", "list", bucket}).exit_code, 255) << "still there";
  }

  // S3 says NoSuchBucket of a bucket the platform still has: an error, and nothing deleted.
  CreateBucket("there");
  Put("there", "a", "x");
  S3Fault({{"operation", "ListObjectsV2"}, {"status", 404}, {"code", "NoSuchBucket"}});
  auto wrong = del({"there", "--purge"});
  EXPECT_EQ(wrong.exit_code, 255);
  EXPECT_THAT(wrong.err, StartsWith("failed to purge object versions: fetch objects page: "));
  EXPECT_THAT(wrong.err, HasSubstr("NoSuchBucket"));
  EXPECT_EQ(Keys("there"), std::vector<std::string>{"a"});

  auto missing = del({"nosuch", "--purge"});
  EXPECT_EQ(missing.exit_code, 255);
  EXPECT_THAT(missing.err, StartsWith("get bucket to purge: status: 404"));
  auto plain = del({"nosuch"});
  EXPECT_EQ(plain.exit_code, 255);
  EXPECT_THAT(plain.err, StartsWith("failed to delete: status: 404"));
}

TEST_F(AwsCrossCheckTest, BytesMatchBothWaysWithTheCachedSectionAsProfile) {
  CreateBucket("b");
  auto creds = Talvo({"storage", "bucket", "get-s3-credentials"});
  ASSERT_EQ(creds.exit_code, 0) << creds.err;
  const std::string profile = json::parse(creds.out)["Profile"];

  struct Case {
    std::string name;
    size_t size;
  };
  const std::vector<Case> cases = {{"single", 1 << 20}, {"multipart", (50 << 20) + 12345}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = Pattern(c.size, c.size);
    WriteFile(File(c.name), data);

    // talvo up, aws down.
    auto up = Copy(File(c.name), "bucket://b/t/" + c.name);
    ASSERT_EQ(up.exit_code, 0) << up.err;
    auto down = Aws(
        profile, {"s3", "cp", "--only-show-errors", "s3://b/t/" + c.name, File(c.name + ".aws")});
    ASSERT_EQ(down.exit_code, 0) << down.err;
    EXPECT_TRUE(ReadFile(File(c.name + ".aws")) == data);

    // aws up, talvo down.
    auto awsUp =
        Aws(profile, {"s3", "cp", "--only-show-errors", File(c.name), "s3://b/a/" + c.name});
    ASSERT_EQ(awsUp.exit_code, 0) << awsUp.err;
    auto talvoDown = Copy("bucket://b/a/" + c.name, File(c.name + ".talvo"));
    ASSERT_EQ(talvoDown.exit_code, 0) << talvoDown.err;
    EXPECT_TRUE(ReadFile(File(c.name + ".talvo")) == data);
  }
  auto ls = Aws(profile, {"s3", "ls", "s3://b/t/"});
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  EXPECT_THAT(ls.out, HasSubstr("multipart"));
  EXPECT_THAT(ls.out, HasSubstr("single"));
}

// Checksums of each tool checked by the other: aws uploads with CRC32C and SHA-256 (one part,
// and CRC32C in parts, a composite value) and talvo verifies its downloads;
// talvo uploads with CRC32C (one part, and in parts as one full-object value) and aws verifies
// what it reads back with checksum mode.
TEST_F(AwsCrossCheckTest, ChecksumsOfEitherToolAreVerifiedByTheOther) {
  CreateBucket("b");
  auto creds = Talvo({"storage", "bucket", "get-s3-credentials"});
  ASSERT_EQ(creds.exit_code, 0) << creds.err;
  const std::string profile = json::parse(creds.out)["Profile"];
  WriteFile(File("small"), Pattern(1 << 20, 31));
  WriteFile(File("parts"), Pattern(6 << 20, 32));
  WriteFile(File("big"), Pattern((50 << 20) + 12345, 33));

  // In parts with aws's s3api, as a composite CRC32C: 5 MiB and 1 MiB.
  const std::string whole = ReadFile(File("parts"));
  WriteFile(File("part1"), whole.substr(0, 5 << 20));
  WriteFile(File("part2"), whole.substr(5 << 20));
  auto api = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "s3api");
    auto r = Aws(profile, args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? json::parse(r.out) : json::object();
  };
  const std::string id = api({"create-multipart-upload", "--bucket", "b", "--key",
                              "aws/CRC32C-parts", "--checksum-algorithm", "CRC32C"})["UploadId"];
  json listed = json::array();
  for (int n : {1, 2}) {
    json part = api({"upload-part", "--bucket", "b", "--key", "aws/CRC32C-parts", "--upload-id", id,
                     "--part-number", std::to_string(n), "--body", File("part" + std::to_string(n)),
                     "--checksum-algorithm", "CRC32C"});
    listed.push_back(
        {{"PartNumber", n}, {"ETag", part["ETag"]}, {"ChecksumCRC32C", part["ChecksumCRC32C"]}});
  }
  api({"complete-multipart-upload", "--bucket", "b", "--key", "aws/CRC32C-parts", "--upload-id", id,
       "--multipart-upload", json{{"Parts", listed}}.dump()});

  struct ByAws {
    std::string file, algorithm;
    bool parts;
  };
  for (const ByAws& c : std::vector<ByAws>{
           {"small", "CRC32C", false}, {"small", "SHA256", false}, {"parts", "CRC32C", true}}) {
    SCOPED_TRACE(c.algorithm + " " + c.file);
    const std::string key = "aws/" + c.algorithm + "-" + c.file;
    if (!c.parts) {
      auto put = Aws(profile, {"s3api", "put-object", "--bucket", "b", "--key", key, "--body",
                               File(c.file), "--checksum-algorithm", c.algorithm});
      ASSERT_EQ(put.exit_code, 0) << put.err;
    }
    auto down = Copy("bucket://b/" + key, File("down"));
    ASSERT_EQ(down.exit_code, 0) << down.err;
    const json report = json::parse(down.out);
    EXPECT_EQ(report["checksum"]["algorithm"], c.algorithm);
    EXPECT_EQ(report["checksum"]["verified"], true);
    EXPECT_EQ(report["checksum"]["value"].get<std::string>().find('-') != std::string::npos,
              c.parts)
        << "a composite value ends in -N";
    EXPECT_TRUE(ReadFile(File("down")) == ReadFile(File(c.file)));
  }

  for (const char* file : {"small", "big"}) {
    SCOPED_TRACE(file);
    const std::string key = std::string("talvo/") + file;
    auto up = Talvo({"storage", "bucket", "copy", "--from", File(file), "--to", "bucket://b/" + key,
                     "--checksum-algorithm", "crc32c"});
    ASSERT_EQ(up.exit_code, 0) << up.err;
    const std::string value = json::parse(up.out)["checksum"]["value"];
    auto got = Aws(profile, {"s3api", "get-object", "--bucket", "b", "--key", key,
                             "--checksum-mode", "ENABLED", File("aws-down")});
    ASSERT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(json::parse(got.out).value("ChecksumCRC32C", ""), value);
    EXPECT_TRUE(ReadFile(File("aws-down")) == ReadFile(File(file)));
  }
}

// Keys that XML trims, rewrites or cannot carry at all, and keys that URL forms change, through
// every object command: talvo and aws list the same keys, and deletions and purges leave
// nothing behind.
TEST_F(AwsCrossCheckTest, OddKeysComeBackExactlyThroughEveryCommand) {
  const std::vector<std::string> keys = {"   ",
                                         "a\tb",
                                         "a\rb",
                                         "a\nb",
                                         "a\x01z",
                                         "a+b",
                                         "50%",
                                         "\xC3\xBCn\xC3\xAF \xE2\x82\xAC",
                                         std::string(1024, 'k')};
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  auto creds = Talvo({"storage", "bucket", "get-s3-credentials"});
  ASSERT_EQ(creds.exit_code, 0) << creds.err;
  const std::string profile = json::parse(creds.out)["Profile"];
  // The keys as talvo lists them, and as aws does.
  auto talvoKeys = [&](const std::string& bucket, const std::string& flag = "") {
    std::vector<std::string> args = {"storage", "bucket", "list", bucket};
    if (!flag.empty()) args.push_back(flag);
    auto r = Talvo(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out;
    if (r.exit_code != 0) return out;
    const json doc = json::parse(r.out);
    for (const auto& item : doc["items"]) out.push_back(item["key"]);
    return out;
  };
  auto awsKeys = [&](const std::string& bucket) {
    auto r = Aws(profile, {"s3api", "list-objects-v2", "--bucket", bucket, "--output", "json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> out;
    if (r.exit_code != 0 || r.out.empty()) return out;
    const json doc = json::parse(r.out);
    for (const auto& item : doc.value("Contents", json::array())) out.push_back(item["Key"]);
    return out;
  };

  CreateBucket("b");
  CreateBucket("c");
  CreateBucket("v", "Versioned");
  WriteFile(File("src"), "data");
  for (const auto& key : keys) {
    SCOPED_TRACE(::testing::PrintToString(key));
    const std::string typed = url::PathEscape(key);
    auto up = Copy(File("src"), "bucket://b/" + typed);
    ASSERT_EQ(up.exit_code, 0) << up.err;
    auto copied = Copy("bucket://b/" + typed, "bucket://c/" + typed);
    ASSERT_EQ(copied.exit_code, 0) << copied.err;
    ASSERT_EQ(Copy(File("src"), "bucket://v/" + typed).exit_code, 0);
    ASSERT_EQ(Copy(File("src"), "bucket://v/" + typed).exit_code, 0);
  }
  // A delete marker on every key of the versioned bucket.
  for (const auto& key : keys) {
    ASSERT_TRUE(Direct().DeleteObject(Context::Background(), {.bucket = "v", .key = key}));
  }
  EXPECT_EQ(talvoKeys("b"), sorted);
  EXPECT_EQ(awsKeys("b"), sorted);
  EXPECT_EQ(talvoKeys("c"), sorted);
  EXPECT_EQ(awsKeys("c"), sorted);
  EXPECT_EQ(talvoKeys("v"), std::vector<std::string>{}) << "every current version is a marker";

  auto wildcard = Talvo({"storage", "bucket", "delete", "bucket://b/*", "--force"});
  ASSERT_EQ(wildcard.exit_code, 0) << wildcard.err;
  EXPECT_EQ(wildcard.out, fmt::format("deleted {} objects from bucket \"b\"\n", keys.size()));
  EXPECT_EQ(awsKeys("b"), std::vector<std::string>{});

  // A key aws wrote is listed by talvo as aws wrote it.
  const std::string awsKey = " by aws\r\x01";
  auto awsPut = Aws(profile, {"s3api", "put-object", "--bucket", "c", "--key", awsKey});
  ASSERT_EQ(awsPut.exit_code, 0) << awsPut.err;
  EXPECT_THAT(talvoKeys("c"), ::testing::Contains(awsKey));

  for (const char* bucket : {"c", "v"}) {
    SCOPED_TRACE(bucket);
    auto purged = Talvo({"storage", "bucket", "delete", bucket, "--purge", "--force"});
    ASSERT_EQ(purged.exit_code, 0) << purged.err;
    EXPECT_EQ(purged.out, std::string(bucket) + " deletion requested\n");
    auto gone = Talvo({"storage", "bucket", "list", bucket});
    EXPECT_EQ(gone.exit_code, 255) << "the purged bucket is still there: " << gone.out;
  }
}

}  // namespace
}  // namespace talvo::e2e
