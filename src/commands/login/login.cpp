/*
 * Implements the login command. It signs in through OIDC, either with a browser callback on a
 * local port or, in a hidden non-interactive mode, with a password grant. It then settles an
 * organization and project and writes them as a named profile into the config file. login runs
 * these steps in order, and every failure before the final config write returns with the file
 * untouched. Dependencies arrive in a deps value: NewCommand wires the real OIDC client and the
 * SDK-backed API service. Text from the server is escaped before it is shown.
 */
#include "commands/login/login.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/config/config.h"
#include "pkg/printer/printer.h"
#include "platform/prompt/prompt.h"
#include "platform/text/quote.h"
#include "private/pkg/sdk/api/iam/v1beta1/service.h"
#include "private/pkg/sdk/api/request.h"
#include "private/pkg/sdk/client.h"

namespace talvo::commands::login {

namespace {

// Used when the profile-name prompt is answered with nothing or fails without an interrupt.
constexpr const char* kDefaultProfileName = "default";

// The flag values bound in newFromDeps. One instance is shared by the run closure and kept alive
// by the command.
struct params {
  std::string domain;
  uint16_t oidcPort = 8000;
  std::string organization;
  std::string project;
  std::string profileName;
  bool nonInteractive = false;
  std::string username;
  std::string password;

