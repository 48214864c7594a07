/*
 * Tests the command tree from start to finish. A fixture builds a small tree of groups and leaves
 * under the root "app". It points the root's output, error and input at string streams, and it
 * gives leaves a Recorder that logs the step name, the command that ran and its positional words.
 * Each test runs Execute through Exec and checks one of these: which command was chosen, the
 * parsed flag values, the returned error text, the help that was printed, or the order in which
 * checks and steps ran. Table tests call SetUp again for each case, so every line runs against a
 * newly built tree and empty streams.
 */
#include "platform/cli/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace talvo::cli {
namespace {

using Words = std::vector<std::string>;

// A small tree shaped like the program's: groups, leaves with the usual checks, a hidden
// command, persistent flags. Every step that runs is recorded.
class TreeTest : public ::testing::Test {
 protected:
  // Rebuilds the whole tree and empties both streams, so tests can call it again between cases. It
  // leaves steps_, ran_ and args_ alone, which is why many tests clear steps_ themselves after
  // calling it. Assigning root_ destroys the previous tree.
  void SetUp() override {
    out_.str("");
    err_.str("");
    root_ = New({.Use = "app", .Short = "app CLI", .Long = "app - a test program"});
    // Persistent flags on the root are inherited by every descendant. Help lists them under Global
    // Flags for children and under Flags for the root itself, as the help tests expect.
    root_->PersistentFlags().String("config", "/home/u/.app/config.yaml", "Path to the config");
    root_->PersistentFlags().BoolP("verbose", 'v', false, "More output");
    root_->SetOut(&out_);
    root_->SetErr(&err_);
    root_->SetIn(&in_);
    // Keeps the default completion command out of listings: root help shows only compute, version
    // and help. HiddenCommandsStillRun shows that it still runs by name.
    root_->Completion.HiddenDefaultCmd = true;

    auto compute = New({.Use = "compute", .Short = "Compute things"});
    auto disk = New({.Use = "disk", .Aliases = {"dk"}, .Short = "Disk management commands"});

    // NoArgs turns any positional word into an error that reports it as an unknown command for
    // this path, as the ErrorMessages cases show.
    auto list = New({
        .Use = "list",
        .Aliases = {"ls"},
        .Short = "List disks",
        .Example = "  app compute disk list",
        .Args = NoArgs(),
        .Run = Recorder("run"),
    });
    list->Flags().StringP("label-selector", 'l', "", "Label selector");
    list->Flags().StringP("out", 'o', "list", "Output format");
    disk->AddCommand(std::move(list));

    // This leaf brings together every check the tests exercise: an exact argument count, a PreRun
    // step recorded before Run, a required flag, a together group, a mutually exclusive group and
    // a hidden flag.
    auto create = New({
        .Use = "create <disk_id>",
        .Aliases = {"new"},
        .Short = "Create a disk",
        .Args = ExactArgs(1),
        .PreRun = Recorder("prerun"),
        .Run = Recorder("run"),
    });
    create->Flags().String("image", "", "The name of the image");
    create->Flags().Int64("size-amount", 0, "The size of the disk");
    create->Flags().String("size-unit", "", "One of KB,MB,GB,TB");
    create->Flags().String("zone", "", "Zone");
    create->Flags().Bool("force", false, "Skips prompts.");
    create->Flags().BoolP("dry", 'D', false, "Dry run");
    create->Flags().BoolP("all", 'A', false, "All");
    // The -o letter is defined again here with a default different from the one on list. Each leaf
    // has its own local flags, and the tests use -o on both leaves.
    create->Flags().StringP("out", 'o', "yaml", "Output format");
    // A hidden flag still parses and still belongs to its exclusive group. Completion's flag
    // candidates skip hidden flags.
    create->Flags().String("fast", "", "Fast").SetHidden();
    create->Flags().String("slow", "", "Slow");
    // These three rules are checked after PreRun, in this order: required, then together, then
    // exclusive. CheckOrder asserts that order.
    create->MarkFlagRequired("zone");
    create->MarkFlagsRequiredTogether({"size-amount", "size-unit"});
    create->MarkFlagsMutuallyExclusive({"slow", "fast"});
    disk->AddCommand(std::move(create));

    auto label = New({
        .Use = "label",
        .Short = "Add or remove labels",
        .Args = ExactArgs(1),
        .Run = Recorder("run"),
    });
    // Each use may carry several comma-separated pairs, and a key repeated in a later use keeps
    // the later value. FlagValues checks this with k=v followed by k=w.
    label->Flags().StringToStringP("add", 'a', {}, "Label to add.");
    label->Flags().StringSliceP("remove", 'r', {}, "Label to remove.");
    label->MarkFlagsOneRequired({"add", "remove"});
    disk->AddCommand(std::move(label));

    // kinds holds one flag of each of several value types and accepts zero, one or two positional
    // words.
    auto kinds = New({.Use = "kinds", .Args = MaximumNArgs(2), .Run = Recorder("run")});
    kinds->Flags().Uint16("port", 8000, "Port");
    kinds->Flags().BoolSlice("bools", {}, "Bools");
    kinds->Flags().Time("since", {}, "Since");
    kinds->Flags().StringSliceP("tag", 't', {}, "Tags");
    disk->AddCommand(std::move(kinds));

    compute->AddCommand(std::move(disk));
    root_->AddCommand(std::move(compute));
    // secret is hidden: it runs when named, but help never lists it and unknown-command errors
    // never suggest it.
    root_->AddCommand(New({.Use = "secret",
                           .Short = "Hidden",
                           .Hidden = true,
                           .Args = MinimumNArgs(1),
                           .Run = Recorder("run")}));
    root_->AddCommand(New(
        {.Use = "version", .Short = "Get version info", .Args = NoArgs(), .Run = Recorder("run")}));
  }

