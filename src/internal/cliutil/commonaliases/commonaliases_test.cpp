/*
 * Checks that Bind chooses aliases from the first space-separated word of Use alone and appends
 * them after the aliases a command already has. It then checks that each alias routes execution to
 * its command, by having every command print its own verb.
 */
#include "internal/cliutil/commonaliases/commonaliases.h"

#include <gtest/gtest.h>

#include <sstream>

namespace talvo::internal::cliutil::commonaliases {
namespace {

using Words = std::vector<std::string>;

TEST(CommonAliases, ByFirstWordOfUsage) {
  struct Case {
    std::string use;
    Words before;
    Words want;
  } cases[] = {
      {"list", {}, {"ls"}},
      {"create <disk_id>", {}, {"new"}},
      {"delete <disk_id>", {}, {"del", "rm"}},
      {"delete <id>", {"remove"}, {"remove", "del", "rm"}},  // appended after existing ones
      {"update <vm_id>", {}, {"u"}},
      {"get <disk_id>", {}, {}},
      {"label", {}, {}},
      {"addrule <sg_id>", {"ar"}, {"ar"}},
      {"", {}, {}},
      {"listing", {}, {}},
      {" list", {}, {}},  // the first piece is empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.use));
    // before seeds existing aliases so the append order can be checked.
    auto cmd = cli::New({.Use = c.use, .Aliases = c.before});
    Bind(*cmd);
    EXPECT_EQ(cmd->Aliases, c.want);
  }
}

TEST(CommonAliases, AliasesSelectTheCommand) {
  auto root = cli::New({.Use = "app"});
  std::ostringstream out, err;
  root->SetOut(&out);
  root->SetErr(&err);
  for (std::string use : {"list", "create <id>", "delete <id>", "update <id>"}) {
    // ArbitraryArgs lets the extra "x" through on every command.
    auto cmd = cli::New({
        .Use = use,
        .Args = cli::ArbitraryArgs(),
        .Run = [use](cli::Command& c, const Words&) -> Status {
          // Printing only the verb lets the expected output name which command each alias reached.
          c.Out() << use.substr(0, use.find(' ')) << "\n";
          return Ok();
        },
    });
    Bind(*cmd);
    root->AddCommand(std::move(cmd));
  }
  // del and rm both reach the delete command, so "delete" appears twice in the expected output, in
  // the order of these words.
  for (std::string word : {"ls", "new", "del", "rm", "u"}) {
    auto st = root->Execute(Context::Background(), {word, "x"});
    EXPECT_TRUE(st) << word << ": " << st.error().Message();
  }
  EXPECT_EQ(out.str(), "list\ncreate\ndelete\ndelete\nupdate\n");
}

}  // namespace
}  // namespace talvo::internal::cliutil::commonaliases
