#include "platform/fs/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/fs/mem.h"

namespace talvo::fs {
namespace {

using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "talvo-fs-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs fn as an unprivileged user when the test runs as root (root may write anywhere), else
// as the current user; returns what fn returned.
std::string AsUnprivileged(const std::function<std::string()>& fn) {
  if (geteuid() != 0) return fn();
  int p[2];
  if (pipe(p) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string out = (setgid(65534) == 0 && setuid(65534) == 0) ? fn() : "setuid failed";
    [[maybe_unused]] ssize_t n = write(p[1], out.data(), out.size());
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

TEST(OSFileSystem, WriteReplacesAtomicallyWithTheModeAsked) {
  TempDir dir;
  auto files = OS();
  const std::string path = dir / "config.yaml";
  ASSERT_TRUE(files->WriteFileAtomic(path, "one\n"));
  EXPECT_EQ(ReadAll(path), "one\n");
  EXPECT_EQ(Stat(path).st_mode & 07777, 0600u) << "a new file is private";

  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(files->WriteFileAtomic(path, "two\n"));
  EXPECT_EQ(Stat(path).st_mode & 07777, 0640u) << "the mode is kept unless one is asked";
  ASSERT_TRUE(files->WriteFileAtomic(path, "three\n", {.mode = 0600}));
  EXPECT_EQ(Stat(path).st_mode & 07777, 0600u);
  EXPECT_EQ(ReadAll(path), "three\n");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"config.yaml"});

  // Through a link: the target is replaced, the link stays.
  std::filesystem::create_directories(dir / "real");
  ASSERT_EQ(symlink("real/target.yaml", (dir / "link.yaml").c_str()), 0);
  ASSERT_TRUE(files->WriteFileAtomic(dir / "link.yaml", "linked\n"));
  EXPECT_TRUE(S_ISLNK(Stat(dir / "link.yaml").st_mode));
  EXPECT_EQ(ReadAll(dir / "real/target.yaml"), "linked\n");
}

// Run by root for another user's file (sudo -E), the write leaves the file with its owner.
TEST(OSFileSystem, WriteKeepsTheOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  const std::string path = dir / "config.yaml";
  Write(path, "old\n");
  ASSERT_EQ(chown(path.c_str(), 12345, 23456), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(OS()->WriteFileAtomic(path, "new\n", {.mode = 0600}));
  const struct stat st = Stat(path);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadAll(path), "new\n");
}

// Devices, FIFOs, sockets and folders are never replaced by a regular file.
TEST(OSFileSystem, WriteRefusesTargetsThatAreNotRegularFiles) {
  TempDir dir;
  struct Target {
    std::string name;
    std::function<bool(const std::string&)> make;
    std::string kind;
  };
  const std::vector<Target> targets = {
      {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, "a named pipe"},
      {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, "a directory"},
      {"socket",
       [](const std::string& p) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         if (p.size() >= sizeof addr.sun_path) return false;
         std::strcpy(addr.sun_path, p.c_str());
         bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
         close(fd);
         return ok;
       },
       "a socket"},
      // A private copy of /dev/null, where the system allows making device nodes.
      {"null",
       [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       "a character device"},
  };
  for (const auto& t : targets) {
    const std::string path = dir / t.name;
    if (!t.make(path)) {
      EXPECT_EQ(t.name, "null") << "could not make " << t.name;
      continue;
    }
    const struct stat before = Stat(path);
    auto st = OS()->WriteFileAtomic(path, "refresh token\n");
    ASSERT_FALSE(st) << t.name;
    EXPECT_EQ(st.error().Message(),
              path + " is " + t.kind + ", not a regular file; name a regular file instead");
    const struct stat after = Stat(path);
    EXPECT_EQ(after.st_mode, before.st_mode) << t.name;
    EXPECT_EQ(after.st_ino, before.st_ino) << t.name;
    // A link to one is refused the same way.
    const std::string link = dir / (t.name + ".link");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_FALSE(OS()->WriteFileAtomic(link, "x")) << t.name;
  }
}

// A writable file in a folder the user cannot write: the folder and the reason are named.
TEST(OSFileSystem, UnwritableFolderIsNamed) {
  TempDir dir;
  const std::string folder = dir / "locked";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string path = folder + "/config.yaml";
  Write(path, "old\n");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  }
  const std::string got = AsUnprivileged([&] {
    auto st = OS()->WriteFileAtomic(path, "new\n");
    return st ? std::string("written") : st.error().Message();
  });
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(got, "cannot create a temporary file in folder " + folder + ": permission denied");
  EXPECT_EQ(ReadAll(path), "old\n");
}

// A temporary file that a killed write left behind is private and goes with the next write.
TEST(OSFileSystem, StaleTemporaryFilesAreRemovedByTheNextWrite) {
  TempDir dir;
  const std::string path = dir / "config.yaml";
  const std::string stale = dir / "config.yaml.tmp-Ab12Cd";
  const std::string fresh = dir / "config.yaml.tmp-Zz99Yy";
  const std::string other = dir / "other.yaml.tmp-Ab12Cd";
  for (const auto& p : {stale, fresh, other}) Write(p, "refreshToken: x\n");
  const timespec old_times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), old_times, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), old_times, 0), 0);
  ASSERT_TRUE(OS()->WriteFileAtomic(path, "new\n"));
  // Only the stale one of this file's naming goes; a fresh one may belong to a write that is
  // still running.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"config.yaml", "config.yaml.tmp-Zz99Yy",
                                                         "other.yaml.tmp-Ab12Cd"}));
}