  // Builds a Run or PreRun callback that appends its step name and overwrites ran_ and args_. When
  // both PreRun and Run record, ran_ and args_ hold whatever the last recorded step saw.
  RunFunc Recorder(std::string step) {
    return [this, step](Command& cmd, const Words& args) -> Status {
      steps_.push_back(step);
      ran_ = &cmd;
      args_ = args;
      return Ok();
    };
  }

  // Every call reuses the same tree, so Execute itself must reset flag state between runs.
  // SecondRunStartsFromDefaults checks that it does.
  Status Exec(const Words& args) { return root_->Execute(Context::Background(), args); }

  std::unique_ptr<Command> root_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  std::vector<std::string> steps_;
  // Points into the tree owned by root_, so it is only meaningful until SetUp replaces that tree.
  Command* ran_ = nullptr;
  Words args_;
};

// The expected path is always the name path, even when aliases were typed. args_ shows which words
// were left after flag parsing: a lone "-" is positional, a word after "--" is positional even if
// it starts with '-', and a flag may appear between positional words.
TEST_F(TreeTest, SelectsCommandAndParsesFlagForms) {
  struct Case {
    Words line;
    std::string path;
    Words args;
  } cases[] = {
      {{"compute", "disk", "list"}, "app compute disk list", {}},
      {{"compute", "dk", "ls"}, "app compute disk list", {}},
      {{"--config", "/c", "compute", "disk", "list"}, "app compute disk list", {}},
      {{"-v", "compute", "disk", "create", "d1", "--zone", "z"}, "app compute disk create", {"d1"}},
      {{"compute", "disk", "create", "--zone", "z", "d1"}, "app compute disk create", {"d1"}},
      {{"compute", "disk", "new", "--zone=z", "--", "-d1"}, "app compute disk create", {"-d1"}},
      {{"compute", "disk", "kinds", "a", "--port", "1", "b"}, "app compute disk kinds", {"a", "b"}},
      {{"compute", "disk", "kinds", "-"}, "app compute disk kinds", {"-"}},
      // After "--" a group has no arguments of its own: the word names its command, and the
      // "--" still ends the flags of the command selected.
      {{"--", "version"}, "app version", {}},
      {{"compute", "--", "disk", "kinds", "--port"}, "app compute disk kinds", {"--port"}},
      {{"--config", "/c", "--", "compute", "disk", "kinds", "-t"},
       "app compute disk kinds",
       {"-t"}},
  };
  // SetUp runs for each case so that flags set by one line do not carry into the next.
  for (const auto& c : cases) {
    SetUp();
    steps_.clear();
    auto st = Exec(c.line);
    ASSERT_TRUE(st) << ::testing::PrintToString(c.line) << ": " << st.error().Message();
    ASSERT_NE(ran_, nullptr);
    EXPECT_EQ(ran_->CommandPath(), c.path);
    EXPECT_EQ(args_, c.args) << ::testing::PrintToString(c.line);
  }
}

// -DA bundles two bool letters. --force=false still counts as changed even though it equals the
// default. --image= sets an empty value and still counts as given.
TEST_F(TreeTest, FlagValues) {
  ASSERT_TRUE(
      Exec({"compute", "disk", "create", "d1", "-o", "json", "--zone=z1", "-DA", "--size-amount",
            "10", "--size-unit", "GB", "--force=false", "--config", "/tmp/c.yaml", "--image="}));
  EXPECT_EQ(ran_->GetString("out").value(), "json");
  EXPECT_EQ(ran_->GetString("zone").value(), "z1");
  EXPECT_TRUE(ran_->GetBool("dry").value());
  EXPECT_TRUE(ran_->GetBool("all").value());
  EXPECT_EQ(ran_->GetInt64("size-amount").value(), 10);
  EXPECT_FALSE(ran_->GetBool("force").value());
  EXPECT_TRUE(ran_->Changed("force"));  // given, even though equal to the default
  EXPECT_TRUE(ran_->Changed("image"));  // given with an empty value
  EXPECT_FALSE(ran_->Changed("slow"));
  EXPECT_FALSE(ran_->Changed("verbose"));
  EXPECT_FALSE(ran_->Changed("no-such-flag"));
  EXPECT_EQ(ran_->GetString("config").value(), "/tmp/c.yaml");  // inherited persistent flag

  // Letter forms with the value attached, with "=", and a bool with "=false".
  SetUp();
  // -ojson attaches the value directly to the letter, and -D=false gives a bool letter an explicit
  // value, which still marks it changed.
  ASSERT_TRUE(Exec({"compute", "disk", "create", "d1", "-ojson", "--zone", "z", "-D=false"}));
  EXPECT_EQ(ran_->GetString("out").value(), "json");
  EXPECT_FALSE(ran_->GetBool("dry").value());
  EXPECT_TRUE(ran_->Changed("dry"));
  SetUp();
  // In -Dojson, D is a bool, so parsing moves on to o, which takes the rest of the word ("json")
  // as its value. That later value overwrites the earlier -o=yaml.
  ASSERT_TRUE(Exec({"compute", "disk", "create", "d1", "-o=yaml", "--zone", "z", "-Dojson"}));
  EXPECT_EQ(ran_->GetString("out").value(), "json");  // -D then -o with "json" attached
  EXPECT_TRUE(ran_->GetBool("dry").value());

  SetUp();
  // StringSlice splits on commas but respects quotes, so "b,c" stays one element. Repeated uses
  // append, giving a, b,c and then d.
  ASSERT_TRUE(Exec({"compute", "disk", "kinds", "--port", "443", "--bools", "true,false", "--since",
                    "2026-06-23T12:39:28+02:00", "-t", "a,\"b,c\"", "--tag=d"}));
  EXPECT_EQ(ran_->GetUint16("port").value(), 443);
  EXPECT_EQ(ran_->GetBoolSlice("bools").value(), (std::vector<bool>{true, false}));
  // The time is stored with its offset applied: formatting in UTC removes the +02:00, so the 12:39
  // clock time reads as 10:39Z.
  EXPECT_EQ(FormatRFC3339(ran_->GetTime("since").value()), "2026-06-23T10:39:28Z");
  EXPECT_EQ(ran_->GetStringSlice("tag").value(), (Words{"a", "b,c", "d"}));

  SetUp();
  // StringToString merges pairs across all -a and --add uses, and k=w replaces the earlier k=v.
  // The slice flag appends x, y from one use and z from the next.
  ASSERT_TRUE(Exec({"compute", "disk", "label", "x", "-a", "k=v", "--add", "a=1,b=2", "-a", "k=w",
                    "-r", "x,y", "--remove", "z"}));
  EXPECT_EQ(ran_->GetStringToString("add").value(),
            (StringMap{{"a", "1"}, {"b", "2"}, {"k", "w"}}));
  EXPECT_EQ(ran_->GetStringSlice("remove").value(), (Words{"x", "y", "z"}));
}

// Each getter first checks that the name is defined and then that the stored kind matches the
// requested type. It returns an error rather than converting the value.
TEST_F(TreeTest, GettersRefuseUnknownNamesAndOtherKinds) {
  ASSERT_TRUE(Exec({"compute", "disk", "list"}));
  EXPECT_EQ(ran_->GetString("nope").error().Message(), "flag accessed but not defined: nope");
  EXPECT_EQ(ran_->GetBool("out").error().Message(),
            "trying to get bool value of flag of type string");
  EXPECT_EQ(ran_->GetString("verbose").error().Message(),
            "trying to get string value of flag of type bool");
}

// Each case targets a single failing stage. With -DxA, D is set before x is found to be unknown.
// With -Do, o is the last letter and no word follows it. 70000 is outside uint16's 0 to 65535
// range. ---zone is rejected as bad syntax, not as an unknown flag.
TEST_F(TreeTest, ErrorMessages) {
  struct Case {
    Words line;
    std::string want;
  } cases[] = {
      {{"compute", "disk", "list", "extra"},
       "unknown command \"extra\" for \"app compute disk list\""},
      {{"version", "x"}, "unknown command \"x\" for \"app version\""},
      {{"compute", "disk", "create"}, "accepts 1 arg(s), received 0"},
      {{"compute", "disk", "create", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"compute", "disk", "kinds", "a", "b", "c"}, "accepts at most 2 arg(s), received 3"},
      {{"secret"}, "requires at least 1 arg(s), only received 0"},
      {{"compute", "disk", "list", "--bogus"}, "unknown flag: --bogus"},
      {{"compute", "disk", "list", "--bogus=1"}, "unknown flag: --bogus"},
      {{"compute", "disk", "create", "-DxA"}, "unknown shorthand flag: 'x' in -DxA"},
      {{"compute", "disk", "list", "--out"}, "flag needs an argument: --out"},
      {{"compute", "disk", "list", "-o"}, "flag needs an argument: 'o' in -o"},
      {{"compute", "disk", "create", "-Do"}, "flag needs an argument: 'o' in -Do"},
      {{"compute", "disk", "kinds", "--port", "x"},
       "invalid argument \"x\" for \"--port\" flag: parsing \"x\": invalid syntax"},
      {{"compute", "disk", "kinds", "--port=70000"},
       "invalid argument \"70000\" for \"--port\" flag: parsing \"70000\": value out of range"},
      {{"compute", "disk", "create", "d", "-v=maybe"},
       "invalid argument \"maybe\" for \"-v, --verbose\" flag: parsing \"maybe\": invalid "
       "syntax"},
      {{"compute", "disk", "label", "x", "-a", "nokey"},
       "invalid argument \"nokey\" for \"-a, --add\" flag: nokey must be formatted as key=value"},
      {{"compute", "disk", "create", "d1"}, "required flag(s) \"zone\" not set"},
      {{"compute", "disk", "create", "d1", "--zone", "z", "--size-amount", "10"},
       "if any flags in the group [size-amount size-unit] are set they must all be set; "
       "missing [size-unit]"},
      {{"compute", "disk", "create", "d1", "--zone", "z", "--slow=1", "--fast=2"},
       "if any flags in the group [slow fast] are set none of the others can be; [fast slow] "
       "were all set"},
      {{"compute", "disk", "label", "x"},
       "at least one of the flags in the group [add remove] is required"},
      {{"compute", "disk", "create", "d1", "---zone"}, "bad flag syntax: ---zone"},
  };
  // The tree is rebuilt for each case, and both streams must stay empty: the framework returns
  // errors without printing them or any usage text.
  for (const auto& c : cases) {
    SetUp();
    auto st = Exec(c.line);
    ASSERT_FALSE(st) << ::testing::PrintToString(c.line);
    EXPECT_EQ(st.error().Message(), c.want) << ::testing::PrintToString(c.line);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(), "");  // errors are returned, never printed by the framework
  }
}

