// The emulator in-process on a loopback port, and a client of it through real HTTP: the
// identity provider, the REST API and the control endpoints, for the emulator's own tests.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "emulator/server.h"
#include "emulator/util.h"

namespace talvo::emulator::testing {

using json = nlohmann::json;

// The login the emulator is started with in DefaultOptions and that PasswordLogin sends by
// default.
inline constexpr char kUser[] = "tester@talvo.test";
inline constexpr char kPassword[] = "test-password-1";
// Prefixes every identity provider path sent through Idp.
inline constexpr char kRealm[] = "/realms/talvo-customer";
inline constexpr char kDisks[] = "/compute/v1beta1/projects/alpha-dev/regions/se-sto/disks";

// Sends one request to the emulator's loopback port for host, with the target as it stands
// (nothing is encoded again); waits up to read_timeout seconds for the answer.
inline httplib::Result SendTo(int port, const std::string& method, const std::string& host,
                              const std::string& target, httplib::Headers headers,
                              const std::string& body, int read_timeout) {
  httplib::Client cli("127.0.0.1", port);
  // URL encoding is off, so the target goes out byte for byte and tests can send paths already
  // escaped or deliberately odd.
  cli.set_url_encode(false);
  cli.set_read_timeout(read_timeout, 0);
  httplib::Request req;
  req.method = method;
  req.path = target;
  req.headers = std::move(headers);
  // Every service shares one port; the Host header, not the address, picks which one answers.
  req.headers.emplace("Host", host);
  req.body = body;
  return cli.send(req);
}

struct Answer {
  int status = 0;  // 0: no answer (connection failed)
  std::string body;
  // Empty when the answer has no Location header.
  std::string location;
  // Parses without exceptions; a body that is not JSON gives a discarded value, not a throw.
  json Json() const { return json::parse(body, nullptr, false); }
};

// Returns the decoded middle part of a three-part token, or null when the token has another number
// of parts or the part is not valid base64url.
inline json DecodeJwtPayload(const std::string& token) {
  auto parts = Split(token, '.');
  std::string raw;
  if (parts.size() != 3 || !DecodeBase64Url(parts[1], raw)) return nullptr;
  return json::parse(raw, nullptr, false);
}

// The S256 challenge, base64url of the SHA-256 of the verifier, which matches
// code_challenge_method=S256 in AuthQuery.
inline std::string Pkce(const std::string& verifier) { return Base64Url(Sha256(verifier)); }

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { StartWith(DefaultOptions()); }

  static Options DefaultOptions() {
    Options o;
    o.user = kUser;
    o.password = kPassword;
    return o;
  }

  void StartWith(const Options& o) {
    // The old emulator is destroyed before the new one starts; a failed start then returns early
    // and leaves emu_ null.
    emu_.reset();
    auto emu = Emulator::Start(o);
    ASSERT_TRUE(emu) << emu.error().Message();
    emu_ = std::move(*emu);
  }

  std::string Host(const std::string& prefix) const { return prefix + emu_->Domain(); }

  Answer Send(const std::string& method, const std::string& host, const std::string& path,
              const std::string& body = "", httplib::Headers headers = {},
              const std::string& content_type = "application/json") {
    // Content-Type goes only with a body, so bodiless requests carry none.
    if (!body.empty()) headers.emplace("Content-Type", content_type);
    auto res = SendTo(emu_->Port(), method, host, path, std::move(headers), body, 10);
    Answer a;
    // On a connection failure the answer keeps status 0 and empty fields.
    if (!res) return a;
    a.status = res->status;
    a.body = res->body;
    a.location = res->get_header_value("Location");
    return a;
  }

  Answer Idp(const std::string& method, const std::string& path, const std::string& form = "",
             httplib::Headers headers = {}) {
    return Send(method, Host("authn."), std::string(kRealm) + path, form, std::move(headers),
                "application/x-www-form-urlencoded");
  }

  Answer Token(const std::string& form) {
    return Idp("POST", "/protocol/openid-connect/token", form);
  }

  // Plays the browser: asks the authorization endpoint and returns the redirect's location.
  Answer Authorize(const std::string& query) {
    return Idp("GET", "/protocol/openid-connect/auth?" + query);
  }

  std::string AuthQuery(const std::string& challenge, const std::string& redirect) {
    // The redirect is URL-encoded here; the state is written already escaped.
    return "response_type=code&client_id=talvo-cli&redirect_uri=" + UrlEncode(redirect) +
           "&scope=openid+offline_access&state=st%2B1&code_challenge=" + challenge +
           "&code_challenge_method=S256";
  }

  // A code for the verifier, through the authorization endpoint.
  std::string CodeFor(const std::string& verifier,
                      const std::string& redirect = "http://localhost:8000") {
    Answer a = Authorize(AuthQuery(Pkce(verifier), redirect));
    EXPECT_EQ(a.status, 302) << a.body;
    size_t at = a.location.find("code=");
    // An empty code is returned when the redirect carries no "code=", and the status check above
    // marks the failure.
    if (at == std::string::npos) return "";
    std::string code;
    UrlDecode(a.location.substr(at + 5), code, true);
    return code;
  }

  json PasswordLogin(const std::string& user = kUser, const std::string& password = kPassword) {
    Answer a = Token("grant_type=password&client_id=talvo-cli&username=" + UrlEncode(user) +
                     "&password=" + UrlEncode(password) + "&scope=openid+offline_access");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.Json();
  }

  std::string AccessToken() {
    // One password login per fixture; later calls reuse the cached token.
    if (token_.empty()) token_ = PasswordLogin()["access_token"].get<std::string>();
    return token_;
  }

  // A null body sends no body, and so no Content-Type.
  Answer Api(const std::string& method, const std::string& path, const json& body = nullptr) {
    return Send(method, Host("api."), path, body.is_null() ? "" : body.dump(),
                {{"Authorization", "Bearer " + AccessToken()}});
  }
  Answer ApiRaw(const std::string& method, const std::string& path, const std::string& body) {
    return Send(method, Host("api."), path, body, {{"Authorization", "Bearer " + AccessToken()}});
  }

  static json Regional(const std::string& kind, const std::string& api_version,
                       const std::string& id, const json& labels, const json& spec,
                       const std::string& project = "alpha-dev") {
    return {{"kind", kind},
            {"apiVersion", api_version},
            {"metadata",
             {{"id", id},
              {"project", project},
              {"region", "se-sto"},
              {"userLabels", labels},
              {"systemLabels", nullptr}}},
            {"spec", spec}};
  }
  static json Disk(const std::string& id, const json& labels = nullptr,
                   const json& spec = {{"placement", {{"zone", "a"}}}}) {
    return Regional("Disk", "compute/v1beta1", id, labels, spec);
  }

  Answer Control(const std::string& method, const std::string& path, const json& body = nullptr) {
    return Send(method, "127.0.0.1", "/_emulator" + path, body.is_null() ? "" : body.dump());
  }

  // Null when the last StartWith failed.
  std::unique_ptr<Emulator> emu_;
  std::string token_;
};

}  // namespace talvo::emulator::testing
