/*
 * Runs the login command through newFromDeps against a recording identity provider and API
 * service, then checks both the printed text and the configuration file read back with
 * config::FromFile. Each test gets its own temporary folder, and Execute builds a new command per
 * run over the fixture's shared records. ConfigPath points at that folder's config.yaml, the
 * factories record the issuer and API URL they receive, and answers come from the input text
 * unless prompter_ is set. The last test calls askToken directly on a stream prompter to pin the
 * one-token-per-line rule.
 */
#include "commands/login/login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/config/config.h"
#include "platform/fs/mem.h"
#include "platform/prompt/prompt.h"

namespace talvo::commands::login {
namespace {

namespace fs = std::filesystem;

// What the stub identity provider saw and answers.
struct oidcRecord {
  std::string issuer;
  std::string redirect;
  std::string username, password;
  int browser_logins = 0, password_logins = 0;
  // When set, both login flows return this error instead of signing in, so one setting covers the
  // browser and the password tests.
  std::optional<Error> fail;
};

class stubOIDC : public oidcClient {
 public:
  // rec_ is not owned; it points at the fixture's oidc_, which outlives every command built inside
  // Execute.
  explicit stubOIDC(oidcRecord* rec) : rec_(rec) {}
  Result<std::shared_ptr<http::Client>> HTTPClient(const Context&) override {
    return std::make_shared<http::Client>();
  }
  Result<auth::ClaimsAndToken> LoginAuthorizationCodeFlow(const Context&,
                                                          const std::string& redirect_url,
                                                          std::ostream& out) override {
    ++rec_->browser_logins;
    rec_->redirect = redirect_url;
    // Printing a fixed line is what lets OneOrganizationTakenProjectNoneByZero compare the whole
    // output, which begins with LINK.
    out << "LINK\n";
    return answer();
  }
  Result<auth::ClaimsAndToken> LoginPasswordGrantFlow(const Context&, const std::string& username,
                                                      const std::string& password) override {
    ++rec_->password_logins;
    rec_->username = username;
    rec_->password = password;
    return answer();
  }
  // This fixed token is expected in the saved profile's User.RefreshToken, and
  // SignInModesAndFailures checks it never shows in the output.
  std::string RefreshToken() const override { return "refresh-1"; }

 private:
  // Both flows end here, so they fail and succeed alike; the username set here is the one the
  // saved profile must carry.
  Result<auth::ClaimsAndToken> answer() {
    if (rec_->fail) return Fail(*rec_->fail);
    auth::ClaimsAndToken signed_in;
    signed_in.claims.Username = "ada@example.com";
    signed_in.access_token = "a";
    return signed_in;
  }
  oidcRecord* rec_;
};

class stubAPI : public apiService {
 public:
  std::vector<organization> orgs;
  std::vector<project> projects;
  std::optional<Error> orgs_error;
  // Every method appends its own name (GetProject also the id), in call order, before answering.
  std::vector<std::string> calls;

