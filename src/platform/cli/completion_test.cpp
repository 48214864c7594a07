#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/cli/command.h"

namespace talvo::cli {
namespace {

using Words = std::vector<std::string>;

std::unique_ptr<Command> Tree() {
  auto noop = [](Command&, const Words&) -> Status { return Ok(); };
  auto root = New({.Use = "app", .Short = "app CLI"});
  root->PersistentFlags().String("config", "", "Path to the config");
  root->Completion.HiddenDefaultCmd = true;
  auto compute = New({.Use = "compute", .Short = "Compute things"});
  auto vm = New({.Use = "virtualmachine", .Aliases = {"vm"}, .Short = "VMs"});
  auto list = New({.Use = "list", .Aliases = {"ls"}, .Short = "List VMs", .Run = noop});
  list->Flags().StringP("out", 'o', "", "Output format\nsecond line");
  list->Flags().BoolP("all", 'A', false, "All of them");
  list->Flags().String("internal", "", "").SetHidden();
  vm->AddCommand(std::move(list));
  compute->AddCommand(std::move(vm));
  compute->AddCommand(New({.Use = "disk", .Short = "Disks"}));
  root->AddCommand(std::move(compute));
  root->AddCommand(New({.Use = "config", .Short = "Configuration"}));
  root->AddCommand(New({.Use = "secret", .Hidden = true, .Run = noop}));
  return root;
}

TEST(CompletionTest, Candidates) {
  struct Case {
    Words words;
    Words want;
  } cases[] = {
      {{""}, {"compute\tCompute things", "config\tConfiguration", "help\tHelp about any command"}},
      {{"comp"}, {"compute\tCompute things"}},  // the hidden "completion" is not offered
      {{"co"}, {"compute\tCompute things", "config\tConfiguration"}},
      {{"se"}, {}},  // hidden
      {{"compute", "v"}, {"virtualmachine\tVMs"}},
      {{"compute", "vm"}, {"vm\tVMs"}},  // the alias, when only it fits
      {{"compute", "vm", ""}, {"list\tList VMs"}},
      {{"compute", "vm", "l"}, {"list\tList VMs"}},
      {{"compute", "vm", "ls", ""}, {}},  // positional arguments: left to the shell
      {{"--config", "x", "compute", "d"}, {"disk\tDisks"}},  // a flag value is skipped
      {{"--config", ""}, {}},                                // completing a flag's value
      {{"compute", "vm", "list", "-o", ""}, {}},
      {{"compute", "vm", "list", "--"},
       {"--all\tAll of them", "--help\thelp for list", "--out\tOutput format",
        "--config\tPath to the config"}},
      {{"compute", "vm", "list", "--o"}, {"--out\tOutput format"}},
      {{"compute", "vm", "list", "-"},
       {"--all\tAll of them", "--help\thelp for list", "--out\tOutput format",
        "--config\tPath to the config", "-A\tAll of them", "-h\thelp for list",
        "-o\tOutput format"}},
      {{"compute", "vm", "list", "-A", "--c"}, {"--config\tPath to the config"}},
      {{"--", "-"}, {}},  // after "--" nothing is a flag
  };
  for (const auto& c : cases) {
    auto root = Tree();
    auto got = CompletionCandidates(*root, c.words);
    std::sort(got.begin(), got.end());
    Words want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << ::testing::PrintToString(c.words);
  }
}

TEST(CompletionTest, CompleteCommandPrintsCandidates) {
  auto root = Tree();
  std::ostringstream out;
  root->SetOut(&out);
  // Flags after __complete belong to the words being completed, not to __complete.
  ASSERT_TRUE(root->Execute(Context::Background(), {"__complete", "compute", "vm", "list", "--o"}));
  EXPECT_EQ(out.str(), "--out\tOutput format\n");
}

TEST(CompletionTest, ScriptsNameTheProgramAndCallBack) {
  auto root = Tree();
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    std::ostringstream out;
    root->SetOut(&out);
    ASSERT_TRUE(root->Execute(Context::Background(), {"completion", shell})) << shell;
    EXPECT_NE(out.str().find("__complete"), std::string::npos) << shell;
    EXPECT_NE(out.str().find("app"), std::string::npos) << shell;
  }
}

}  // namespace
}  // namespace talvo::cli
