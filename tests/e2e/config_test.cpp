// The configuration commands through the real executable, with configuration files written by
// the test: showing and switching profiles, a missing file, and files that are not usable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include "e2e/run.h"

namespace talvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Appended only when the configuration file is missing (MissingFileGivesTheHint); UnusableFiles
// checks that no other failure carries it.
const std::string kHint =
    "Hint: you may need to first run 'talvo login' or specify a different config file via the "
    "--config flag.\n";

// "dev" (current) has no project; "prod" has one.
const std::string kTwoProfiles = R"(formatVersion: v1
profiles:
  dev:
    domain: localhost:8443
    apiURL: https://api.localhost:8443
    issuerURL: https://authn.localhost:8443/realms/talvo-customer
    s3URL: https://s3.se-sto.localhost:8443
    organization: org-d
    project: ""
    region: se-sto
    user:
      username: ada
      refreshToken: rt-dev
  prod:
    domain: localhost:8443
    apiURL: https://api.localhost:8443
    issuerURL: https://authn.localhost:8443/realms/talvo-customer
    s3URL: https://s3.se-sto.localhost:8443
    organization: org-p
    project: proj-p
    region: se-sto
    user:
      username: ada
      refreshToken: rt-prod
currentProfile: dev
)";

// What a test compares to tell that a file was left alone: its bytes, and the identity and
// times that any rewrite (even with the same bytes) would change.
struct FileState {
  // Filled only for regular files, so a directory or FIFO compares on identity, mode and time
  // alone.
  std::string bytes;
  // Writing a new file and renaming it over the old one gives a new inode even when the bytes
  // match, so this catches a rewrite that the bytes would hide.
  ino_t inode = 0;
  mode_t mode = 0;
  // Compared to the nanosecond, so two writes within the same second still differ.
  timespec mtime{};