// Missing required flags are listed sorted by name, not in the order they were marked. --mid= with
// an empty value satisfies its requirement, which leaves alpha and zeta.
TEST_F(TreeTest, RequiredFlagsAreSortedAndEmptyValuesCount) {
  auto cmd = New({.Use = "x", .Run = Recorder("run")});
  cmd->Flags().String("zeta", "", "");
  cmd->Flags().String("alpha", "", "");
  cmd->Flags().String("mid", "", "");
  cmd->MarkFlagRequired("zeta");
  cmd->MarkFlagRequired("alpha");
  cmd->MarkFlagRequired("mid");
  auto st = cmd->Execute(Context::Background(), {"--mid="});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "required flag(s) \"alpha\", \"zeta\" not set");
}

// Two forms of one command: positional arguments, or the flags that stand for them.
TEST_F(TreeTest, ArgumentsOrTheirFlags) {
  // ExactArgsOrFlags(2, {from, to}) accepts either exactly two positional words or the named flags
  // instead. Mixing the two forms is an error of its own, and an empty line falls through to the
  // required-flag message.
  struct Case {
    Words args;
    std::string error;  // "" for a run
  } cases[] = {
      {{"--to", "b", "--from", "a"}, ""},
      {{"a", "b"}, ""},
      {{}, "required flag(s) \"from\", \"to\" not set"},
      {{"--to", "b"}, "required flag(s) \"from\" not set"},
      {{"a"}, "accepts 2 arg(s), received 1"},
      {{"a", "b", "c"}, "accepts 2 arg(s), received 3"},
      {{"a", "b", "--from", "x"}, "positional arguments and --from cannot be given together"},
  };
  // A new command is built for each case so that a flag set in one case cannot affect the next.
  for (const auto& c : cases) {
    auto cmd =
        New({.Use = "copy", .Args = ExactArgsOrFlags(2, {"from", "to"}), .Run = Recorder("run")});
    cmd->Flags().String("from", "", "");
    cmd->Flags().String("to", "", "");
    auto st = cmd->Execute(Context::Background(), c.args);
    EXPECT_EQ(st ? "" : st.error().Message(), c.error) << ::testing::PrintToString(c.args);
  }
  // MaxArgs still reports the positional bound of the combined check (2 here). Completion uses
  // that bound to stop offering arguments.
  EXPECT_EQ(MaxArgs(ExactArgsOrFlags(2, {"from"})), 2u);
}

