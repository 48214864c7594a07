// The behaviour every resource family shares, checked on every family of the program: each
// family's own test keeps only what is its own (flags to spec, its updates).
#include "commands/families.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "support/family_fixture.h"

namespace talvo::commands {
namespace {

namespace f = internal::cliutil::family;

// One instance per registered family. SetUp builds the fixture's command tree from that family
// before each test.
class EveryFamily : public f::testing::FamilyFixture,
                    public ::testing::WithParamInterface<const f::Family*> {
 protected:
  void SetUp() override { Build(Described()); }

  const f::Family& Described() const { return *GetParam(); }
  const std::string& Word() const { return Described().Group().Word; }

  struct Verb {
    const f::VerbInfo* info;
    cli::Command* cmd;
  };
  // Pairs each declared VerbInfo with the command at the same position under the group word, so
  // the group's commands must keep declaration order. A count mismatch fails the test, and only
  // the shorter common prefix is paired.
  std::vector<Verb> Verbs() {
    std::vector<Verb> verbs;
    const auto& commands = root_->FindChild(Word())->Commands();
    EXPECT_EQ(commands.size(), Described().Verbs().size());
    for (size_t i = 0; i < commands.size() && i < Described().Verbs().size(); ++i) {
      verbs.push_back({&Described().Verbs()[i], commands[i].get()});
    }
    return verbs;
  }

  // How many positional arguments the verb takes: 0, 1, or -1 when the family chose its own
  // check.
  static int Arity(const Verb& v) {
    // A family's own Args check replaces the fixed counts, so callers skip or size such verbs
    // separately. Otherwise list takes 0 and every other verb, such as get or delete, takes 1.
    if (v.info->texts.Args) return -1;
    return v.info->verb == f::Verb::kList ? 0 : 1;
  }

  // Returns a value that the parser of each flag kind accepts; the final return covers any kind
  // the switch does not name.
  static std::string ValueFor(const cli::Flag& flag) {
    switch (flag.Kind()) {
      case cli::FlagKind::kString:
      case cli::FlagKind::kStringList:
      case cli::FlagKind::kStringArray:
        return "x";
      case cli::FlagKind::kBool:
      case cli::FlagKind::kBoolList:
        return "true";
      case cli::FlagKind::kInt64:
      case cli::FlagKind::kUint16:
        return "1";
      case cli::FlagKind::kStringMap:
        return "k=v";
      case cli::FlagKind::kTime:
        return "2030-01-01T00:00:00Z";
    }
    return "x";
  }

  // The words that run v and pass the parser's checks: the identifier, the required flags and
  // what the flag groups need, and --force where the verb asks for confirmation.
  std::vector<std::string> Valid(const Verb& v) {
    std::vector<std::string> args{Word(), v.cmd->Name()};
    if (Arity(v) == 1) args.push_back("x");
    // A custom verb whose own check names how many it takes: that many.
    if (Arity(v) == -1 && v.info->verb == f::Verb::kCustom) {
      // Without a maximum from the check, no identifier is added.
      args.insert(args.end(), cli::MaxArgs(v.cmd->Args).value_or(0), "x");
    }
    std::vector<std::string> given;
    // Adds each flag at most once, so a flag that is both required and in a group is not given
    // twice.
    auto give = [&](const std::string& name) {
      if (std::find(given.begin(), given.end(), name) != given.end()) return;
      given.push_back(name);
      args.push_back("--" + name);
      args.push_back(ValueFor(*v.cmd->LookupFlag(name)));
    };
    for (const auto& name : v.cmd->RequiredFlags()) give(name);
    for (const auto& group : v.cmd->FlagGroups()) {
      // For a one-required group, only its first name is given.
      if (group.kind == cli::FlagGroupKind::kOneRequired) give(group.names.front());
    }
    // This second pass runs after the required and one-required flags are in, so a together-group
    // is completed whenever any of its members was given. For example, a group {a,b} with a
    // required yields --a x --b x.
    for (const auto& group : v.cmd->FlagGroups()) {
      const bool any = std::any_of(group.names.begin(), group.names.end(), [&](const auto& n) {
        return std::find(given.begin(), given.end(), n) != given.end();
      });
      if (group.kind == cli::FlagGroupKind::kTogether && any) {
        for (const auto& name : group.names) give(name);
      }
    }
    // --force skips the confirmation so the run does not stop at a question.
    if (v.cmd->LookupFlag("force") != nullptr) args.push_back("--force");
    return args;
  }
};

TEST_P(EveryFamily, GroupAndVerbsCarryTheirTexts) {
  cli::Command* group = root_->FindChild(Word());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Aliases, Described().Group().Aliases);
  EXPECT_FALSE(group->Short.empty());
  for (const auto& v : Verbs()) {
    SCOPED_TRACE(v.cmd->Name());
    EXPECT_FALSE(v.cmd->Short.empty());
    // The help output must show a usage line starting with the full path of the command and its
    // Use text.
    ASSERT_TRUE(Run({Word(), v.cmd->Name(), "--help"}));
    EXPECT_NE(out_.str().find("Usage:\n  talvo " + Word() + " " + v.cmd->Use), std::string::npos)
        << out_.str();
  }
}

TEST_P(EveryFamily, ArgumentCountsAreCheckedFirst) {
  for (const auto& v : Verbs()) {
    SCOPED_TRACE(v.cmd->Name());
    const std::string path = "talvo " + Word() + " " + v.cmd->Name();
    // Verbs with their own check (arity -1) are not tested here.
    if (Arity(v) == 0) {
      EXPECT_EQ(ErrorOf({Word(), v.cmd->Name(), "extra"}),
                "unknown command \"extra\" for \"" + path + "\"");
    } else if (Arity(v) == 1) {
      EXPECT_EQ(ErrorOf({Word(), v.cmd->Name()}), "accepts 1 arg(s), received 0");
      EXPECT_EQ(ErrorOf({Word(), v.cmd->Name(), "a", "b"}), "accepts 1 arg(s), received 2");
    }
  }
  // Argument errors must stop the run before a client is made or any request is sent.
  EXPECT_EQ(client_calls_, 0);
  EXPECT_TRUE(client_.requests.empty());
}

TEST_P(EveryFamily, SharedOptionsByVerb) {
  const std::map<std::string, std::vector<std::string>> common = {
      {"list", {"ls"}}, {"create", {"new"}}, {"delete", {"del", "rm"}}, {"update", {"u"}}};
  for (const auto& v : Verbs()) {
    SCOPED_TRACE(v.cmd->Name());
    const auto& texts = v.info->texts;
    std::vector<std::string> aliases;
    // Explicit aliases take precedence. Otherwise verbs named list, create, delete or update get
    // the common aliases, except a verb of the Get kind, which gets none.
    if (texts.Aliases) {
      aliases = *texts.Aliases;
    } else if (v.info->verb != f::Verb::kGet && common.count(v.cmd->Name())) {
      aliases = common.at(v.cmd->Name());
    }
    EXPECT_EQ(v.cmd->Aliases, aliases);
    const bool list_or_get = v.info->verb == f::Verb::kList || v.info->verb == f::Verb::kGet;
    // Only list and get carry --out. --label-selector follows the verb's selector field, and
    // --force follows Confirm, defaulting to delete verbs only.
    EXPECT_EQ(v.cmd->Flags().Lookup("out") != nullptr, list_or_get);
    EXPECT_EQ(v.cmd->Flags().Lookup("label-selector") != nullptr, v.info->selector);
    // A custom verb may ask a question of its own midway, skipped with --force too (sync
    // --delete, once it knows how much it deletes).
    if (v.info->verb != f::Verb::kCustom) {
      EXPECT_EQ(v.cmd->Flags().Lookup("force") != nullptr,
                texts.Confirm.value_or(v.info->verb == f::Verb::kDelete));
    }
  }
}

// With no project selected, a kRequireProject verb must fail with exactly that error and send
// nothing. A kAllowNoProject verb may fail in other ways (the 404 answer), but not with that
// error. A kNone verb must not read the profile at all.
TEST_P(EveryFamily, NoProjectStopsBeforeAnyRequest) {
  validation_ = talvo::config::ErrNoProjectSelected();
  client_.answer = {R"({"reason":"NotFound","debug":"gone"})", 404};
  for (const auto& v : Verbs()) {
    SCOPED_TRACE(v.cmd->Name());
    const int asked = profile_calls_;
    client_.requests.clear();
    auto st = Run(Valid(v));
    switch (v.info->texts.Profile) {
      case f::ProfilePolicy::kRequireProject:
        ASSERT_FALSE(st.has_value());
        EXPECT_TRUE(st.error().SameAs(talvo::config::ErrNoProjectSelected()))
            << st.error().Message();
        EXPECT_TRUE(client_.requests.empty());
        break;
      case f::ProfilePolicy::kAllowNoProject:
        EXPECT_FALSE(!st && st.error().SameAs(talvo::config::ErrNoProjectSelected()));
        break;
      case f::ProfilePolicy::kNone:
        EXPECT_EQ(profile_calls_, asked) << "the profile is not read";
        break;
    }
  }
}

// SameAs checks that the very error comes back rather than a rewrapped one. The profile error is
// tried only on verbs that read the profile.
TEST_P(EveryFamily, ClientAndProfileErrorsPassUnchanged) {
  for (const auto& v : Verbs()) {
    SCOPED_TRACE(v.cmd->Name());
    client_error_ = Error("config file not found");
    auto st = Run(Valid(v));
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().SameAs(*client_error_));
    client_error_.reset();
    if (v.info->texts.Profile == f::ProfilePolicy::kNone) continue;
    profile_error_ = Error("profile \"x\" not defined");
    st = Run(Valid(v));
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().SameAs(*profile_error_));
    profile_error_.reset();
  }
  EXPECT_TRUE(client_.requests.empty());
}

