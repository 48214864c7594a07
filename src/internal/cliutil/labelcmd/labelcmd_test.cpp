/*
 * Tests the label command against a stub Service and a fixed profile: the complete label map it
 * sends, the refusals that stop it before the factory runs, and how get, update, factory and
 * profile errors reach the caller. The fixture's factory and provider lambdas read fixture fields
 * when they are called, so a test changes their behaviour by setting those fields before Run. Run
 * puts each invocation under a context carrying kRunKey, which the factory checks to show it got
 * the run's own context.
 */
#include "internal/cliutil/labelcmd/labelcmd.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/config/config.h"

namespace talvo::internal::cliutil::labelcmd {
namespace {

using Words = std::vector<std::string>;

// One request as the stub saw it; labels stays empty for Get records, so gets and updates can
// share the type.
struct Call {
  sdk::api::Location at;
  std::string id;
  LabelMap labels;  // Update only
};

// The family's side: serves one resource and records what the command asked for.
class StubService : public Service {
 public:
  // The resource's labels as the API decodes them: absent when the body had none.
  std::optional<StringMap> current;
  // When set, the matching call fails with this error after it has been recorded, so a failed
  // update still shows up in updates.
  std::optional<Error> get_error, update_error;
  std::vector<Call> gets, updates;

  // Records the call first, then returns either the set error or current as it is, nullopt
  // included for a resource without labels.
  Result<std::optional<StringMap>> Get(const Context&, const sdk::api::Location& at,
                                       const std::string& id) override {
    gets.push_back({at, id, {}});
    if (get_error) return Fail(*get_error);
    return current;
  }
  Status Update(const Context&, const sdk::api::Location& at, const std::string& id,
                const LabelMap& labels) override {
    updates.push_back({at, id, labels});
    if (update_error) return Fail(*update_error);
    return Ok();
  }
};

class LabelTest : public ::testing::Test {
 protected:
  // The profile's organization, project and region are what every recorded Location is checked
  // against in the table test.
  void SetUp() override {
    service_ = std::make_shared<StubService>();
    profile_.Name = "default";
    profile_.profile = std::make_shared<config::Profile>();
    profile_.profile->Organization = "org-1";
    profile_.profile->Project = "proj-1";
    profile_.profile->Region = "se-sto";

    root_ = cli::New({.Use = "app"});
    root_->SetOut(&out_);
    root_->SetErr(&err_);
    root_->SetIn(&in_);
    // Counts every call and notes whether the context holds kRunKey; the refusal test expects the
    // count to stay zero, which shows the parser stops before the factory.
    auto factory = [this](const Context& ctx) -> Result<std::shared_ptr<Service>> {
      ++factory_calls_;
      factory_saw_run_context_ = ctx.Value(&kRunKey) != nullptr;
      if (factory_error_) return Fail(*factory_error_);
      return service_;
    };
    // Returns the profile together with validation_error_, so a test can have the load succeed and
    // still carry ErrNoProjectSelected.
    auto provider = [this]() -> Result<CurrentProfileResult> {
      if (provider_error_) return Fail(*provider_error_);
      return CurrentProfileResult{profile_, validation_error_};
    };
    root_->AddCommand(NewLabel(factory, provider));
  }

  // Each run gets a fresh Background context with kRunKey set, and the command's name is put in
  // front, so args hold only the id and flags.
  Status Run(const Words& args) {
    Context ctx = WithValue(Context::Background(), &kRunKey, 1);
    Words words{"label"};
    words.insert(words.end(), args.begin(), args.end());
    return root_->Execute(ctx, words);
  }

