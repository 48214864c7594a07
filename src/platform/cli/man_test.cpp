/*
 * Tests the manual pages built from a small command tree: which files GenManTree writes, the exact
 * text of a leaf page, what a group page lists and where extra sections land. Tree builds a fresh
 * tree for each test, with a hidden group, a command without short text, an alias, persistent and
 * local flags, and long, example and usage texts that need escaping or trimming. Pages are
 * compared as whole strings or by finding known fragments.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/cli/command.h"

namespace talvo::cli::man_test {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

std::unique_ptr<Command> Tree() {
  auto noop = [](Command&, const Words&) -> Status { return Ok(); };
  auto root = New({.Use = "app", .Short = "app CLI", .Long = "app - the test program"});
  root->PersistentFlags().String("config", "~/.app/config.yaml", "Path to the config");
  // The completion command is hidden, so it must get neither a page nor a COMMANDS entry.
  root->Completion.HiddenDefaultCmd = true;
  auto compute = New({.Use = "compute"});
  auto disk = New({.Use = "disk", .Aliases = {"dk"}, .Short = "Disks"});
  // The long text holds a blank line, lines opening with a dot and an apostrophe, and a backslash;
  // the example is tab-indented between blank lines.
  auto get = New({.Use = "get <disk_id>",
                  .Short = "Get a disk",
                  .Long = "Get a disk.\n\n.Dots and\n'quotes start lines;\na \\ stays a backslash.",
                  .Example = "\n\t# Get one\n\t$ app compute disk get d1\n\t",
                  .Args = ExactArgs(1),
                  .Run = noop});
  // The tab-indented second line and the trailing blank line check that each usage line is trimmed
  // and empty ones dropped.
  get->Flags().StringP("out", 'o', "yaml", "Output format.\n\t\tOne of yaml, json.\n\t\t");
  get->Flags().Bool("force", false, "Do not ask");
  disk->AddCommand(std::move(get));
  compute->AddCommand(std::move(disk));
  root->AddCommand(std::move(compute));
  auto hidden = New({.Use = "beta", .Short = "Beta things", .Hidden = true});
  hidden->AddCommand(New({.Use = "thing", .Short = "A thing", .Run = noop}));
  root->AddCommand(std::move(hidden));
  root->AddCommand(New({.Use = "version", .Short = "Get version info", .Run = noop}));
  return root;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const ManOptions kOptions{
    .Section = "1", .Date = "2026-06-23", .Source = "app", .Manual = "app Manual"};

TEST(ManTest, OnePagePerAvailableCommand) {
  fs::path dir = fs::temp_directory_path() /
                 ("cli-man-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto root = Tree();
  ASSERT_TRUE(GenManTree(*root, dir.string(), kOptions));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  // No pages for hidden commands (and their sub-trees), the completion and help commands.
  EXPECT_EQ(names, (std::set<std::string>{"app.1", "app-compute.1", "app-compute-disk.1",
                                          "app-compute-disk-get.1", "app-version.1"}));
  EXPECT_EQ(Read(dir / "app-compute-disk-get.1"),
            GenMan(*root->FindChild("compute")->FindChild("disk")->FindChild("get"), kOptions));

  // Writing into a directory that does not exist fails on the root's page, the first one, with the
  // open error naming the full path.
  auto missing = GenManTree(*root, (dir / "missing").string(), kOptions);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "open " + (dir / "missing" / "app.1").string() + ": no such file or directory");
  fs::remove_all(dir);
}

TEST(ManTest, LeafPage) {
  auto root = Tree();
  // GenMan does not add the default commands itself; the -h entry in the expected text comes from
  // this call.
  root->InitDefaultCommands();
  Command& get = *root->FindChild("compute")->FindChild("disk")->FindChild("get");
  // OPTIONS lists force, help and out in name order; the leaf's SEE ALSO has only its parent; the
  // example loses its one-tab indent and the blank lines around it.
  EXPECT_EQ(GenMan(get, kOptions),
            ".TH \"APP\\-COMPUTE\\-DISK\\-GET\" \"1\" \"2026\\-06\\-23\" \"app\" \"app Manual\"\n"
            ".nh\n.ad l\n"
            ".SH NAME\napp\\-compute\\-disk\\-get \\- Get a disk\n"
            ".SH SYNOPSIS\n\\fBapp compute disk get <disk_id> [flags]\\fR\n"
            ".SH DESCRIPTION\n"
            "Get a disk.\n"
            ".PP\n"
            "\\&.Dots and\n\\&'quotes start lines;\n"
            "a \\e stays a backslash.\n"
            ".SH OPTIONS\n"
            ".TP\n\\fB\\-\\-force\\fR\nDo not ask\n"
            ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for get\n"
            ".TP\n\\fB\\-o\\fR, \\fB\\-\\-out\\fR \\fIstring\\fR\n"
            "Output format.\n.br\nOne of yaml, json.\n.br\n(default \"yaml\")\n"
            ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n"
            ".TP\n\\fB\\-\\-config\\fR \\fIstring\\fR\nPath to the config\n.br\n"
            "(default \"~/.app/config.yaml\")\n"
            ".SH EXAMPLES\n"
            ".PP\n.RS 4\n.nf\n# Get one\n$ app compute disk get d1\n.fi\n.RE\n"
            ".SH SEE ALSO\n\\fBapp\\-compute\\-disk\\fR(1)\n");
}

TEST(ManTest, GroupPageListsItsCommands) {
  auto root = Tree();
  root->InitDefaultCommands();
  std::string page = GenMan(*root, kOptions);
  EXPECT_NE(page.find(".SH NAME\napp \\- app CLI\n"), std::string::npos) << page;
  // The root has no Run, so the synopsis shows the group form.
  EXPECT_NE(page.find(".SH SYNOPSIS\n\\fBapp [command]\\fR\n"), std::string::npos) << page;
  // A group without a short text is listed by its word alone; hidden commands, "help" and
  // "completion" are left out.
  EXPECT_NE(page.find(".SH COMMANDS\n.TP\n\\fBcompute\\fR\n.TP\n\\fBversion\\fR\nGet version "
                      "info\n.SH OPTIONS"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(".SH SEE ALSO\n\\fBapp\\-compute\\fR(1),\n\\fBapp\\-version\\fR(1)\n"),
            std::string::npos)
      << page;
  // A page without a short text names itself in its NAME line (whatis needs a description).
  EXPECT_NE(GenMan(*root->FindChild("compute"), kOptions)
                .find(".SH NAME\napp\\-compute \\- app compute\n"),
            std::string::npos);
  // ALIASES starts with the command's own name.
  EXPECT_NE(GenMan(*root->FindChild("compute")->FindChild("disk"), kOptions)
                .find(".SH ALIASES\ndisk, dk\n"),
            std::string::npos);
}

TEST(ManTest, SectionsOfTheProgramFollowTheOptions) {
  auto root = Tree();
  root->InitDefaultCommands();
  ManOptions options = kOptions;
  // The tilde stays as written while each hyphen becomes \-, as the expected text shows.
  options.Sections = {{"EXIT STATUS", {{"0", "Success."}, {"255", "Any other failure."}}},
                      {"FILES", {{"~/.app/config.yaml", "The profiles; -rw------- 0600."}}}};
  Command& get = *root->FindChild("compute")->FindChild("disk")->FindChild("get");
  const std::string sections =
      ".SH EXIT STATUS\n"
      ".TP\n\\fB0\\fR\nSuccess.\n"
      ".TP\n\\fB255\\fR\nAny other failure.\n"
      ".SH FILES\n"
      ".TP\n\\fB~/.app/config.yaml\\fR\nThe profiles; \\-rw\\-\\-\\-\\-\\-\\-\\- 0600.\n";
  for (Command* page : {root.get(), &get}) {
    std::string text = GenMan(*page, options);
    const size_t at = text.find(sections);
    ASSERT_NE(at, std::string::npos) << text;
    // After the options, before the examples and the references.
    EXPECT_LT(text.find(".SH OPTIONS"), at);
    // The next four characters must open another heading, so nothing is emitted between the extra
    // sections and what follows.
    EXPECT_EQ(text.substr(at + sections.size(), 4), ".SH ");
    EXPECT_GT(text.find(".SH SEE ALSO"), at);
    if (page == &get) {
      EXPECT_GT(text.find(".SH EXAMPLES"), at);
    }
  }
  // Without sections the pages are as before.
  EXPECT_EQ(GenMan(get, kOptions).find(".SH EXIT STATUS"), std::string::npos);
}

}  // namespace
}  // namespace talvo::cli::man_test