  // The flags that a non-interactive login cannot do without.
  Status valid() const {
    // Only the non-interactive mode needs these four. The command itself already requires
    // --username and --password alongside --non-interactive, so this adds organization and
    // profile-name.
    if (nonInteractive &&
        (organization.empty() || username.empty() || password.empty() || profileName.empty())) {
      return Fail(
          "additional flags required with non-interactive login: [organization username "
          "password profile-name]");
    }
    return Ok();
  }
};

// Puts sep only between items, so an empty vector gives "" and a single item gives itself.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// Organization and project identifiers and names as the terminal may show them: they come from
// the server, and a control character in one must neither move the cursor nor forge a row.
std::string shown(const std::string& server_text) {
  return text::Escaped(server_text, server_text.size());
}

// Stable, so options with equal IDs keep the server's order. The empty ID of a (NONE) entry sorts
// before every other ID.
void sortByID(std::vector<selectableOption>& options) {
  std::stable_sort(
      options.begin(), options.end(),
      [](const selectableOption& a, const selectableOption& b) { return a.ID < b.ID; });
}

// The organizations are sorted by ID, then chosen by an exact --organization match or by prompt.
Result<std::string> selectOrg(const Context& ctx, prompt::Prompter& prompter, std::ostream& out,
                              apiService& api, const std::string& flag_value) {
  out << "\nSelecting an Organization...\n";
  auto orgs = api.GetOrganizations(ctx);
  if (!orgs) return Fail(Wrap("failed to retrieve Organizations", orgs.error()));
  std::vector<selectableOption> options;
  for (const auto& org : *orgs) options.push_back({org.ID, org.Name});
  sortByID(options);
  auto chosen = chooseFromFlagOrPrompt(ctx, prompter, out, options, "--organization", flag_value);
  if (!chosen) return Fail(Wrap("failed to select an Organization", chosen.error()));
  out << "Organization " << shown(*chosen) << " selected.\n";
  return chosen;
}

// Offers only the projects of the chosen organization. With none, it returns an empty project
// without prompting. No flag value is passed, because login reaches this point only when --project
// was empty.
Result<std::string> selectProject(const Context& ctx, prompt::Prompter& prompter, std::ostream& out,
                                  apiService& api, const std::string& organization) {
  out << "\nSelecting a Project...\n";
  auto projects = api.GetProjects(ctx);
  if (!projects) return Fail(Wrap("failed to retrieve Projects", projects.error()));
  // The (NONE) entry with an empty ID lets the user pick no project. After sorting it stays first.
  std::vector<selectableOption> options{{"", "(NONE)"}};
  for (const auto& p : *projects) {
    if (p.Organization == organization) options.push_back({p.ID, p.Name});
  }
  if (options.size() == 1) {
    out << "You currently have no project. Create one with 'talvo iam project create'.\n";
    return std::string();
  }
  sortByID(options);
  // Even one matching project leaves two entries here, so the prompt still appears.
  auto chosen = chooseFromFlagOrPrompt(ctx, prompter, out, options, "--project", "");
  if (!chosen) return Fail(Wrap("failed to select a Project", chosen.error()));
  if (!chosen->empty()) {
    out << "Project " << shown(*chosen) << " selected\n";
  } else {
    out << "Project not selected. To work with projects and select them, use 'talvo iam "
           "project' and 'talvo config'.\n";
  }
  return chosen;
}

// --profile-name wins. Otherwise the single word typed at the prompt names the profile.
Result<std::string> determineProfileName(const Context& ctx, prompt::Prompter& prompter,
                                         std::ostream& out, const params& p) {
  if (!p.profileName.empty()) return p.profileName;
  out << "\nPlease choose a name for this profile. Note: if a profile with the same name exists, "
         "it will be overwritten.\n";
  auto name =
      askToken(ctx, prompter, out,
               "Profile name (leave empty to use " + text::Quote(kDefaultProfileName) + "): ");
  // An interrupt ends the login there, with nothing written: the user asked to stop, not for
  // the default name.
  if (!name && Is(name.error(), ErrCanceled())) return Fail(Wrap("login", name.error()));
  // Other read failures, such as end of input, a blank line or two words, fall back to the default
  // name, as does an empty answer.
  if (!name || name->empty()) return kDefaultProfileName;
  return *name;
}

// Rejects --profile and checks the non-interactive flags before any network call. The profile
// starts from the domain and the default region, whose derived URLs supply the OIDC issuer and the
// API address.
Status login(cli::Command& cmd, const deps& d, const params& p) {
  // ProfileFlag may be empty, so it is tested before it is called.
  if (d.paths.ProfileFlag && !d.paths.ProfileFlag().empty()) {
    return Fail(
        "login does not take --profile: name the profile to create or update with "
        "--profile-name");
  }
  TRY(p.valid());
  const Context& ctx = cmd.Context();
  std::ostream& out = cmd.Out();
  std::shared_ptr<prompt::Prompter> prompter = cmd.Prompter();

  ASSIGN_OR_RETURN(const std::string path, d.paths.ConfigPath());

  talvo::config::Profile profile;
  profile.Domain = p.domain;
  profile.Region = std::string(talvo::config::kDefaultRegion);
  profile.PopulateURLsFromDomainAndRegion();

  auto client = d.newOIDCClient(profile.IssuerURL);
  Result<auth::ClaimsAndToken> signedIn;
  if (p.nonInteractive) {
    signedIn = client->LoginPasswordGrantFlow(ctx, p.username, p.password);
    if (!signedIn) {
      return Fail(Wrap("failed to complete non-interactive login flow", signedIn.error()));
    }
  } else {
    const std::string redirect = fmt::format("http://localhost:{}", p.oidcPort);
    signedIn = client->LoginAuthorizationCodeFlow(ctx, redirect, out);
    if (!signedIn) {
      Error err = Wrap("failed to complete interactive login flow", signedIn.error());
      // When the callback port is taken, the hint names the port and the flag that changes it.
      if (Is(err, auth::ErrCallbackPortInUse())) {
        err = WithHint(err, fmt::format("Hint: another program listens on port {}; choose a free "
                                        "port with --oidc-port",
                                        p.oidcPort));
      }
      return Fail(err);
    }
  }
  profile.User.Username = signedIn->claims.Username;
  // The refresh token is read from the client after the flow succeeds and is stored in the
  // profile.
  profile.User.RefreshToken = client->RefreshToken();

  ASSIGN_OR_RETURN(auto api, d.newAPIService(ctx, profile.APIURL, *client));

  // An explicit project is looked up directly and decides the organization. A given --organization
  // must equal it, or login fails before any prompt.
  if (!p.project.empty()) {
    auto proj = api->GetProject(ctx, p.project);
    if (!proj) return Fail(Wrap("cannot get project", proj.error()));
    if (!p.organization.empty() && p.organization != proj->Organization) {
      return Fail(fmt::format("project {} is not in organization {}", text::Quote(p.project),
                              text::Quote(p.organization)));
    }
    profile.Project = proj->ID;
    profile.Organization = proj->Organization;
  } else {
    ASSIGN_OR_RETURN(auto org, selectOrg(ctx, *prompter, out, *api, p.organization));
    ASSIGN_OR_RETURN(auto proj, selectProject(ctx, *prompter, out, *api, org));
    profile.Organization = org;
    profile.Project = proj;
  }

  // The name is settled after sign-in and selection, so an interrupt here still leaves the config
  // file unwritten.
  ASSIGN_OR_RETURN(const std::string name, determineProfileName(ctx, *prompter, out, p));
  if (auto st = createOrUpdateConfig(ctx, *d.files, out, path, name, profile); !st) {
    return Fail(Wrap("error creating or updating config", st.error()));
  }
  out << "Profile " << text::Quote(name) << " configured.\n";
  out << "\nDone!\n";
  return Ok();
}

// The production OIDC client: the program's own, without stored tokens.
class realOIDCClient : public oidcClient {
 public:
  // Each method forwards to the wrapped auth client, which holds the login state that RefreshToken
  // reads back.
  explicit realOIDCClient(const std::string& issuer) : client_(auth::NewEmptyOIDCClient(issuer)) {}
  Result<std::shared_ptr<http::Client>> HTTPClient(const Context& ctx) override {
    return client_.HTTPClient(ctx);
  }
  Result<auth::ClaimsAndToken> LoginAuthorizationCodeFlow(const Context& ctx,
                                                          const std::string& redirect_url,
                                                          std::ostream& out) override {
    return client_.LoginAuthorizationCodeFlow(ctx, redirect_url, out);
  }
  Result<auth::ClaimsAndToken> LoginPasswordGrantFlow(const Context& ctx,
                                                      const std::string& username,
                                                      const std::string& password) override {
    return client_.LoginPasswordGrantFlow(ctx, username, password);
  }
  std::string RefreshToken() const override { return client_.RefreshToken(); }