  Result<std::vector<organization>> GetOrganizations(const Context&) override {
    calls.push_back("GetOrganizations");
    if (orgs_error) return Fail(*orgs_error);
    return orgs;
  }
  Result<project> GetProject(const Context&, const std::string& id) override {
    calls.push_back("GetProject " + id);
    for (const auto& p : projects) {
      if (p.ID == id) return p;
    }
    // The flags test expects this text verbatim after "cannot get project: ".
    return Fail("status: 404\nreason: NotFound\ndebug: ");
  }
  Result<std::vector<project>> GetProjects(const Context&) override {
    calls.push_back("GetProjects");
    return projects;
  }
};

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and tests apart; removing first clears
    // anything an earlier crashed run left behind.
    dir_ = fs::temp_directory_path() /
           ("talvo-login-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Execute hands out this same instance every time, so orgs and projects set at the start of a
    // test hold for all its runs.
    api_ = std::make_shared<stubAPI>();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The command's status plus everything it wrote to its output stream.
  struct Run {
    Status status;
    std::string out;
  };

  Run Execute(std::vector<std::string> args, const std::string& input = "",
              std::shared_ptr<talvo::fs::FileSystem> files = talvo::fs::OS()) {
    // ProfileFlag is left empty, so only --profile-name can name the profile in these runs.
    auto cmd = newFromDeps({
        .paths = {.ConfigPath = [this] { return Path(); }},
        .newOIDCClient =
            [this](const std::string& issuer) {
              oidc_.issuer = issuer;
              return std::make_unique<stubOIDC>(&oidc_);
            },
        .newAPIService = [this](const Context&, const std::string& api_url,
                                oidcClient&) -> Result<std::shared_ptr<apiService>> {
          api_url_ = api_url;
          return api_;
        },
        .files = std::move(files),
    });
    std::istringstream in(input);
    std::ostringstream out;
    cmd->SetIn(&in);
    cmd->SetOut(&out);
    // An injected prompter replaces the input text as the source of answers; InterruptedQuestions
    // proves this by counting its reads.
    if (prompter_) cmd->SetPrompter(prompter_);
    // The output is taken after Execute returns, whether the run failed or not, so failure tests
    // can also check what was printed.
    Run run{cmd->Execute(Context::Background(), args), ""};
    run.out = out.str();
    return run;
  }

  std::string Path() const { return (dir_ / "config.yaml").string(); }
  talvo::config::Config Load() {
    auto cfg = talvo::config::FromFile(Path());
    // A file that cannot be loaded fails the test but still returns an empty Config, so later
    // expectations report instead of crashing.
    EXPECT_TRUE(cfg) << cfg.error().Message();
    return cfg ? *cfg : talvo::config::Config{};
  }

  fs::path dir_;
  oidcRecord oidc_;
  std::shared_ptr<stubAPI> api_;
  // The API URL given to the last newAPIService call, compared with the profile's APIURL.
  std::string api_url_;
  // When set, the answers come from it instead of the input text.
  std::shared_ptr<prompt::Prompter> prompter_;
};

// Gives its answers in turn; after the last one, the wait is interrupted (as by Ctrl+C).
class scriptedPrompter : public prompt::Prompter {
 public:
  explicit scriptedPrompter(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  Result<prompt::Line> ReadLine(const Context&) override {
    ++reads;
    // Once the answers are used up, every read fails with an error wrapping ErrCanceled, as an
    // interrupted wait would.
    if (next_ == answers_.size()) return Fail(Error("interrupted", {ErrCanceled()}));
    return prompt::Line{.text = answers_[next_++]};
  }
  int reads = 0;

 private:
  std::vector<std::string> answers_;
  size_t next_ = 0;
};

// The first run has the sign-in trio but lacks organization and profile-name, and the message
// still lists all four required flags in this order. The second sets one flag of the group alone.
// Neither run signs in or writes a file.
TEST_F(LoginTest, NonInteractiveNeedsItsFlags) {
  auto run = Execute({"--non-interactive", "--username", "u", "--password", "p"});
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().Message(),
            "additional flags required with non-interactive login: [organization username "
            "password profile-name]");

