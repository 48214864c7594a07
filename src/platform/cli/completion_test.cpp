/*
 * Checks shell completion end to end: each case builds a fresh command tree with Tree(), then
 * either asks CompletionCandidates for the candidates of a word list or runs the hidden __complete
 * command and compares what it prints. A candidate carries a tab and the command's or flag's short
 * text when it has one, and the files field says the shell should fall back to file names.
 * Building a new tree per case keeps flag values parsed while completing one case out of the next.
 * Further tests check the generated shell scripts and MaxArgs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/cli/command.h"

namespace talvo::cli {
namespace {

using Words = std::vector<std::string>;

// Builds app, then compute, then virtualmachine (alias vm) holding list, get and start, plus
// config, a hidden secret and a persistent --config that every command inherits. Commands without
// Short, such as get and start, are offered as bare names in the cases below.
std::unique_ptr<Command> Tree() {
  auto noop = [](Command&, const Words&) -> Status { return Ok(); };
  auto root = New({.Use = "app", .Short = "app CLI"});
  root->PersistentFlags().String("config", "", "Path to the config");
  // Hides the automatically added completion command, so typing comp offers only compute.
  root->Completion.HiddenDefaultCmd = true;
  auto compute = New({.Use = "compute", .Short = "Compute things"});
  auto vm = New({.Use = "virtualmachine", .Aliases = {"vm"}, .Short = "VMs"});
  auto list = New({.Use = "list", .Aliases = {"ls"}, .Short = "List VMs", .Run = noop});
  // Only the first line of this multi-line usage appears as the candidate description, as the dash
  // cases expect; the fixed word list makes -o complete from it instead of from file names.
  list->Flags()
      .StringP("out", 'o', "", "Output format\nsecond line")
      .SetCompletions({"json", "yaml", "list"});
  list->Flags().BoolP("all", 'A', false, "All of them");
  // Hidden and without usage, so it is never listed when a dash is typed.
  list->Flags().String("internal", "", "").SetHidden();
  // Has no completion list, so its value falls back to file names.
  list->Flags().String("file", "", "A file");
  vm->AddCommand(std::move(list));
  // "get" completes identifiers from what the flags given before say (here: --config).
  auto get = New({.Use = "get <vm_id>",
                  .Args = ExactArgs(1),
                  .Run = noop,
                  .ArgsCompletion = [](const CompletionRequest& req) {
                    Completions out;
                    // When --config was not given, GetString yields its empty default rather than
                    // the fallback, so candidates end in a bare tab, as the get vm case expects.
                    std::string from = req.cmd.GetString("config").value_or("?");
                    for (std::string id : {"vm-a", "vm-b", "other"}) {
                      if (id.starts_with(req.typed)) out.candidates.push_back(id + "\t" + from);
                    }
                    return out;
                  }});
  vm->AddCommand(std::move(get));
  // NoArgs makes start accept no positional words, so completing after it gives nothing and no
  // file names.
  vm->AddCommand(New({.Use = "start", .Args = NoArgs(), .Run = noop}));
  compute->AddCommand(std::move(vm));
  compute->AddCommand(New({.Use = "disk", .Short = "Disks"}));
  root->AddCommand(std::move(compute));
  root->AddCommand(New({.Use = "config", .Short = "Configuration"}));
  root->AddCommand(New({.Use = "secret", .Hidden = true, .Run = noop}));
  return root;
}

// Each case lists the words typed so far, the last one being the word being completed, then the
// candidates wanted and whether file names should be offered.
TEST(CompletionTest, Candidates) {
  struct Case {
    Words words;
    Words want;
    bool files = false;
  } cases[] = {
      {{""}, {"compute\tCompute things", "config\tConfiguration", "help\tHelp about any command"}},
      {{"comp"}, {"compute\tCompute things"}},  // the hidden "completion" is not offered
      {{"co"}, {"compute\tCompute things", "config\tConfiguration"}},
      {{"se"}, {}},  // hidden
      {{"compute", "v"}, {"virtualmachine\tVMs"}},
      {{"compute", "vm"}, {"vm\tVMs"}},  // the alias, when only it fits
      {{"compute", "vm", ""}, {"get", "list\tList VMs", "start"}},
      {{"compute", "vm", "l"}, {"list\tList VMs"}},
      {{"compute", "vm", "nothing"}, {}},  // a group: never file names
      // Positional arguments without a completion function: file names.
      {{"compute", "vm", "ls", ""}, {}, true},
      {{"--config", "x", "compute", "d"}, {"disk\tDisks"}},  // a flag value is skipped
      // A flag's value: its list, or file names when it has none.
      {{"--config", ""}, {}, true},
      {{"compute", "vm", "list", "-o", ""}, {"json", "yaml", "list"}},
      {{"compute", "vm", "list", "--out", "j"}, {"json"}},
      {{"compute", "vm", "list", "-Ao", "y"}, {"yaml"}},
      {{"compute", "vm", "list", "--out", "x"}, {}},
      {{"compute", "vm", "list", "--out=l"}, {"--out=list"}},
      {{"compute", "vm", "list", "--file", ""}, {}, true},
      {{"compute", "vm", "list", "--file=/tm"}, {}, true},
      {{"compute", "vm", "list", "--nope=x"}, {}},
      {{"compute", "vm", "list", "-o", "json", "--"},
       {"--all\tAll of them", "--help\thelp for list", "--out\tOutput format", "--file\tA file",
        "--config\tPath to the config"}},
      {{"compute", "vm", "list", "--o"}, {"--out\tOutput format"}},
      {{"compute", "vm", "list", "-"},
       {"--all\tAll of them", "--help\thelp for list", "--out\tOutput format", "--file\tA file",
        "--config\tPath to the config", "-A\tAll of them", "-h\thelp for list",
        "-o\tOutput format"}},
      {{"compute", "vm", "list", "-A", "--c"}, {"--config\tPath to the config"}},
      {{"compute", "vm", "ls", "--", "-"}, {}, true},  // after "--" nothing is a flag
      // Positional arguments from the command's function, with the flags set before them.
      {{"compute", "vm", "get", "vm"}, {"vm-a\t", "vm-b\t"}},
      {{"--config", "c.yaml", "compute", "vm", "get", ""},
       {"vm-a\tc.yaml", "vm-b\tc.yaml", "other\tc.yaml"}},
      {{"compute", "vm", "get", "--config=d.yaml", "o"}, {"other\td.yaml"}},
      // No more arguments than the command accepts.
      {{"compute", "vm", "get", "vm-a", ""}, {}},
      {{"compute", "vm", "start", ""}, {}},
  };
  for (const auto& c : cases) {
    auto root = Tree();
    auto got = CompletionCandidates(*root, c.words);
    // Candidate order is not checked here, so both sides are sorted before comparing.
    std::sort(got.candidates.begin(), got.candidates.end());
    Words want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got.candidates, want) << ::testing::PrintToString(c.words);
    EXPECT_EQ(got.files, c.files) << ::testing::PrintToString(c.words);
  }
}

// Runs __complete as the shell scripts would; the cases show the output ends with a directive
// line, :0 when file names should be offered and :1 when not.
TEST(CompletionTest, CompleteCommandPrintsCandidatesAndDirective) {
  struct Case {
    Words words;
    std::string want;
  } cases[] = {
      // Flags after __complete belong to the words being completed, not to __complete.
      {{"compute", "vm", "list", "--o"}, "--out\tOutput format\n:1\n"},
      {{"compute", "vm", "list", "--file", ""}, ":0\n"},
      {{"compute", "vm", "start", ""}, ":1\n"},
  };
  for (const auto& c : cases) {
    auto root = Tree();
    std::ostringstream out;
    root->SetOut(&out);
    Words args{"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    ASSERT_TRUE(root->Execute(Context::Background(), args));
    EXPECT_EQ(out.str(), c.want) << ::testing::PrintToString(c.words);
  }
}

// One root serves all four shells; each script must call back into __complete, name the program,
// and have no @PROG@ or @FN@ placeholder left unfilled.
TEST(CompletionTest, ScriptsNameTheProgramAndCallBack) {
  auto root = Tree();
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    std::ostringstream out;
    root->SetOut(&out);
    ASSERT_TRUE(root->Execute(Context::Background(), {"completion", shell})) << shell;
    EXPECT_NE(out.str().find("__complete"), std::string::npos) << shell;
    EXPECT_NE(out.str().find("app"), std::string::npos) << shell;
    EXPECT_EQ(out.str().find("@PROG@"), std::string::npos) << shell;  // placeholders filled
    EXPECT_EQ(out.str().find("@FN@"), std::string::npos) << shell;
  }
}

// MaxArgs gives the largest number of positional words a check allows, or nullopt when there is no
// upper bound, which includes an empty ArgsCheck.
TEST(CompletionTest, MaxArgs) {
  EXPECT_EQ(MaxArgs(NoArgs()), 0u);
  EXPECT_EQ(MaxArgs(ExactArgs(2)), 2u);
  EXPECT_EQ(MaxArgs(MaximumNArgs(3)), 3u);
  EXPECT_EQ(MaxArgs(MinimumNArgs(1)), std::nullopt);
  EXPECT_EQ(MaxArgs(ArbitraryArgs()), std::nullopt);
  EXPECT_EQ(MaxArgs(ArgsCheck{}), std::nullopt);
}

}  // namespace
}  // namespace talvo::cli