 private:
  auth::OIDCClient client_;
};

// The identity and access operations of the SDK client's IAM endpoint set.
class realAPIService : public apiService {
 public:
  explicit realAPIService(std::shared_ptr<sdk::Client> client) : client_(std::move(client)) {}

  // Keeps only the ID and name of each organization, in the server's order. Sorting happens in
  // selectOrg.
  Result<std::vector<organization>> GetOrganizations(const Context& ctx) override {
    ASSIGN_OR_RETURN(auto list, client_->IAM().GetOrganizations(ctx));
    std::vector<organization> out;
    for (const auto& item : list.Items) out.push_back({item.Metadata.ID, item.Spec.Name});
    return out;
  }
  Result<project> GetProject(const Context& ctx, const std::string& id) override {
    ASSIGN_OR_RETURN(auto p, client_->IAM().GetProject(ctx, id));
    return projectOf(p);
  }
  Result<std::vector<project>> GetProjects(const Context& ctx) override {
    ASSIGN_OR_RETURN(auto list, client_->IAM().GetProjects(ctx));
    std::vector<project> out;
    for (const auto& item : list.Items) out.push_back(projectOf(item));
    return out;
  }

 private:
  // Copies ID, name and organization, in the order the project record takes them.
  static project projectOf(const sdk::api::iam::v1beta1::ProjectResponse& p) {
    return {p.Metadata.ID, p.Spec.Name, p.Spec.Organization};
  }
  std::shared_ptr<sdk::Client> client_;
};

// The SDK client is built on the HTTP client of the signed-in OIDC client. A failure at either
// step is wrapped with the name of that step.
Result<std::shared_ptr<apiService>> newRealAPIService(const Context& ctx,
                                                      const std::string& api_url,
                                                      oidcClient& client) {
  auto http_client = client.HTTPClient(ctx);
  if (!http_client) return Fail(Wrap("failed to create HTTP client", http_client.error()));
  auto sdk_client = sdk::NewClient(api_url, "talvo-cli", *http_client);
  if (!sdk_client) return Fail(Wrap("failed to create SDK client", sdk_client.error()));
  return std::make_shared<realAPIService>(*sdk_client);
}

}  // namespace

// Accepts exactly one whitespace-separated word. End of input with nothing typed, a blank line,
// and "a b" are each errors; the last fails with "expected newline". A word typed before end of
// input still counts.
Result<std::string> readToken(const prompt::Line& line) {
  if (line.eof && line.text.empty()) return Fail("unexpected end of input");
  std::istringstream words(line.text);
  std::string token, extra;
  if (!(words >> token)) return Fail("unexpected newline");
  if (words >> extra) return Fail("expected newline");
  return token;
}

Result<std::string> askToken(const Context& ctx, prompt::Prompter& prompter, std::ostream& out,
                             const std::string& question) {
  ASSIGN_OR_RETURN(prompt::Line line, prompt::Ask(ctx, prompter, out, question));
  return readToken(line);
}

Result<std::string> chooseFromFlagOrPrompt(const Context& ctx, prompt::Prompter& prompter,
                                           std::ostream& out,
                                           const std::vector<selectableOption>& options,
                                           const std::string& flag_name,
                                           const std::string& flag_value) {
  // A flag value is matched exactly against the IDs, with no prompt. On a miss, the error lists
  // every ID, escaped.
  if (!flag_value.empty()) {
    std::vector<std::string> ids;
    for (const auto& o : options) {
      if (o.ID == flag_value) return o.ID;
      ids.push_back(shown(o.ID));
    }
    return Fail(fmt::format("{} is not a valid value for flag {} (valid values: {})",
                            text::Quote(flag_value), flag_name, join(ids, ", ")));
  }
  // No options gives an empty ID, and a single option is taken without asking.
  if (options.empty()) return std::string();
  if (options.size() == 1) return options.front().ID;

  out << "Please choose an option:\n";
  // Numbering starts at 0 when the first option reports IsNoChoice, and otherwise at 1. For
  // example, three ordinary options are shown as 1, 2 and 3.
  const int first = options.front().IsNoChoice() ? 0 : 1;
  std::vector<std::string> numbers;
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < options.size(); ++i) {
    numbers.push_back(std::to_string(first + static_cast<int>(i)));
    rows.push_back({numbers.back(), shown(options[i].ID), shown(options[i].Name)});
  }
  TRY(printer::TableTo(out, {"INDEX", "ID", "NAME"}, rows));
  const std::string valid = join(numbers, ", ");
  // The answer must equal one of the shown numbers as text, so "01" fails. Any read failure, an
  // interrupt included, ends in the same invalid-input error.
  auto answer = askToken(ctx, prompter, out, "Enter a number (" + valid + "): ");
  if (answer) {
    auto at = std::find(numbers.begin(), numbers.end(), *answer);
    if (at != numbers.end()) return options[static_cast<size_t>(at - numbers.begin())].ID;
  }
  return Fail(fmt::format("invalid input (valid numbers are {})", valid));
}

