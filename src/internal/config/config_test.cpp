/*
 * Tests the configuration record end to end: encoding with ToYAML, decoding with FromYAML, field
 * validation, the profile helpers, and the file reads and writes with FromFile and ToFile. Most
 * tests build a Config with NewV1Config and SetAndUseProfile, write it, read it back and compare
 * exact text or error messages. The file tests work inside a fresh temporary folder that is
 * removed afterwards. Tests that need a file size limit or a non-root user run that part in a
 * forked child and report through its exit status.
 */
#include "internal/config/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace talvo::config {
namespace {

namespace fs = std::filesystem;

// A fresh private folder under the system temporary directory, removed with everything in it when
// the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable buffer
    // that it can edit.
    std::string tmpl = (fs::temp_directory_path() / "talvo-config-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Gives the owner full rights on the top folder first, so remove_all can still enter it after
    // a test has changed its mode; errors go to ec so the destructor never throws.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  // Joins with a plain slash, so names like "a/b/config.yaml" may reach several levels down.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// Returns only the permission bits (including setuid, setgid and sticky) and drops the file type
// bits, so a regular file written as 0600 compares equal to 0600u; a failed stat is reported with
// the path.
unsigned Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Region stays empty, so PopulateURLsFromDomainAndRegion fills in the default region and derives
// all three URLs from it; the profile passes Profile::Valid.
Profile SampleProfile() {
  Profile p;
  p.Domain = "talvo.cloud";
  p.Organization = "org-1";
  p.Project = "proj-1";
  p.User = {"ada", "rt-secret"};
  p.PopulateURLsFromDomainAndRegion();
  return p;
}

// ---- Encoding -------------------------------------------------------------------------------

TEST(ConfigYAML, WritesWholeFileExactly) {
  Config c = NewV1Config();
  Profile other;
  other.Domain = "example.test";
  other.Organization = "true";
  other.Region = "123";
  other.User.Username = "a: b";
  // Each call makes its profile current, so "default", the last one stored, ends up as
  // currentProfile.
  c.SetAndUseProfile("p10", other);
  c.SetAndUseProfile("p2", SampleProfile());
  c.SetAndUseProfile("default", SampleProfile());

  auto text = c.ToYAML();
  ASSERT_TRUE(text) << text.error().Message();
  // The names come out as default, p2, p10, in natural order rather than byte order. Values that
  // would read back as a boolean, a number or a key ("true", "123", "a: b") are quoted, and empty
  // fields are written as "".
  EXPECT_EQ(*text,
            "formatVersion: v1\n"
            "profiles:\n"
            "  default:\n"
            "    domain: talvo.cloud\n"
            "    apiURL: https://api.talvo.cloud\n"
            "    issuerURL: https://authn.iam.talvo.cloud/realms/talvo-customer\n"
            "    s3URL: https://s3.se-sto.talvo.cloud\n"
            "    organization: org-1\n"
            "    project: proj-1\n"
            "    region: se-sto\n"
            "    user:\n"
            "      username: ada\n"
            "      refreshToken: rt-secret\n"
            "  p2:\n"
            "    domain: talvo.cloud\n"
            "    apiURL: https://api.talvo.cloud\n"
            "    issuerURL: https://authn.iam.talvo.cloud/realms/talvo-customer\n"
            "    s3URL: https://s3.se-sto.talvo.cloud\n"
            "    organization: org-1\n"
            "    project: proj-1\n"
            "    region: se-sto\n"
            "    user:\n"
            "      username: ada\n"
            "      refreshToken: rt-secret\n"
            "  p10:\n"
            "    domain: example.test\n"
            "    apiURL: \"\"\n"
            "    issuerURL: \"\"\n"
            "    s3URL: \"\"\n"
            "    organization: \"true\"\n"
            "    project: \"\"\n"
            "    region: \"123\"\n"
            "    user:\n"
            "      username: \"a: b\"\n"
            "      refreshToken: \"\"\n"
            "currentProfile: default\n");
}

TEST(ConfigYAML, EmptyRecordWritesEveryKey) {
  auto text = NewV1Config().ToYAML();
  ASSERT_TRUE(text);
  // Even with no profiles, the writer emits an empty flow mapping and a quoted empty current name
  // instead of leaving keys out.
  EXPECT_EQ(*text, "formatVersion: v1\nprofiles: {}\ncurrentProfile: \"\"\n");
}

TEST(ConfigYAML, ProfileNamesInNaturalOrder) {
  Config c = NewV1Config();
  for (const char* name : {"b", "a10", "a2", "a02x", "A", "a", "a1b", "a1", "z9", "z10"}) {
    c.SetAndUseProfile(name, SampleProfile());
  }
  auto text = c.ToYAML();
  ASSERT_TRUE(text);
  std::vector<std::string> order;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) {
    // Keeps only lines indented by exactly two spaces, which are the profile name keys; deeper
    // lines belong to the fields.
    if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ') {
      // Drops the two-space indent and the trailing colon, so "  a10:" becomes "a10".
      order.push_back(line.substr(2, line.size() - 3));
    }
  }
  // Digit runs compare by numeric value, so a2 comes before a10 and z9 before z10, while "A" sorts
  // ahead of "a".
  EXPECT_EQ(order, (std::vector<std::string>{"A", "a", "a1", "a1b", "a2", "a02x", "a10", "b", "z9",
                                             "z10"}));
}