  // Only its address is used, as the context key; the value 0 is never read.
  static constexpr int kRunKey = 0;
  std::shared_ptr<StubService> service_;
  config::NamedProfile profile_;
  std::optional<Error> factory_error_, provider_error_, validation_error_;
  int factory_calls_ = 0;
  bool factory_saw_run_context_ = false;
  std::unique_ptr<cli::Command> root_;
  std::istringstream in_;
  std::ostringstream out_, err_;
};

// Each case traces the merge: with current a=1,b=2 and --add c=3 --remove a, a goes out as null, b
// stays 2 and c is added, three keys in all.
TEST_F(LabelTest, SendsTheWholeNewLabelMap) {
  const auto absent = std::nullopt;
  struct Case {
    std::string name;
    std::optional<StringMap> current;
    Words flags;
    LabelMap want;
  } cases[] = {
      {"add and remove",
       StringMap{{"a", "1"}, {"b", "2"}},
       {"--add", "c=3", "--remove", "a"},
       {{"a", absent}, {"b", "2"}, {"c", "3"}}},
      {"remove a key the resource lacks",
       StringMap{{"b", "2"}},
       {"-r", "x"},
       {{"b", "2"}, {"x", absent}}},
      {"add wins over remove", StringMap{{"k", "old"}}, {"-r", "k", "-a", "k=v"}, {{"k", "v"}}},
      {"change a value",
       StringMap{{"k", "old"}, {"o", "1"}},
       {"-a", "k=new"},
       {{"k", "new"}, {"o", "1"}}},
      {"value with equals signs", StringMap{}, {"-a", "k=v=w"}, {{"k", "v=w"}}},
      {"empty value", StringMap{}, {"-a", "k="}, {{"k", ""}}},
      {"one pair with a comma", StringMap{}, {"-a", "k=a,b"}, {{"k", "a,b"}}},
      {"two pairs", StringMap{}, {"-a", "a=1,b=2"}, {{"a", "1"}, {"b", "2"}}},
      {"quoted pair", StringMap{}, {"--add=\"k=v\""}, {{"k", "v"}}},
      {"quoted field protects a comma",
       StringMap{},
       {"-a", "\"a=x,y\",b=2"},
       {{"a", "x,y"}, {"b", "2"}}},
      {"repeated add, later wins",
       StringMap{},
       {"-a", "k=1", "-a", "k=2", "-a", "j=3"},
       {{"j", "3"}, {"k", "2"}}},
      {"remove list",
       StringMap{{"a", "1"}},
       {"-r", "a,b", "--remove", "c"},
       {{"a", absent}, {"b", absent}, {"c", absent}}},
      {"no labels at all", std::nullopt, {"-a", "x=1", "-r", "y"}, {{"x", "1"}, {"y", absent}}},
  };
  // The fixture's stub is reused across cases, so its current labels, its records and the output
  // buffer are reset each time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->current = c.current;
    service_->gets.clear();
    service_->updates.clear();
    out_.str("");
    Words args{"res-1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Status st = Run(args);
    ASSERT_TRUE(st) << st.error().Message();
    ASSERT_EQ(service_->gets.size(), 1u);
    // Both the get and the update must carry the profile's location and the positional id.
    for (const Call* call : {&service_->gets[0], &service_->updates.at(0)}) {
      EXPECT_EQ(call->at.organization, "org-1");
      EXPECT_EQ(call->at.project, "proj-1");
      EXPECT_EQ(call->at.region, "se-sto");
      EXPECT_EQ(call->id, "res-1");
    }
    ASSERT_EQ(service_->updates.size(), 1u);
    EXPECT_EQ(service_->updates[0].labels, c.want);
    EXPECT_EQ(out_.str(), "updated\n");
  }
  EXPECT_TRUE(factory_saw_run_context_) << "the factory gets the run's context";
  EXPECT_EQ(err_.str(), "");
}

TEST_F(LabelTest, ParserRefusalsSendNothing) {
  struct Case {
    Words args;
    std::string want;
  } cases[] = {
      {{"res-1"}, "at least one of the flags in the group [add remove] is required"},
      {{"-a", "k=v"}, "accepts 1 arg(s), received 0"},
      {{"res-1", "res-2", "-a", "k=v"}, "accepts 1 arg(s), received 2"},
      {{"res-1", "-a", "k"},
       "invalid argument \"k\" for \"-a, --add\" flag: k must be formatted as key=value"},
      {{"res-1", "--add", "a=1,b,c=2"},
       "invalid argument \"a=1,b,c=2\" for \"-a, --add\" flag: b must be formatted as key=value"},
  };
  // A wrong argument count, the missing flag group and malformed key=value pairs are all refused
  // while parsing; the comma case names only the lone field b.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Status st = Run(c.args);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
  }
  EXPECT_EQ(factory_calls_, 0);
  EXPECT_TRUE(service_->gets.empty());
  EXPECT_TRUE(service_->updates.empty());
  EXPECT_EQ(out_.str(), "");
}

// A get failure stops before any update; the cause keeps its text behind "failed to get: " and Is
// still finds it through the wrap.
TEST_F(LabelTest, FailedGetSendsNoUpdate) {
  Error cause("status: 404\nreason: not found\ndebug: ");
  service_->get_error = cause;
  Status st = Run({"res-1", "-a", "k=v"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "failed to get: status: 404\nreason: not found\ndebug: ");
  EXPECT_TRUE(Is(st.error(), cause));
  EXPECT_TRUE(service_->updates.empty());
  EXPECT_EQ(out_.str(), "");
}

// The update is tried once, its error wrapped with "failed to update: ", and "updated" is not
// printed.
TEST_F(LabelTest, FailedUpdate) {
  Error cause("status: 409\nreason: conflict\ndebug: ");
  service_->current = StringMap{{"a", "1"}};
  service_->update_error = cause;
  Status st = Run({"res-1", "-r", "a"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "failed to update: status: 409\nreason: conflict\ndebug: ");
  EXPECT_TRUE(Is(st.error(), cause));
  EXPECT_EQ(service_->updates.size(), 1u);
  EXPECT_EQ(out_.str(), "");
}

// Factory, provider and validation errors come back as the same error, not wrapped, and none of
// them reaches the service.
TEST_F(LabelTest, FactoryAndProfileErrorsPassUnchanged) {
  Error factory_error("config file not found: open /h/.talvo/config.yaml: no such file");
  factory_error_ = factory_error;
  Status st = Run({"res-1", "-a", "k=v"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(factory_error));
  // Cleared so that the next run gets past the factory and reaches the provider.
  factory_error_.reset();

  Error load_error("failed to get current profile: no such profile");
  provider_error_ = load_error;
  st = Run({"res-1", "-a", "k=v"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(load_error));
  provider_error_.reset();

  // The profile comes back, but without a project: this command stops there.
  validation_error_ = config::ErrNoProjectSelected();
  st = Run({"res-1", "-a", "k=v"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().SameAs(config::ErrNoProjectSelected()));

  EXPECT_TRUE(service_->gets.empty());
  EXPECT_TRUE(service_->updates.empty());
  EXPECT_EQ(out_.str(), "");
}

// Checks the declared shape: no aliases, no --force or --out, --add as a string map on -a and
// --remove as a string list on -r.
TEST_F(LabelTest, CommandDeclaration) {
  cli::Command* label = root_->FindChild("label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Use, "label");
  EXPECT_EQ(label->Short, "Add or remove labels");
  EXPECT_TRUE(label->Aliases.empty());
  EXPECT_EQ(label->LookupFlag("force"), nullptr);
  EXPECT_EQ(label->LookupFlag("out"), nullptr);
  const cli::Flag* add = label->Flags().Lookup("add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->Letter(), 'a');
  EXPECT_EQ(add->Kind(), cli::FlagKind::kStringMap);
  EXPECT_EQ(add->Usage(), "Label to add.");
  const cli::Flag* remove = label->Flags().Lookup("remove");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->Letter(), 'r');
  EXPECT_EQ(remove->Kind(), cli::FlagKind::kStringList);
  EXPECT_EQ(remove->Usage(), "Label to remove. Repeat for multiple labels.");
}

}  // namespace
}  // namespace talvo::internal::cliutil::labelcmd