// Reads the config at path, sets and uses the named profile, and writes the file back. A missing
// file starts a new v1 config, and an unreadable one stops the login. A file that does not parse,
// or has another format version, is replaced after its bytes are copied to path.bak, unless they
// are only whitespace.
Status createOrUpdateConfig(const Context& ctx, fs::FileSystem& files, std::ostream& out,
                            const std::string& path, const std::string& name,
                            const talvo::config::Profile& profile) {
  // The largest file kept as a backup; a configuration file is a few KiB.
  constexpr size_t kMaxConfigSize = 16u << 20;
  auto bytes = files.ReadFile(ctx, path, kMaxConfigSize);
  talvo::config::Config cfg;
  if (!bytes && Is(bytes.error(), ErrNotExist())) {
    out << "Config file not found, creating one at " << path << ".\n";
    cfg = talvo::config::NewV1Config();
  } else if (!bytes) {
    // What cannot be read cannot be kept; replacing it would lose its profiles for good.
    return Fail(Wrap("cannot read the existing config file to keep a copy of it", bytes.error()));
  } else if (auto loaded = talvo::config::FromYAML(*bytes);
             !loaded || loaded->FormatVersion != "v1") {
    out << "Overwriting config file at " << path << ".\n";
    // The old profiles cannot be carried over; keep the old file beside the new one rather than
    // lose them.
    const std::string backup = path + ".bak";
    // Whitespace-only content, an empty file included, has nothing worth keeping.
    const bool blank = bytes->find_first_not_of(" \t\r\n") == std::string::npos;
    if (blank) {
      // Nothing to keep.
    } else if (auto st = files.WriteFileAtomic(backup, *bytes, {.mode = 0600}); !st) {
      return Fail(Wrap("cannot keep a copy of the old config file at " + backup, st.error()));
    } else {
      out << "The old file is kept at " << backup << ".\n";
    }
    cfg = talvo::config::NewV1Config();
  } else {
    cfg = std::move(*loaded);
  }
  cfg.SetAndUseProfile(name, profile);
  return cfg.ToFile(files, path);
}