// Values that would read back as another type, or not at all, when written bare.
TEST(ConfigYAML, AwkwardValuesReadBackUnchanged) {
  const std::vector<std::string> values = {
      "",
      "true",
      "False",
      "yes",
      "no",
      "on",
      "null",
      "~",
      "123",
      "-1",
      "0x1F",
      "1e3",
      "1.5",
      ".inf",
      "2024-01-02",
      "- item",
      "? q",
      ": x",
      "a: b",
      "a #b",
      "#c",
      "&anchor",
      "*alias",
      "!tag",
      "|",
      ">",
      "'s'",
      "\"d\"",
      "%dir",
      "@at",
      "`tick",
      "[a]",
      "{a}",
      " lead",
      "trail ",
      "tab\there",
      "line1\nline2",
      "line\n",
      "\n",
      "a\r\nb",
      "bell\a",
      "nul",
      "---",
      "...",
      "<<",
      "ünïcødé ☃",
      "a:b",
      "http://x.test:80/p?q=1#f",
  };
  Config c = NewV1Config();
  for (size_t i = 0; i < values.size(); ++i) {
    Profile p;
    p.Domain = values[i];
    p.Project = values[i];
    p.User.RefreshToken = values[i];
    // Each value is also used as a profile name, so the same escaping is tested on keys; the empty
    // value is stored under the name "empty" instead of an empty key.
    c.SetAndUseProfile(values[i].empty() ? "empty" : values[i], p);
  }
  auto text = c.ToYAML();
  ASSERT_TRUE(text);
  auto back = FromYAML(*text);
  ASSERT_TRUE(back) << back.error().Message() << "\n" << *text;
  // The counts must match, which shows that no two names merge into one key after the round trip.
  ASSERT_EQ(back->Profiles.size(), c.Profiles.size());
  for (const auto& [name, p] : c.Profiles) {
    ASSERT_TRUE(back->Profiles.count(name)) << name;
    const Profile& q = *back->Profiles.at(name);
    EXPECT_EQ(q.Domain, p->Domain) << name;
    EXPECT_EQ(q.Project, p->Project) << name;
    EXPECT_EQ(q.User.RefreshToken, p->User.RefreshToken) << name;
  }
}

// ---- Decoding -------------------------------------------------------------------------------

constexpr const char* kValidFile =
    "formatVersion: v1\n"
    "profiles:\n"
    "  default:\n"
    "    domain: talvo.cloud\n"
    "    apiURL: https://api.talvo.cloud\n"
    "    issuerURL: https://authn.iam.talvo.cloud/realms/talvo-customer\n"
    "    s3URL: https://s3.se-sto.talvo.cloud\n"
    "    organization: org-1\n"
    "    project: proj-1\n"
    "    region: se-sto\n"
    "    user:\n"
    "      username: ada\n"
    "      refreshToken: rt-secret\n"
    "currentProfile: default\n";

TEST(ConfigDecode, ValidFileRoundTripsByteForByte) {
  auto c = FromYAML(kValidFile);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_TRUE(c->Valid());
  auto np = c->CurrentProfile();
  ASSERT_TRUE(np);
  EXPECT_EQ(np->Name, "default");
  EXPECT_TRUE(np->Valid());
  EXPECT_EQ((*np)->User.RefreshToken, "rt-secret");
  // kValidFile already uses the writer's key order and quoting, so reading and then writing gives
  // the same bytes.
  EXPECT_EQ(c->ToYAML().value(), kValidFile);
}

// A CR ends a line, alone (as older editors write) or before a LF; it never stays in a value.
TEST(ConfigDecode, EveryLineBreakReadsAsOne) {
  // Builds a copy of kValidFile in which every LF is replaced by the given line break.
  auto with_breaks = [](std::string_view lf) {
    std::string out;
    for (char c : std::string(kValidFile)) {
      if (c == '\n') {
        out += lf;
      } else {
        out += c;
      }
    }
    return out;
  };
  for (const std::string lf : {"\r", "\r\n"}) {
    SCOPED_TRACE(lf == "\r" ? "CR" : "CR LF");
    auto c = FromYAML(with_breaks(lf));
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_EQ(c->Profiles.at("default")->Domain, "talvo.cloud");
    EXPECT_EQ(c->CurrentProfileName, "default");
    // Whatever break was read, the writer emits LF only, so the text matches the LF original.
    EXPECT_EQ(c->ToYAML().value(), kValidFile);
  }
  // A lone CR at the end of the last line must not stay in the value.
  auto c = FromYAML("formatVersion: v1\ncurrentProfile: p\r");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->CurrentProfileName, "p");
}