// Whether the file system under dir makes files without a name (O_TMPFILE).
bool UnnamedFilesIn(const std::string& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// What a download relies on: the old file stands until Commit, a new version dropped before it
// leaves nothing behind, and one moved elsewhere (as into a Result) is still the same file.
// Where the file system allows, the new version has no name until it is whole.
TEST(ReplacingFile, OldFileStandsUntilCommitAndADroppedOneLeavesNothing) {
  for (bool allow_unnamed : {true, false}) {
    SCOPED_TRACE(allow_unnamed ? "unnamed where possible" : "named");
    TempDir dir;
    const std::string path = dir / "data.bin";
    Write(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const struct stat old = Stat(path);
    const bool unnamed = allow_unnamed && UnnamedFilesIn(dir.path());
    const std::string temp = ProcessTempTemplate(path, "part");
    EXPECT_EQ(temp, dir / (".data.bin.part-" + std::to_string(getpid()) + "-XXXXXX"));
    {
      auto file = ReplacingFile::Create(path, temp, &old, 0640, allow_unnamed);
      ASSERT_TRUE(file);
      ASSERT_EQ(write(file->fd(), "half", 4), 4);
      const auto names = Names(dir.path());
      ASSERT_EQ(names.size(), unnamed ? 1u : 2u);
      if (!unnamed) {
        // Locked while held, so that no later run takes it for an orphan.
        const int other = open((dir / names[0]).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << names[0];
        close(other);
      }
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"data.bin"});
    EXPECT_EQ(ReadAll(path), "old");

    auto created = ReplacingFile::Create(path, temp, &old, 0640, allow_unnamed);
    ASSERT_TRUE(created);
    ReplacingFile file(std::move(*created));
    ASSERT_EQ(write(file.fd(), "new", 3), 3);
    EXPECT_EQ(ReadAll(path), "old");
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadAll(path), "new");
    EXPECT_EQ(Stat(path).st_mode & 07777, 0640u);
    EXPECT_NE(Stat(path).st_ino, old.st_ino);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"data.bin"});

    // A folder that cannot hold the temporary file is named in the error.
    auto missing = ReplacingFile::Create(dir / "no/such", dir / "no/.such-XXXXXX", nullptr, 0600,
                                         allow_unnamed);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().Message().find(dir / "no"), std::string::npos)
        << missing.error().Message();
  }
}

// The name an unnamed file gets at the end needs no privilege: a user who may write the folder
// commits as root does.
TEST(ReplacingFile, AnyUserWhoMayWriteTheFolderCommits) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir / "data.bin";
  const std::string got = AsUnprivileged([&] {
    auto file = ReplacingFile::Create(path, ProcessTempTemplate(path, "part"), nullptr, 0644);
    if (!file) return file.error().Message();
    if (write(file->fd(), "new", 3) != 3) return std::string("write failed");
    auto st = file->Commit();
    return st ? std::string("committed") : st.error().Message();
  });
  EXPECT_EQ(got, "committed");
  EXPECT_EQ(ReadAll(path), "new");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"data.bin"});
}