TEST_P(EveryFamily, FailuresOfTheCallAreWrappedByVerb) {
  client_.answer = {R"({"reason":"NotFound","debug":"gone"})", 404};
  for (const auto& v : Verbs()) {
    if (v.info->firstFails.empty()) continue;  // a verb that reports its own errors
    SCOPED_TRACE(v.cmd->Name());
    // The expected message is the verb's firstFails prefix, then ": ", then the status, reason and
    // debug rendered from the 404 body. Nothing may be printed on failure.
    EXPECT_EQ(ErrorOf(Valid(v)),
              v.info->firstFails + ": status: 404\nreason: NotFound\ndebug: gone");
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_P(EveryFamily, ListAndGetPrintTheirRecords) {
  for (const auto& v : Verbs()) {
    SCOPED_TRACE(v.cmd->Name());
    if (v.info->verb == f::Verb::kList) {
      // Items of the profile's organization, which a list of projects keeps.
      client_.answer = {R"({"items":[{"metadata":{"id":"a"},"spec":{"organization":"o"}},)"
                        R"({"metadata":{"id":"b"},"spec":{"organization":"o"}}]})",
                        200};
      // By default a list prints one identifier per line; JSON output keeps both items under
      // "items".
      ASSERT_TRUE(Run(Valid(v)));
      EXPECT_EQ(out_.str(), "a\nb\n");
      auto args = Valid(v);
      args.insert(args.end(), {"-o", "json"});
      ASSERT_TRUE(Run(args));
      EXPECT_EQ(nlohmann::json::parse(out_.str()).at("items").size(), 2u) << out_.str();
    } else if (v.info->verb == f::Verb::kGet) {
      client_.answer = {R"({"kind":"K","metadata":{"id":"x"}})", 200};
      auto args = Valid(v);
      args.insert(args.end(), {"-o", "list"});
      // "-o list" prints only the identifier, while the default output of get contains the kind as
      // a "kind: K" line.
      ASSERT_TRUE(Run(args));
      EXPECT_EQ(out_.str(), "x\n");
      ASSERT_TRUE(Run(Valid(v)));
      EXPECT_NE(out_.str().find("kind: K\n"), std::string::npos) << out_.str();
    }
  }
}

// Whether path can lead somewhere in form, the JSON form of an empty item: each member it names
// is there until it meets what only a server fills in (a generic spec or status, which is null
// when empty, or a list).
bool Reaches(const nlohmann::ordered_json& form, std::string_view path) {
  // Worked cases: on {"spec":null} the path "spec.organization" reaches null and counts as
  // reachable. On {"spec":{}} the member is missing, so it is not. An empty rest of the path is
  // always reachable.
  if (path.empty() || form.is_null() || form.is_array()) return true;
  if (!form.is_object()) return false;
  const size_t dot = path.find('.');
  auto member = form.find(std::string(path.substr(0, dot)));
  if (member == form.end()) return false;
  return Reaches(*member, dot == std::string_view::npos ? "" : path.substr(dot + 1));
}

// A list or get table has at least two columns and starts with ID at metadata.id. Its headers are
// unique and non-empty, and each column path must be reachable in the empty item's JSON form.
TEST_P(EveryFamily, ListAndGetDeclareTheirTables) {
  for (const auto& v : Verbs()) {
    if (v.info->verb != f::Verb::kList && v.info->verb != f::Verb::kGet) continue;
    SCOPED_TRACE(v.cmd->Name());
    const auto& columns = v.info->columns;
    ASSERT_GE(columns.size(), 2u) << "a table shows the identifier and a few facts";
    EXPECT_EQ(columns[0].header, "ID");
    EXPECT_EQ(columns[0].path, "metadata.id");
    nlohmann::ordered_json empty;
    v.info->emptyItem->PrintedForm(json::Form::kJSON, empty);
    for (const auto& column : columns) {
      EXPECT_TRUE(Reaches(empty, column.path)) << column.path << " in " << empty.dump();
      EXPECT_FALSE(column.header.empty());
      EXPECT_EQ(std::count_if(columns.begin(), columns.end(),
                              [&](const auto& c) { return c.header == column.header; }),
                1)
          << column.header;
    }
  }
}

TEST_P(EveryFamily, TableAndWideShowTheDeclaredColumns) {
  const std::string item = R"({"metadata":{"id":"ITEM","creationTimestamp":"2024-05-01T00:00:00Z",)"
                           R"("userLabels":{"team":"web"},"project":"p","region":"r"},)"
                           R"("spec":{"organization":"o"},"status":{"state":"Ready"}})";
  for (const auto& v : Verbs()) {
    if (v.info->verb != f::Verb::kList && v.info->verb != f::Verb::kGet) continue;
    SCOPED_TRACE(v.cmd->Name());
    const bool list = v.info->verb == f::Verb::kList;
    client_.answer = {list ? R"({"items":[)" + item + "," + item + "]}" : item, 200};
    // Wide columns are left out of the table format and included in wide.
    for (const std::string format : {"table", "wide"}) {
      SCOPED_TRACE(format);
      auto args = Valid(v);
      args.insert(args.end(), {"-o", format});
      ASSERT_TRUE(Run(args));
      std::istringstream lines(out_.str());
      std::string header, rule, row;
      std::vector<std::string> rows;
      ASSERT_TRUE(std::getline(lines, header) && std::getline(lines, rule));
      while (std::getline(lines, row)) rows.push_back(row);
      // The headers in their order, two blanks or more apart; a rule under each.
      std::string want;
      for (const auto& column : v.info->columns) {
        if (column.wide && format == "table") continue;
        // The headers are joined with " +" and used as a regex without escaping, so a header is
        // matched as a pattern.
        if (!want.empty()) want += " +";
        want += std::string(column.header);
      }
      EXPECT_TRUE(std::regex_match(header, std::regex(want))) << header << " / " << want;
      EXPECT_EQ(rule.find_first_not_of("- "), std::string::npos) << rule;
      ASSERT_EQ(rows.size(), list ? 2u : 1u) << out_.str();
      for (const auto& r : rows) {
        // The ID column comes first, padded with at least two blanks after "ITEM".
        EXPECT_EQ(r.substr(0, 6), "ITEM  ") << r;
        for (const auto& column : v.info->columns) {
          if (column.wide && format == "table") continue;
          if (column.path == "status.state") {
            EXPECT_NE(r.find("  Ready"), std::string::npos) << r;
          }
          if (column.path == "metadata.userLabels") {
            EXPECT_NE(r.find("  team=web"), std::string::npos) << r;
          }
        }
      }
    }
  }
}

// A label run reads the item with GET and then sends a PATCH with the whole map. A removed key is
// sent as null, the kept and added keys are sent with their values, and the spec equals the
// family's emptySpec.
TEST_P(EveryFamily, LabelSendsTheWholeMapAndTheEmptySpec) {
  for (const auto& v : Verbs()) {
    if (v.info->verb != f::Verb::kLabel) continue;
    client_.requests.clear();
    client_.answer = {R"({"metadata":{"id":"x","userLabels":{"a":"1","b":"2"}}})", 200};
    ASSERT_TRUE(Run({Word(), "label", "x", "--add", "c=3", "--remove", "a"}));
    EXPECT_EQ(out_.str(), "updated\n");
    ASSERT_EQ(client_.requests.size(), 2u);
    EXPECT_EQ(client_.requests[0].method, "GET");
    EXPECT_EQ(client_.requests[1].method, "PATCH");
    auto body = nlohmann::json::parse(client_.requests[1].body);
    EXPECT_EQ(body.at("metadata").at("userLabels"),
              nlohmann::json::parse(R"({"a":null,"b":"2","c":"3"})"));
    EXPECT_EQ(body.at("spec"), nlohmann::json::parse(v.info->emptySpec));
  }
}

TEST_P(EveryFamily, TabOffersTheIdentifiersOfTheFamilysList) {
  client_.answer = {R"({"items":[{"metadata":{"id":"a"}},{"metadata":{"id":"b"}}]})", 200};
  // The collection the list verb reads, when there is one.
  std::string collection;
  // The collection is the endpoint of the list verb's last request with any query string cut off,
  // and it stays empty when the family has no list verb.
  for (const auto& v : Verbs()) {
    if (v.info->verb != f::Verb::kList) continue;
    ASSERT_TRUE(Run(Valid(v)));
    collection = client_.requests.back().endpoint;
    collection = collection.substr(0, collection.find('?'));
    out_.str("");
  }
  for (const auto& v : Verbs()) {
    // A verb whose check gives no maximum counts as taking an identifier.
    const bool takes_id = v.info->verb != f::Verb::kList && v.info->verb != f::Verb::kCreate &&
                          cli::MaxArgs(v.cmd->Args).value_or(1) > 0;
    // Verbs with their own completion, or that do not read the profile, are skipped.
    if (!takes_id || v.info->texts.Complete || v.info->texts.Profile == f::ProfilePolicy::kNone) {
      continue;
    }
    SCOPED_TRACE(v.cmd->Name());
    client_.requests.clear();
    auto got = cli::CompletionCandidates(*root_, {Word(), v.cmd->Name(), ""});
    EXPECT_EQ(got.candidates, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(got.files);
    ASSERT_EQ(client_.requests.size(), 1u);
    EXPECT_EQ(client_.requests[0].method, "GET");
    if (!collection.empty()) {
      EXPECT_EQ(client_.requests[0].endpoint, collection);
    }
    // Not signed in: nothing, not even file names.
    client_error_ = Error("config file not found");
    got = cli::CompletionCandidates(*root_, {Word(), v.cmd->Name(), ""});
    EXPECT_TRUE(got.candidates.empty());
    EXPECT_FALSE(got.files);
    client_error_.reset();
    // Completion must print nothing to standard output or standard error, even when it fails.
    EXPECT_EQ(out_.str() + err_.str(), "");
  }
}

// Each instance is named by its group word.
INSTANTIATE_TEST_SUITE_P(Registered, EveryFamily, ::testing::ValuesIn(AllFamilies()),
                         [](const auto& param) { return param.param->Group().Word; });

}  // namespace
}  // namespace talvo::commands