TEST(ConfigDecode, UnknownKeysAreIgnoredAndDroppedOnWrite) {
  std::string text = kValidFile;
  // Adds unknown keys inside the profile (one of them a nested flow value) and one at the top
  // level; none of them survive a write.
  text.insert(text.find("    region:"), "    color: blue\n    nested: {a: [1, 2]}\n");
  text += "extra: [1, 2, 3]\n";
  auto c = FromYAML(text);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->ToYAML().value(), kValidFile);
}

TEST(ConfigDecode, NamedProfileSharesTheConfigsProfile) {
  auto c = FromYAML(kValidFile);
  ASSERT_TRUE(c);
  auto np = c->CurrentProfile();
  ASSERT_TRUE(np);
  (*np)->Project = "changed";
  EXPECT_EQ(c->Profiles.at("default")->Project, "changed");
}

TEST(ConfigDecode, WrongTypesNameTheLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The reported line is that of the value with the wrong type, and the path joins keys with dots.
  // A duplicate key is reported at the line where it appears the second time.
  const std::vector<Case> cases = {
      {"formatVersion: [v1]\n",
       "yaml unmarshal: line 1: formatVersion: expected a string, found a sequence"},
      {"formatVersion: v1\nprofiles: [a, b]\n",
       "yaml unmarshal: line 2: profiles: expected a mapping, found a sequence"},
      {"formatVersion: v1\nprofiles:\n  p: text\n",
       "yaml unmarshal: line 3: profiles.p: expected a mapping, found a scalar"},
      {"profiles:\n  p:\n    domain: {a: b}\n",
       "yaml unmarshal: line 3: profiles.p.domain: expected a string, found a mapping"},
      {"profiles:\n  p:\n    user: [x]\n",
       "yaml unmarshal: line 3: profiles.p.user: expected a mapping, found a sequence"},
      {"- a\n- b\n", "yaml unmarshal: line 1: configuration: expected a mapping, found a sequence"},
      {"just text\n", "yaml unmarshal: line 1: configuration: expected a mapping, found a scalar"},
      {"profiles:\n  p: {}\n  p: {}\n",
       "yaml unmarshal: line 3: profiles: key \"p\" appears more than once"},
  };
  for (const auto& tc : cases) {
    auto c = FromYAML(tc.text);
    ASSERT_FALSE(c) << tc.text;
    EXPECT_EQ(c.error().Message(), tc.message) << tc.text;
  }
}

TEST(ConfigDecode, ScalarsOfOtherTypesReadAsText) {
  // Numbers, booleans and hex literals in string fields are kept as their source text: 0x10 stays
  // "0x10" and is not converted to 16, and the key 7 becomes the profile name "7".
  auto c = FromYAML("formatVersion: 1\ncurrentProfile: true\nprofiles:\n  7:\n    region: 0x10\n");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->FormatVersion, "1");
  EXPECT_EQ(c->CurrentProfileName, "true");
  EXPECT_EQ(c->Profiles.at("7")->Region, "0x10");
}

TEST(ConfigDecode, NullProfileEntryFailsTheFieldRules) {
  // "broken:" with no value and "also: ~" are both null entries, and each decodes to an empty
  // profile.
  auto c = FromYAML("formatVersion: v1\nprofiles:\n  broken:\n  also: ~\ncurrentProfile: broken\n");
  ASSERT_TRUE(c) << c.error().Message();
  // Config::Valid does not look inside profiles, so the file as a whole passes.
  EXPECT_TRUE(c->Valid());
  auto np = c->CurrentProfile();
  ASSERT_TRUE(np);
  auto v = np->Valid();
  ASSERT_FALSE(v);
  // One line per failed rule, in field order. Project is missing from the list because the empty
  // project is only reported when every other rule passes.
  EXPECT_EQ(
      v.error().Message(),
      "Key: 'Profile.Domain' Error:Field validation for 'Domain' failed on the 'required' tag\n"
      "Key: 'Profile.APIURL' Error:Field validation for 'APIURL' failed on the 'required' tag\n"
      "Key: 'Profile.IssuerURL' Error:Field validation for 'IssuerURL' failed on the "
      "'required' tag\n"
      "Key: 'Profile.S3URL' Error:Field validation for 'S3URL' failed on the 'required' tag\n"
      "Key: 'Profile.Organization' Error:Field validation for 'Organization' failed on the "
      "'required' tag\n"
      "Key: 'Profile.Region' Error:Field validation for 'Region' failed on the 'required' "
      "tag");
  // With other fields failing, the result neither is nor wraps the no-project sentinel, so callers
  // that test for it will not mistake a broken profile for one without a project.
  EXPECT_FALSE(Is(v.error(), ErrNoProjectSelected()));
}