// Temporary files of processes that are gone go; those of a running process, or locked by one
// (a process of another PID namespace sharing the folder), and anything else, stay.
TEST(RemoveOrphans, RemovesOnlyWhatNoRunningProcessHolds) {
  TempDir dir;
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(getpid());
  struct Entry {
    std::string name;
    bool removed;
  };
  const std::vector<Entry> entries = {
      {".data.bin.part-" + dead + "-Ab12Cd", true},
      {".locked.part-" + dead + "-Ab12Cd", false},
      {".data.bin.part-" + alive + "-Ab12Cd", false},
      {".data.bin.other-" + dead + "-Ab12Cd", false},
      {".data.bin.part-" + dead + "-Ab12C", false},
      {"data.bin.part-" + dead + "-Ab12Cd", false},
      {".data.bin.part-x" + dead + "-Ab12Cd", false},
  };
  for (const auto& e : entries) Write(dir / e.name, "half");
  const std::string folder = dir / (".folder.part-" + dead + "-Ab12Cd");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const int held = open((dir / entries[1].name).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  RemoveOrphans(dir.path(), "part");
  close(held);
  for (const auto& e : entries) {
    EXPECT_EQ(std::filesystem::exists(dir / e.name), !e.removed) << e.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(OSFileSystem, ReadFileLimitsAndPipes) {
  TempDir dir;
  auto files = OS();
  const Context bg = Context::Background();
  Write(dir / "small", "abc");
  EXPECT_EQ(files->ReadFile(bg, dir / "small", 3).value_or("?"), "abc");
  auto big = files->ReadFile(bg, dir / "small", 2);
  ASSERT_FALSE(big);
  EXPECT_TRUE(Is(big.error(), ErrTooLarge()));
  EXPECT_EQ(big.error().Message(), "read " + (dir / "small") + ": larger than 2 bytes");

  auto missing = files->ReadFile(bg, dir / "missing", 10);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist()));
  EXPECT_EQ(missing.error().Message(), "open " + (dir / "missing") + ": no such file or directory");

  // A pipe (as from --config <(...)) is read to its end, within the limit too.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::thread writer([fd = p[1]] {
    std::this_thread::sleep_for(50ms);
    [[maybe_unused]] ssize_t n = write(fd, "from a pipe", 11);
    close(fd);
  });
  auto piped = files->ReadFile(bg, "/dev/fd/" + std::to_string(p[0]), 100);
  writer.join();
  close(p[0]);
  ASSERT_TRUE(piped) << piped.error().Message();
  EXPECT_EQ(*piped, "from a pipe");

  // A FIFO whose writer comes later.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    int fd = open(fifo.c_str(), O_WRONLY);
    [[maybe_unused]] ssize_t n = write(fd, std::string(5000, 'x').data(), 5000);
    close(fd);
  });
  auto fifo_read = files->ReadFile(bg, fifo, 4000);
  late.join();
  ASSERT_FALSE(fifo_read);
  EXPECT_TRUE(Is(fifo_read.error(), ErrTooLarge()));
}

// A FIFO that nobody writes to must not hold the program: the context's cancellation ends it.
TEST(OSFileSystem, ReadOfAFifoWithoutWriterEndsWithTheContext) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto got = OS()->ReadFile(ctx, fifo, 100);
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrCanceled()));
  EXPECT_EQ(got.error().Message(), "read " + fifo + ": context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(OSFileSystem, MkdirAllAndChmod) {
  TempDir dir;
  const mode_t old = umask(022);
  ASSERT_TRUE(OS()->MkdirAll(dir / "a/b/c", 0755));
  umask(old);
  EXPECT_EQ(Stat(dir / "a/b").st_mode & 07777, 0755u);
  EXPECT_TRUE(OS()->MkdirAll(dir / "a/b", 0755)) << "an existing folder is fine";
  Write(dir / "file", "x");
  auto st = OS()->MkdirAll(dir / "file/sub", 0755);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "mkdir " + (dir / "file") + ": not a directory");
  ASSERT_TRUE(OS()->Chmod(dir / "file", 0600));
  EXPECT_EQ(Stat(dir / "file").st_mode & 07777, 0600u);
}

TEST(MemFileSystem, BehavesLikeTheRealOneForItsCallers) {
  MemFileSystem mem;
  const Context bg = Context::Background();
  EXPECT_TRUE(Is(mem.ReadFile(bg, "/h/c.yaml", 10).error(), ErrNotExist()));
  ASSERT_TRUE(mem.MkdirAll("/h", 0755));
  ASSERT_TRUE(mem.WriteFileAtomic("/h/c.yaml", "data"));
  EXPECT_EQ(mem.ReadFile(bg, "/h/c.yaml", 10).value_or(""), "data");
  EXPECT_TRUE(Is(mem.ReadFile(bg, "/h/c.yaml", 3).error(), ErrTooLarge()));
  mem.links["/h/link"] = "/h/c.yaml";
  ASSERT_TRUE(mem.WriteFileAtomic("/h/link", "new", {.mode = 0640}));
  EXPECT_EQ(mem.files.at("/h/c.yaml").data, "new");
  EXPECT_EQ(mem.files.at("/h/c.yaml").mode, 0640u);
  mem.files["/h/dev"] = {"", 0666, true};
  EXPECT_FALSE(mem.WriteFileAtomic("/h/dev", "x"));
  mem.fail_writes.emplace("/h/c.yaml", Error("disk full"));
  EXPECT_EQ(mem.WriteFileAtomic("/h/c.yaml", "x").error().Message(), "disk full");
  EXPECT_EQ(mem.writes, (std::vector<std::string>{"/h/c.yaml", "/h/c.yaml"}));
}

}  // namespace
}  // namespace talvo::fs