// Values of repeatable whole-value flags keep commas, and merge back into command-line order.
TEST_F(TreeTest, StringArraysKeepEachValueAndTheirOrder) {
  // StringArray, unlike StringSlice, stores each use whole: commas are not split and quotes are
  // kept.
  auto cmd = New({.Use = "x", .Run = Recorder("run")});
  cmd->Flags().StringArray("exclude", {}, "");
  cmd->Flags().StringArray("include", {}, "");
  ASSERT_TRUE(cmd->Execute(Context::Background(),
                           {"--exclude", "a,b", "--include=\"c\"", "--exclude", "d"}));
  const Flag* ex = cmd->LookupFlag("exclude");
  const Flag* in = cmd->LookupFlag("include");
  EXPECT_EQ(std::get<std::vector<std::string>>(ex->Value()),
            (std::vector<std::string>{"a,b", "d"}));
  EXPECT_EQ(std::get<std::vector<std::string>>(in->Value()), std::vector<std::string>{"\"c\""});
  // SetOrder records a sequence number for each use, and the numbers can be compared across flags.
  // exclude's first use, include's use and exclude's second use come out ascending, which rebuilds
  // the command-line order.
  ASSERT_EQ(ex->SetOrder().size(), 2u);
  ASSERT_EQ(in->SetOrder().size(), 1u);
  EXPECT_LT(ex->SetOrder()[0], in->SetOrder()[0]);
  EXPECT_LT(in->SetOrder()[0], ex->SetOrder()[1]);
  EXPECT_EQ(std::string(KindName(ex->Kind())), "stringArray");
}