// ---- Validation -----------------------------------------------------------------------------

TEST(ConfigValid, FieldRules) {
  const std::string fv = "Key: 'Config.FormatVersion' Error:Field validation for 'FormatVersion'";
  const std::string pr = "Key: 'Config.Profiles' Error:Field validation for 'Profiles'";
  const std::string cp =
      "Key: 'Config.CurrentProfileName' Error:Field validation for 'CurrentProfileName'";
  struct Case {
    std::string text;
    std::string message;  // empty: valid
  };
  // The first case is an empty document, which fails all three required rules together. An empty
  // profiles mapping fails min, while a null one fails required. The last case passes even though
  // currentProfile names no stored profile.
  const std::vector<Case> cases = {
      {"", fv + " failed on the 'required' tag\n" + pr + " failed on the 'required' tag\n" + cp +
               " failed on the 'required' tag"},
      {"formatVersion: v2\nprofiles: {p: {}}\ncurrentProfile: p\n", fv + " failed on the 'eq' tag"},
      {"formatVersion: v1\nprofiles: {}\ncurrentProfile: p\n", pr + " failed on the 'min' tag"},
      {"formatVersion: v1\nprofiles: ~\ncurrentProfile: p\n", pr + " failed on the 'required' tag"},
      {"formatVersion: v1\nprofiles: {p: {}}\ncurrentProfile: \"\"\n",
       cp + " failed on the 'required' tag"},
      // The profiles themselves are not checked here.
      {"formatVersion: v1\nprofiles: {p: {}}\ncurrentProfile: missing\n", ""},
  };
  for (const auto& tc : cases) {
    auto c = FromYAML(tc.text);
    ASSERT_TRUE(c) << tc.text;
    auto v = c->Valid();
    if (tc.message.empty()) {
      EXPECT_TRUE(v) << tc.text;
    } else {
      ASSERT_FALSE(v) << tc.text;
      EXPECT_EQ(v.error().Message(), tc.message) << tc.text;
    }
  }
}

TEST(ProfileValid, EmptyProjectGivesExactlyTheSentinel) {
  Profile p = SampleProfile();
  EXPECT_TRUE(p.Valid());
  p.Project.clear();
  auto v = p.Valid();
  ASSERT_FALSE(v);
  // Once every other field passes, the empty project yields the sentinel itself and not a message
  // built from the field rules.
  EXPECT_TRUE(v.error().SameAs(ErrNoProjectSelected()));
}

// ---- Profile helpers ------------------------------------------------------------------------

TEST(ProfileURLs, DerivedFromDomainAndRegion) {
  struct Case {
    std::string domain, region;
    std::string want_domain, want_region, api, s3, issuer;
  };
  // Empty domain and region fall back to the defaults. Only the default domain gets the extra
  // "iam." label in its issuer host. A domain is used exactly as given, mixed case included.
  const std::vector<Case> cases = {
      {"", "", "talvo.cloud", "se-sto", "https://api.talvo.cloud", "https://s3.se-sto.talvo.cloud",
       "https://authn.iam.talvo.cloud/realms/talvo-customer"},
      {"example.test", "", "example.test", "se-sto", "https://api.example.test",
       "https://s3.se-sto.example.test", "https://authn.example.test/realms/talvo-customer"},
      {"Talvo.Cloud", "no-osl", "Talvo.Cloud", "no-osl", "https://api.Talvo.Cloud",
       "https://s3.no-osl.Talvo.Cloud", "https://authn.Talvo.Cloud/realms/talvo-customer"},
  };
  for (const auto& tc : cases) {
    Profile p;
    p.Domain = tc.domain;
    p.Region = tc.region;
    p.PopulateURLsFromDomainAndRegion();
    EXPECT_EQ(p.Domain, tc.want_domain);
    EXPECT_EQ(p.Region, tc.want_region);
    EXPECT_EQ(p.APIURL, tc.api);
    EXPECT_EQ(p.S3URL, tc.s3);
    EXPECT_EQ(p.IssuerURL, tc.issuer);
  }
}

TEST(ProfileS3Name, AlwaysThreeParts) {
  Profile p = SampleProfile();
  EXPECT_EQ(p.S3ProfileName(), "org-1|talvo.cloud|proj-1");
  p.Project.clear();
  EXPECT_EQ(p.S3ProfileName(), "org-1|talvo.cloud|");
  // Empty parts keep their separators, so an empty profile still gives three parts: "||".
  EXPECT_EQ(Profile{}.S3ProfileName(), "||");
}