  // A failed stat is reported with ADD_FAILURE rather than ending the test, and a default-zero
  // state is returned so the calling loop carries on to its other cases.
  static FileState Of(const fs::path& path) {
    FileState s;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      ADD_FAILURE() << "stat " << path << ": " << std::strerror(errno);
      return s;
    }
    // Non-regular files are not read: reading a directory gives no bytes to compare.
    if (S_ISREG(st.st_mode)) s.bytes = ReadFile(path);
    s.inode = st.st_ino;
    s.mode = st.st_mode;
    // st_mtim is the Linux name for the modification time with nanoseconds.
    s.mtime = st.st_mtim;
    return s;
  }
  // The mode here still holds the file-type bits, so a regular file replaced by a directory of the
  // same permissions also compares unequal.
  bool operator==(const FileState& o) const {
    return bytes == o.bytes && inode == o.inode && mode == o.mode &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// Returns only the permission, setuid, setgid and sticky bits: a regular file with st_mode 0100600
// gives 0600, which the tests compare with 0600u.
mode_t Mode(const fs::path& path) {
  struct stat st {};
  // EXPECT rather than ASSERT because the helper returns a value; after a failed stat, st stays
  // zeroed and the result is 0.
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// True when the text holds a control byte other than the line feed.
bool HasControlBytes(const std::string& text) {
  // Iterates as unsigned char so bytes from 0x80 up, such as UTF-8 continuation bytes, are not
  // negative and do not count; tab and carriage return do count.
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
  }
  return false;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Searching again from at + 1 counts overlapping hits: "aaa" holds "aa" twice. An empty part
  // matches at every position, giving text.size() + 1.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Counts line feeds, so a last line without one is not counted; UnusableFiles also checks
// ends_with("\n").
size_t LineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Each test writes its configuration under the temporary HOME that TalvoTest provides, then runs
// the real binary through Talvo().
class ConfigCommandsTest : public TalvoTest {
 protected:
  // The default configuration path under the temporary HOME.
  fs::path DefaultPath() const { return home().path() / ".talvo" / "config.yaml"; }
  // Creates missing parent folders first, so it also serves for paths outside the default folder,
  // as in ConfigFlagOnRootAndOnSubCommand.
  void WriteConfig(const std::string& text, const fs::path& path) {
    fs::create_directories(path.parent_path());
    WriteFile(path, text);
  }
};

// The current profile "dev" has project "", which current-project prints as a lone line feed with
// exit code 0.
TEST_F(ConfigCommandsTest, ProfileWithoutProject) {
  WriteConfig(kTwoProfiles, DefaultPath());
  auto profile = Talvo({"config", "current-profile"});
  EXPECT_EQ(profile.exit_code, 0) << profile.err;
  EXPECT_EQ(profile.out, "Current profile: dev\n");
  EXPECT_EQ(profile.err, "");

  auto project = Talvo({"config", "current-project"});
  EXPECT_EQ(project.exit_code, 0) << project.err;
  EXPECT_EQ(project.out, "\n");
  EXPECT_EQ(project.err, "");
}

// Later runs read the file anew, so they see the switch only if set-profile wrote it to disk.
TEST_F(ConfigCommandsTest, SetProfileSwitchesAndLaterCommandsSeeIt) {
  WriteConfig(kTwoProfiles, DefaultPath());
  auto set = Talvo({"config", "set-profile", "prod"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "set profile: prod\n");
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(Talvo({"config", "current-profile"}).out, "Current profile: prod\n");
  EXPECT_EQ(Talvo({"config", "current-project"}).out, "proj-p\n");
  // Nothing else of the file is lost on the way.
  const std::string after = ReadFile(DefaultPath());
  EXPECT_THAT(after, HasSubstr("currentProfile: prod\n"));
  // Fields of the profile that was not selected must survive too, not just those of the new
  // current profile.
  for (const char* kept : {"refreshToken: rt-dev", "refreshToken: rt-prod", "project: proj-p",
                           "organization: org-d", "https://authn.localhost:8443/realms/"}) {
    EXPECT_THAT(after, HasSubstr(kept));
  }
}

// Setting the profile that is already current still rewrites the file: the unknown "leftover" key
// vanishes and the mode drops from 0644 to 0600.
TEST_F(ConfigCommandsTest, SetProfileOfCurrentNameRewritesPrivately) {
  // A key the format does not define and a wide mode show whether the file was written anew.
  WriteConfig(kTwoProfiles + "leftover: 1\n", DefaultPath());
  // The mode is set explicitly, so the result does not depend on the umask WriteFile ran under.
  fs::permissions(DefaultPath(), static_cast<fs::perms>(0644));
  auto r = Talvo({"config", "set-profile", "dev"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "set profile: dev\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Mode(DefaultPath()), 0600u);
  const std::string after = ReadFile(DefaultPath());
  EXPECT_THAT(after, Not(HasSubstr("leftover")));
  EXPECT_THAT(after, HasSubstr("currentProfile: dev\n"));
  // No temporary file stays behind.
  size_t entries = 0;
  // The folder must hold only config.yaml after the write; any other entry means a temporary file
  // was not renamed or removed.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(DefaultPath().parent_path())) {
    ++entries;
  }
  // Exactly one entry means the temporary file either became config.yaml or was removed.
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(Talvo({"config", "current-profile"}).out, "Current profile: dev\n");
}

// Each refusal exits with 255 and must not touch the file, whether the name is unknown, differs
// only in case, or the argument count is wrong.
TEST_F(ConfigCommandsTest, SetProfileRefusalsLeaveTheFileAlone) {
  WriteConfig(kTwoProfiles, DefaultPath());
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"config", "set-profile", "staging"}, "failed to set profile: staging not found\n"},
      // Names are matched exactly.
      {{"config", "set-profile", "Prod"}, "failed to set profile: Prod not found\n"},
      {{"config", "set-profile", "dev", "prod"}, "accepts 1 arg(s), received 2\n"},
      {{"config", "set-profile"}, "accepts 1 arg(s), received 0\n"},
  };
  for (const auto& c : cases) {
    // Taken afresh before each case, so a change by one case is charged to that case and not to a
    // later one.
    const FileState before = FileState::Of(DefaultPath());
    auto r = Talvo(c.args);
    // args.back() labels the failure; for the case without a profile name it is "set-profile".
    EXPECT_EQ(r.exit_code, 255) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(FileState::Of(DefaultPath()) == before) << c.args.back();
  }
}

TEST_F(ConfigCommandsTest, MissingFileGivesTheHint) {
  const std::string path = DefaultPath().string();
  // The cause ends in the operating system's wording for ENOENT, and kHint follows it on its own
  // line.
  const std::string cause = "config file not found: open " + path + ": no such file or directory\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"config", "current-profile"}, "failed to get current profile: " + cause + kHint},
      {{"config", "current-project"}, "failed to get profile: " + cause + kHint},
      {{"config", "set-profile", "dev"}, "failed to set profile: " + cause + kHint},
  };
  for (const auto& c : cases) {
    auto r = Talvo(c.args);
    // args[1] is the subcommand name, which tells the cases apart.
    EXPECT_EQ(r.exit_code, 255) << c.args[1];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Switching a profile never creates a file (nor its folder).
  EXPECT_FALSE(fs::exists(DefaultPath().parent_path()));
}

// The cases run in order and share one file: the fifth case expects "proj-p" only because the
// fourth switched to prod.
TEST_F(ConfigCommandsTest, ConfigFlagOnRootAndOnSubCommand) {
  // Only the named file exists; the default path stays empty.
  const fs::path other = home().path() / "elsewhere" / "talvo.yaml";
  WriteConfig(kTwoProfiles, other);
  // The single-token form "--config=path" is tried beside the two-token form "--config path".
  const std::string flag = "--config=" + other.string();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--config", other.string(), "config", "current-profile"}, "Current profile: dev\n"},
      {{"config", "current-profile", "--config", other.string()}, "Current profile: dev\n"},
      {{"config", flag, "current-project"}, "\n"},
      {{"config", "set-profile", flag, "prod"}, "set profile: prod\n"},
      {{flag, "config", "current-project"}, "proj-p\n"},
  };
  for (const auto& c : cases) {
    auto r = Talvo(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // The switch landed in the named file, not at the default path.
  EXPECT_THAT(ReadFile(other), HasSubstr("currentProfile: prod\n"));
  EXPECT_FALSE(fs::exists(DefaultPath().parent_path()));
}

// Files that decode but break the rules are reported with the rule that failed.
TEST_F(ConfigCommandsTest, FilesBreakingTheRules) {
  const std::string path = DefaultPath().string();
  // Replaces the first occurrence only; from must be present, since find then returns npos and
  // string::replace throws std::out_of_range.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string name;
    std::string file;
    // The same cause follows different wraps: "failed to get current profile: " for
    // current-profile and "failed to get profile: " for current-project.
    std::string cause;  // after the command's own wrap
  } cases[] = {
      {"format v2", replace(kTwoProfiles, "formatVersion: v1", "formatVersion: v2"),
       "invalid config at " + path +
           ", consider logging in again: Key: 'Config.FormatVersion' Error:Field validation for "
           "'FormatVersion' failed on the 'eq' tag"},
      {"current profile missing",
       replace(kTwoProfiles, "currentProfile: dev", "currentProfile: qa"),
       "failed to get current profile: currentProfile is set to \"qa\" but no such profile found "
       "in config"},
      {"current profile incomplete", replace(kTwoProfiles, "    domain: localhost:8443\n", ""),
       "Key: 'Profile.Domain' Error:Field validation for 'Domain' failed on the 'required' tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the one default file, so cases do not depend on each other.
    WriteConfig(c.file, DefaultPath());
    auto profile = Talvo({"config", "current-profile"});
    EXPECT_EQ(profile.exit_code, 255);
    EXPECT_EQ(profile.err, "failed to get current profile: " + c.cause + "\n");
    EXPECT_EQ(profile.out, "");
    auto project = Talvo({"config", "current-project"});
    EXPECT_EQ(project.exit_code, 255);
    EXPECT_EQ(project.err, "failed to get profile: " + c.cause + "\n");
    EXPECT_EQ(project.out, "");
  }

  // Switching to an incomplete profile is allowed (a later login completes it); showing it is
  // not.
  WriteConfig(replace(kTwoProfiles,
                      "    region: se-sto\n    user:\n      username: ada\n"
                      "      refreshToken: rt-prod\n",
                      "    region: \"\"\n    user:\n      username: ada\n"
                      "      refreshToken: rt-prod\n"),
              DefaultPath());
  // set-profile succeeds even though prod now has an empty region.
  auto set = Talvo({"config", "set-profile", "prod"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "set profile: prod\n");
  auto shown = Talvo({"config", "current-profile"});
  // The check on the shown profile's fields fails once prod is current; the error names Region and
  // the 'required' tag.
  EXPECT_EQ(shown.exit_code, 255);
  EXPECT_EQ(shown.err,
            "failed to get current profile: Key: 'Profile.Region' Error:Field validation for "
            "'Region' failed on the 'required' tag\n");
}

// Fixed pseudo-random bytes, NULs and invalid UTF-8 included.
std::string Garbage(size_t n) {
  // A xorshift32 generator with a fixed seed, so every run writes the same bytes.
  std::string out;
  uint32_t x = 0x2545F491;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only the low byte of each state is kept, so all 256 byte values can occur.
    out.push_back(static_cast<char>(x & 0xFF));
  }
  // Guarantees at least one NUL whatever the generator gives; n must be above 7.
  out[7] = '\0';
  return out;
}

// Aliases nested nine deep: a billion values if anything expanded them.
std::string AliasBomb() {
  // Anchor a holds 5 strings; each of b to j lists the previous anchor 10 times, so a full
  // expansion of j gives 5 × 10^9 strings.
  std::string doc = "formatVersion: v1\na: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  std::string prev = "a";
  for (std::string name : {"b", "c", "d", "e", "f", "g", "h", "i", "j"}) {
    doc += name + ": &" + name + " [";
    // Writes "*a" first and ",*a" after, giving lines such as "b: &b [*a,*a,...]".
    for (int k = 0; k < 10; ++k) doc += (k ? ",*" : "*") + prev;
    doc += "]\n";
    prev = name;
  }
  // profiles points at the deepest anchor, so decoding the profiles field is what would force the
  // expansion.
  return doc + "profiles: *j\ncurrentProfile: dev\n";
}

// A file in place that talvo cannot use. Every configuration command fails with one message
// (the empty file: one line per missing field), exit code 255, without the hint, and leaves the
// file as it was.
TEST_F(ConfigCommandsTest, UnusableFiles) {
  // For each kind of unusable file, all three commands must fail the same way and leave the file
  // unchanged.
  const std::string path = DefaultPath().string();
  const std::string invalid = "invalid config at " + path + ", consider logging in again: ";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    // Matched with StartsWith after the command prefix, so a cause can be just the start of a
    // parser message.
    std::string cause;   // the text after the command's own wrap, from its start
    // Empty by default, and HasSubstr("") always holds, so only cases that set it check anything
    // more.
    std::string also{};  // further down the message
    // The empty file reports three missing fields, each on its own line, so its case sets 3.
    size_t lines = 1;
  } cases[] = {
      {"empty", [](const fs::path& p) { WriteFile(p, ""); },
       invalid +
           "Key: 'Config.FormatVersion' Error:Field validation for 'FormatVersion' failed on the "
           "'required' tag\n"
           "Key: 'Config.Profiles' Error:Field validation for 'Profiles' failed on the 'required' "
           "tag\n"
           "Key: 'Config.CurrentProfileName' Error:Field validation for 'CurrentProfileName' "
           "failed on the 'required' tag",
       "", 3},
      {"prose", [](const fs::path& p) { WriteFile(p, "this is not a configuration\n"); },
       "yaml unmarshal: line 1: configuration: expected a mapping, found a scalar"},
      {"broken yaml", [](const fs::path& p) { WriteFile(p, "formatVersion: v1\nprofiles: [\n"); },
       "yaml unmarshal: line "},
      {"binary", [](const fs::path& p) { WriteFile(p, Garbage(4096)); }, "yaml unmarshal: "},
      {"deep sequences",
       [](const fs::path& p) { WriteFile(p, std::string(100000, '[') + std::string(100000, ']')); },
       "yaml unmarshal: line ", "nested too deeply"},
      {"deep mappings",
       [](const fs::path& p) {
         std::string doc;
         for (int i = 0; i < 20000; ++i) doc += "{a: ";
         WriteFile(p, doc + std::string(20000, '}'));
       },
       "yaml unmarshal: line ", "nested too deeply"},
      {"alias bomb", [](const fs::path& p) { WriteFile(p, AliasBomb()); }, "yaml unmarshal: line "},
      {"directory", [](const fs::path& p) { fs::create_directory(p); },
       "read " + path + ": is a directory"},
  };
  const std::string prefixes[] = {
      "failed to get current profile: ", "failed to get profile: ", "failed to set profile: "};
  const std::vector<std::string> commands[] = {{"config", "current-profile"},
                                               {"config", "current-project"},
                                               {"config", "set-profile", "dev"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all also clears a directory left at the default path, so a case that writes a file
    // can follow the directory case.
    fs::remove_all(DefaultPath());
    fs::create_directories(DefaultPath().parent_path());
    // Each case builds its own kind of entry at the default path.
    c.make(DefaultPath());
    for (size_t i = 0; i < std::size(commands); ++i) {
      SCOPED_TRACE(commands[i][1]);
      const FileState before = FileState::Of(DefaultPath());
      // The 20-second timeout bounds the deep-nesting and alias cases, where a run that never ends
      // shows up as timed_out rather than stalling the suite.
      auto r = Talvo(commands[i], {.timeout = std::chrono::seconds(20)});
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit_code, 255) << r.err;
      EXPECT_EQ(r.out, "");
      // prefixes and commands line up by index, so the i-th prefix is the wrap that the i-th
      // command puts around the cause.
      EXPECT_THAT(r.err, StartsWith(prefixes[i] + c.cause));
      EXPECT_THAT(r.err, HasSubstr(c.also));
      EXPECT_EQ(LineCount(r.err), c.lines) << r.err;
      EXPECT_TRUE(r.err.ends_with("\n"));
      // Garbage and NUL bytes from the file must not reach the message, whose only control byte
      // may be the line feed.
      EXPECT_FALSE(HasControlBytes(r.err)) << r.err;
      EXPECT_THAT(r.err, Not(HasSubstr("Hint:")));
      EXPECT_TRUE(FileState::Of(DefaultPath()) == before);
    }
  }
}

// A file its owner may not read. Root reads any file, so as root the commands run as an
// unprivileged user (a copy of the binary in a folder that user can reach).
TEST_F(ConfigCommandsTest, UnreadableFile) {
  // Made 0755 so another user can pass through to the file and the copied binary.
  TempDir work;
  fs::permissions(work.path(), static_cast<fs::perms>(0755));
  const fs::path file = work.path() / "config.yaml";
  WriteFile(file, kTwoProfiles);
  // Mode none removes the owner's read permission as well, so open fails for anyone but root.
  fs::permissions(file, fs::perms::none);
  std::vector<std::string> prefix;
  std::string bin = TalvoBin();
  if (geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root needs setpriv";
    const fs::path copy = work.path() / "talvo";
    fs::copy_file(TalvoBin(), copy);
    fs::permissions(copy, static_cast<fs::perms>(0755));
    // setpriv sets real and effective ids to 65534 and clears supplementary groups, so none of
    // root's groups opens the file.
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", copy.string()};
    bin = "/usr/bin/setpriv";
  }
  const std::string cause = "open " + file.string() + ": permission denied\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"config", "current-profile"}, "failed to get current profile: " + cause},
      {{"config", "current-project"}, "failed to get profile: " + cause},
      {{"config", "set-profile", "prod"}, "failed to set profile: " + cause},
  };
  for (const auto& c : cases) {
    const FileState before = FileState::Of(file);
    std::vector<std::string> args = prefix;
    args.insert(args.end(), c.args.begin(), c.args.end());
    // --config comes last, after the subcommand and its arguments, and names the unreadable file
    // directly.
    args.push_back("--config=" + file.string());
    // RunProcess is called directly because the program may be setpriv rather than talvo; HOME
    // points at the work folder.
    auto r = RunProcess(bin, args, {.env = {{"HOME", work.str()}}});
    EXPECT_EQ(r.exit_code, 255) << c.args[1];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(FileState::Of(file) == before) << c.args[1];
  }
}

