// Test-only helpers (included by _test.cpp files only): signing keys that make JWTs, and a small
// OpenID Connect provider on a real loopback socket whose answers each test can change.
#pragma once

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/crypto.h"

namespace talvo::oidc::testing {

// A key pair that signs JWTs, with its public half as a JWK.
class SigningKey {
 public:
  // alg: RS256/RS384/RS512 (a 2048-bit RSA key) or ES256/ES384 (an EC key on the fitting curve).
  SigningKey(std::string alg, std::string kid) : alg_(std::move(alg)), kid_(std::move(kid)) {
    if (alg_.starts_with("RS")) {
      key_ = EVP_RSA_gen(2048);
    } else {
      key_ = EVP_EC_gen(alg_ == "ES256" ? "P-256" : "P-384");
    }
  }
  ~SigningKey() { EVP_PKEY_free(key_); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  const std::string& kid() const { return kid_; }
  const std::string& alg() const { return alg_; }

  // The public JWK; with_alg adds the key's "alg" member.
  nlohmann::json PublicJWK(bool with_alg = true) const {
    nlohmann::json jwk{{"kid", kid_}, {"use", "sig"}};
    if (with_alg) jwk["alg"] = alg_;
    if (alg_.starts_with("RS")) {
      jwk["kty"] = "RSA";
      jwk["n"] = crypto::Base64URLEncode(BigNum(OSSL_PKEY_PARAM_RSA_N));
      jwk["e"] = crypto::Base64URLEncode(BigNum(OSSL_PKEY_PARAM_RSA_E));
    } else {
      size_t size = alg_ == "ES256" ? 32 : 48;
      jwk["kty"] = "EC";
      jwk["crv"] = alg_ == "ES256" ? "P-256" : "P-384";
      jwk["x"] = crypto::Base64URLEncode(Padded(BigNum(OSSL_PKEY_PARAM_EC_PUB_X), size));
      jwk["y"] = crypto::Base64URLEncode(Padded(BigNum(OSSL_PKEY_PARAM_EC_PUB_Y), size));
    }
    return jwk;
  }

  // A compact JWT of claims, signed with this key; header_alg overrides the "alg" written in the
  // header (the signature is still made with the key's own algorithm).
  std::string Sign(const nlohmann::json& claims, std::string header_alg = "") const {
    nlohmann::json header{
        {"alg", header_alg.empty() ? alg_ : header_alg}, {"typ", "JWT"}, {"kid", kid_}};
    std::string input =
        crypto::Base64URLEncode(header.dump()) + "." + crypto::Base64URLEncode(claims.dump());
    return input + "." + crypto::Base64URLEncode(RawSignature(input));
  }

 private:
  std::string BigNum(const char* name) const {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key_, name, &bn);
    std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
  }
  static std::string Padded(std::string bytes, size_t size) {
    return std::string(size - bytes.size(), '\0') + bytes;
  }
  const EVP_MD* Digest() const {
    if (alg_.ends_with("384")) return EVP_sha384();
    if (alg_.ends_with("512")) return EVP_sha512();
    return EVP_sha256();
  }
  std::string RawSignature(const std::string& input) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    EVP_DigestSignInit(ctx, nullptr, Digest(), nullptr, key_);
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                   input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(ctx);
    sig.resize(len);
    if (alg_.starts_with("ES")) {
      // DER ECDSA-Sig-Value to the JWS form r || s.
      size_t size = alg_ == "ES256" ? 32 : 48;
      const auto* p = reinterpret_cast<const unsigned char*>(sig.data());
      ECDSA_SIG* ecsig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
      std::string rs(2 * size, '\0');
      BN_bn2binpad(ECDSA_SIG_get0_r(ecsig), reinterpret_cast<unsigned char*>(rs.data()),
                   static_cast<int>(size));
      BN_bn2binpad(ECDSA_SIG_get0_s(ecsig), reinterpret_cast<unsigned char*>(rs.data() + size),
                   static_cast<int>(size));
      ECDSA_SIG_free(ecsig);
      return rs;
    }
    return sig;
  }