TEST(ConfigProfiles, CurrentProfileLookups) {
  Config c = NewV1Config();
  c.CurrentProfileName = "gone \"x\"";
  auto np = c.CurrentProfile();
  ASSERT_FALSE(np);
  // The name is quoted with its inner quotes escaped, in the %q style.
  EXPECT_EQ(np.error().Message(),
            "currentProfile is set to \"gone \\\"x\\\"\" but no such profile found in config");
  EXPECT_EQ(c.RefreshToken().error().Message(), "profile \"gone \\\"x\\\"\" not defined");
  EXPECT_EQ(c.CurrentOrganization().error().Message(), "profile \"gone \\\"x\\\"\" not defined");

  c.SetAndUseProfile("a", SampleProfile());
  Profile replaced = SampleProfile();
  replaced.Organization = "org-2";
  replaced.User.RefreshToken = "rt-2";
  // Storing under an existing name replaces that profile, so the count stays at one and the
  // lookups return the new token and organization.
  c.SetAndUseProfile("a", replaced);
  EXPECT_EQ(c.CurrentProfileName, "a");
  EXPECT_EQ(c.Profiles.size(), 1u);
  EXPECT_EQ(c.RefreshToken().value(), "rt-2");
  EXPECT_EQ(c.CurrentOrganization().value(), "org-2");
}

TEST(ConfigProfiles, DeleteRefusesWhatTheFileCannotDoWithout) {
  struct Case {
    std::vector<std::string> names;
    std::string current, remove, error;  // no error: deleted
  } cases[] = {
      {{"a", "b"}, "a", "b", ""},
      {{"a", "b"},
       "a",
       "a",
       "profile \"a\" is the current profile; make another one current first (talvo config "
       "set-profile NAME)"},
      {{"a"},
       "a",
       "a",
       "profile \"a\" is the only profile, and the config file needs one; log in to another "
       "profile first (talvo login --profile-name NAME), or end this one's sign-in with 'talvo "
       "logout'"},
      // The only one, even when currentProfile names something else.
      {{"a"},
       "gone",
       "a",
       "profile \"a\" is the only profile, and the config file needs one; log in to another "
       "profile first (talvo login --profile-name NAME), or end this one's sign-in with 'talvo "
       "logout'"},
      {{"a", "b"}, "a", "c", "profile \"c\" does not exist; the profiles are: a, b"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.remove);
    Config c = NewV1Config();
    // SetAndUseProfile makes each name current; the next line then sets the current name each case
    // needs.
    for (const auto& name : k.names) c.SetAndUseProfile(name, SampleProfile());
    c.CurrentProfileName = k.current;
    auto st = c.DeleteProfile(k.remove);
    EXPECT_EQ(st ? "" : st.error().Message(), k.error);
    // The count drops by one only when the delete succeeds.
    EXPECT_EQ(c.Profiles.size(), k.names.size() - (k.error.empty() ? 1 : 0));
    // After a refusal the profile is still there, except "c", which never existed.
    EXPECT_EQ(c.Profiles.contains(k.remove), !k.error.empty() && k.remove != "c");
    // No case changes the current name, not even a successful delete.
    EXPECT_EQ(c.CurrentProfileName, k.current);
  }
}

// ---- Files ----------------------------------------------------------------------------------

Config SampleConfig() {
  Config c = NewV1Config();
  c.SetAndUseProfile("default", SampleProfile());
  return c;
}

TEST(ConfigFile, CreatesFoldersAndWritesPrivately) {
  TempDir dir;
  const std::string path = dir / "a/b/config.yaml";
  // Both missing folders a and b are created on the way.
  ASSERT_TRUE(SampleConfig().ToFile(path));
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));
  EXPECT_EQ(Mode(path), 0600u);
  auto back = FromFile(path);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->ToYAML().value(), SampleConfig().ToYAML().value());
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b"), fs::directory_iterator{}), 1);
}

TEST(ConfigFile, FolderModeIs0755) {
  TempDir dir;
  // A fixed umask of 022 makes the expected 0755 independent of the runner's umask. It is restored
  // right after the call, before any assertion can return early.
  const mode_t old = umask(022);
  auto s = SampleConfig().ToFile(dir / "x/y/config.yaml");
  umask(old);
  ASSERT_TRUE(s);
  EXPECT_EQ(Mode(dir / "x"), 0755u);
  EXPECT_EQ(Mode(dir / "x/y"), 0755u);
}