// Checks the group's help text and the listed order of its subcommands.
TEST_F(ConfigCommandsTest, GroupListsItsCommandsInOrder) {
  auto r = Talvo({"config"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, StartsWith("Read and change configuration parameters\n"));
  EXPECT_THAT(r.out, HasSubstr("Available Commands:\n"
                               "  current-profile Get current profile\n"
                               "  current-project Get current project\n"
                               "  set-profile     Set current profile\n"));
  auto help = Talvo({"config", "set-profile", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage:\n  talvo config set-profile <profile-name> [flags]\n"));
  // The Examples block is indented with tabs and ends with a line holding one tab.
  EXPECT_THAT(help.out,
              HasSubstr("Examples:\n\n\t# Set current profile\n\t$ talvo config set-profile "
                        "<profile-name>\n\t\n"));
}

// ---- Writes of files that are not the user's own, or not files ----

// Root writing another user's file (sudo -E) leaves it with its owner and group.
TEST_F(ConfigCommandsTest, WriteByRootKeepsTheOwner) {
  // Only root can chown to an arbitrary owner.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own a file for another user";
  WriteConfig(kTwoProfiles, DefaultPath());
  // ASSERT, because without the foreign owner the checks below mean nothing.
  ASSERT_EQ(chown(DefaultPath().c_str(), 12345, 23456), 0);
  auto r = Talvo({"--config", DefaultPath().string(), "config", "set-profile", "prod"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(DefaultPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
  // Owner and group stay foreign while the mode is still 0600 after the rewrite.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_THAT(ReadFile(DefaultPath()), HasSubstr("currentProfile: prod\n"));
}

// --config naming a FIFO that nobody writes to: Ctrl+C ends the wait with 130 and no message.
TEST_F(ConfigCommandsTest, InterruptEndsTheReadOfAFifo) {
  TempDir dir;
  const std::string fifo = (dir.path() / "config.fifo").string();
  // Opening a FIFO to read blocks until a writer opens it, so the first run waits until
  // interrupted.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The interrupt comes at 300 ms, well before the 10-second timeout; 130 is 128 plus the SIGINT
  // signal number 2.
  auto r = Talvo(
      {"--config", fifo, "config", "current-profile"},
      {.timeout = std::chrono::seconds(10), .interrupt_after = std::chrono::milliseconds(300)});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 130);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");

  // A pipe that does deliver a file works as a configuration.
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    // The result of write is not checked; a short write shows up as a failed parse below.
    [[maybe_unused]] ssize_t n = write(fd, kTwoProfiles.data(), kTwoProfiles.size());
    close(fd);
  });
  auto piped = Talvo({"--config", fifo, "config", "current-profile"});
  // Joined only after Talvo() returns, by which time the writer has been released.
  writer.join();
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, "Current profile: dev\n");
}

// A writable file in a folder the user cannot write: the error names the folder and why.
TEST_F(ConfigCommandsTest, UnwritableFolderIsNamed) {
  TempDir dir;
  // 0755 so the unprivileged user can reach the folder.
  fs::permissions(dir.path(), static_cast<fs::perms>(0755));
  const fs::path folder = dir.path() / "shared";
  fs::create_directories(folder);
  const fs::path path = folder / "config.yaml";
  WriteConfig(kTwoProfiles, path);
  // 0666 lets any user write the file itself; only the folder refuses.
  fs::permissions(path, static_cast<fs::perms>(0666));
  RunOptions options;
  if (geteuid() == 0) {
    // Root ignores folder permissions, so the run takes uid 65534 instead, leaving the folder at
    // 0755, which that user cannot write.
    options.uid = 65534;  // root writes anywhere
  } else {
    // Without write permission on the folder, no new entry such as a temporary file can be created
    // there.
    fs::permissions(folder, static_cast<fs::perms>(0555));
  }
  auto r = Talvo({"--config", path.string(), "config", "set-profile", "prod"}, options);
  // Restores write permission, which removing the folder's entries again needs.
  fs::permissions(folder, static_cast<fs::perms>(0755));
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err,
            "failed to set profile: writing to file: cannot write config file: cannot "
            "create a temporary file in folder " +
                folder.string() + ": permission denied\n");
  // The failed write must leave the old bytes in place.
  EXPECT_EQ(ReadFile(path), kTwoProfiles);
}

// A temporary file that a killed write left behind goes with the next successful write.
TEST_F(ConfigCommandsTest, StaleTemporaryFileIsCleanedByTheNextWrite) {
  WriteConfig(kTwoProfiles, DefaultPath());
  // A name in the shape a temporary file beside the configuration would have.
  const fs::path stale = DefaultPath().string() + ".tmp-Q1w2E3";
  WriteFile(stale, "refreshToken: rt-dev\n");
  // Both the access and the modification time are set one hour back.
  const timespec old_times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), old_times, 0), 0);
  auto r = Talvo({"config", "set-profile", "prod"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // After a successful write the stale file no longer exists.
  EXPECT_FALSE(fs::exists(stale));
}

// ---- YAML merge keys ----

TEST_F(ConfigCommandsTest, MergeKeysSurviveTheNextWrite) {
  // Both profiles take their shared fields from the anchor base through merge keys.
  WriteConfig(R"(formatVersion: v1
base: &base
  domain: localhost:8443
  apiURL: https://api.localhost:8443
  issuerURL: https://authn.localhost:8443/realms/talvo-customer
  s3URL: https://s3.se-sto.localhost:8443
  region: se-sto
  user:
    username: ada
    refreshToken: rt-shared
profiles:
  dev:
    <<: *base
    organization: org-d
    project: proj-d
  prod:
    <<: *base
    organization: org-p
    project: proj-p
currentProfile: dev
)",
              DefaultPath());
  auto r = Talvo({"config", "set-profile", "prod"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Talvo({"config", "current-project"}).out, "proj-p\n");
  const std::string after = ReadFile(DefaultPath());
  // A count of 2 means the written file gives each profile its own copy of the merged fields; one
  // copy kept in base with merges left in place would give 1.
  EXPECT_EQ(Count(after, "refreshToken: rt-shared\n"), 2u) << after;
  EXPECT_EQ(Count(after, "apiURL: https://api.localhost:8443\n"), 2u) << after;
  EXPECT_EQ(Count(after, "region: se-sto\n"), 2u) << after;
}

// ---- The home folder ----

// Without a home folder only commands that need the default file fail, and they say why.
TEST_F(ConfigCommandsTest, NoHomeFolderFailsOnlyWhereTheDefaultPathIsNeeded) {
  // Only root can run as a uid that has no password entry.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a password entry";
  TempDir dir;
  fs::permissions(dir.path(), static_cast<fs::perms>(0755));
  const fs::path path = dir.path() / "config.yaml";
  WriteConfig(kTwoProfiles, path);
  fs::permissions(path, static_cast<fs::perms>(0644));
  // With HOME unset and no password entry for 54321, the program has no way to find a home folder.
  RunOptions options{.unset = {"HOME"}, .uid = 54321};  // no password entry has this uid
  // version and --help must still work without a home folder.
  auto version = Talvo({"version"}, options);
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_THAT(version.out, HasSubstr("OS: linux\n"));
  auto help = Talvo({"--help"}, options);
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_THAT(help.out, HasSubstr("--config string"));
  // With --config given, no home folder is needed.
  auto given = Talvo({"--config", path.string(), "config", "current-profile"}, options);
  EXPECT_EQ(given.exit_code, 0) << given.err;
  EXPECT_EQ(given.out, "Current profile: dev\n");
  // Without --config the default path must be expanded, and that fails with the reason.
  auto needs = Talvo({"config", "current-profile"}, options);
  EXPECT_EQ(needs.exit_code, 255);
  EXPECT_EQ(needs.err,
            "failed to get current profile: failed to expand path: could not determine user "
            "home dir: $HOME is not defined\n");
}

// A "$" in the home folder's name is part of the name, not a variable.
TEST_F(ConfigCommandsTest, DollarInHomeIsPartOfTheName) {
  TempDir dir;
  // The folder's name really contains "$TALVO_E2E_VAR".
  const fs::path home = dir.path() / "h$TALVO_E2E_VAR";
  WriteConfig(kTwoProfiles, home / ".talvo" / "config.yaml");
  // The variable is set, so expanding the name would give the folder "hother", where no
  // configuration exists.
  RunOptions options{.env = {{"TALVO_E2E_VAR", "other"}}};
  options.env["HOME"] = home.string();
  auto r = RunProcess(TalvoBin(), {"config", "current-profile"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Current profile: dev\n");
  auto help = RunProcess(TalvoBin(), {"--help"}, options);
  // The default path shown in help keeps the "$" as written.
  EXPECT_THAT(help.out, HasSubstr((home / ".talvo" / "config.yaml").string()));
}

}  // namespace
}  // namespace talvo::e2e
