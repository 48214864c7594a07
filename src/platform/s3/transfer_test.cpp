/*
 * Tests of Upload, Download and the part-size rule, run against FakeS3, an in-process server whose
 * log of requests (Ops) and stored objects the tests read afterwards. Each test in the fixture
 * gets a new server with bucket "b" and a client with short retry delays. Sources and destinations
 * are temporary files, pipes or sockets, and patterned data makes every byte checkable. Faults
 * come from a SetFault callback that sees each request and returns an error status, a cut answer,
 * or nothing. The last test has no fixture: a ScriptedServer gives raw HTTP answers for
 * composite-checksum downloads that must fail.
 */
#include "platform/s3/transfer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/crypto/crypto.h"
#include "support/fake_s3.h"
#include "support/scripted_server.h"

namespace talvo::s3 {
namespace {

using testing::FakeS3;
using testing::Fault;
using ::testing::HasSubstr;
using testing::Seen;
using namespace std::chrono_literals;

constexpr uint64_t kKiB = 1024;

// Deterministic pseudo-random bytes: the same size and seed always give the same string. Each
// 64-bit draw fills 8 bytes, and the last draw copies only what is left; for size 13 that is one
// full draw and 5 bytes of the second.
std::string Pattern(uint64_t size, uint64_t seed) {
  std::string data(size, '\0');
  std::mt19937_64 rng(seed);
  for (uint64_t i = 0; i < size; i += 8) {
    uint64_t v = rng();
    std::memcpy(data.data() + i, &v, std::min<uint64_t>(8, size - i));
  }
  return data;
}

// A temporary file that is removed at the end of the test.
class TempFile {
 public:
  // mkstemp creates the file and replaces the XXXXXX in p with a unique name. Any initial data is
  // written from offset 0, which leaves the descriptor at the end of that data.
  explicit TempFile(std::string_view data = "") {
    char p[] = "/tmp/talvo-transfer-XXXXXX";
    fd_ = mkstemp(p);
    path_ = p;
    if (!data.empty()) {
      EXPECT_EQ(write(fd_, data.data(), data.size()), ssize_t(data.size()));
    }
  }
  // Closes the descriptor, then removes the file by its path.
  ~TempFile() {
    close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  // Reads through the path rather than the descriptor, so the descriptor's position is neither
  // used nor moved.
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

class Transfers : public ::testing::Test {
 protected:
  // The client is built here and not at its declaration, because the endpoint exists only once the
  // server member is constructed. Until then the member holds a client with default options.
  Transfers() {
    server.CreateBucket("b");
    ClientOptions o;
    o.endpoint = server.Endpoint();
    o.region = server.options().region;
    o.credentials = server.options().credentials;
    // Retries wait 1 to 5 ms, so tests that force retries stay fast.
    o.retry.base_delay = 1ms;
    o.retry.max_delay = 5ms;
    client = Client(o);
  }
  // 256 KiB parts let a file of a few MiB become several upload parts.
  UploadOptions SmallParts() {
    UploadOptions u;
    u.part_size = 256 * kKiB;
    return u;
  }
  // 100 KiB ranges, so a download of a few hundred KiB becomes several ranged GETs.
  DownloadOptions SmallRanges() {
    DownloadOptions d;
    d.part_size = 100 * kKiB;
    return d;
  }
  // The server log grows across a whole test, so callers take a count before a call and subtract
  // it afterwards.
  std::vector<Seen> Ops(const std::string& op) {
    std::vector<Seen> out;
    for (const Seen& s : server.Log()) {
      if (s.op == op) out.push_back(s);
    }
    return out;
  }

  FakeS3 server;
  Client client{ClientOptions{}};
  const Context bg = Context::Background();
};

TEST_F(Transfers, RegularFilesRoundTripByteForByte) {
  // puts and parts are the PutObject and UploadPart requests one upload is expected to make. For 5
  // × 256 KiB + 777 bytes that is five full parts and a 777-byte sixth.
  struct Case {
    uint64_t size;
    size_t puts;
    size_t parts;
  } cases[] = {
      {0, 1, 0},                    // an empty file is one empty PutObject
      {1, 1, 0},                    //
      {256 * kKiB, 1, 0},           // exactly one part: still one PutObject
      {256 * kKiB + 1, 0, 2},       // one byte more: two parts
      {5 * 256 * kKiB + 777, 0, 6}  // parts at their offsets, a short last one
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string key = fmt::format("dir/file {}.bin", n++);
    // The seed is the size, so each case's bytes differ.
    const std::string data = Pattern(c.size, c.size);
    TempFile source(data);
    size_t puts_before = Ops("PutObject").size();
    size_t parts_before = Ops("UploadPart").size();
    auto up = Upload(client, bg, {"b", key, source.fd()}, SmallParts());
    ASSERT_TRUE(up) << up.error().Message();
    EXPECT_EQ(up->size, c.size);
    EXPECT_EQ(Ops("PutObject").size() - puts_before, c.puts);
    EXPECT_EQ(Ops("UploadPart").size() - parts_before, c.parts);
    EXPECT_EQ(server.Sha256Of("b", key), crypto::HexEncode(crypto::Sha256(data)));
    EXPECT_EQ(up->etag, server.ETag("b", key));

    // Download over a longer file: the result is exactly the object.
    TempFile dest(std::string(c.size + 5000, 'x'));
    // The destination starts 5000 bytes longer than the object. Equality below shows that the
    // download cuts the file to the object's size.
    auto down = Download(client, bg, {"b", key, "", dest.fd()}, SmallRanges());
    ASSERT_TRUE(down) << down.error().Message();
    EXPECT_EQ(down->size, c.size);
    EXPECT_EQ(dest.Read(), data);
  }
  // Every multipart upload in the loop was completed, so none remains open on the server.
  EXPECT_EQ(server.PendingUploads(), 0u);

  // A missing object fails before anything is written.
  TempFile untouched("old content");
  // HeadObject fails before the destination is touched, so the old content stays.
  auto missing = Download(client, bg, {"b", "nope", "", untouched.fd()}, SmallRanges());
  ASSERT_FALSE(missing);
  EXPECT_EQ(ErrorCode(missing.error()), "NotFound");
  EXPECT_EQ(untouched.Read(), "old content");

  // Every ranged read was pinned to the ETag the download began with.
  for (const Seen& s : Ops("GetObject")) {
    // This covers every GetObject made in the test, including those of all the loop's downloads.
    EXPECT_FALSE(s.if_match.empty());
    EXPECT_THAT(s.range, HasSubstr("bytes="));
  }
}

TEST_F(Transfers, PartSizeGrowsToStayUnderThePartLimit) {
  // 100 MiB in 50 MiB parts is 2 parts, well under the limit, so the size is kept.
  EXPECT_EQ(UploadPartSize(100 * kMiB, 50 * kMiB, 10000), 50 * kMiB);
  const uint64_t huge = 10000ull * 50 * kMiB;  // exactly 10,000 parts of 50 MiB
  // huge is exactly 10000 parts of 50 MiB, so the part size grows to 50 MiB + 1.
  EXPECT_EQ(UploadPartSize(huge, 50 * kMiB, 10000), huge / 10000 + 1);
  const uint64_t grown = UploadPartSize(huge, 50 * kMiB, 10000);
  // Rounding up, huge / (50 MiB + 1) is still 10000 parts, the last of them short.
  EXPECT_EQ((huge + grown - 1) / grown, 10000u);
  // One byte less still rounds up to 10000 parts of 50 MiB, the last one byte short, and the size
  // is expected to stay 50 MiB.
  EXPECT_EQ(UploadPartSize(huge - 1, 50 * kMiB, 10000), 50 * kMiB);

  // With a limit of 3 parts, a file of 4 parts goes as 3 larger ones.
  const std::string data = Pattern(4 * 256 * kKiB, 7);
  TempFile source(data);
  UploadOptions o = SmallParts();
  o.max_parts = 3;
  // 1,048,576 bytes with max_parts 3 gives 1,048,576 / 3 + 1 = 349,526-byte parts. Three of them
  // cover 1,048,578 bytes, so three parts.
  auto up = Upload(client, bg, {"b", "k", source.fd()}, o);
  ASSERT_TRUE(up) << up.error().Message();
  EXPECT_EQ(up->parts, 3);
  EXPECT_EQ(server.Get("b", "k"), data);
}

TEST_F(Transfers, PipesAreReadAndWrittenInOrder) {
  struct Case {
    uint64_t size;
    int parts;
  } cases[] = {{1000, 0}, {256 * kKiB, 0}, {3 * 256 * kKiB + 5, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = Pattern(c.size, c.size + 1);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The writer runs beside Upload because a pipe holds little. Closing the write end gives
    // Upload its end of input.
    std::thread writer([&] {
      size_t at = 0;
      while (at < data.size()) {
        ssize_t w = write(fds[1], data.data() + at, std::min<size_t>(70000, data.size() - at));
        if (w <= 0) break;
        at += size_t(w);
      }
      close(fds[1]);
    });
    auto up = Upload(client, bg, {"b", "piped", fds[0]}, SmallParts());
    // Upload returns only after reading to the end, so the writer has finished by now.
    writer.join();
    close(fds[0]);
    ASSERT_TRUE(up) << up.error().Message();
    EXPECT_EQ(up->parts, c.parts);
    EXPECT_EQ(server.Get("b", "piped"), data);

    // And back out through a pipe.
    ASSERT_EQ(pipe(fds), 0);
    std::string got;
    // The reader drains the pipe so Download's in-order writes do not block. It stops once the
    // write end is closed after Download.
    std::thread reader([&] {
      char buf[65536];
      ssize_t r;
      while ((r = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, size_t(r));
    });
    auto down = Download(client, bg, {"b", "piped", "", fds[1]}, SmallRanges());
    close(fds[1]);
    reader.join();
    close(fds[0]);
    ASSERT_TRUE(down) << down.error().Message();
    EXPECT_EQ(got, data);
  }
}

// A regular file asked to be written in order (standard output redirected to it) gets the
// object where its descriptor stands, and what lies before and beyond stays.
TEST_F(Transfers, InOrderWritesStartWhereTheDescriptorStands) {
  // 5 × 100 KiB + 17 bytes is six ranges, the last of 17 bytes.
  const std::string data = Pattern(5 * 100 * kKiB + 17, 12);
  server.Put("b", "ordered", data);
  TempFile dest("head|" + std::string(data.size() + 100, 'x'));
  // The descriptor stands just after "head|", where the object must start.
  ASSERT_EQ(lseek(dest.fd(), 5, SEEK_SET), 5);
  DownloadOptions o = SmallRanges();
  o.in_order = true;
  auto down = Download(client, bg, {"b", "ordered", "", dest.fd()}, o);
  ASSERT_TRUE(down) << down.error().Message();
  // The position ends just past the object, and the trailing 100 'x' bytes remain: an in-order
  // destination is not cut to size.
  EXPECT_EQ(lseek(dest.fd(), 0, SEEK_CUR), off_t(5 + data.size()));
  EXPECT_TRUE(dest.Read() == "head|" + data + std::string(100, 'x'));
}

TEST_F(Transfers, AFailedPartAbortsTheUpload) {
  // Part 3 always fails with 500, a status the client retries.
  server.SetFault([](const Seen& s) {
    if (s.op == "UploadPart" && s.part_number == 3) return Fault{500, "InternalError"};
    return Fault{};
  });
  // 6 × 256 KiB is six parts, hence "part 3 of 6" in the message.
  TempFile source(Pattern(6 * 256 * kKiB, 3));
  auto up = Upload(client, bg, {"b", "fails", source.fd()}, SmallParts());
  ASSERT_FALSE(up);
  EXPECT_THAT(up.error().Message(), HasSubstr("part 3 of 6"));
  EXPECT_EQ(ErrorCode(up.error()), "InternalError");
  // Retried before giving up, then aborted: nothing left on the server.
  size_t part3 = 0;
  for (const Seen& s : Ops("UploadPart")) part3 += s.part_number == 3;
  // Four attempts at part 3: the first and three retries under the client's retry settings.
  EXPECT_EQ(part3, 4u);
  EXPECT_EQ(Ops("AbortMultipartUpload").size(), 1u);
  EXPECT_EQ(Ops("CompleteMultipartUpload").size(), 0u);
  EXPECT_EQ(server.PendingUploads(), 0u);
  EXPECT_FALSE(server.Get("b", "fails"));
}

TEST_F(Transfers, AFailedPartAbortsAStreamedUpload) {
  server.SetFault([](const Seen& s) {
    if (s.op == "UploadPart" && s.part_number == 3) return Fault{400, "InvalidArgument"};
    return Fault{};
  });
  int fds[2];
  // A socket is not a regular file, so Upload reads it in order into part buffers. 8 × 256 KiB is
  // eight parts.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const std::string data = Pattern(8 * 256 * kKiB, 12);
  std::thread writer([&] {
    size_t at = 0;
    while (at < data.size()) {
      // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that
      // would end the test process.
      ssize_t w =
          send(fds[1], data.data() + at, std::min<size_t>(65536, data.size() - at), MSG_NOSIGNAL);
      if (w <= 0) break;
      at += size_t(w);
    }
    shutdown(fds[1], SHUT_WR);
  });
  auto up = Upload(client, bg, {"b", "streamed", fds[0]}, SmallParts());
  // Upload stopped reading when part 3 failed. Shutting the socket makes the writer's pending send
  // fail, so the join below returns.
  shutdown(fds[0], SHUT_RDWR);  // the writer stops once nobody reads
  writer.join();
  close(fds[0]);
  close(fds[1]);
  ASSERT_FALSE(up);
  EXPECT_EQ(ErrorCode(up.error()), "InvalidArgument");
  EXPECT_THAT(up.error().Message(), HasSubstr("part 3"));
  EXPECT_EQ(Ops("AbortMultipartUpload").size(), 1u);
  EXPECT_EQ(server.PendingUploads(), 0u);
  EXPECT_FALSE(server.Get("b", "streamed"));
}

TEST_F(Transfers, CancellationAbortsTheUploadWithAFreshContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The cancel function is copied into the callback, which cancels the caller's context when part
  // 2 reaches the server.
  server.SetFault([cancel = cancel](const Seen& s) {
    if (s.op == "UploadPart" && s.part_number == 2) cancel();
    return Fault{};
  });
  TempFile source(Pattern(8 * 256 * kKiB, 4));
  UploadOptions o = SmallParts();
  o.concurrency = 2;
  auto up = Upload(client, ctx, {"b", "cancelled", source.fd()}, o);
  ASSERT_FALSE(up);
  // The abort still reached the server, though the context the upload was given had been
  // cancelled.
  EXPECT_TRUE(Is(up.error(), ErrCanceled())) << up.error().Message();
  EXPECT_EQ(Ops("AbortMultipartUpload").size(), 1u);
  EXPECT_EQ(server.PendingUploads(), 0u);
  EXPECT_FALSE(server.Get("b", "cancelled"));
}

TEST_F(Transfers, BrokenConnectionsAndLostAnswersAreRetried) {
  // Atomic counters, because the fault callback runs for requests sent side by side.
  std::atomic<int> part2{0}, get2{0}, complete{0};
  server.SetFault([&](const Seen& s) {
    // Only the first attempt at part 2 gets 503; the retry goes through.
    if (s.op == "UploadPart" && s.part_number == 2 && part2++ == 0) return Fault{503, "SlowDown"};
    // The completion happens, but its answer is cut: the retry reads NoSuchUpload.
    if (s.op == "CompleteMultipartUpload" && complete++ == 0) return Fault{0, "", true};
    // 102400 is 100 KiB, so this is the second range. Its first answer is cut, and the retried
    // range must still be written.
    if (s.op == "GetObject" && s.range.starts_with("bytes=102400-") && get2++ == 0) {
      return Fault{0, "", true};
    }
    return Fault{};
  });
  const std::string data = Pattern(3 * 256 * kKiB + 99, 5);
  TempFile source(data);
  auto up = Upload(client, bg, {"b", "retried", source.fd()}, SmallParts());
  ASSERT_TRUE(up) << up.error().Message();
  EXPECT_EQ(part2.load(), 2);
  EXPECT_EQ(complete.load(), 2);
  // After the completion's answer is lost, one HeadObject confirms that the object exists.
  EXPECT_EQ(Ops("HeadObject").size(), 1u);  // the check after the lost answer
  EXPECT_EQ(up->etag, server.ETag("b", "retried"));
  EXPECT_EQ(server.Get("b", "retried"), data);
  EXPECT_EQ(Ops("AbortMultipartUpload").size(), 0u);

  TempFile dest;
  auto down = Download(client, bg, {"b", "retried", "", dest.fd()}, SmallRanges());
  ASSERT_TRUE(down) << down.error().Message();
  EXPECT_EQ(get2.load(), 2);
  EXPECT_EQ(dest.Read(), data);
}

TEST_F(Transfers, AnObjectReplacedDuringADownloadFailsIt) {
  const std::string first = Pattern(10 * 100 * kKiB, 8);
  server.Put("b", "moving", first);
  const std::string etag = server.ETag("b", "moving");
  std::atomic<bool> replaced{false};
  server.SetFault([&](const Seen& s) {
    // 409600 is the fifth 100 KiB range. When it is first seen, the key gets new bytes, and with
    // them a new ETag.
    if (s.op == "GetObject" && s.range.starts_with("bytes=409600-") && !replaced.exchange(true)) {
      server.Put("b", "moving", Pattern(10 * 100 * kKiB, 9));
    }
    return Fault{};
  });
  TempFile dest;
  DownloadOptions o = SmallRanges();
  // With one range at a time, the first four ranges are written before the object changes.
  o.concurrency = 1;
  auto down = Download(client, bg, {"b", "moving", "", dest.fd()}, o);
  ASSERT_FALSE(down);
  EXPECT_THAT(down.error().Message(),
              HasSubstr("the object changed while it was being downloaded"));
  EXPECT_EQ(ErrorCode(down.error()), "PreconditionFailed");
  // Every range, before and after the change, asked for the ETag that HeadObject gave at the
  // start.
  for (const Seen& s : Ops("GetObject")) EXPECT_EQ(s.if_match, etag);
}

TEST_F(Transfers, ProgressReachesTheTotalWithoutGoingBack) {
  const std::string data = Pattern(5 * 256 * kKiB, 10);
  TempFile source(data);
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  std::mutex mu;
  UploadOptions o = SmallParts();
  o.progress = [&](uint64_t done, uint64_t total) {
    // The lock guards the vector against calls coming from several transfer threads.
    std::lock_guard lock(mu);
    calls.emplace_back(done, total);
  };
  // A retried part must not count twice.
  std::atomic<int> first{0};
  server.SetFault([&](const Seen& s) {
    // The first attempt at part 1 fails. Its bytes, counted on that attempt or not, must not push
    // the total past the size.
    if (s.op == "UploadPart" && s.part_number == 1 && first++ == 0) return Fault{500, ""};
    return Fault{};
  });
  ASSERT_TRUE(Upload(client, bg, {"b", "p", source.fd()}, o));
  ASSERT_FALSE(calls.empty());
  // done never decreases, and the last call reports exactly size of size.
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(calls.back(), std::make_pair(uint64_t(data.size()), uint64_t(data.size())));
}

// Peak resident memory of this process in KiB, since the last reset.
long PeakKiB() {
  // Parses the VmHWM line of /proc/self/status; stol skips the spaces after the label. Returns -1
  // when the line is missing.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}
long CurrentKiB() {
  // Current resident memory from the VmRSS line, -1 when the line is missing.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}
// On Linux, writing "5" to clear_refs resets the process's peak resident memory. A failed write
// returns false.
bool ResetPeak() { return std::ofstream("/proc/self/clear_refs") << "5" ? true : false; }

// A transfer of a file much larger than the budget, with the default part sizes, stays within
// 32 MiB of memory growth (client and this in-process server together).
TEST_F(Transfers, MemoryStaysBoundedOnLargeFiles) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine: resident memory says nothing there.
  GTEST_SKIP() << "memory is not measured under AddressSanitizer";
#endif
  // 256 MiB takes 6 upload parts of the default 50 MiB (five full and one of 6 MiB), and 52
  // download ranges of 5 MiB (51 full and one of 1 MiB).
  const uint64_t size = 256 * kMiB;
  TempFile source;
  {
    std::string chunk = Pattern(kMiB, 11);
    for (uint64_t i = 0; i < size / kMiB; ++i) {
      // Each MiB gets its own first byte, so no two chunks are alike.
      chunk[0] = char(i);
      ASSERT_EQ(write(source.fd(), chunk.data(), chunk.size()), ssize_t(chunk.size()));
    }
  }
  if (!ResetPeak() || PeakKiB() < 0) GTEST_SKIP() << "peak memory cannot be measured here";
  // Growth is counted from the memory in use after the reset, so building the source is left out.
  long base = CurrentKiB();
  auto up = Upload(client, bg, {"b", "big", source.fd()});
  ASSERT_TRUE(up) << up.error().Message();
  EXPECT_EQ(up->parts, 6);
  long upload_growth = PeakKiB() - base;

  TempFile dest;
  ASSERT_TRUE(ResetPeak());
  base = CurrentKiB();
  auto down = Download(client, bg, {"b", "big", "", dest.fd()});
  ASSERT_TRUE(down) << down.error().Message();
  long download_growth = PeakKiB() - base;

  RecordProperty("upload_peak_growth_kib", std::to_string(upload_growth));
  RecordProperty("download_peak_growth_kib", std::to_string(download_growth));
  EXPECT_LT(upload_growth, 32 * 1024) << "upload peak growth " << upload_growth << " KiB";
  EXPECT_LT(download_growth, 32 * 1024) << "download peak growth " << download_growth << " KiB";
  // And the bytes are right.
  struct stat st {};
  ASSERT_EQ(fstat(dest.fd(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), size);
  // Hashes through pread from offset 0, so neither descriptor's position matters.
  auto sha_of = [](int fd) {
    crypto::Hasher h(crypto::Hasher::Algorithm::kSha256);
    std::string buf(kMiB, '\0');
    off_t at = 0;
    ssize_t r;
    while ((r = pread(fd, buf.data(), buf.size(), at)) > 0) {
      h.Update({buf.data(), size_t(r)});
      at += r;
    }
    return crypto::HexEncode(h.Finish());
  };
  const std::string sha = sha_of(source.fd());
  EXPECT_EQ(server.Sha256Of("b", "big"), sha);
  EXPECT_EQ(sha_of(dest.fd()), sha);
}

}  // namespace
}  // namespace talvo::s3

namespace talvo::s3 {
namespace {

// A server that answers a download of a composite object as the test writes it: HeadObject
// with the object's value, and each part by number. Each answer closes its connection, since
// the server serves one connection at a time and the parts are fetched side by side.
std::string PartAnswer(int first, const std::string& body, int total, const std::string& sum) {
  // A 206 answer for one part. PartAnswer(5, "world", 10, s) claims bytes 5-9 of 10. An empty sum
  // leaves out the part's checksum header.
  std::string a = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                  std::to_string(first + body.size() - 1) + "/" + std::to_string(total) +
                  "\r\nETag: \"e\"\r\nx-amz-mp-parts-count: 2\r\nConnection: close\r\n";
  if (!sum.empty()) a += "x-amz-checksum-sha256: " + sum + "\r\n";
  return a + "\r\n" + body;
}

// What a server says of a composite object's parts must add up: a value naming an impossible
// number of parts, parts without their values, and parts that do not cover the object once are
// each an error, never a download called checked.
TEST(CompositeDownloads, ServerAnswersThatDoNotAddUpFail) {
  // Loading must succeed before the SHA-256 values below are computed.
  ASSERT_TRUE(crypto::Load());
  const std::string a = "hello", b = "world";
  const std::string sa = EncodeChecksum(ChecksumOf(ChecksumAlgorithm::kSha256, a));
  const std::string sb = EncodeChecksum(ChecksumOf(ChecksumAlgorithm::kSha256, b));
  // The object's composite value, made of the two parts' digests, for a 10-byte object.
  const std::string whole = CompositeChecksum(
      ChecksumAlgorithm::kSha256,
      {ChecksumOf(ChecksumAlgorithm::kSha256, a), ChecksumOf(ChecksumAlgorithm::kSha256, b)});
  struct Case {
    std::string name;
    std::string value;  // the object's
    std::string part1, part2;
    std::string error;
  };
  // "parts that overlap" sends "hello" with "world"'s digest as part 2. "parts that leave a gap"
  // puts "world" at bytes 4-8, so byte 9 is never covered. "impossible number of parts" is
  // rejected from its value alone.
  const std::vector<Case> cases = {
      {"whole", whole, PartAnswer(0, a, 10, sa), PartAnswer(5, b, 10, sb), ""},
      {"impossible number of parts", sa + "-99999", "", "", "does not name from 1 to 10000 parts"},
      {"a part without its value", whole, PartAnswer(0, a, 10, sa), PartAnswer(5, b, 10, ""),
       "the server gave no SHA256 checksum for part 2"},
      {"a part that is not its value", whole, PartAnswer(0, a, 10, sa), PartAnswer(5, b, 10, sa),
       "part 2: the bytes received are not the part"},
      {"parts that overlap", whole, PartAnswer(0, a, 10, sa), PartAnswer(0, a, 10, sb),
       "not the part"},
      {"parts that leave a gap", whole, PartAnswer(0, a, 10, sa), PartAnswer(4, b, 10, sb),
       "do not cover it once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::testing::ScriptedServer server([&](const http::testing::ScriptedServer::Seen& s) {
      // HeadObject reports 10 bytes and the case's value as a COMPOSITE SHA256 checksum. Every
      // other request is answered by part number.
      if (s.method == "HEAD") {
        return "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nETag: \"e\"\r\nx-amz-checksum-sha256: " +
               c.value + "\r\nx-amz-checksum-type: COMPOSITE\r\nConnection: close\r\n\r\n";
      }
      return s.target.find("partNumber=1") != std::string::npos ? c.part1 : c.part2;
    });
    ClientOptions o;
    o.endpoint = "http://127.0.0.1:" + std::to_string(server.port());
    o.region = "r";
    o.credentials = {"AKID", "secret", ""};
    // One attempt, so each failing answer ends the download at once rather than being asked for
    // again.
    o.retry.max_attempts = 1;
    Client client(o);
    TempFile out;
    auto down = Download(client, Context::Background(), {"b", "k", "", out.fd()});
    if (c.error.empty()) {
      ASSERT_TRUE(down) << down.error().Message();
      // Only the well-formed case must produce a checked download with both parts in order.
      EXPECT_TRUE(down->check.verified);
      EXPECT_EQ(out.Read(), a + b);
    } else {
      ASSERT_FALSE(down);
      EXPECT_THAT(down.error().Message(), HasSubstr(c.error));
    }
  }
}

}  // namespace
}  // namespace talvo::s3
