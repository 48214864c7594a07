// talvo login against the emulator over HTTPS: the browser flow played by the test (it reads the
// link talvo prints and requests it, which redirects to talvo's loopback listener), the
// password flow, the organization and project questions, and the configuration file written.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <algorithm>

#include <regex>
#include <thread>

#include "e2e/emulator.h"
#include "platform/text/quote.h"

namespace talvo::e2e {
namespace {

namespace fs = std::filesystem;

// A free loopback TCP port (bound and released; good enough for a test).
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A loopback socket that listens and never answers, and its port; closed with the object.
struct Listening {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  Listening() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port = ntohs(addr.sin_port);
  }
  ~Listening() { close(fd); }
};

// A child process whose output is read while it runs, so a test can answer what it prints.
class Interactive {
 public:
  Interactive(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    std::vector<std::string> env_entries;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      auto key = entry.substr(0, entry.find('='));
      if (!env.contains(key)) env_entries.push_back(entry);
    }
    for (const auto& [k, v] : env) env_entries.push_back(k + "=" + v);
    std::vector<std::string> argv_strings{TalvoBin()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      std::vector<char*> argv, envp;
      for (auto& a : argv_strings) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env_entries) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Interactive() {
    if (pid_ > 0 && exit_code_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }

  // Reads standard output until it holds text (true) or the time is up (false).
  bool WaitForOutput(const std::string& text,
                     std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.find(text) == std::string::npos) {
      if (!pump(deadline)) return false;
    }
    return true;
  }
  void Write(const std::string& text) {
    EXPECT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseInput() {
    close(in_);
    in_ = -1;
  }
  void Signal(int signo) { kill(pid_, signo); }
  // Reads both streams to their end and returns the exit code (-1 when the time ran out).
  int Wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out_ >= 0 || err_ >= 0) {
      if (!pump(deadline)) break;
    }
    if (out_ >= 0 || err_ >= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
  }

  std::string out, err;

 private:
  // One round of reading; false when the time is up or both streams ended.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (out_ < 0 && err_ < 0)) return false;
    pollfd fds[2];
    int n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (poll(fds, n, static_cast<int>(left.count())) <= 0) return true;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out_;
      if (r > 0) {
        (is_out ? out : err).append(buf, static_cast<size_t>(r));
      } else {
        close(fds[i].fd);
        (is_out ? out_ : err_) = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  int exit_code_ = -1;
};

const std::string kLinkPrefix = "Please open this link in a browser to complete authentication: ";

// One organization of the user's with two projects, and an organization the user is not in.
const std::string kOneOrgSeed = R"(users:
  - name: ada@example.com
    password: ada-password
organizations:
  - id: acme
    name: ACME
    members: [ada@example.com]
  - id: other
    name: Other
    members: []
projects:
  - id: acme-web
    name: Web
    organization: acme
  - id: acme-api
    name: API
    organization: acme
  - id: other-shared
    name: Shared
    organization: other
)";

class LoginTest : public TalvoTest {
 protected:
  void StartEmulator(const std::string& seed = "") {
    emulator_ = Emulator::Start({.seed_yaml = seed});
    ASSERT_NE(emulator_, nullptr);
  }
  fs::path ConfigPath() const { return home().path() / ".talvo" / "config.yaml"; }
  std::map<std::string, std::string> Env() const {
    return {{"HOME", home().str()}, {"SSL_CERT_FILE", emulator_->ca_file()}};
  }

  // Runs "talvo login --domain <emulator> args..." and plays the browser: it waits for the link,
  // requests it (the emulator redirects to talvo's loopback listener), then feeds input.
  RunResult BrowserLogin(std::vector<std::string> args, const std::string& input) {
    args.insert(args.begin(), {"login", "--domain", emulator_->domain(), "--oidc-port",
                               std::to_string(FreePort())});
    Interactive p(args, Env());
    RunResult r;
    if (!p.WaitForOutput("\n", std::chrono::seconds(20))) {
      ADD_FAILURE() << "no link printed; stderr: " << p.err;
    } else {
      auto line = p.out.substr(0, p.out.find('\n'));
      EXPECT_EQ(line.rfind(kLinkPrefix, 0), 0u) << line;
      auto link = line.substr(std::min(line.size(), kLinkPrefix.size()));
      auto answer = emulator_->Browse(link);
      EXPECT_EQ(answer.status, 200) << answer.body;
    }
    p.Write(input);
    p.CloseInput();
    r.exit_code = p.Wait();
    r.out = p.out;
    r.err = p.err;
    CheckNoSecrets(r);
    return r;
  }