// Traces the fixed sequence of stages: flag parsing, argument count, PreRun, required flags,
// together groups, exclusive groups, then Run. Each section builds a line that fails at one stage
// and checks which steps were recorded before it stopped.
TEST_F(TreeTest, CheckOrder) {
  // Argument count comes before the pre-run step and before required flags.
  auto st = Exec({"compute", "disk", "create"});
  EXPECT_EQ(st.error().Message(), "accepts 1 arg(s), received 0");
  EXPECT_TRUE(steps_.empty());

  // The pre-run step runs before the required-flag check.
  SetUp();
  steps_.clear();
  st = Exec({"compute", "disk", "create", "d1", "--size-amount", "1"});
  EXPECT_EQ(st.error().Message(), "required flag(s) \"zone\" not set");
  EXPECT_EQ(steps_, Words{"prerun"});

  // Required flags before groups; "together" before "exclusive".
  SetUp();
  steps_.clear();
  st = Exec({"compute", "disk", "create", "d1", "--zone", "z", "--size-amount", "1", "--slow", "a",
             "--fast", "b"});
  EXPECT_EQ(st.error().Message(),
            "if any flags in the group [size-amount size-unit] are set they must all be set; "
            "missing [size-unit]");
  EXPECT_EQ(steps_, Words{"prerun"});

  // A failing pre-run step stops everything after it.
  SetUp();
  steps_.clear();
  // The PreRun is replaced on the live tree after SetUp. FindChild descends one level per call, by
  // name.
  root_->FindChild("compute")->FindChild("disk")->FindChild("create")->PreRun =
      [this](Command&, const Words&) {
        steps_.push_back("prerun");
        return Status(Fail("canceled"));
      };
  st = Exec({"compute", "disk", "create", "d1"});
  EXPECT_EQ(st.error().Message(), "canceled");
  EXPECT_EQ(steps_, Words{"prerun"});

  // Flag parsing comes first of all.
  SetUp();
  steps_.clear();
  // The unknown flag is reported even though the required argument is also missing, because flags
  // are parsed before arguments are counted.
  st = Exec({"compute", "disk", "create", "--nope"});
  EXPECT_EQ(st.error().Message(), "unknown flag: --nope");

  SetUp();
  steps_.clear();
  ASSERT_TRUE(Exec({"compute", "disk", "create", "d1", "--zone", "z"}));
  EXPECT_EQ(steps_, (Words{"prerun", "run"}));
}

