// The end-to-end fixture itself: an emulator comes up over TLS, a signed-in configuration is
// written, and talvo reads it through the same paths a user's would.
#include "e2e/emulator.h"

#include <gmock/gmock.h>

namespace talvo::e2e {
namespace {

class EmulatorFixtureTest : public EmulatorTest {};

TEST_F(EmulatorFixtureTest, WritesSignedInProfileAndLogsRequests) {
  auto r = Talvo({"config", "current-profile"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Current profile: e2e\n");
  // The password grant of the fixture is in the log, with its secrets redacted.
  auto log = emulator().Requests();
  ASSERT_TRUE(log.is_array());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["method"], "POST");
  EXPECT_THAT(log.back()["body"].get<std::string>(),
              ::testing::Not(::testing::HasSubstr(kEmulatorPassword)));
  emulator().ClearRequests();
  EXPECT_TRUE(emulator().Requests().empty());
}

}  // namespace
}  // namespace talvo::e2e
