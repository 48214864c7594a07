// talvo against answers no real platform gives but a hostile or broken server may: documents
// nested beyond any real resource, control characters in texts that reach the terminal, and
// output that cannot be written. The emulator's fault injection serves the answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/emulator.h"

namespace talvo::e2e {
namespace {

using ::testing::HasSubstr;

constexpr char kDisks[] = "/compute/v1beta1/projects/alpha-dev/regions/se-sto/disks";

class HostileServerTest : public EmulatorTest {
 protected:
  // The next GET below the disks answers status with body.
  void Serve(int status, const std::string& body) {
    emulator().Fault({{"method", "GET"},
                      {"pathPrefix", kDisks},
                      {"status", status},
                      {"body", body},
                      {"contentType", "application/json"}});
  }
};

// A disk whose spec nests depth levels.
std::string DeepDisk(size_t depth) {
  return R"({"kind":"Disk","metadata":{"id":"deep"},"spec":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

// Answers nested far beyond any resource once crashed get and list (the printers recursed
// without bound); now the reader refuses them with an error naming the limit.
TEST_F(HostileServerTest, DeeplyNestedAnswersAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"get, 20000 levels", {"compute", "disk", "get", "deep"}, DeepDisk(20000)},
      {"get -o json, 20000 levels",
       {"compute", "disk", "get", "deep", "-o", "json"},
       DeepDisk(20000)},
      {"list, 200000 levels",
       {"compute", "disk", "list"},
       "{\"items\":[" + DeepDisk(200000) + "]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(200, c.body);
    auto r = Talvo(c.args);
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_THAT(r.err, HasSubstr("JSON nests deeper than 512 levels"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // A document within the limit is read and printed.
  Serve(200, DeepDisk(100));
  auto r = Talvo({"compute", "disk", "get", "deep", "-o", "json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(std::string(100, '[') + std::string(100, ']')));
}

// Texts from the server reach the terminal with their control characters escaped: a server
// can neither clear the screen nor retitle the terminal.
TEST_F(HostileServerTest, ServerTextCannotControlTheTerminal) {
  Serve(404, R"({"reason":"NotFound\u001b[2J","debug":"\u001b]0;owned\u0007 gone"})");
  auto r = Talvo({"compute", "disk", "get", "d1"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_THAT(r.err, HasSubstr("reason: NotFound\\x1b[2J\ndebug: \\x1b]0;owned\\x07 gone"));
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;

  Serve(200, R"({"items":[{"metadata":{"id":"ok"}},{"metadata":{"id":"x\u001b[2J\u009b1m"}}]})");
  r = Talvo({"compute", "disk", "list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ok\nx\\x1b[2J\\u009b1m\n");
}

// One failure, one message: output that cannot be written is reported once.
TEST_F(HostileServerTest, UnwritableOutputIsReportedOnce) {
  ASSERT_EQ(Talvo({"compute", "disk", "create", "d1", "--zone", "se-sto-a"}).exit_code, 0);
  for (const char* args : {"compute disk list", "compute disk get d1", "version"}) {
    SCOPED_TRACE(args);
    std::map<std::string, std::string> env = {{"HOME", home().str()},
                                              {"SSL_CERT_FILE", emulator().ca_file()}};
    auto r = RunProcess("/bin/sh", {"-c", TalvoBin() + " " + args + " > /dev/full"}, {.env = env});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_THAT(r.err, HasSubstr("cannot write output"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace
}  // namespace talvo::e2e
