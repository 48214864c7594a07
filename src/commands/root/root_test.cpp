/*
 * Tests the root command tree that NewCommand builds: its texts, the order, visibility and aliases
 * of its children, and the persistent --config and --profile flags. RootTest gives each test a
 * fresh tree, built while HOME names a fixed folder so the default config path is known. Output
 * and errors go into string streams so tests can check what was printed. HOME is put back after
 * each test.
 */
#include "commands/root/root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace talvo::commands::root {
namespace {

using Words = std::vector<std::string>;

class RootTest : public ::testing::Test {
 protected:
  // HOME has to be set before NewCommand runs, because the --config default is expanded while the
  // tree is being built.
  void SetUp() override {
    const char* home = std::getenv("HOME");
    saved_home_ = home != nullptr ? home : "";
    setenv("HOME", "/home/ada", 1);
    auto built = NewCommand();
    ASSERT_TRUE(built) << built.error().Message();
    root_ = std::move(*built);
    root_->SetOut(&out_);
    root_->SetErr(&err_);
  }
  void TearDown() override { setenv("HOME", saved_home_.c_str(), 1); }

  std::string saved_home_;
  std::unique_ptr<cli::Command> root_;
  std::ostringstream out_, err_;
};

TEST_F(RootTest, TextsAndChildren) {
  EXPECT_EQ(root_->Use, "talvo");
  EXPECT_EQ(root_->Short, "talvo CLI");
  EXPECT_EQ(root_->Long, "talvo - the command line interface to the talvo cloud");
  Words names;
  for (const auto& c : root_->Commands()) {
    if (c->Name() != "login") names.push_back(c->Name());  // login joins between config and iam
  }
  EXPECT_EQ(names, (Words{"config", "iam", "compute", "loadbalancer", "networking", "storage",
                          "velmo", "version", "whoami", "logout"}));
  // login is kept out of the list above, so its place is checked here: when present it comes
  // second, right after config.
  if (root_->FindChild("login") != nullptr) {
    EXPECT_EQ(root_->Commands()[1]->Name(), "login");
  }

  auto* config = root_->FindChild("config");
  EXPECT_EQ(config->Short, "Configuration parameters");
  EXPECT_EQ(config->Long, "Read and change configuration parameters");
  auto* lb = root_->FindChild("loadbalancer");
  EXPECT_TRUE(lb->Hidden);
  EXPECT_EQ(lb->Short, "(beta) Load balancer management commands");
  EXPECT_EQ(lb->Long,
            "Load balancer management commands.\n\nThis command group is currently in beta.");
  // An alias finds the same child as the command's own name.
  EXPECT_EQ(root_->FindChild("net"), root_->FindChild("networking"));
  for (const char* group :
       {"config", "iam", "compute", "loadbalancer", "networking", "storage", "velmo"}) {
    // Groups only hold verbs, so running one of them on its own is not possible.
    EXPECT_FALSE(root_->FindChild(group)->Runnable()) << group;
  }
  auto* version = root_->FindChild("version");
  EXPECT_EQ(version->Short, "Get version info");
  EXPECT_EQ(version->Long, "Get version info");
}

TEST_F(RootTest, ConfigFlagIsPersistentWithExpandedDefault) {
  cli::Flag* config = root_->PersistentFlags().Lookup("config");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->Letter(), 0);
  EXPECT_EQ(config->Usage(), "Path to the talvo config file");
  EXPECT_EQ(std::get<std::string>(config->Value()), "/home/ada/.talvo/config.yaml");
  // The flag is given after the subcommand and still reaches it, because --config is a persistent
  // flag of the root.
  ASSERT_TRUE(root_->Execute(Context::Background(), {"version", "--config", "/tmp/x.yaml"}));
  EXPECT_EQ(root_->FindChild("version")->GetString("config").value(), "/tmp/x.yaml");
}

TEST_F(RootTest, TalvoConfigGivesTheDefaultPathAsWritten) {
  setenv("TALVO_CONFIG", "~/elsewhere/$USER.yaml", 1);
  auto built = NewCommand();
  // The variable is cleared right after the build, so the tree in the fixture and later tests
  // still see it unset.
  unsetenv("TALVO_CONFIG");
  ASSERT_TRUE(built) << built.error().Message();
  cli::Flag* config = (*built)->PersistentFlags().Lookup("config");
  // The value is kept exactly as written: neither the tilde nor the variable is expanded.
  EXPECT_EQ(std::get<std::string>(config->Value()), "~/elsewhere/$USER.yaml");
  // An empty variable counts as unset.
  setenv("TALVO_CONFIG", "", 1);
  built = NewCommand();
  unsetenv("TALVO_CONFIG");
  EXPECT_EQ(std::get<std::string>((*built)->PersistentFlags().Lookup("config")->Value()),
            "/home/ada/.talvo/config.yaml");
}

TEST_F(RootTest, ProfileFlagNeedsAName) {
  cli::Flag* profile = root_->PersistentFlags().Lookup("profile");
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->Letter(), 0);
  // An empty --profile is refused before version runs, which is why nothing reaches standard
  // output.
  auto st = root_->Execute(Context::Background(), {"version", "--profile", ""});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "--profile needs the name of a profile");
  EXPECT_EQ(out_.str(), "");
  // Leaving out --profile passes the check, because the flag then counts as not changed.
  ASSERT_TRUE(root_->Execute(Context::Background(), {"version"}));
}

TEST_F(RootTest, HelpLeavesOutHiddenCommands) {
  ASSERT_TRUE(root_->Execute(Context::Background(), {"--help"}));
  std::string help = out_.str();
  EXPECT_NE(help.find("\n  compute\n"), std::string::npos) << help;  // no Short: the word alone
  EXPECT_NE(help.find("\n  version     Get version info\n"), std::string::npos) << help;
  // The completion command and the load balancer group are both hidden, so neither word appears
  // anywhere in the help.
  EXPECT_EQ(help.find("completion"), std::string::npos) << help;
  EXPECT_EQ(help.find("loadbalancer"), std::string::npos) << help;
  EXPECT_NE(help.find("--config string    Path to the talvo config file (default "
                      "\"/home/ada/.talvo/config.yaml\")"),
            std::string::npos)
      << help;
  // The hidden completion command still works.
  out_.str("");
  ASSERT_TRUE(root_->Execute(Context::Background(), {"completion", "zsh"}));
  EXPECT_NE(out_.str().find("compdef _talvo talvo"), std::string::npos);
}

TEST_F(RootTest, VersionTakesNoArguments) {
  // version takes no arguments, so an extra word is reported as an unknown subcommand and nothing
  // is printed.
  auto st = root_->Execute(Context::Background(), {"version", "extra"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "unknown command \"extra\" for \"talvo version\"");
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace talvo::commands::root