  std::string alg_;
  std::string kid_;
  EVP_PKEY* key_ = nullptr;
};

inline int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An OpenID Connect provider on 127.0.0.1 with discovery, keys, an authorization endpoint that
// approves at once, and a token endpoint whose answer the test decides.
class TestProvider {
 public:
  using TokenHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

  TestProvider() : key("RS256", "key-1") {
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    issuer = fmt::format("http://127.0.0.1:{}/realms/talvo-customer", port_);
    server_.Get("/realms/talvo-customer/.well-known/openid-configuration",
                [this](const httplib::Request&, httplib::Response& res) {
                  std::lock_guard lock(mu);
                  ++discoveries;
                  nlohmann::json doc{
                      {"issuer", discovery_issuer.empty() ? issuer : discovery_issuer},
                      {"authorization_endpoint", issuer + "/auth"},
                      {"token_endpoint", issuer + "/token"},
                      {"device_authorization_endpoint", issuer + "/device"},
                      {"jwks_uri", issuer + "/certs"}};
                  res.set_content(doc.dump(), "application/json");
                });
    server_.Get("/realms/talvo-customer/certs",
                [this](const httplib::Request&, httplib::Response& res) {
                  std::lock_guard lock(mu);
                  nlohmann::json keys = nlohmann::json::array();
                  for (const auto& jwk : published_keys) keys.push_back(jwk);
                  res.set_content(nlohmann::json{{"keys", keys}}.dump(), "application/json");
                });
    server_.Get(
        "/realms/talvo-customer/auth", [](const httplib::Request& req, httplib::Response& res) {
          std::string target = req.get_param_value("redirect_uri") + "/?code=the-code&state=" +
                               httplib::detail::encode_query_param(req.get_param_value("state"));
          res.set_redirect(target, 302);
        });
    server_.Post("/realms/talvo-customer/token",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   TokenHandler handler;
                   {
                     std::lock_guard lock(mu);
                     token_requests.push_back(req.params);
                     handler = on_token;
                   }
                   handler(req, res);
                 });
    published_keys.push_back(key.PublicJWK());
    on_token = [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(TokenResponse(IDToken()).dump(), "application/json");
    };
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestProvider() {
    server_.stop();
    thread_.join();
  }

  // Claims of a valid ID token for user "alice"; tests change members as they need.
  nlohmann::json Claims() const {
    int64_t now = UnixNow();
    return {{"iss", issuer},        {"aud", {"talvo-cli", "account"}},
            {"sub", "user-123"},    {"preferred_username", "alice"},
            {"groups", {"admins"}}, {"iat", now},
            {"exp", now + 300}};
  }
  std::string IDToken() const { return key.Sign(Claims()); }
  // A successful token answer carrying id_token (omitted when empty).
  nlohmann::json TokenResponse(const std::string& id_token, int expires_in = 300) const {
    nlohmann::json body{{"access_token", "access-" + std::to_string(UnixNow())},
                        {"token_type", "Bearer"},
                        {"expires_in", expires_in},
                        {"refresh_token", "new-refresh-token"}};
    if (!id_token.empty()) body["id_token"] = id_token;
    return body;
  }
  void SetTokenHandler(TokenHandler handler) {
    std::lock_guard lock(mu);
    on_token = std::move(handler);
  }
  std::vector<httplib::Params> TokenRequests() {
    std::lock_guard lock(mu);
    return token_requests;
  }

  SigningKey key;
  std::string issuer;
  std::mutex mu;
  std::string discovery_issuer;  // when set, the discovery document names this issuer instead
  std::vector<nlohmann::json> published_keys;
  std::vector<httplib::Params> token_requests;
  int discoveries = 0;
  TokenHandler on_token;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace talvo::oidc::testing
