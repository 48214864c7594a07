// A running talvo-emulator for end-to-end tests, and a fixture that signs a user in and writes a
// configuration file for it, so tests can run the real talvo against the local platform.
//
//   class DiskTest : public EmulatorTest {};
//   TEST_F(DiskTest, List) {
//     auto r = Talvo({"compute", "disk", "list"});      // HOME and SSL_CERT_FILE set
//     auto log = emulator().Requests();                 // what talvo sent
//   }
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/run.h"
#include "platform/http/http.h"
#include "platform/url/url.h"

namespace talvo::e2e {

// The default world's user and password (see emulator/README.md).
inline constexpr const char* kEmulatorUser = "tester@talvo.test";
inline constexpr const char* kEmulatorPassword = "emulator-password";

class Emulator {
 public:
  struct Options {
    bool tls = true;
    // YAML of a seed file; empty: the default world.
    std::string seed_yaml{};
    std::vector<std::string> extra_args{};
  };

  // Starts talvo-emulator on a free loopback port and waits for its ready line. Fails the test
  // (and returns nullptr) when it does not come up.
  static std::unique_ptr<Emulator> Start(const Options& options) {
    auto emu = std::unique_ptr<Emulator>(new Emulator());
    std::vector<std::string> args = {EmulatorBin(), "--listen", "127.0.0.1:0"};
    if (options.tls) {
      emu->ca_file_ = (emu->dir_.path() / "ca.pem").string();
      args.insert(args.end(), {"--tls", "--cert-out", emu->ca_file_});
    }
    if (!options.seed_yaml.empty()) {
      auto seed = emu->dir_.path() / "seed.yaml";
      WriteFile(seed, options.seed_yaml);
      args.insert(args.end(), {"--seed", seed.string()});
    }
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return nullptr;
    }
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    emu->pid_ = pid;
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[512];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    // "talvo-emulator ready listen=HOST:PORT domain=DOMAIN scheme=http|https"
    auto field = [&](const std::string& key) {
      auto at = line.find(key + "=");
      if (at == std::string::npos) return std::string();
      at += key.size() + 1;
      return line.substr(at, line.find_first_of(" \n", at) - at);
    };
    emu->listen_ = field("listen");
    emu->domain_ = field("domain");
    emu->scheme_ = field("scheme");
    if (line.rfind("talvo-emulator ready", 0) != 0 || emu->domain_.empty()) {
      ADD_FAILURE() << "talvo-emulator did not start; it printed: " << line;
      return nullptr;
    }
    return emu;
  }

  ~Emulator() { Stop(); }

  // Stops the emulator, as when the platform goes down; its files (the CA) stay.
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  const std::string& domain() const { return domain_; }
  const std::string& ca_file() const { return ca_file_; }
  std::string URL(const std::string& host_prefix, const std::string& path = "") const {
    return scheme_ + "://" + host_prefix + "." + domain_ + path;
  }
  std::string APIURL() const { return URL("api"); }
  std::string IssuerURL() const { return URL("authn", "/realms/talvo-customer"); }
  std::string S3URL(const std::string& region = "se-sto") const { return URL("s3." + region); }

  // One HTTP exchange with the emulator (trusting its authority).
  http::Response Call(const std::string& method, const std::string& url,
                      const std::string& body = "",
                      const std::string& content_type = "application/json") const {
    if (!ca_file_.empty()) setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
    http::Request req;
    req.method = method;
    req.url = url;
    req.body = body;
    if (!body.empty()) req.headers.Set("Content-Type", content_type);
    req.timeout = std::chrono::seconds(30);
    auto resp = http::Client().Do(req);
    if (!resp) {
      ADD_FAILURE() << method << " " << url << ": " << resp.error().Message();
      return {};
    }
    return *resp;
  }

  // Plays the browser on a link: follows its redirects, also the one from the https identity
  // provider to the plain-http loopback callback, which a browser takes and talvo's own HTTP
  // client refuses.
  http::Response Browse(std::string url) const {
    if (!ca_file_.empty()) setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
    for (int hops = 0; hops < 10; ++hops) {
      http::Request req;
      req.url = url;
      req.follow_redirects = false;
      req.timeout = std::chrono::seconds(30);
      auto resp = http::Client().Do(req);
      if (!resp) {
        ADD_FAILURE() << "GET " << url << ": " << resp.error().Message();
        return {};
      }
      auto location = resp->headers.Get("Location");
      if (resp->status / 100 != 3 || !location) return *resp;
      if (location->starts_with("/")) {
        const size_t host_end = url.find('/', url.find("://") + 3);
        url = url.substr(0, host_end) + *location;
      } else {
        url = *location;
      }
    }
    ADD_FAILURE() << "too many redirects";
    return {};
  }

  // The requests the emulator received (oldest first), control requests excluded.
  nlohmann::json Requests() const {
    auto r = Call("GET", APIURL() + "/_emulator/requests");
    auto doc = nlohmann::json::parse(r.body, nullptr, false);
    return doc.is_object() ? doc["requests"] : nlohmann::json::array();
  }
  void ClearRequests() const { Call("DELETE", APIURL() + "/_emulator/requests"); }
  // Arms a fault (see emulator/README.md for its members).
  void Fault(const nlohmann::json& fault) const {
    auto r = Call("POST", APIURL() + "/_emulator/faults", fault.dump());
    EXPECT_EQ(r.status, 201) << r.body;
  }
  void RevokeRefreshTokens() const {
    Call("POST", APIURL() + "/_emulator/revoke-refresh-tokens", "{}");
  }

