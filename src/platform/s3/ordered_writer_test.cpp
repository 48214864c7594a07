#include "platform/s3/ordered_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

namespace talvo::s3 {
namespace {

using namespace std::chrono_literals;

// A pipe whose written bytes are read back at the end.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  std::string Drain() {
    close(fds[1]);
    fds[1] = -1;
    std::string out;
    char buf[4096];
    ssize_t r;
    while ((r = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
    return out;
  }
};

Status Fill(OrderedWriter& w, const Context& ctx, int64_t part) {
  ASSIGN_OR_RETURN(char* buf, w.Acquire(ctx, part));
  std::memset(buf, 'a' + static_cast<int>(part), 2);
  return w.Complete(part, 2);
}

// Parts that finish out of order come out in order, each once.
TEST(OrderedWriter, WritesPartsInOrder) {
  Pipe p;
  OrderedWriter w(p.fds[1], 3, 2);
  const Context bg = Context::Background();
  for (int64_t part : {1, 2, 0, 4, 3, 5}) ASSERT_TRUE(Fill(w, bg, part)) << part;
  EXPECT_EQ(p.Drain(), "aabbccddeeff");
}

// With two buffers: parts 0 and 1 are written, part 2 is still to be fetched, and part 3 comes
// in first. Part 4 must then wait for part 2's turn; if it took the last buffer, part 2 would
// wait for a buffer that only its own write could free, and the download would hang.
TEST(OrderedWriter, TheOldestPartNeverWaitsBehindNewerOnes) {
  Pipe p;
  OrderedWriter w(p.fds[1], 2, 2);
  const Context bg = Context::Background();
  ASSERT_TRUE(w.Acquire(bg, 0));
  ASSERT_TRUE(w.Acquire(bg, 1));
  ASSERT_TRUE(w.Complete(1, 0));
  ASSERT_TRUE(w.Complete(0, 0));
  ASSERT_TRUE(Fill(w, bg, 3));

  auto [ctx, cancel] = WithCancel(bg);
  auto fourth = std::async(std::launch::async, [&, ctx = ctx] { return w.Acquire(ctx, 4); });
  EXPECT_EQ(fourth.wait_for(200ms), std::future_status::timeout) << "part 4 ran ahead of part 2";

  auto [limited, stop] = WithTimeout(bg, 5s);
  ASSERT_TRUE(Fill(w, limited, 2)) << "part 2 could not get a buffer";
  stop();
  auto got = fourth.get();  // part 4's turn has come
  cancel();
  ASSERT_TRUE(got);
  std::memset(*got, 'e', 2);
  ASSERT_TRUE(w.Complete(4, 2));
  EXPECT_EQ(p.Drain(), "ccddee");
}

// A part waiting for its turn gives up when its context ends.
TEST(OrderedWriter, WaitingEndsWithTheContext) {
  Pipe p;
  OrderedWriter w(p.fds[1], 1, 2);
  const Context bg = Context::Background();
  ASSERT_TRUE(w.Acquire(bg, 0));
  auto [ctx, cancel] = WithTimeout(bg, 50ms);
  auto r = w.Acquire(ctx, 1);
  cancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded())) << r.error().Message();
}

}  // namespace
}  // namespace talvo::s3
