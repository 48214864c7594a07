/*
 * Tests delete-profile with stub checks and a recording DeleteProfile. Input, output and error
 * streams are replaced by string streams, so the question, the answer and the printed lines can be
 * checked exactly.
 */
#include "commands/config/deleteprofile/deleteprofile.h"

#include <gtest/gtest.h>

#include <sstream>

namespace talvo::commands::config::deleteprofile {
namespace {

using Words = std::vector<std::string>;

// deleted lists every name passed to DeleteProfile, in call order.
struct Outcome {
  Status status;
  std::string out, err;
  Words deleted;
};

// Runs the command with the given input; can_delete is what the check answers.
Outcome Delete(const Words& args, const std::string& input, Status can_delete = Ok()) {
  // ProfileNames is left empty because completion is not exercised here.
  Outcome o;
  auto cmd = NewCommand({
      .CanDeleteProfile = [&](const std::string&) { return can_delete; },
      .DeleteProfile = [&](const std::string& name) -> Status {
        o.deleted.push_back(name);
        return Ok();
      },
  });
  // The input string plays the user's answer to the question.
  std::istringstream in(input);
  std::ostringstream out, err;
  cmd->SetIn(&in);
  cmd->SetOut(&out);
  cmd->SetErr(&err);
  o.status = cmd->Execute(Context::Background(), args);
  o.out = out.str();
  o.err = err.str();
  return o;
}

TEST(DeleteProfileTest, AsksUnlessForced) {
  const std::string question = "Are you sure you want to delete profile \"old\" (y/n)?\n";
  // "y" gives the question line followed by the confirmation, both on the output stream.
  auto yes = Delete({"old"}, "y\n");
  ASSERT_TRUE(yes.status) << yes.status.error().Message();
  EXPECT_EQ(yes.out, question + "deleted profile \"old\"\n");
  EXPECT_EQ(yes.deleted, Words{"old"});

  auto no = Delete({"old"}, "n\n");
  ASSERT_FALSE(no.status);
  // "n" surfaces as a "canceled" error, and nothing is deleted.
  EXPECT_EQ(no.status.error().Message(), "canceled");
  EXPECT_TRUE(no.deleted.empty());

  // With --force and empty input, no question appears and the deletion still happens.
  auto forced = Delete({"old", "--force"}, "");
  ASSERT_TRUE(forced.status);
  EXPECT_EQ(forced.out, "deleted profile \"old\"\n");
  EXPECT_EQ(forced.deleted, Words{"old"});
}

TEST(DeleteProfileTest, ARefusalComesBeforeTheQuestion) {
  // A failing check is wrapped under "failed to delete profile", leaves the output empty, and
  // never reaches the question.
  auto o = Delete({"dev"}, "y\n", Fail("profile \"dev\" is the current profile"));
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().Message(),
            "failed to delete profile: profile \"dev\" is the current profile");
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.deleted.empty());
}

}  // namespace
}  // namespace talvo::commands::config::deleteprofile