TEST(ConfigFile, ReplacesWiderFileWithPrivateOne) {
  TempDir dir;
  const std::string path = dir / "config.yaml";
  // The old text is longer than the new, so leftover bytes would show if the file were overwritten
  // in place instead of replaced; 0644 shows that the mode is narrowed.
  WriteFile(path, "old content that is longer than what replaces it ......................\n");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(SampleConfig().ToFile(path));
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(ReadAll(path), SampleConfig().ToYAML().value());
}

TEST(ConfigFile, WritesThroughSymlink) {
  TempDir dir;
  fs::create_directories(dir / "dotfiles");
  const std::string real = dir / "dotfiles/config.yaml";
  WriteFile(real, "old\n");
  const std::string link = dir / "config.yaml";
  // The relative target is resolved from the link's folder, so the link points to
  // dotfiles/config.yaml.
  ASSERT_EQ(symlink("dotfiles/config.yaml", link.c_str()), 0);
  ASSERT_TRUE(SampleConfig().ToFile(link));
  // The link itself survives: the file it points to is replaced, and that file ends up 0600.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(real), SampleConfig().ToYAML().value());
  EXPECT_EQ(Mode(real), 0600u);
}

TEST(ConfigFile, FailuresKeepTheOldFileAndLeaveNoTemporary) {
  TempDir dir;
  // A file where the folder should be.
  WriteFile(dir / "blocker", "x");
  // blocker is a regular file, so creating a folder inside it fails, and the message names the
  // mkdir step.
  auto s = SampleConfig().ToFile(dir / "blocker/config.yaml");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(),
            "cannot create config directory: mkdir " + (dir / "blocker") + ": not a directory");

  // A folder where the file should be is refused before anything is written.
  fs::create_directories(dir / "config.yaml");
  WriteFile(dir / "config.yaml/keep", "keep");
  s = SampleConfig().ToFile(dir / "config.yaml");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "cannot write config file: " + (dir / "config.yaml") +
                                     " is a directory, not a regular file; name a regular file "
                                     "instead");
  // The folder and its contents are untouched, and the listing below shows no temporary file left
  // in the parent.
  EXPECT_EQ(ReadAll(dir / "config.yaml/keep"), "keep");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"blocker", "config.yaml"}));
}

TEST(ConfigFile, FullDiskLeavesOldFileIntact) {
  // A write that fails midway (as on a full disk), simulated with a file size limit in a child
  // process: the old file must survive whole and the temporary must be gone.
  TempDir dir;
  const std::string path = dir / "config.yaml";
  ASSERT_TRUE(SampleConfig().ToFile(path));
  const std::string before = ReadAll(path);

  Config big = SampleConfig();
  Profile p = SampleProfile();
  // A 1 MiB username makes the encoded file far larger than the 4096-byte limit set in the child.
  p.User.Username = std::string(1 << 20, 'x');
  big.SetAndUseProfile("big", p);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Ignoring SIGXFSZ makes a write past the size limit fail with "file too large" instead of
    // killing the child.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      4096, 4096
    };
    setrlimit(RLIMIT_FSIZE, &lim);
    auto s = big.ToFile(path);
    // _exit skips the test framework's exit handlers in the forked copy, and the exit status
    // carries the result: 0 only when the write failed with the expected message.
    _exit(!s && s.error().Message() ==
                      "cannot write config file: write " + path + ": file too large"
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent checks that the old bytes are intact and that the folder holds only the one file.
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(ConfigFile, MissingFileIsTheOsError) {
  TempDir dir;
  auto c = FromFile(dir / "nope.yaml");
  ASSERT_FALSE(c);
  // The error wraps the OS not-exist error, so callers can test it with Is, and its text has the
  // "open PATH: reason" form.
  EXPECT_TRUE(Is(c.error(), ErrNotExist()));
  EXPECT_EQ(c.error().Message(), "open " + (dir / "nope.yaml") + ": no such file or directory");
}

// ---- Bad input ------------------------------------------------------------------------------

std::string AliasBomb() {
  // Thirty anchors, each a list of ten aliases to the one before. Expanded in full, a29 would hold
  // 10^30 copies of "lol".
  std::string s = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 30; ++i) {
    s += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) s += (k ? ", *a" : "*a") + std::to_string(i - 1);
    s += "]\n";
  }
  return s;
}

