#include "commands/root/root.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "commands/compute/compute.h"
#include "commands/config/config.h"
#include "commands/iam/iam.h"
#include "commands/loadbalancer/loadbalancer.h"
#include "commands/login/login.h"
#include "commands/logout/logout.h"
#include "commands/networking/networking.h"
#include "commands/storage/storage.h"
#include "commands/velmo/velmo.h"
#include "commands/version/version.h"
#include "commands/whoami/whoami.h"
#include "internal/cliutil/completion/completion.h"
#include "internal/cliutil/outputoptions/outputoptions.h"
#include "internal/global_options.h"
#include "internal/s3client/s3client.h"
#include "platform/http/trace.h"
#include "platform/jq/jq.h"
#include "utils/expand_path.h"

namespace talvo::commands::root {

namespace {

constexpr const char* kDefaultConfigPath = "~/.talvo/config.yaml";

// A variable's value, or empty when it is not set.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The default path comes from TALVO_CONFIG (taken as written, like --config) or needs the home
// folder. Without one (HOME unset in a service, no password entry) only the commands that read
// or write the default file fail, with the reason; every other command, and every command given
// --config, works.
void addFlags(cli::Command& cmd, internal::GlobalOptions& options) {
  std::string path = env("TALVO_CONFIG");
  if (path.empty()) {
    auto expanded = utils::ExpandPath(kDefaultConfigPath);
    if (!expanded) options.ConfigPathError = Wrap("failed to expand path", expanded.error());
    path = expanded.value_or("");
  }
  cmd.PersistentFlags()
      .String("config", path, "Path to the talvo config file")
      .Bind(&options.Config);
  options.ProfileEnv = env("TALVO_PROFILE");
  cmd.PersistentFlags()
      .String("profile", "",
              "Profile to use for this command only, instead of the current one (also "
              "TALVO_PROFILE)")
      .Bind(&options.Profile)
      .SetCompletionFunc(internal::cliutil::completion::LocalNames(
          [opts = &options] { return opts->ProfileNames(); }));
}

// The root's flags that change how any command runs, rather than what it acts on.
struct runFlags {
  bool debug = false;
  // TALVO_DEBUG, read at start.
  bool debug_env = false;
  std::string jq;
};

// Whether a variable's value switches something on ("1", "true", "yes").
bool on(const std::string& value) {
  std::string lower;
  for (char c : value) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "1" || lower == "true" || lower == "yes";
}

void addRunFlags(cli::Command& cmd, runFlags& flags) {
  flags.debug_env = on(env("TALVO_DEBUG"));
  cmd.PersistentFlags()
      .Bool("debug", false,
            "Print every HTTP exchange to standard error, secrets masked (also TALVO_DEBUG=1)")
      .Bind(&flags.debug);
  cmd.PersistentFlags()
      .String("jq", "",
              "Filter the JSON form of the command's result with a jq expression (strings print "
              "as text)")
      .Bind(&flags.jq);
}

// Runs the command with its result going through the query: what it prints is the JSON form,
// which the query's results replace. Nothing of a run that fails is printed.
Status runQuery(const std::string& expression, cli::Command& cmd,
                const std::vector<std::string>& args, const cli::RunFunc& run) {
  // Only results have a JSON form, and only a command that prints one can be queried; anything
  // else is refused before it runs.
  if (!internal::cliutil::outputoptions::HasJSONResult(cmd)) {
    return Fail(fmt::format(
        "--jq filters the result of a command that prints one (get, list, copy, whoami, config "
        "list-profiles ...); {} prints none",
        cmd.CommandPath()));
  }
  if (expression.empty()) return Fail("--jq needs an expression, such as '.metadata.id'");
  ASSIGN_OR_RETURN(const jq::Program program, jq::Program::Compile(expression));
  std::ostream& out = cmd.Out();
  std::ostringstream result;
  cmd.SetOut(&result);
  Status st = run(cmd, args);
  cmd.SetOut(&out);
  TRY(st);
  return program.Run(result.str(), [&out](std::string_view text) { out << text << '\n'; });
}

// Runs every command of the tree, once its checks have passed.
Status wrapRun(const runFlags& flags, cli::Command& cmd, const std::vector<std::string>& args,
               const cli::RunFunc& run) {
  if (cmd.Changed("profile") && cmd.GetString("profile").value_or("").empty()) {
    return Fail("--profile needs the name of a profile");
  }
  cli::RunFunc step = run;
  if (cmd.Changed("jq")) {
    step = [&flags, &run](cli::Command& c, const std::vector<std::string>& a) {
      return runQuery(flags.jq, c, a, run);
    };
  }
  const bool debug = flags.debug || (flags.debug_env && !cmd.Changed("debug"));
  if (!debug) return step(cmd, args);
  http::SetTrace(http::DebugTrace(cmd.Err()));
  Status st = step(cmd, args);
  http::SetTrace({});
  return st;
}

}  // namespace

Result<std::unique_ptr<cli::Command>> NewCommand() {
  auto options = std::make_shared<internal::GlobalOptions>();
  // Errors are returned to the entry point, which prints them; the framework prints neither
  // errors nor usage on failure.
  auto cmd = cli::New({
      .Use = "talvo",
      .Short = "talvo CLI",
      .Long = "talvo - the command line interface to the talvo cloud",
  });
  cmd->KeepAlive(options);
  addFlags(*cmd, *options);
  // Reads of the configuration file end with the run's context (an interrupt).
  options->RunContext = [root = cmd.get()] { return root->Context(); };
  cmd->Completion.HiddenDefaultCmd = true;
  auto flags = std::make_shared<runFlags>();
  cmd->KeepAlive(flags);
  addRunFlags(*cmd, *flags);
  cmd->PersistentWrapRun = [flags = flags.get()](
                               cli::Command& c, const std::vector<std::string>& args,
                               const cli::RunFunc& run) { return wrapRun(*flags, c, args, run); };

  cmd->AddCommand(config::NewCommand(*options));
  cmd->AddCommand(
      login::NewCommand({.ConfigPath = [opts = options.get()] { return opts->UsableConfigPath(); },
                         .ProfileFlag = [opts = options.get()] { return opts->Profile; }},
                        options->Files));
  cmd->AddCommand(iam::NewCommand(*options));
  cmd->AddCommand(compute::NewCommand(*options));
  cmd->AddCommand(loadbalancer::NewCommand(*options));
  cmd->AddCommand(networking::NewCommand(*options));
  cmd->AddCommand(storage::NewCommand(*options));
  cmd->AddCommand(velmo::NewCommand(*options));
  cmd->AddCommand(version::NewCommand());
  cmd->AddCommand(whoami::NewCommand({
      .CurrentProfile = [opts = options.get()] { return opts->CurrentProfile(); },
      .Tokens = [opts = options.get()](const Context& ctx) { return opts->Tokens(ctx); },
  }));
  cmd->AddCommand(logout::NewCommand({
      .CurrentProfile = [opts = options.get()] { return opts->CurrentProfile(); },
      .RevokeRefreshToken =
          [opts = options.get()](const Context& ctx) { return opts->RevokeRefreshToken(ctx); },
      .ForgetTokens = [opts = options.get()] { return opts->ForgetTokens(); },
      .ForgetCredentials =
          [files = options->Files](const Context& ctx, const std::string& path,
                                   const talvo::config::Profile& profile) {
            return internal::s3client::forgetCredentials(ctx, path, profile, {.files = files});
          },
  }));
  return cmd;
}

std::vector<cli::ManSection> ManSections() {
  return {
      {"EXIT STATUS",
       {{"0", "The command did what it was asked."},
        {"1", "The command tree could not be built (the program could not start)."},
        {"130", "The command was interrupted (Ctrl+C) before it ended."},
        {"255",
         "Any other failure. The error is printed on standard error, followed by a line that "
         "says what to do where there is one."}}},
      {"ENVIRONMENT",
       {{"TALVO_CONFIG", "The path of the config file when --config is not given."},
        {"TALVO_PROFILE",
         "The profile to use when --profile is not given, in place of the config file's current "
         "profile. login and config set-profile ignore it."},
        {"TALVO_DEBUG", "1 traces every HTTP exchange on standard error, as --debug does."},
        {"TALVO_S3_CREDENTIALS",
         "The path of the object-storage credentials file when --s3-credentials is not given."},
        {"SSL_CERT_FILE, SSL_CERT_DIR",
         "The certificate authorities to trust instead of the system's."},
        {"https_proxy, http_proxy, all_proxy, no_proxy",
         "The proxies to use; loopback addresses never go through one."},
        {"HOME", "The home folder, under which the default files are."}}},
      {"FILES",
       {{"~/.talvo/config.yaml",
         "The profiles: domain, organization, project, user and refresh token, and the current "
         "profile. Readable by its owner only."},
        {"~/.talvo/credentials.ini",
         "Object-storage keys, cached per organization, domain and project until they expire."},
        {"~/.talvo/config.yaml.bak",
         "The previous config file, kept when login had to replace one it could not read."}}},
  };
}

}  // namespace talvo::commands::root
