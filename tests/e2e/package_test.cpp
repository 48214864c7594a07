// The Debian packages built from this tree (CPack, as scripts/package builds them): what they
// hold and depend on, what lintian says of them, and the client working from a package unpacked
// into a scratch root: its version, its completion as each shell finds it in the installed
// folders, a manual page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/run.h"
#include "e2e/shells.h"

namespace talvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// One field of a package's control file.
std::string Field(const fs::path& deb, const std::string& name) {
  auto r = RunProcess("/usr/bin/dpkg-deb", {"-f", deb.string(), name});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    auto r = RunProcess(TALVO_CPACK, {"-G", "DEB", "-B", (dir_->path() / "out").string()},
                        {.cwd = TALVO_BUILD_DIR, .timeout = std::chrono::minutes(5)});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static fs::path Deb(const std::string& package) {
    for (const auto& e : fs::directory_iterator(dir_->path() / "out")) {
      std::string name = e.path().filename().string();
      if (name.starts_with(package + "_") && name.ends_with(".deb")) return e.path();
    }
    ADD_FAILURE() << "no package " << package;
    return {};
  }

  // The client's package unpacked into a scratch root.
  fs::path Unpack() {
    fs::path root = scratch_.path() / "root";
    auto r = RunProcess("/usr/bin/dpkg-deb", {"-x", Deb("talvo").string(), root.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return root;
  }

  RunOptions Env(const fs::path& root) const {
    RunOptions o;
    o.env = {{"HOME", scratch_.str()},
             {"PATH", (root / "usr/bin").string() + ":/usr/bin:/bin"},
             {"XDG_CONFIG_HOME", scratch_.str() + "/xdg-config"},
             {"XDG_DATA_HOME", scratch_.str() + "/xdg-data"},
             {"TERM", "xterm"}};
    return o;
  }

  static TempDir* dir_;
  TempDir scratch_;
};

TempDir* PackageTest::dir_ = nullptr;

// One test, as building the packages takes a while: the fields and files of both packages,
// then the client unpacked.
TEST_F(PackageTest, ClientAndEmulatorPackages) {
  fs::path client = Deb("talvo");
  EXPECT_EQ(Field(client, "Package"), "talvo");
  std::string depends = Field(client, "Depends");
  // libcurl, libcrypto and libjq are loaded at run time, which dpkg-shlibdeps cannot see; the C
  // library is linked.
  EXPECT_THAT(depends, HasSubstr("libcurl4 (>= "));
  EXPECT_THAT(depends, HasSubstr("libssl3 (>= 3.0.0)"));
  EXPECT_THAT(depends, HasSubstr("libjq1"));
  EXPECT_THAT(depends, HasSubstr("libc6 (>= "));
  // libstdc++, yaml-cpp and the HTTP server library are not needed by the client.
  for (const char* absent : {"libstdc++", "libyaml", "httplib", "talvo-emulator"}) {
    EXPECT_THAT(depends, Not(HasSubstr(absent))) << absent;
  }
  EXPECT_EQ(Field(client, "Recommends"), "ca-certificates");

  fs::path emulator = Deb("talvo-emulator");
  EXPECT_EQ(Field(emulator, "Package"), "talvo-emulator");
  EXPECT_THAT(Field(emulator, "Depends"), HasSubstr("libcpp-httplib"));
  auto files = RunProcess("/usr/bin/dpkg-deb", {"-c", emulator.string()});
  EXPECT_THAT(files.out, HasSubstr("./usr/bin/talvo-emulator\n"));
  EXPECT_THAT(files.out, Not(HasSubstr("./usr/bin/talvo\n")));

  fs::path root = Unpack();
  for (const char* path :
       {"usr/bin/talvo", "usr/share/bash-completion/completions/talvo",
        "usr/share/zsh/vendor-completions/_talvo", "usr/share/fish/vendor_completions.d/talvo.fish",
        "usr/share/man/man1/talvo.1.gz", "usr/share/man/man1/talvo-compute-disk-create.1.gz",
        "usr/share/doc/talvo/copyright", "usr/share/doc/talvo/changelog.gz"}) {
    EXPECT_TRUE(fs::exists(root / path)) << path;
  }
  EXPECT_FALSE(fs::exists(root / "usr/bin/talvo-emulator"));

  auto version = RunProcess((root / "usr/bin/talvo").string(), {"version"}, Env(root));
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_THAT(version.out, HasSubstr("OS: linux\n"));

  // bash and fish find the installed script where they look for one (zsh: below).
  Tab bash = PressTab("bash", (root / "usr/share").string(), "talvo comp", Env(root));
  EXPECT_TRUE(bash.ok) << bash.raw;
  EXPECT_THAT(bash.matches, ElementsAre("compute"));
  auto fish = RunProcess("/usr/bin/fish",
                         {"--no-config", "-c",
                          "set fish_complete_path $argv[1] $fish_complete_path; complete -C "
                          "'talvo comp'",
                          (root / "usr/share/fish/vendor_completions.d").string()},
                         Env(root));
  EXPECT_EQ(fish.out, "compute\n") << fish.err;

  // The page reads without a warning from the formatter.
  RunOptions env = Env(root);
  env.env["MANWIDTH"] = "100";
  env.env["LC_ALL"] = "C.UTF-8";
  auto man = RunProcess(
      "/usr/bin/man",
      {"--warnings", "-l", (root / "usr/share/man/man1/talvo-compute-disk-create.1.gz").string()},
      env);
  EXPECT_EQ(man.exit_code, 0) << man.err;
  EXPECT_EQ(man.err, "");
  EXPECT_THAT(man.out, HasSubstr("talvo-compute-disk-create - Create a disk"));
  EXPECT_THAT(man.out, HasSubstr("talvo compute disk create <disk_id> [flags]"));
  EXPECT_THAT(man.out, HasSubstr("--size-unit string"));
  EXPECT_THAT(man.out, HasSubstr("(default \"~/.talvo/config.yaml\")"));
  // What every page says of the program as a whole.
  for (const char* part :
       {"\nEXIT STATUS\n", "\n       130    The command was interrupted", "\nENVIRONMENT\n",
        "\n       TALVO_PROFILE\n", "\nFILES\n", "\n       ~/.talvo/credentials.ini\n"}) {
    EXPECT_THAT(man.out, HasSubstr(part));
  }
  // The folder verb's page, its comparison rules and flags among them, reads as cleanly.
  auto sync = RunProcess(
      "/usr/bin/man",
      {"--warnings", "-l", (root / "usr/share/man/man1/talvo-storage-bucket-sync.1.gz").string()},
      env);
  EXPECT_EQ(sync.exit_code, 0) << sync.err;
  EXPECT_EQ(sync.err, "");
  EXPECT_THAT(sync.out, HasSubstr("talvo storage bucket sync SOURCE DESTINATION [flags]"));
  for (const char* part : {"How files are compared.", "--delete", "--dry-run", "--exclude",
                           "--include", "--size-only", "--checksum"}) {
    EXPECT_THAT(sync.out, HasSubstr(part));
  }
}

// zsh as a user has it, with a .zshrc that only starts the completion system, finds the
// function that the package installs: the package's files are laid over /usr/share, in a mount
// namespace of the test's own, as if it were installed. A plain `cmake --install` to another
// prefix puts the function where zsh looks below that prefix.
TEST_F(PackageTest, ZshFindsTheInstalledCompletion) {
  if (geteuid() != 0) GTEST_SKIP() << "laying the package over /usr/share needs root";
  fs::path root = Unpack();
  RunOptions env = Env(root);
  env.env["ZDOTDIR"] = scratch_.str();
  WriteFile(scratch_.path() / ".zshrc", "autoload -Uz compinit && compinit\n");
  const std::vector<std::string> installed = {
      "/usr/bin/unshare",
      "--mount",
      "--",
      "/bin/sh",
      "-c",
      "mount -t overlay overlay -o lowerdir=\"$0\":/usr/share /usr/share && exec \"$@\"",
      (root / "usr/share").string()};
  Tab zsh = PressTab("zsh", "startup", "talvo comp", env, installed);
  EXPECT_TRUE(zsh.ok) << zsh.raw;
  EXPECT_THAT(zsh.matches, ElementsAre("compute")) << zsh.raw;

  const fs::path prefix = scratch_.path() / "local";
  auto install =
      RunProcess((fs::path(TALVO_CPACK).parent_path() / "cmake").string(),
                 {"--install", TALVO_BUILD_DIR, "--prefix", prefix.string(), "--component", "cli"});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  EXPECT_TRUE(fs::exists(prefix / "share/zsh/site-functions/_talvo"));
  EXPECT_FALSE(fs::exists(prefix / "share/zsh/vendor-completions"));
}

// lintian, Debian's checker of packages, finds no error in either package.
TEST_F(PackageTest, LintianFindsNoErrors) {
  auto r = RunProcess("/usr/bin/lintian",
                      {"--fail-on", "error", Deb("talvo").string(), Deb("talvo-emulator").string()},
                      {.timeout = std::chrono::minutes(5)});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("E: "))) << r.out;
}

}  // namespace
}  // namespace talvo::e2e