TEST(ConfigBadInput, NeverCrashesAndGivesOneLineErrors) {
  struct Case {
    std::string name;
    std::string text;
    std::string prefix;  // empty: decodes without error
  };
  std::string garbage;
  // The generator has a fixed seed, so every run feeds the same 4096 bytes.
  unsigned x = 12345;
  for (int i = 0; i < 4096; ++i) {
    x = x * 1103515245u + 12345u;
    garbage += static_cast<char>(x >> 16);
  }
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"blank lines", "\n\n  \n", ""},
      {"not yaml", "{{{ : ] [", "yaml unmarshal: line 1: "},
      {"nested colon", "formatVersion: v1: v2\n", "yaml unmarshal: line 1: "},
      {"unclosed flow", "profiles: {p: [\n", "yaml unmarshal: "},
      {"tabs", "profiles:\n\tp: {}\n", "yaml unmarshal: "},
      {"binary garbage", garbage, "yaml unmarshal: "},
      {"nul bytes", std::string("formatVersion: v1\0\0\0\n", 21), "yaml unmarshal: line 1: "},
      {"control characters in a profile name", "profiles:\n  \"a\\nb\": [x]\n",
       "yaml unmarshal: line 2: profiles.a\\x0ab: expected a mapping"},
      {"deep flow nesting", std::string(200000, '[') + std::string(200000, ']'),
       "yaml unmarshal: "},
      {"deep block nesting",
       [] {
         std::string s;
         // 5000 sequence levels, each indented one space deeper than the last.
         for (int i = 0; i < 5000; ++i) s += std::string(static_cast<size_t>(i), ' ') + "- \n";
         return s;
       }(),
       "yaml unmarshal: "},
      {"millions of tiny values",
       [] {
         std::string s = "x: [";
         // 3,000,001 values in one list, well over the 200,000 limit.
         for (int i = 0; i < 3000000; ++i) s += "a,";
         return s + "a]\n";
       }(),
       "yaml unmarshal: line 1: more than 200000 values, not a configuration file"},
      {"alias bomb in unknown key", AliasBomb() + "formatVersion: v1\n", ""},
      {"alias bomb as profile", AliasBomb() + "profiles:\n  p: *a29\n",
       "yaml unmarshal: line 30: profiles.p: expected a mapping, found a sequence"},
      {"alias bomb as profile field", AliasBomb() + "profiles:\n  p:\n    domain: *a29\n",
       "yaml unmarshal: line 30: profiles.p.domain: expected a string, found a sequence"},
      {"self alias", "x: &a [*a]\nprofiles: &p {q: *p}\n", ""},
  };
  for (const auto& tc : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto c = FromYAML(tc.text);
    const auto took = std::chrono::steady_clock::now() - start;
    // Every case, passing or failing, must finish within five seconds.
    EXPECT_LT(took, std::chrono::seconds(5)) << tc.name;
    if (tc.prefix.empty()) {
      EXPECT_TRUE(c) << tc.name << ": " << c.error().Message();
      continue;
    }
    ASSERT_FALSE(c) << tc.name;
    // No byte of the message may be a control character, so each message stays on one line. UTF-8
    // bytes, at 0x80 and above, still pass.
    for (char ch : c.error().Message()) {
      EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << tc.name << ": " << c.error().Message();
    }
    EXPECT_TRUE(c.error().Message().starts_with(tc.prefix))
        << tc.name << ": " << c.error().Message();
  }
}

// Merge keys are applied when reading, so a write keeps every value they brought in (in full
// form) instead of emptying the fields.
TEST(ConfigDecode, MergeKeysAreApplied) {
  // dev merges one mapping and overrides project, and its user merges a mapping too. prod merges a
  // list, in which the earlier mapping wins for the apiURL key that both mappings set.
  const std::string text = R"(formatVersion: v1
defaults: &defaults
  domain: talvo.cloud
  apiURL: https://api.talvo.cloud
  region: se-sto
  project: from-defaults
user: &user
  username: ada
  refreshToken: rt-1
urls: &urls
  issuerURL: https://authn.iam.talvo.cloud/realms/talvo-customer
  s3URL: https://s3.se-sto.talvo.cloud
  apiURL: https://ignored.example
profiles:
  dev:
    <<: *defaults
    organization: org-d
    project: dev-project
    user:
      <<: *user
  prod:
    <<: [*defaults, *urls]
    organization: org-p
    user: *user
currentProfile: dev
)";
  auto c = FromYAML(text);
  ASSERT_TRUE(c) << c.error().Message();
  const Profile& dev = *c->Profiles.at("dev");
  EXPECT_EQ(dev.Domain, "talvo.cloud");
  EXPECT_EQ(dev.APIURL, "https://api.talvo.cloud");
  EXPECT_EQ(dev.Project, "dev-project") << "the mapping's own key wins";
  EXPECT_EQ(dev.Region, "se-sto");
  EXPECT_EQ(dev.User.Username, "ada");
  EXPECT_EQ(dev.User.RefreshToken, "rt-1");
  const Profile& prod = *c->Profiles.at("prod");
  EXPECT_EQ(prod.APIURL, "https://api.talvo.cloud") << "the earlier merged mapping wins";
  EXPECT_EQ(prod.IssuerURL, "https://authn.iam.talvo.cloud/realms/talvo-customer");
  EXPECT_EQ(prod.Project, "from-defaults");
  EXPECT_TRUE(prod.Valid());

  // Written out in full form and read back to the same values.
  auto yaml = c->ToYAML();
  ASSERT_TRUE(yaml);
  // The written text has no merge keys: every merged value is spelled out in each profile.
  EXPECT_EQ(yaml->find("<<"), std::string::npos);
  auto back = FromYAML(*yaml);
  ASSERT_TRUE(back);
  // Reading the written text and writing again gives the same text, so the full form is stable.
  EXPECT_EQ(back->ToYAML().value(), *yaml);
  EXPECT_EQ(back->Profiles.at("prod")->S3URL, "https://s3.se-sto.talvo.cloud");

  // A merge of something that is not a mapping is refused rather than half read.
  struct Bad {
    std::string text;
    std::string want;
  } bad[] = {
      {"profiles:\n  a:\n    <<: plain\n",
       "yaml unmarshal: line 3: profiles.a: the merge key \"<<\" needs a mapping or a list of "
       "mappings, found a scalar"},
      {"profiles:\n  a:\n    <<: [{domain: x}, [1]]\n",
       "yaml unmarshal: line 3: profiles.a: the merge key \"<<\" needs a mapping or a list of "
       "mappings, found a sequence"},
  };
  for (const auto& b : bad) {
    auto got = FromYAML(b.text);
    ASSERT_FALSE(got) << b.text;
    EXPECT_EQ(got.error().Message(), b.want);
  }
}