  auto group = Execute({"--username", "u"});
  ASSERT_FALSE(group.status);
  EXPECT_NE(group.status.error().Message().find(
                "if any flags in the group [non-interactive username password] are set they must "
                "all be set"),
            std::string::npos)
      << group.status.error().Message();
  EXPECT_EQ(oidc_.password_logins + oidc_.browser_logins, 0);
  EXPECT_FALSE(fs::exists(Path()));
}

// One organization is taken without a question. Projects are filtered to acme (x belongs to
// another) and listed by ID, api as 1 and web as 2, under row 0 for no choice. Answering 0 leaves
// Project empty. The default domain talvo.cloud gives the issuer, the region se-sto and port 8000
// in the redirect.
TEST_F(LoginTest, OneOrganizationTakenProjectNoneByZero) {
  api_->orgs = {{"acme", "ACME"}};
  api_->projects = {{"web", "Web", "acme"}, {"api", "API", "acme"}, {"x", "X", "other"}};
  // The profile name comes from the flag, so the single input line only has to answer the project
  // question.
  auto run = Execute({"--profile-name", "work"}, "0\n");
  ASSERT_TRUE(run.status) << run.status.error().Message();
  EXPECT_EQ(run.out,
            "LINK\n"
            "\nSelecting an Organization...\n"
            "Organization acme selected.\n"
            "\nSelecting a Project...\n"
            "Please choose an option:\n"
            "INDEX  ID   NAME\n"
            "-----  --   ----\n"
            "0           (NONE)\n"
            "1      api  API\n"
            "2      web  Web\n"
            "Enter a number (0, 1, 2): "
            "Project not selected. To work with projects and select them, use 'talvo iam "
            "project' and 'talvo config'.\n"
            "Config file not found, creating one at " +
                Path() +
                ".\n"
                "Profile \"work\" configured.\n"
                "\nDone!\n");
  EXPECT_EQ(oidc_.redirect, "http://localhost:8000");
  EXPECT_EQ(oidc_.issuer, "https://authn.iam.talvo.cloud/realms/talvo-customer")
      << "the default domain's issuer";
  auto cfg = Load();
  ASSERT_EQ(cfg.CurrentProfileName, "work");
  const auto& p = *cfg.Profiles.at("work");
  EXPECT_EQ(p.Organization, "acme");
  EXPECT_EQ(p.Project, "");
  EXPECT_EQ(p.Region, "se-sto");
  EXPECT_EQ(p.Domain, "talvo.cloud");
  EXPECT_EQ(p.APIURL, api_url_);
  EXPECT_EQ(p.User.Username, "ada@example.com");
  EXPECT_EQ(p.User.RefreshToken, "refresh-1");
}

TEST_F(LoginTest, NumberPrompt) {
  // Given as zeta then alpha, the table lists alpha as 1 and zeta as 2, so rows are ordered by ID.
  // Organizations have no row 0, so 0 is refused; so are 3, 01, two tokens, an empty line and an
  // input that ends at once. Spaces around a single token are accepted.
  api_->orgs = {{"zeta", "Z"}, {"alpha", "A"}};
  api_->projects = {{"z1", "Z one", "zeta"}};
  struct Case {
    std::string input;
    std::string want_error;  // empty: success
    std::string want_org;
  } cases[] = {
      {"2\n0\n", "", "zeta"},
      {"1\n", "", "alpha"},
      {" 1 \n", "", "alpha"},
      {"3\n", "failed to select an Organization: invalid input (valid numbers are 1, 2)", ""},
      {"0\n", "failed to select an Organization: invalid input (valid numbers are 1, 2)", ""},
      {"01\n", "failed to select an Organization: invalid input (valid numbers are 1, 2)", ""},
      {"1 2\n", "failed to select an Organization: invalid input (valid numbers are 1, 2)", ""},
      {"\n", "failed to select an Organization: invalid input (valid numbers are 1, 2)", ""},
      {"", "failed to select an Organization: invalid input (valid numbers are 1, 2)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Each case starts with no file, so the failure cases can assert that nothing was written.
    fs::remove(Path());
    // zeta's project is asked for (with the no-choice row); alpha has none.
    auto run = Execute({"--profile-name", "p"}, c.input);
    if (c.want_error.empty()) {
      ASSERT_TRUE(run.status) << run.status.error().Message();
      EXPECT_EQ(Load().Profiles.at("p")->Organization, c.want_org);
    } else {
      ASSERT_FALSE(run.status);
      EXPECT_EQ(run.status.error().Message(), c.want_error);
      EXPECT_FALSE(fs::exists(Path())) << "a failed login leaves no file";
    }
    // The table is printed before the answer is read, so every case, failed or not, shows it.
    EXPECT_NE(run.out.find("INDEX  ID     NAME\n"
                           "-----  --     ----\n"
                           "1      alpha  A\n"
                           "2      zeta   Z\n"
                           "Enter a number (1, 2): "),
              std::string::npos)
        << run.out;
  }
  // zeta: one project (plus the no-choice row) is still a question.
  fs::remove(Path());
  // 2 picks zeta, then 1 picks z1, row 1 after the no-choice row 0.
  auto run = Execute({"--profile-name", "p"}, "2\n1\n");
  ASSERT_TRUE(run.status) << run.status.error().Message();
  EXPECT_EQ(Load().Profiles.at("p")->Project, "z1");
  EXPECT_NE(run.out.find("Project z1 selected\n"), std::string::npos);
  // alpha: no project at all.
  fs::remove(Path());
  run = Execute({"--profile-name", "p"}, "1\n");
  ASSERT_TRUE(run.status) << run.status.error().Message();
  // With no projects in alpha there is no project question, only this message, so the single line
  // only answers the organization question.
  EXPECT_NE(run.out.find("You currently have no project. Create one with 'talvo iam project "
                         "create'.\n"),
            std::string::npos);
}

TEST_F(LoginTest, FlagsChooseOrganizationAndProject) {
  // With two organizations a choice is needed. -p web alone takes acme from the project's
  // organization. -p web with -o beta is refused as a mismatch. -p gone reports the lookup
  // failure. -o beta leaves the project to the input, where 1 picks b1.
  api_->orgs = {{"acme", "ACME"}, {"beta", "Beta"}};
  api_->projects = {{"web", "Web", "acme"}, {"b1", "B1", "beta"}};
  struct Case {
    std::vector<std::string> args;
    std::string want_error;
    std::string want_org, want_project;
  } cases[] = {
      {{"-o", "beta"}, "", "beta", "b1"},
      {{"-o", "nope"},
       "failed to select an Organization: \"nope\" is not a valid value for flag --organization "
       "(valid values: acme, beta)",
       "",
       ""},
      {{"-p", "web", "-o", "beta"}, "project \"web\" is not in organization \"beta\"", "", ""},
      {{"-p", "web"}, "", "acme", "web"},
      {{"--project=b1", "--organization=beta"}, "", "beta", "b1"},
      {{"-p", "gone"}, "cannot get project: status: 404\nreason: NotFound\ndebug: ", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    fs::remove(Path());
    auto args = c.args;
    args.insert(args.end(), {"--profile-name", "p"});
    // Input answers the project question of "-o beta" (1 = b1).
    auto run = Execute(args, "1\n");
    if (c.want_error.empty()) {
      ASSERT_TRUE(run.status) << run.status.error().Message();
      const auto cfg = Load();
      const auto& p = *cfg.Profiles.at("p");
      EXPECT_EQ(p.Organization, c.want_org);
      EXPECT_EQ(p.Project, c.want_project);
    } else {
      ASSERT_FALSE(run.status);
      EXPECT_EQ(run.status.error().Message(), c.want_error);
      EXPECT_FALSE(fs::exists(Path()));
    }
  }
}

TEST_F(LoginTest, SignInModesAndFailures) {
  api_->orgs = {{"acme", "ACME"}};
  // One organization needs no question, so no input is given. The port sets the redirect, and the
  // domain gives the issuer and API URL by the same pattern as talvo.cloud.
  auto run = Execute({"--oidc-port", "9000", "-d", "example.test", "--profile-name", "p"});
  ASSERT_TRUE(run.status) << run.status.error().Message();
  EXPECT_EQ(oidc_.redirect, "http://localhost:9000");
  EXPECT_EQ(oidc_.issuer, "https://authn.example.test/realms/talvo-customer");
  EXPECT_EQ(api_url_, "https://api.example.test");

  run = Execute({"--non-interactive", "--username", "u@x", "--password", "pw", "-o", "acme",
                 "--profile-name", "ci"});
  ASSERT_TRUE(run.status) << run.status.error().Message();
  EXPECT_EQ(oidc_.password_logins, 1);
  EXPECT_EQ(oidc_.username, "u@x");
  EXPECT_EQ(oidc_.password, "pw");
  // Neither the password nor the refresh token may be echoed to the output.
  EXPECT_EQ(run.out.find("pw"), std::string::npos);
  EXPECT_EQ(run.out.find("refresh-1"), std::string::npos);

  // The error prefix tells which flow failed: browser without --non-interactive, password grant
  // with it.
  oidc_.fail = Error("token: invalid_grant");
  run = Execute({"--profile-name", "p"});
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().Message(),
            "failed to complete interactive login flow: token: invalid_grant");
  run = Execute({"--non-interactive", "--username", "u", "--password", "pw", "-o", "acme",
                 "--profile-name", "ci"});
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().Message(),
            "failed to complete non-interactive login flow: token: invalid_grant");

  oidc_.fail.reset();
  // Sign-in now succeeds, but listing the organizations fails. before is the file left by the
  // earlier successful runs.
  api_->orgs_error = Error("status: 500\nreason: Internal\ndebug: ");
  auto text = [&] {
    std::ifstream in(Path());
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  const std::string before = text();
  run = Execute({"--profile-name", "other"});
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().Message(),
            "failed to retrieve Organizations: status: 500\nreason: Internal\ndebug: ");
  // A login that fails before its questions leaves the file exactly as it was.
  EXPECT_EQ(text(), before);
  EXPECT_EQ(Load().Profiles.count("other"), 0u);
}

TEST_F(LoginTest, ProfileNameQuestion) {
  api_->orgs = {{"acme", "ACME"}};
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {{"\n", "default"}, {"", "default"}, {"  work \n", "work"}, {"a b\n", "default"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    fs::remove(Path());
    // With one organization and no --profile-name, the only question is the profile name.
    auto run = Execute({}, c.input);
    ASSERT_TRUE(run.status) << run.status.error().Message();
    EXPECT_NE(run.out.find("\nPlease choose a name for this profile. Note: if a profile with the "
                           "same name exists, it will be overwritten.\nProfile name (leave empty "
                           "to use \"default\"): "),
              std::string::npos);
    EXPECT_EQ(Load().CurrentProfileName, c.want);
  }
}

TEST_F(LoginTest, InterruptedQuestions) {
  api_->orgs = {{"zeta", "Z"}, {"alpha", "A"}};
  // At the number prompt the interrupt is an invalid choice, an ordinary failure.
  auto script = std::make_shared<scriptedPrompter>(std::vector<std::string>{});
  prompter_ = script;
  auto run = Execute({"--profile-name", "p"}, "1\n");
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().Message(),
            "failed to select an Organization: invalid input (valid numbers are 1, 2)");
  EXPECT_FALSE(Is(run.status.error(), ErrCanceled()));
  EXPECT_EQ(script->reads, 1) << "the injected prompter is the one asked, not the input text";

  // At the profile-name question it ends the login as interrupted, with nothing written.
  script = std::make_shared<scriptedPrompter>(std::vector<std::string>{"1"});
  prompter_ = script;
  run = Execute({}, "1\n\n");
  ASSERT_FALSE(run.status);
  EXPECT_TRUE(Is(run.status.error(), ErrCanceled())) << run.status.error().Message();
  EXPECT_EQ(script->reads, 2);
  EXPECT_FALSE(fs::exists(Path()));
}

TEST_F(LoginTest, ConfigFileIsUpdatedOrReplaced) {
  api_->orgs = {{"acme", "ACME"}};
  // A v1 file keeps its other profiles; the profile of the same name is replaced whole.
  {
    std::ofstream f(Path());
    f << "formatVersion: v1\nprofiles:\n  keep:\n    domain: d\n    project: kp\n"
         "  p:\n    domain: old\n    project: old-project\ncurrentProfile: keep\n";
  }
  // The file starts world-readable so the check below shows the write narrows it to 0600.
  chmod(Path().c_str(), 0644);
  auto run = Execute({"--profile-name", "p"});
  ASSERT_TRUE(run.status) << run.status.error().Message();
  EXPECT_EQ(run.out.find("Overwriting"), std::string::npos);
  auto cfg = Load();
  EXPECT_EQ(cfg.CurrentProfileName, "p");
  ASSERT_EQ(cfg.Profiles.count("keep"), 1u);
  EXPECT_EQ(cfg.Profiles.at("keep")->Project, "kp");
  EXPECT_EQ(cfg.Profiles.at("p")->Project, "");
  EXPECT_EQ(cfg.Profiles.at("p")->Domain, "talvo.cloud");
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds refresh tokens";

  // Another format version, or a file that does not decode, is replaced.
  for (const std::string text :
       {"formatVersion: v2\nprofiles:\n  keep:\n    domain: d\n", "formatVersion: [v1\n"}) {
    {
      std::ofstream f(Path(), std::ios::trunc);
      f << text;
    }
    run = Execute({"--profile-name", "p"});
    ASSERT_TRUE(run.status) << run.status.error().Message();
    EXPECT_NE(run.out.find("Overwriting config file at " + Path() + ".\n"), std::string::npos);
    cfg = Load();
    EXPECT_EQ(cfg.FormatVersion, "v1");
    EXPECT_EQ(cfg.Profiles.size(), 1u);
    EXPECT_EQ(cfg.Profiles.count("p"), 1u);
  }
}

// A file that is replaced is kept as config.yaml.bak through the atomic writer; when that copy
// cannot be made the login stops and the old file stays as it was.
TEST_F(LoginTest, ReplacedFileIsKeptOrTheLoginStops) {
  api_->orgs = {{"acme", "ACME"}};
  // Format v2 makes the login replace the file, which is what triggers the backup.
  const std::string old_text = "formatVersion: v2\nprofiles:\n  keep:\n    domain: d\n";
  const std::string backup = Path() + ".bak";
  {
    std::ofstream f(Path());
    f << old_text;
  }
  // An old backup with wider permissions is replaced by a private copy.
  {
    std::ofstream f(backup);
    f << "older";
  }
  chmod(backup.c_str(), 0644);
  // The stale .bak is replaced by the old config text and narrowed to 0600.
  auto run = Execute({"--profile-name", "p"});
  ASSERT_TRUE(run.status) << run.status.error().Message();
  EXPECT_NE(run.out.find("The old file is kept at " + backup + ".\n"), std::string::npos);
  std::ifstream kept(backup);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), old_text);
  struct stat st {};
  ASSERT_EQ(stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The copy cannot be made (a folder is in its place): nothing is written.
  {
    std::ofstream f(Path(), std::ios::trunc);
    f << old_text;
  }
  fs::remove(backup);
  // A folder at the backup path makes the copy fail, so the login stops before writing or printing
  // "configured".
  fs::create_directories(backup);
  run = Execute({"--profile-name", "p"});
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().Message(),
            "error creating or updating config: cannot keep a copy of the old config file at " +
                backup + ": " + backup +
                " is a directory, not a regular file; name a regular file instead");
  std::ifstream same(Path());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(same), {}), old_text);
  EXPECT_EQ(run.out.find("configured"), std::string::npos);

  // A file that cannot be read cannot be kept either, so it is not replaced.
  auto mem = std::make_shared<talvo::fs::MemFileSystem>();
  mem->dirs.insert(dir_.string());
  mem->fail_reads.emplace(Path(), OsError("open", Path(), EACCES));
  run = Execute({"--profile-name", "p"}, "", mem);
  ASSERT_FALSE(run.status);
  EXPECT_EQ(run.status.error().Message(),
            "error creating or updating config: cannot read the existing config file to keep a "
            "copy of it: open " +
                Path() + ": permission denied");
  EXPECT_TRUE(mem->writes.empty());
}

// A line without a newline still gives its token, while whitespace-only, empty, absent or
// two-token lines fail.
TEST(ReadTokenTest, OneTokenPerLine) {
  struct Case {
    std::string input;
    std::optional<std::string> want;
  } cases[] = {
      {"1\n", "1"},
      {"  abc\t\n", "abc"},
      {"x", "x"},
      {"\n", std::nullopt},
      {"", std::nullopt},
      {"a b\n", std::nullopt},
      {" \t \n", std::nullopt},
  };
  const Context bg = Context::Background();
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    auto got = askToken(bg, *prompt::FromStream(in), out, "? ");
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.input;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want);
    }
  }
  // Each question takes one line, leaving the next for the next question.
  std::istringstream in("1\nname\n");
  std::ostringstream out;
  auto prompter = prompt::FromStream(in);
  EXPECT_EQ(askToken(bg, *prompter, out, "Number: ").value_or(""), "1");
  EXPECT_EQ(askToken(bg, *prompter, out, "Name: ").value_or(""), "name");
  EXPECT_EQ(askToken(bg, *prompter, out, "Again: ").error().Message(), "unexpected end of input");
  EXPECT_EQ(out.str(), "Number: Name: Again: ");
}

}  // namespace
}  // namespace talvo::commands::login