// The params live in a shared_ptr held by the run closure and by KeepAlive, so the flag bindings
// into it stay valid for as long as the command exists.
std::unique_ptr<cli::Command> newFromDeps(deps d) {
  auto p = std::make_shared<params>();
  auto cmd = cli::New({
      .Use = "login",
      .Short = "Login to the talvo cloud",
      .Args = cli::NoArgs(),
      .Run = [d = std::move(d), p](cli::Command& c, const std::vector<std::string>&) -> Status {
        return login(c, d, *p);
      },
  });
  cmd->KeepAlive(p);
  auto& f = cmd->Flags();
  f.Uint16("oidc-port", 8000, "Port to use for OIDC login callback.").Bind(&p->oidcPort);
  f.StringP("organization", 'o', "", "Organization to log in to.").Bind(&p->organization);
  f.StringP("project", 'p', "", "Project to log in to.").Bind(&p->project);
  f.StringP("domain", 'd', std::string(talvo::config::kDefaultDomain), "talvo domain to connect to")
      .Bind(&p->domain);
  f.String("profile-name", "", "Name of the profile to create or update.").Bind(&p->profileName);
  f.Bool("non-interactive", false,
         "WARNING: only for internal, non-interactive testing use cases. Will not work for users "
         "with MFA. Requires additional flags: --username --password --organization "
         "--profile-name.")
      .Bind(&p->nonInteractive)
      .SetHidden();
  f.String("username", "", "username (email) to use for non-interactive login")
      .Bind(&p->username)
      .SetHidden();
  f.String("password", "", "password to use for non-interactive login")
      .Bind(&p->password)
      .SetHidden();
  // These three must be given together. valid() additionally requires organization and
  // profile-name in that mode.
  cmd->MarkFlagsRequiredTogether({"non-interactive", "username", "password"});
  return cmd;
}

std::unique_ptr<cli::Command> NewCommand(configPathProvider provider,
                                         std::shared_ptr<fs::FileSystem> files) {
  // The production wiring: a real OIDC client for the given issuer and the SDK-backed API service.
  return newFromDeps({
      .paths = std::move(provider),
      .newOIDCClient = [](const std::string& issuer) -> std::unique_ptr<oidcClient> {
        return std::make_unique<realOIDCClient>(issuer);
      },
      .newAPIService = newRealAPIService,
      .files = std::move(files),
  });
}

}  // namespace talvo::commands::login