// A wrap receives the command, its words and the Run callback, and decides whether Run happens. It
// runs after PreRun and all checks, and it is taken from the nearest ancestor that has one.
TEST_F(TreeTest, PersistentWrapRunSurroundsTheRunStepOfDescendants) {
  // The wrap records itself around the run it was handed, and sees the command that runs.
  auto wrap = [this](std::string name, bool call) {
    return [this, name, call](Command& cmd, const Words& args, const RunFunc& run) -> Status {
      steps_.push_back(name + " before " + cmd.CommandPath());
      // Returning without calling run means the command's Run never executes, and the wrap's error
      // is what Execute returns.
      if (!call) return Fail(name + " refused");
      Status st = run(cmd, args);
      steps_.push_back(name + " after");
      return st;
    };
  };
  root_->PersistentWrapRun = wrap("root", true);
  ASSERT_TRUE(Exec({"compute", "disk", "create", "d1", "--zone", "z"}));
  EXPECT_EQ(steps_, (Words{"prerun", "root before app compute disk create", "run", "root after"}));
  EXPECT_EQ(args_, Words{"d1"});

  // A failed check never reaches the wrap.
  steps_.clear();
  EXPECT_FALSE(Exec({"compute", "disk", "create", "d1"}));
  EXPECT_EQ(steps_, Words{"prerun"});

  // The nearest wrap wins, and one that does not call the run keeps it from running.
  steps_.clear();
  // compute's wrap shadows root's for everything under compute. version, which sits outside
  // compute, still gets the root's wrap.
  root_->FindChild("compute")->PersistentWrapRun = wrap("compute", false);
  auto st = Exec({"compute", "disk", "list"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "compute refused");
  EXPECT_EQ(steps_, Words{"compute before app compute disk list"});
  steps_.clear();
  ASSERT_TRUE(Exec({"version"}));
  EXPECT_EQ(steps_, (Words{"root before app version", "run", "root after"}));

  // Help and the completion commands are the framework's own: not wrapped.
  steps_.clear();
  // help, __complete and completion run with no wrap at all, so even the root's recording wrap
  // leaves steps_ empty.
  for (const Words& line :
       {Words{"help", "compute"}, Words{"__complete", "comp"}, Words{"completion", "bash"}}) {
    ASSERT_TRUE(Exec(line)) << ::testing::PrintToString(line);
  }
  EXPECT_EQ(steps_, Words{});
}

// Suggestions accept prefixes (comp, and d for disk via both its name and its alias) and close
// misspellings. A word with nothing close gets the bare message, hidden commands are never
// suggested, and help reports an unknown path the same way.
TEST_F(TreeTest, UnknownSubcommandSuggests) {
  struct Case {
    Words line;
    std::string want;
  } cases[] = {
      {{"comput"}, "unknown command \"comput\" for \"app\"\n\nDid you mean this?\n\tcompute\n"},
      {{"comp"}, "unknown command \"comp\" for \"app\"\n\nDid you mean this?\n\tcompute\n"},
      {{"verison"}, "unknown command \"verison\" for \"app\"\n\nDid you mean this?\n\tversion\n"},
      {{"compute", "dsk"},
       "unknown command \"dsk\" for \"app compute\"\n\nDid you mean this?\n\tdisk\n"},
      {{"compute", "d"},  // prefix of the alias and of the name
       "unknown command \"d\" for \"app compute\"\n\nDid you mean this?\n\tdisk\n"},
      {{"compute", "disk", "lst"},
       "unknown command \"lst\" for \"app compute disk\"\n\nDid you mean this?\n\tlist\n"},
      {{"secrt"}, "unknown command \"secrt\" for \"app\""},  // hidden: never suggested
      {{"zzzzzz"}, "unknown command \"zzzzzz\" for \"app\""},
      {{"help", "comput"},
       "unknown command \"comput\" for \"app\"\n\nDid you mean this?\n\tcompute\n"},
  };
  // SetUp runs for each case so that only this case's output is in out_.
  for (const auto& c : cases) {
    SetUp();
    auto st = Exec(c.line);
    ASSERT_FALSE(st) << ::testing::PrintToString(c.line);
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(out_.str(), "");
  }
}

// Five lines lead to the same group help: naming the group alone, -h, --help, help followed by the
// path, and an unknown word followed by --help, which still prints the group's help. None of them
// runs a step.
TEST_F(TreeTest, GroupAloneAndHelpFlagsPrintHelp) {
  const std::string disk_help =
      "Disk management commands\n"
      "\n"
      "Usage:\n"
      "  app compute disk [command]\n"
      "\n"
      "Aliases:\n"
      "  disk, dk\n"
      "\n"
      "Available Commands:\n"
      "  list        List disks\n"  // registration order
      "  create      Create a disk\n"
      "  label       Add or remove labels\n"
      "  kinds\n"  // no Short text: the word alone
      "\n"
      "Flags:\n"
      "  -h, --help   help for disk\n"
      "\n"
      "Global Flags:\n"
      "      --config string   Path to the config (default \"/home/u/.app/config.yaml\")\n"
      "  -v, --verbose         More output\n"
      "\n"
      "Use \"app compute disk [command] --help\" for more information about a command.\n";
  for (const Words& line : {Words{"compute", "disk"}, Words{"compute", "disk", "-h"},
                            Words{"compute", "disk", "--help"}, Words{"help", "compute", "disk"},
                            Words{"compute", "disk", "unknown", "--help"}}) {
    SetUp();
    ASSERT_TRUE(Exec(line)) << ::testing::PrintToString(line);
    EXPECT_EQ(out_.str(), disk_help) << ::testing::PrintToString(line);
    EXPECT_TRUE(steps_.empty());
  }
}

// Leaf help adds [flags] to the usage line and shows the Examples section. Local flags, including
// the added help flag, are sorted by long name.
TEST_F(TreeTest, LeafHelp) {
  ASSERT_TRUE(Exec({"compute", "disk", "list", "--help"}));
  EXPECT_EQ(out_.str(),
            "List disks\n"
            "\n"
            "Usage:\n"
            "  app compute disk list [flags]\n"
            "\n"
            "Aliases:\n"
            "  list, ls\n"
            "\n"
            "Examples:\n"
            "  app compute disk list\n"
            "\n"
            "Flags:\n"
            "  -h, --help                    help for list\n"
            "  -l, --label-selector string   Label selector\n"
            "  -o, --out string              Output format (default \"list\")\n"
            "\n"
            "Global Flags:\n"
            "      --config string   Path to the config (default \"/home/u/.app/config.yaml\")\n"
            "  -v, --verbose         More output\n");
  EXPECT_TRUE(steps_.empty());
}

// With no words, the root (a group with no Run) prints help. The header is its Long text. Hidden
// secret and completion are left out, and the framework's help command is listed after the
// fixture's commands.
TEST_F(TreeTest, RootHelpListsAvailableCommandsInOrder) {
  ASSERT_TRUE(Exec({}));
  EXPECT_EQ(out_.str(),
            "app - a test program\n"
            "\n"
            "Usage:\n"
            "  app [command]\n"
            "\n"
            "Available Commands:\n"
            "  compute     Compute things\n"
            "  version     Get version info\n"
            "  help        Help about any command\n"
            "\n"
            "Flags:\n"
            "      --config string   Path to the config (default \"/home/u/.app/config.yaml\")\n"
            "  -h, --help            help for app\n"
            "  -v, --verbose         More output\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

// Children added later are built only when a command line, help or a listing needs them, once,
// and in their place among the children added directly.
TEST_F(TreeTest, DeferredChildrenAreBuiltOnceWhenFirstNeeded) {
  // builds counts calls of the deferred callback. It must stay 0 while other branches run and
  // while root help lists the group, and it must reach exactly 1 after two runs into the group.
  int builds = 0;
  auto storage = New({.Use = "storage", .Short = "Storage things"});
  storage->AddCommandsLater([&](Command& group) {
    ++builds;
    group.AddCommand(New({.Use = "bucket", .Short = "Buckets", .Run = Recorder("run")}));
  });
  root_->AddCommand(std::move(storage));

  ASSERT_TRUE(Exec({"version"}));
  ASSERT_TRUE(Exec({"compute", "disk", "list"}));
  ASSERT_TRUE(Exec({}));  // the root's help names the group, not its children
  EXPECT_NE(out_.str().find("storage     Storage things"), std::string::npos) << out_.str();
  EXPECT_EQ(builds, 0);

  ASSERT_TRUE(Exec({"storage", "bucket"}));
  EXPECT_EQ(ran_->CommandPath(), "app storage bucket");
  ASSERT_TRUE(Exec({"storage", "bucket"}));
  EXPECT_EQ(builds, 1);

  // A child added directly after deferred ones comes after them.
  int later = 0;
  // Calling Commands() counts as a listing, so it triggers the one deferred build. later is then
  // checked to be 1, and first sits before second.
  auto group = New({.Use = "g"});
  group->AddCommandsLater([&](Command& g) {
    ++later;
    g.AddCommand(New({.Use = "first"}));
  });
  group->AddCommand(New({.Use = "second"}));
  ASSERT_EQ(group->Commands().size(), 2u);
  EXPECT_EQ(group->Commands()[0]->Name(), "first");
  EXPECT_EQ(group->Commands()[1]->Name(), "second");
  EXPECT_EQ(later, 1);
}

// Hidden only keeps a command out of listings and suggestions. Running it by name works, both for
// secret and for the hidden completion command, whose bash script registers a function named after
// the program.
TEST_F(TreeTest, HiddenCommandsStillRun) {
  ASSERT_TRUE(Exec({"secret", "a"}));
  EXPECT_EQ(ran_->CommandPath(), "app secret");
  SetUp();
  ASSERT_TRUE(Exec({"completion", "bash"}));
  EXPECT_NE(out_.str().find("complete -F __app_complete app"), std::string::npos);
}

// cancel() is called inside Run, so Done being true shows that cmd.Context() follows the ctx
// passed to Execute. In, Out and Err are the streams set on the root.
TEST_F(TreeTest, RunSeesContextAndStreams) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool saw_cancel = false;
  root_->FindChild("version")->Run = [&](Command& cmd, const Words&) -> Status {
    cancel();
    saw_cancel = cmd.Context().Done();
    std::string line;
    std::getline(cmd.In(), line);
    cmd.Out() << "out:" << line << "\n";
    cmd.Err() << "err\n";
    return Ok();
  };
  in_.str("typed\n");
  ASSERT_TRUE(root_->Execute(ctx, {"version"}));
  EXPECT_TRUE(saw_cancel);
  EXPECT_EQ(out_.str(), "out:typed\n");
  EXPECT_EQ(err_.str(), "err\n");
}

// Bind writes parsed values into an outside variable. The second Execute starts from the defaults,
// so verbose goes back to false and Changed is cleared.
TEST_F(TreeTest, SecondRunStartsFromDefaults) {
  bool verbose = false;
  root_->PersistentFlags().Lookup("verbose")->Bind(&verbose);
  ASSERT_TRUE(Exec({"version", "-v"}));
  EXPECT_TRUE(verbose);
  ASSERT_TRUE(Exec({"version"}));
  EXPECT_FALSE(verbose);
  EXPECT_FALSE(ran_->Changed("verbose"));
}

// Matching ignores case and also considers aliases, but the result is always the command's name:
// dj is close to the alias dk and yields disk.
TEST_F(TreeTest, SuggestionsIncludeAliases) {
  Command& compute = *root_->Commands()[0];
  EXPECT_EQ(compute.SuggestionsFor("dj"), Words{"disk"});  // close to the alias "dk"
  EXPECT_EQ(compute.SuggestionsFor("DISC"), Words{"disk"});
  EXPECT_TRUE(compute.SuggestionsFor("network").empty());
}

}  // namespace
}  // namespace talvo::cli