  RunResult PasswordLogin(std::vector<std::string> args, const std::string& input = "",
                          const std::string& user = kEmulatorUser,
                          const std::string& password = kEmulatorPassword) {
    args.insert(args.begin(), {"login", "--domain", emulator_->domain(), "--non-interactive",
                               "--username", user, "--password", password});
    auto env = Env();
    auto r = Talvo(args, {.env = {env.begin(), env.end()},
                          .stdin_text = input,
                          .timeout = std::chrono::seconds(30)});
    CheckNoSecrets(r, password);
    return r;
  }

  // Neither the refresh token written nor the password appears in what talvo printed.
  void CheckNoSecrets(const RunResult& r, const std::string& password = kEmulatorPassword) {
    for (const auto* text : {&r.out, &r.err}) {
      EXPECT_EQ(text->find(password), std::string::npos) << *text;
      if (fs::exists(ConfigPath())) {
        std::smatch m;
        auto cfg = ReadFile(ConfigPath());
        if (std::regex_search(cfg, m, std::regex("refreshToken: \"?([^\"\\n]+)"))) {
          EXPECT_EQ(text->find(m[1].str()), std::string::npos) << "refresh token printed";
        }
      }
      EXPECT_EQ(text->find("eyJ"), std::string::npos) << "a token was printed: " << *text;
    }
  }

  // The profile as YAML lines "key: value" of the written file.
  std::string Config() const { return ReadFile(ConfigPath()); }

