/*
 * Holds one RSA key pair and uses it to sign claims as compact RS256 JWTs, to check such tokens
 * and to publish the public half as a JWKS document. The key id is derived from the modulus when
 * the signer is built. Sign writes that id into every header, Verify demands it, and the JWKS
 * lists it, so all three agree for the life of the signer. Verify wants exactly three base64url
 * parts and refuses over-deep JSON before parsing. It then checks the algorithm, the kid, the
 * signature and exp, in that order.
 */
#include "emulator/jwt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <nlohmann/json.hpp>

#include "emulator/util.h"
#include "platform/json/read.h"

namespace talvo::emulator {

// Owns the OpenSSL key and frees it on destruction; EVP_PKEY_free accepts null, so a Key whose
// generation failed can still be destroyed.
struct TokenSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {
// Reads one big-number parameter of the key as unsigned big-endian bytes without leading zeros,
// the form the JWK n and e members take. Yields an empty string when the key lacks the parameter.
std::string BigNumParam(EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) return {};
  std::string bytes(size_t(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(bn);
  return bytes;
}
}  // namespace

TokenSigner::TokenSigner(std::unique_ptr<Key> key) : key_(std::move(key)) {
  // kid is the first 16 characters of the base64url SHA-256 of the modulus bytes, so the same key
  // always gets the same id.
  kid_ = Base64Url(Sha256(BigNumParam(key_->pkey, OSSL_PKEY_PARAM_RSA_N))).substr(0, 16);
}
TokenSigner::~TokenSigner() = default;

Result<std::unique_ptr<TokenSigner>> TokenSigner::Create() {
  auto key = std::make_unique<Key>();
  key->pkey = EVP_RSA_gen(2048);
  if (key->pkey == nullptr) return Fail("generating the signing key failed");
  return std::unique_ptr<TokenSigner>(new TokenSigner(std::move(key)));
}

std::string TokenSigner::Sign(const nlohmann::json& claims) const {
  nlohmann::json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", kid_}};
  std::string input = Base64Url(header.dump()) + "." + Base64Url(claims.dump());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  std::string sig;
  // The first EVP_DigestSign call, with a null buffer, only reports the signature size; the second
  // writes the signature. The final resize trims it to the length actually written.
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_->pkey) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) == 1) {
    sig.resize(len);
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
      sig.clear();
    }
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  return input + "." + Base64Url(sig);
}

Result<nlohmann::json> TokenSigner::Verify(const std::string& token) const {
  // d1 and d2 are the first two dots, and the check below refuses fewer than two or a third. For
  // example, "a.b.c" gives d1=1 and d2=3, with no dot after index 3.
  size_t d1 = token.find('.');
  size_t d2 = d1 == std::string::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string::npos || token.find('.', d2 + 1) != std::string::npos) {
    return Fail("token is not a signed JWT");
  }
  std::string header_raw, payload_raw, sig;
  if (!DecodeBase64Url(std::string_view(token).substr(0, d1), header_raw) ||
      !DecodeBase64Url(std::string_view(token).substr(d1 + 1, d2 - d1 - 1), payload_raw) ||
      !DecodeBase64Url(std::string_view(token).substr(d2 + 1), sig)) {
    return Fail("token is not base64url");
  }
  // Nesting depth is checked on the raw decoded text, so deeply nested input never reaches the
  // JSON parser.
  if (!talvo::json::CheckDepth(header_raw) || !talvo::json::CheckDepth(payload_raw)) {
    return Fail("token parts nest deeper than " + std::to_string(talvo::json::kMaxDepth) +
                " levels");
  }
  // With exceptions off, bad JSON parses to a discarded value, which then fails the is_object
  // check.
  nlohmann::json header = nlohmann::json::parse(header_raw, nullptr, false);
  nlohmann::json claims = nlohmann::json::parse(payload_raw, nullptr, false);
  if (!header.is_object() || !claims.is_object()) return Fail("token parts are not JSON objects");
  if (header.value("alg", "") != "RS256") return Fail("token algorithm is not RS256");
  if (header.value("kid", "") != kid_) return Fail("token was signed with an unknown key");

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The signed input is the first d2 bytes of the token, header and payload exactly as received,
  // not a re-encoding of the parsed JSON.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key_->pkey) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(token.data()), d2) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return Fail("token signature is invalid");

  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number_integer()) return Fail("token has no expiry");
  // A token stops being valid at the second exp itself: exp 1000 is refused when now is 1000.
  if (exp->get<int64_t>() <= NowUnix()) return Fail("token has expired");
  return claims;
}

std::string TokenSigner::JwksJson() const {
  nlohmann::json key = {{"kty", "RSA"},
                        {"use", "sig"},
                        {"alg", "RS256"},
                        {"kid", kid_},
                        {"n", Base64Url(BigNumParam(key_->pkey, OSSL_PKEY_PARAM_RSA_N))},
                        {"e", Base64Url(BigNumParam(key_->pkey, OSSL_PKEY_PARAM_RSA_E))}};
  return nlohmann::json{{"keys", nlohmann::json::array({key})}}.dump();
}

}  // namespace talvo::emulator
