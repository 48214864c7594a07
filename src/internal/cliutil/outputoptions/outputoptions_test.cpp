/*
 * Tests how --out resolves: to the verb's default, to a named format in any case, and to json
 * under --jq, for get and list commands through Value and for text-result commands through
 * DataForm. It also checks the flag's letter, help text and completions, and that it stays local
 * to its command.
 */
#include "internal/cliutil/outputoptions/outputoptions.h"

#include <gtest/gtest.h>

#include <sstream>

namespace talvo::internal::cliutil::outputoptions {
namespace {

using Words = std::vector<std::string>;

// Runs "app <words>" where the leaf has the given usage line and --out bound, and returns the
// format the leaf resolved. The root has the program's --jq.
std::string Resolve(const std::string& use, const Words& flags) {
  // --jq is persistent, so the leaf inherits it and Value can see it as changed.
  auto root = cli::New({.Use = "app"});
  root->PersistentFlags().String("jq", "", "Query");
  std::ostringstream out, err;
  root->SetOut(&out);
  root->SetErr(&err);
  // Stays "<not run>" if the run step is never reached, which makes that case fail too.
  std::string format = "<not run>";
  auto leaf = cli::New({
      .Use = use,
      .Args = cli::ArbitraryArgs(),
      .Run = [&](cli::Command& c, const Words&) -> Status {
        format = Value(c);
        return Ok();
      },
  });
  Bind(*leaf);
  root->AddCommand(std::move(leaf));
  // Only the first word of use is the command's name, so "get <disk_id>" is invoked as get.
  Words args{use.substr(0, use.find(' '))};
  args.insert(args.end(), flags.begin(), flags.end());
  auto st = root->Execute(Context::Background(), args);
  EXPECT_TRUE(st) << st.error().Message();
  return format;
}

// Unknown or inexact values such as "tables", "" or "json " fall back to the verb's default; on
// other verbs the lower-cased text comes back even when it names no format.
TEST(OutputOptions, ValueByVerbAndOption) {
  struct Case {
    std::string use;
    Words flags;
    std::string want;
  } cases[] = {
      {"get <disk_id>", {}, "yaml"},
      {"get <disk_id>", {"-o", "JSON"}, "json"},
      {"get <disk_id>", {"--out=list"}, "list"},
      {"get <disk_id>", {"-o", "table"}, "table"},
      {"get <disk_id>", {"-o", "Wide"}, "wide"},
      {"get <disk_id>", {"-o", "tables"}, "yaml"},
      {"get <disk_id>", {"-o", ""}, "yaml"},
      {"list", {}, "list"},
      {"list", {"-oYaml"}, "yaml"},
      {"list", {"--out", "json "}, "list"},  // not exactly a format: the verb's default
      {"list", {"-o", "xml"}, "list"},
      {"list", {"-o", "TABLE"}, "table"},
      {"list", {"--out=wide"}, "wide"},
      {"create <id>", {"-o", "Table"}, "table"},  // other verbs get the lower-cased text
      {"create <id>", {}, ""},
      {"getter", {}, ""},  // the verb is the whole first word
      // A query needs the JSON form, whatever --out says.
      {"get <disk_id>", {"--jq", ".metadata"}, "json"},
      {"list", {"-o", "yaml", "--jq", ".items"}, "json"},
      {"list", {"-o", "table", "--jq", ".items"}, "json"},
      {"create <id>", {"--jq", "."}, "json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.use + " " + testing::PrintToString(c.flags));
    EXPECT_EQ(Resolve(c.use, c.flags), c.want);
  }
}

// Without Bind the flag cannot be read, and Value treats that as an empty --out, leaving only the
// verb's default.
TEST(OutputOptions, ValueWithoutTheOptionUsesTheVerbDefault) {
  EXPECT_EQ(Value(*cli::New({.Use = "get <id>"})), "yaml");
  EXPECT_EQ(Value(*cli::New({.Use = "list"})), "list");
  EXPECT_EQ(Value(*cli::New({.Use = "delete <id>"})), "");
}

TEST(OutputOptions, FlagIsLocalWithItsHelpText) {
  auto cmd = cli::New({.Use = "get <id>"});
  Bind(*cmd);
  const cli::Flag* flag = cmd->Flags().Lookup("out");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->Letter(), 'o');
  EXPECT_EQ(flag->Kind(), cli::FlagKind::kString);
  EXPECT_EQ(std::get<std::string>(flag->Value()), "");
  EXPECT_EQ(flag->Usage(),
            "Output format, one of: yaml, json, list, table (aligned columns), wide (a table with "
            "every column).\n\t\tDefault on get commands: output is yaml.\n\t\tDefault on list "
            "commands: output is list (simple list of IDs).\n\t\t");
  const std::vector<std::string> none;
  // The completion function is called with the command, no earlier arguments and an empty prefix,
  // and must offer the five formats in this order.
  EXPECT_EQ(flag->Completion()({*cmd, none, ""}).candidates,
            (std::vector<std::string>{"json", "yaml", "list", "table", "wide"}));
  // Not inherited by sub-commands.
  auto& child = cmd->AddCommand(cli::New({.Use = "child"}));
  EXPECT_EQ(child.LookupFlag("out"), nullptr);
}

// DataForm takes only json and yaml, in any case, with --jq overriding --out; anything else is an
// error that quotes the value as typed, such as "Table".
TEST(OutputOptions, DataFormsOfATextResult) {
  struct Case {
    Words flags;
    std::string want;  // the form, or the error
    bool ok;
  } cases[] = {
      {{}, "", true},
      {{"-o", "JSON"}, "json", true},
      {{"--out=yaml"}, "yaml", true},
      {{"--jq", ".name"}, "json", true},
      {{"-o", "yaml", "--jq", "."}, "json", true},
      {{"-o", "Table"},
       "invalid argument \"Table\" for \"-o, --out\" flag: json or yaml, or no --out for the "
       "usual text",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.flags));
    auto root = cli::New({.Use = "app"});
    root->PersistentFlags().String("jq", "", "Query");
    // Starts as a value no case expects, so a run step that never runs is caught.
    Result<std::string> form = "<not run>";
    auto& leaf = root->AddCommand(cli::New({
        .Use = "whoami",
        .Run = [&](cli::Command& cmd, const Words&) -> Status {
          form = DataForm(cmd);
          return Ok();
        },
    }));
    BindDataForms(leaf, "a table");
    EXPECT_EQ(leaf.Flags().Lookup("out")->Usage(),
              "Output format, one of: json, yaml (default: a table)");
    Words args{"whoami"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // Execute succeeds even for a refused format, because the run step stores DataForm's error
    // rather than returning it.
    ASSERT_TRUE(root->Execute(Context::Background(), args));
    ASSERT_EQ(form.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *form : form.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace talvo::internal::cliutil::outputoptions
