/*
 * Tests that the selector flag is bound locally under -l with its help text, that its value comes
 * back exactly as typed, and that reading it from a command without the flag fails with Value's
 * prefix.
 */
#include "internal/cliutil/labelselector/labelselector.h"

#include <gtest/gtest.h>

#include <sstream>

namespace talvo::internal::cliutil::labelselector {
namespace {

using Words = std::vector<std::string>;

TEST(LabelSelector, ValuePassedUnchanged) {
  struct Case {
    Words flags;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"-l", "team=a"}, "team=a"},
      {{"--label-selector", "team in (frontend,backend)"}, "team in (frontend,backend)"},
      {{"-lcompute.talvo.cloud/zone=default"}, "compute.talvo.cloud/zone=default"},
      {{"--label-selector=!env, tier != db"}, "!env, tier != db"},
  };
  // Each case builds its own root and list command, so no value from an earlier case can carry
  // over; the run step stores Value's result for checking after Execute.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.flags));
    auto root = cli::New({.Use = "app"});
    std::ostringstream out, err;
    root->SetOut(&out);
    root->SetErr(&err);
    std::optional<Result<std::string>> got;
    auto list = cli::New({
        .Use = "list",
        .Args = cli::NoArgs(),
        .Run = [&](cli::Command& cmd, const Words&) -> Status {
          got = Value(cmd);
          return Ok();
        },
    });
    Bind(*list);
    root->AddCommand(std::move(list));
    Words args{"list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto st = root->Execute(Context::Background(), args);
    ASSERT_TRUE(st) << st.error().Message();
    // got stays empty if the run step never ran, and holds an error if the flag could not be read.
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ(**got, c.want);
  }
}

// Bind was never called on this command, so the read fails and only the prefix that Value adds is
// checked.
TEST(LabelSelector, UnreadableFlag) {
  auto cmd = cli::New({.Use = "list"});
  auto got = Value(*cmd);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Message().starts_with("getting label selector: "))
      << got.error().Message();
}

TEST(LabelSelector, FlagAndHelpText) {
  auto cmd = cli::New({.Use = "list"});
  Bind(*cmd);
  const cli::Flag* flag = cmd->Flags().Lookup("label-selector");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->Letter(), 'l');
  EXPECT_EQ(flag->Kind(), cli::FlagKind::kString);
  EXPECT_EQ(std::get<std::string>(flag->Value()), "");
  EXPECT_EQ(flag->Usage(),
            "Optional label selector to select resources using Kubernetes-style selector syntax. \n"
            "        This can be used with label keys from userLabels and systemLabels, using the "
            "prefixed syntax \n"
            "        (e.g. \"team in (frontend,backend)\", \"compute.talvo.cloud/zone=default\").");
  // Bind adds to the command's own flags, so sub-commands do not inherit it.
  EXPECT_EQ(cmd->PersistentFlags().Lookup("label-selector"), nullptr);
}

}  // namespace
}  // namespace talvo::internal::cliutil::labelselector