// Merges that multiply (each level merging the one below many times) stay cheap.
TEST(ConfigBadInput, MergeKeysCannotMultiply) {
  // Twelve levels, each merging the one below eight times, would pull in the one domain value 8^12
  // = 68,719,476,736 times; the limit of 10,000 stops it early.
  std::string text = "l0: &l0 {domain: x}\n";
  for (int i = 1; i <= 12; ++i) {
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {<<: [";
    for (int j = 0; j < 8; ++j) text += (j ? ", *l" : "*l") + std::to_string(i - 1);
    text += "]}\n";
  }
  text += "profiles:\n  a:\n    <<: *l12\n";
  auto got = FromYAML(text);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Message().find("merge keys pull in more than 10000 values"),
            std::string::npos)
      << got.error().Message();
}

TEST(ConfigDecode, ManyProfilesAreFine) {
  Config c = NewV1Config();
  for (int i = 0; i < 5000; ++i) c.SetAndUseProfile("p" + std::to_string(i), SampleProfile());
  auto back = FromYAML(c.ToYAML().value());
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Profiles.size(), 5000u);
  // The last profile stored is the current one.
  EXPECT_EQ(back->CurrentProfileName, "p4999");
}

TEST(ConfigBadInput, FilesThatCannotBeReadAreLeftAlone) {
  TempDir dir;
  // A folder in place of the file.
  fs::create_directories(dir / "config.yaml");
  auto c = FromFile(dir / "config.yaml");
  ASSERT_FALSE(c);
  // Opening a folder works, but reading it fails, so the message names the read step.
  EXPECT_EQ(c.error().Message(), "read " + (dir / "config.yaml") + ": is a directory");

  // A huge file is refused before it is decoded.
  const std::string huge = dir / "huge.yaml";
  {
    int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate makes a sparse file of 16,777,217 bytes, one byte over 16 MiB, which is refused by
    // its size before any content is read.
    ASSERT_EQ(ftruncate(fd, (16 << 20) + 1), 0);
    close(fd);
  }
  c = FromFile(huge);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(),
            "read " + huge + ": file is larger than 16 MiB, not a configuration file");

  // Garbage on disk is reported and not rewritten.
  const std::string bad = dir / "bad.yaml";
  WriteFile(bad, "profiles: [\n");
  c = FromFile(bad);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Message().starts_with("yaml unmarshal: ")) << c.error().Message();
  // A failed read leaves the file's bytes untouched.
  EXPECT_EQ(ReadAll(bad), "profiles: [\n");
}

// A file without read permission. Tests may run as root, who reads anything, so the check runs
// in a child process that gives up root first.
TEST(ConfigBadInput, UnreadableFile) {
  TempDir dir;
  // The folder must be enterable by the child once it gives up root; the file itself gets no
  // permissions at all.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir / "config.yaml";
  WriteFile(path, kValidFile);
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const std::string want = "open " + path + ": permission denied";
  // A non-root user is refused directly, so no fork is needed.
  if (geteuid() != 0) {
    auto c = FromFile(path);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Message(), want);
    return;
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed before the user, because after setuid the process could no longer
    // change its group; exit code 2 marks a failed drop.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    auto c = FromFile(path);
    _exit(!c && c.error().Message() == want ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace talvo::config