  std::unique_ptr<Emulator> emulator_;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(LoginTest, BrowserLoginAsksForOrganizationProjectAndName) {
  StartEmulator();
  // The default world: organizations org-alpha and org-beta; org-beta has the one project
  // beta-main, so the project table is "(NONE)" at 0 and beta-main at 1.
  auto r = BrowserLogin({}, "2\n1\nmine\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Has(r.out,
                  "\nSelecting an Organization...\n"
                  "Please choose an option:\n"
                  "INDEX  ID         NAME\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "1      org-alpha  ")) << r.out;
  EXPECT_TRUE(Has(r.out, "2      org-beta   ")) << r.out;
  EXPECT_FALSE(Has(r.out, "org-hidden"));
  EXPECT_TRUE(Has(r.out,
                  "Enter a number (1, 2): Organization org-beta selected.\n"
                  "\nSelecting a Project...\n"
                  "Please choose an option:\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "0                 (NONE)\n")) << r.out;
  EXPECT_TRUE(Has(r.out,
                  "Enter a number (0, 1): Project beta-main selected\n"
                  "\nPlease choose a name for this profile."))
      << r.out;
  EXPECT_TRUE(Has(r.out, "Config file not found, creating one at " + ConfigPath().string() +
                             ".\nProfile \"mine\" configured.\n\nDone!\n"))
      << r.out;
  auto cfg = Config();
  EXPECT_TRUE(Has(cfg, "currentProfile: mine")) << cfg;
  EXPECT_TRUE(Has(cfg, "organization: org-beta")) << cfg;
  EXPECT_TRUE(Has(cfg, "project: beta-main")) << cfg;
  EXPECT_TRUE(Has(cfg, "username: tester@talvo.test")) << cfg;
  EXPECT_TRUE(Has(cfg, "refreshToken: ")) << cfg;

  // The profile works: the next command uses its refresh token.
  auto env = Env();
  auto current = Talvo({"config", "current-profile"}, {.env = {env.begin(), env.end()}});
  EXPECT_EQ(current.exit_code, 0) << current.err;
  EXPECT_EQ(current.out, "Current profile: mine\n");
}

TEST_F(LoginTest, BrowserLoginChoices) {
  StartEmulator();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    int want_exit;
    std::string want;  // part of stdout (success) or the whole of stderr (failure)
    std::string want_org, want_project, want_profile;
  } cases[] = {
      {"none-project",
       {"--profile-name", "p"},
       "1\n0\n",
       0,
       "Project not selected. To work with projects and select them, use 'talvo iam project' "
       "and 'talvo config'.\n",
       "org-alpha",
       "",
       "p"},
      {"wrong-number",
       {"--profile-name", "p"},
       "3\n",
       255,
       "failed to select an Organization: invalid input (valid numbers are 1, 2)\n",
       "",
       "",
       ""},
      {"project-of-other-org",
       {"-p", "beta-main", "-o", "org-alpha", "--profile-name", "p"},
       "",
       255,
       "project \"beta-main\" is not in organization \"org-alpha\"\n",
       "",
       "",
       ""},
      {"project-takes-its-org",
       {"-p", "beta-main", "--profile-name", "p"},
       "",
       0,
       "Profile \"p\" configured.",
       "org-beta",
       "beta-main",
       "p"},
      {"foreign-organization",
       {"-o", "org-hidden", "--profile-name", "p"},
       "",
       255,
       "failed to select an Organization: \"org-hidden\" is not a valid value for flag "
       "--organization (valid values: org-alpha, org-beta)\n",
       "",
       "",
       ""},
      {"default-profile-name",
       {"-o", "org-alpha"},
       "2\n\n",
       0,
       "Profile name (leave empty to use \"default\"): Config file not found",
       "org-alpha",
       "alpha-prod",
       "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(ConfigPath());
    auto r = BrowserLogin(c.args, c.input);
    ASSERT_EQ(r.exit_code, c.want_exit) << r.out << r.err;
    if (c.want_exit != 0) {
      EXPECT_EQ(r.err, c.want);
      EXPECT_FALSE(fs::exists(ConfigPath())) << "a failed login writes nothing";
      continue;
    }
    EXPECT_TRUE(Has(r.out, c.want)) << r.out;
    auto cfg = Config();
    EXPECT_TRUE(Has(cfg, "currentProfile: " + c.want_profile)) << cfg;
    EXPECT_TRUE(Has(cfg, "organization: " + c.want_org)) << cfg;
    EXPECT_TRUE(Has(cfg, c.want_project.empty() ? "project: \"\"" : "project: " + c.want_project))
        << cfg;
  }
}

TEST_F(LoginTest, OneOrganizationIsTakenWithoutAQuestion) {
  StartEmulator(kOneOrgSeed);
  auto r = PasswordLogin({"-o", "acme", "--profile-name", "ada"}, "2\n", "ada@example.com",
                         "ada-password");
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_TRUE(Has(r.out,
                  "Organization acme selected.\n"
                  "\nSelecting a Project...\n"
                  "Please choose an option:\n"
                  "INDEX  ID        NAME\n"
                  "-----  --        ----\n"
                  "0                (NONE)\n"
                  "1      acme-api  API\n"
                  "2      acme-web  Web\n"
                  "Enter a number (0, 1, 2): Project acme-web selected\n"))
      << r.out;
  EXPECT_TRUE(Has(Config(), "project: acme-web"));

  // Through the browser, without --organization: the one organization is not asked for.
  fs::remove(ConfigPath());
  r = BrowserLogin({"--profile-name", "ada"}, "0\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "\nSelecting an Organization...\nOrganization acme selected.\n")) << r.out;
  EXPECT_TRUE(Has(Config(), "username: ada@example.com"));
}

// Names and identifiers of organizations and projects are the server's text: escape sequences
// in them would retitle or clear the terminal, and tabs and line breaks would forge rows of the
// choice table. They are shown escaped, and the table keeps its columns.
TEST_F(LoginTest, ServerNamesAreShownEscaped) {
  StartEmulator(R"(users:
  - name: ada@example.com
    password: ada-password
organizations:
  - id: "acme\e]0;owned\a"
    name: "\e[2J\e[HACME"
    members: [ada@example.com]
  - id: beta
    name: "Beta\tforged\n9      evil   Row"
    members: [ada@example.com]
projects:
  - id: web
    name: "Web\x9b31m"
    organization: "acme\e]0;owned\a"
)");
  auto r =
      PasswordLogin({"-o", "nope", "--profile-name", "ada"}, "", "ada@example.com", "ada-password");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err,
            "failed to select an Organization: \"nope\" is not a valid value for flag "
            "--organization (valid values: acme\\x1b]0;owned\\x07, beta)\n");

  fs::remove(ConfigPath());
  r = BrowserLogin({"--profile-name", "ada"}, "1\n1\n");
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  for (const char* raw : {"\x1b", "\a", "\t", "\xc2\x9b"}) {
    EXPECT_FALSE(Has(r.out, raw)) << "raw control character " << text::Quote(raw) << " in\n"
                                  << r.out;
  }
  EXPECT_TRUE(Has(r.out,
                  "Please choose an option:\n"
                  "INDEX  ID                    NAME\n"
                  "-----  --                    ----\n"
                  "1      acme\\x1b]0;owned\\x07  \\x1b[2J\\x1b[HACME\n"
                  "2      beta                  Beta\\tforged\\n9      evil   Row\n"
                  "Enter a number (1, 2): Organization acme\\x1b]0;owned\\x07 selected.\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out,
                  "INDEX  ID   NAME\n"
                  "-----  --   ----\n"
                  "0           (NONE)\n"
                  "1      web  Web\\u009b31m\n"
                  "Enter a number (0, 1): Project web selected\n"))
      << r.out;
  // The profile keeps the identifier as the server gave it.
  auto cfg = Config();
  EXPECT_TRUE(Has(cfg, "organization: \"acme\\x1B]0;owned\\x07\"")) << cfg;
}

TEST_F(LoginTest, PasswordLoginWritesAPrivateFileAtomically) {
  StartEmulator();
  fs::create_directories(ConfigPath().parent_path());
  WriteFile(ConfigPath(), "formatVersion: v2\nprofiles:\n  old:\n    domain: x\n");
  chmod(ConfigPath().c_str(), 0644);
  struct stat before {};
  ASSERT_EQ(stat(ConfigPath().c_str(), &before), 0);

  auto r = PasswordLogin({"-o", "org-alpha", "-p", "alpha-prod", "--profile-name", "ci"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Overwriting config file at " + ConfigPath().string() +
                       ".\nThe old file is kept at " + ConfigPath().string() +
                       ".bak.\nProfile \"ci\" configured.\n\nDone!\n");
  // The profiles that could not be carried over are not lost: the old file is kept, private.
  auto backup = ConfigPath().string() + ".bak";
  EXPECT_EQ(ReadFile(backup), "formatVersion: v2\nprofiles:\n  old:\n    domain: x\n");
  struct stat backup_stat {};
  ASSERT_EQ(stat(backup.c_str(), &backup_stat), 0);
  EXPECT_EQ(backup_stat.st_mode & 0777, 0600u);
  // A password login with --project prints no link and asks nothing.
  auto cfg = Config();
  EXPECT_TRUE(Has(cfg, "formatVersion: v1")) << cfg;
  EXPECT_FALSE(Has(cfg, "old:")) << cfg;
  EXPECT_TRUE(Has(cfg, "project: alpha-prod")) << cfg;
  EXPECT_TRUE(Has(cfg, "domain: " + emulator_->domain()) ||
              Has(cfg, "domain: \"" + emulator_->domain()))
      << cfg;
  struct stat after {};
  ASSERT_EQ(stat(ConfigPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a rename, not rewritten in place";
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(ConfigPath().parent_path())) {
    files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"config.yaml", "config.yaml.bak"}))
      << "no temporary file left";

  // A second login keeps the first profile and makes the new one current.
  r = PasswordLogin({"-o", "org-beta", "-p", "beta-main", "--profile-name", "beta"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(Has(r.out, "Overwriting"));
  cfg = Config();
  EXPECT_TRUE(Has(cfg, "  ci:\n")) << cfg;
  EXPECT_TRUE(Has(cfg, "currentProfile: beta")) << cfg;

  // A wrong password fails without writing.
  auto unchanged = Config();
  r = PasswordLogin({"-o", "org-alpha", "--profile-name", "x"}, "", kEmulatorUser, "not-it");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_TRUE(Has(r.err, "failed to complete non-interactive login flow: ")) << r.err;
  EXPECT_EQ(Config(), unchanged);
}

// --config naming a device (even a copy of /dev/null) is never turned into a regular file that
// holds the refresh token.
TEST_F(LoginTest, ADeviceIsNeverReplacedByTheConfigFile) {
  TempDir dir;
  const std::string dev = (dir.path() / "null").string();
  if (mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "device nodes cannot be made here: " << std::strerror(errno);
  }
  StartEmulator();
  auto r = PasswordLogin(
      {"--config", dev, "-o", "org-alpha", "-p", "alpha-prod", "--profile-name", "ci"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "error creating or updating config: cannot write config file: " + dev +
                       " is a character device, not a regular file; name a regular file "
                       "instead\n");
  struct stat st {};
  ASSERT_EQ(lstat(dev.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_FALSE(fs::exists(dev + ".bak"));
}

TEST_F(LoginTest, FlagGroupsAreCheckedBeforeAnything) {
  auto r = Talvo({"login", "--non-interactive", "--username", "u", "--password", "secret-pw"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err,
            "additional flags required with non-interactive login: [organization username "
            "password profile-name]\n");
  r = Talvo({"login", "--username", "u"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_TRUE(Has(r.err,
                  "if any flags in the group [non-interactive username password] are set "
                  "they must all be set; missing [non-interactive password]"))
      << r.err;
  EXPECT_FALSE(fs::exists(ConfigPath()));
}

TEST_F(LoginTest, InterruptAtTheNumberPromptIsInvalidInput) {
  StartEmulator();
  Interactive p({"login", "--domain", emulator_->domain(), "--oidc-port",
                 std::to_string(FreePort()), "--profile-name", "p"},
                Env());
  ASSERT_TRUE(p.WaitForOutput("\n")) << p.err;
  auto line = p.out.substr(0, p.out.find('\n'));
  ASSERT_EQ(line.rfind(kLinkPrefix, 0), 0u) << line;
  emulator_->Browse(line.substr(kLinkPrefix.size()));
  ASSERT_TRUE(p.WaitForOutput("Enter a number (1, 2): ")) << p.out << p.err;
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 255);
  EXPECT_EQ(p.err, "failed to select an Organization: invalid input (valid numbers are 1, 2)\n");
  EXPECT_FALSE(fs::exists(ConfigPath()));
}

// An interrupt at the profile-name question ends the login as interrupted; nothing typed (or
// not typed) after it writes the profile.
TEST_F(LoginTest, InterruptAtTheProfileNameQuestionWritesNothing) {
  StartEmulator();
  Interactive p({"login", "--domain", emulator_->domain(), "--oidc-port",
                 std::to_string(FreePort()), "-p", "beta-main"},
                Env());
  ASSERT_TRUE(p.WaitForOutput("\n")) << p.err;
  auto line = p.out.substr(0, p.out.find('\n'));
  ASSERT_EQ(line.rfind(kLinkPrefix, 0), 0u) << line;
  emulator_->Browse(line.substr(kLinkPrefix.size()));
  ASSERT_TRUE(p.WaitForOutput("Profile name (leave empty to use \"default\"): ")) << p.out << p.err;
  p.Signal(SIGINT);
  // The end of input after the interrupt read as an empty answer before: the profile was
  // written under the default name.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  p.CloseInput();
  EXPECT_EQ(p.Wait(), 130);
  EXPECT_EQ(p.err, "");
  EXPECT_FALSE(Has(p.out, "configured")) << p.out;
  EXPECT_FALSE(fs::exists(ConfigPath()));
}

TEST_F(LoginTest, UnreachableIdentityProviderFailsPromptly) {
  // A name that cannot resolve fails at once and names the host.
  auto start = std::chrono::steady_clock::now();
  auto r = Talvo(
      {"login", "--domain", "does-not-exist.invalid", "--oidc-port", std::to_string(FreePort())},
      {.unset = {"SSL_CERT_FILE"}, .timeout = std::chrono::seconds(60)});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_TRUE(Has(r.err, "failed to complete interactive login flow: ")) << r.err;
  EXPECT_TRUE(Has(r.err, "authn.does-not-exist.invalid")) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // A server that takes the connection but never says anything: the TLS handshake times out.
  std::chrono::steady_clock::duration took;
  {
    Listening silent;
    const std::string domain = "localhost:" + std::to_string(silent.port);
    start = std::chrono::steady_clock::now();
    r = Talvo({"login", "--domain", domain, "--oidc-port", std::to_string(FreePort())},
              {.unset = {"SSL_CERT_FILE"}, .timeout = std::chrono::seconds(90)});
    took = std::chrono::steady_clock::now() - start;
  }
  EXPECT_FALSE(r.timed_out) << "talvo hung";
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_TRUE(Has(r.err, "failed to complete interactive login flow: ")) << r.err;
  EXPECT_TRUE(Has(r.err, "timed out")) << r.err << r.out;
  EXPECT_LT(took, std::chrono::seconds(45));
  EXPECT_FALSE(Has(r.out, kLinkPrefix)) << "no link before the provider answered";
}

TEST_F(LoginTest, BusyCallbackPortNamesTheFlagThatChangesIt) {
  StartEmulator();
  // Another program listens on the port the login wants.
  Listening other;
  const std::string port = std::to_string(other.port);
  auto r = Talvo({"login", "--domain", emulator_->domain(), "--oidc-port", port}, {.env = Env()});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err,
            "failed to complete interactive login flow: error during OAuth flow: failed to start "
            "server: listen tcp 127.0.0.1:" +
                port +
                ": bind: address already in use\n"
                "Hint: another program listens on port " +
                port + "; choose a free port with --oidc-port\n");
  EXPECT_FALSE(fs::exists(ConfigPath()));
}

}  // namespace
}  // namespace talvo::e2e