  // An access token for the signed-in test user through the password grant; empty when the
  // grant fails.
  std::string AccessToken() const {
    url::Values form;
    form.Set("grant_type", "password");
    form.Set("client_id", "talvo-cli");
    form.Set("username", kEmulatorUser);
    form.Set("password", kEmulatorPassword);
    auto r = Call("POST", IssuerURL() + "/protocol/openid-connect/token", form.Encode(),
                  "application/x-www-form-urlencoded");
    auto doc = nlohmann::json::parse(r.body, nullptr, false);
    return doc.is_object() ? doc.value("access_token", "") : "";
  }

  // A refresh token for the user through the password grant.
  std::string RefreshToken(const std::string& user = kEmulatorUser,
                           const std::string& password = kEmulatorPassword) const {
    url::Values form;
    form.Set("grant_type", "password");
    form.Set("client_id", "talvo-cli");
    form.Set("username", user);
    form.Set("password", password);
    form.Set("scope", "openid offline_access");
    auto r = Call("POST", IssuerURL() + "/protocol/openid-connect/token", form.Encode(),
                  "application/x-www-form-urlencoded");
    auto doc = nlohmann::json::parse(r.body, nullptr, false);
    if (!doc.is_object() || !doc.contains("refresh_token")) {
      ADD_FAILURE() << "password grant failed: " << r.status;
      return "";
    }
    return doc["refresh_token"].get<std::string>();
  }

 private:
  Emulator() = default;
  TempDir dir_;
  pid_t pid_ = -1;
  std::string listen_, domain_, scheme_, ca_file_;
};

// Starts an emulator with TLS and writes ~/.talvo/config.yaml in the temporary HOME with a
// profile "e2e" signed in as the default user, in organization org-alpha and project alpha-dev.
// Talvo() runs the real talvo with HOME and SSL_CERT_FILE set.
class EmulatorTest : public TalvoTest {
 protected:
  // Override to start the emulator differently (a seed, other flags).
  virtual Emulator::Options EmulatorOptions() const { return {}; }

  void SetUp() override {
    emulator_ = Emulator::Start(EmulatorOptions());
    ASSERT_NE(emulator_, nullptr);
    WriteConfig("alpha-dev", "org-alpha");
  }

  // Writes the signed-in profile "e2e" as the current one with the given project/organization.
  void WriteConfig(const std::string& project, const std::string& organization) {
    std::string token = emulator_->RefreshToken();
    ASSERT_FALSE(token.empty());
    std::filesystem::create_directories(home().path() / ".talvo");
    WriteFile(ConfigPath(),
              "formatVersion: v1\n"
              "profiles:\n"
              "  e2e:\n"
              "    domain: \"" +
                  emulator_->domain() +
                  "\"\n"
                  "    apiURL: \"" +
                  emulator_->APIURL() +
                  "\"\n"
                  "    issuerURL: \"" +
                  emulator_->IssuerURL() +
                  "\"\n"
                  "    s3URL: \"" +
                  emulator_->S3URL() +
                  "\"\n"
                  "    organization: \"" +
                  organization +
                  "\"\n"
                  "    project: \"" +
                  project +
                  "\"\n"
                  "    region: se-sto\n"
                  "    user:\n"
                  "      username: \"" +
                  std::string(kEmulatorUser) +
                  "\"\n"
                  "      refreshToken: \"" +
                  token +
                  "\"\n"
                  "currentProfile: e2e\n");
    chmod(ConfigPath().c_str(), 0600);
  }

  // Adds a second profile signed in as the default user (a refresh token of its own) in the
  // given organization and project; the current profile stays "e2e".
  void AddProfile(const std::string& name, const std::string& organization,
                  const std::string& project) {
    std::string config = ReadFile(ConfigPath());
    const size_t from = config.find("  e2e:\n");
    const size_t to = config.find("currentProfile:");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string block = "  " + name + config.substr(from + 5, to - from - 5);
    // The quoted value of key in the block, replaced.
    auto set = [&block](const std::string& key, const std::string& value) {
      const size_t at = block.find(key + ": \"") + key.size() + 3;
      block.replace(at, block.find('"', at) - at, value);
    };
    set("organization", organization);
    set("project", project);
    set("refreshToken", emulator_->RefreshToken());
    config.insert(from, block);
    WriteFile(ConfigPath(), config);
  }
  std::filesystem::path ConfigPath() const { return home().path() / ".talvo" / "config.yaml"; }

  RunResult Talvo(const std::vector<std::string>& args, RunOptions options = {}) {
    options.env.emplace("SSL_CERT_FILE", emulator_->ca_file());
    return TalvoTest::Talvo(args, options);
  }

  Emulator& emulator() { return *emulator_; }

 private:
  std::unique_ptr<Emulator> emulator_;
};

}  // namespace talvo::e2e
