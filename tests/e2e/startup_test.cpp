// What the real executable carries and loads: libcurl, libcrypto and libjq are loaded on first use
// rather than linked (neither as a shared library nor a copy of its code), so commands that need
// neither the network nor a digest start without them, and the ones that do get them. The dynamic
// loader's own trace (LD_DEBUG=files) tells which libraries a run opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "e2e/emulator.h"

namespace talvo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class StartupTest : public EmulatorTest {
 protected:
  // The loader's trace of one successful run.
  std::string LoaderTrace(const std::vector<std::string>& args) {
    auto r = Talvo(args, {.env = {{"LD_DEBUG", "files"}}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.err;
  }
};

TEST_F(StartupTest, LibrariesAreLoadedOnlyByTheCommandsThatNeedThem) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"version"},
           {"--help"},
           {"config", "current-profile"},
           {"compute", "disk", "list", "--help"},
           {"completion", "bash"},
       }) {
    std::string trace = LoaderTrace(args);
    // The trace names the C library, so an empty one (LD_DEBUG ignored) cannot pass.
    ASSERT_THAT(trace, HasSubstr("file=libc.so.6")) << args[0];
    EXPECT_THAT(trace, Not(HasSubstr("file=libcurl.so.4"))) << args[0];
    EXPECT_THAT(trace, Not(HasSubstr("file=libcrypto.so.3"))) << args[0];
    EXPECT_THAT(trace, Not(HasSubstr("file=libjq.so.1"))) << args[0];
  }

  // A request to the platform: the token exchange and the listing over TLS.
  std::string trace = LoaderTrace({"compute", "disk", "list"});
  EXPECT_THAT(trace, HasSubstr("file=libcurl.so.4"));
  EXPECT_THAT(trace, HasSubstr("file=libcrypto.so.3"));
}

// The symbols the executable defines.
std::set<std::string> DefinedSymbols() {
  auto nm = RunProcess("/usr/bin/nm", {"--defined-only", TalvoBin()});
  EXPECT_EQ(nm.exit_code, 0) << nm.err;
  std::set<std::string> defined;  // each line: address, type, name
  std::istringstream lines(nm.out);
  for (std::string address, type, name; lines >> address >> type >> name;) defined.insert(name);
  EXPECT_TRUE(defined.contains("main"));  // the symbol table is there to be read
  return defined;
}

// A copy of libcrypto's code linked in would bring its tables back into every start, and a second
// copy beside the one libcurl loads.
TEST(StartupBinaryTest, CarriesNoCopyOfLibcrypto) {
  const auto defined = DefinedSymbols();
  for (const char* symbol : {"EVP_Digest", "HMAC", "OPENSSL_init_crypto"}) {
    EXPECT_FALSE(defined.contains(symbol)) << symbol;
  }
}

// The compiler's processor-feature test links in a constructor that asks the processor at every
// start, which in a virtual machine traps to the host each time; the checksums ask on first use.
TEST(StartupBinaryTest, AsksTheProcessorNothingAtStart) {
  EXPECT_FALSE(DefinedSymbols().contains("__cpu_indicator_init"));
}

}  // namespace
}  // namespace talvo::e2e
