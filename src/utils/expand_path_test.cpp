#include "utils/expand_path.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace talvo::utils {
namespace {

class ExpandPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", "/home/ada", 1);
    setenv("TALVO_TEST_DIR", "/srv/talvo", 1);
    unsetenv("TALVO_TEST_UNSET");
  }
};

TEST_F(ExpandPathTest, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"~/.talvo/config.yaml", "/home/ada/.talvo/config.yaml"},
      {"~//a/./b/", "/home/ada/a/b"},
      {"~", "/home/ada"},
      {"~name/file", "/home/ada/name/file"},  // only the tilde is special
      {"$TALVO_TEST_DIR/config.yaml", "/srv/talvo/config.yaml"},
      {"${TALVO_TEST_DIR}/c.yaml", "/srv/talvo/c.yaml"},
      {"/x/$TALVO_TEST_UNSET/y", "/x//y"},  // unset gives empty text; no cleaning without ~
      {"/plain/path", "/plain/path"},
      {"a~/b", "a~/b"},
      {"cost$", "cost$"},
  };
  for (const auto& c : cases) {
    auto got = ExpandPath(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST_F(ExpandPathTest, HomeDirFromEnvironmentInsideTilde) {
  setenv("HOME", "/home/with space", 1);
  EXPECT_EQ(*ExpandPath("~/f"), "/home/with space/f");
}

// A "$" in the home folder's name is part of the name; only the pattern's variables expand.
TEST_F(ExpandPathTest, DollarInsideHomeIsNotAVariable) {
  setenv("HOME", "/home/$TALVO_TEST_DIR/x${TALVO_TEST_DIR}", 1);
  EXPECT_EQ(*ExpandPath("~/.talvo/config.yaml"),
            "/home/$TALVO_TEST_DIR/x${TALVO_TEST_DIR}/.talvo/config.yaml");
  EXPECT_EQ(*ExpandPath("~/$TALVO_TEST_DIR/c"),
            "/home/$TALVO_TEST_DIR/x${TALVO_TEST_DIR}/srv/talvo/c");
}

}  // namespace
}  // namespace talvo::utils
