/*
 * Turns a JWKS document into OpenSSL public keys and checks compact JWS signatures with them.
 * ParseKeySet converts each usable JWK through RSAKey or ECKey, which both fill an OSSL_PARAM
 * builder and pass it to FromParams. ParseJWT only splits and base64url-decodes a token.
 * VerifySignature looks the token's alg up in a fixed table, filters the set's keys by kid, type,
 * curve and alg, and lets VerifyWith try each in turn. ParseKeySet and VerifySignature both call
 * crypto::Load before any other library call.
 */
#include "platform/oidc/jwt.h"

#include <fmt/format.h>
#include <openssl/core_names.h>

#include <nlohmann/json.hpp>

#include "platform/crypto/crypto.h"
#include "platform/crypto/libcrypto.h"
#include "platform/json/read.h"

namespace talvo::oidc {
namespace {

using crypto::Lib;
using nlohmann::json;

// A type-erased owner whose deleter calls EVP_PKEY_free, so JSONWebKey can hold the key without
// OpenSSL types in its header, and all copies of a key share one EVP_PKEY.
std::shared_ptr<void> Own(EVP_PKEY* key) {
  return std::shared_ptr<void>(key,
                               [](void* p) { Lib().EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

// An empty StringMember result fails as missing before any decoding; otherwise the member's
// base64url text becomes raw bytes.
Result<std::string> DecodeMember(const json& obj, const char* name) {
  std::string text = talvo::json::StringMember(obj, name);
  if (text.empty()) return Fail(fmt::format("missing \"{}\"", name));
  auto bytes = crypto::Base64URLDecode(text);
  if (!bytes) return Fail(Wrap(fmt::format("decoding \"{}\"", name), bytes.error()));
  return bytes;
}

// The context and the parameter array are freed on every path, while the builder stays the
// caller's to free. Any failing step, including a null from either allocation, gives the same
// "invalid key material" error.
Result<std::shared_ptr<void>> FromParams(const char* type, OSSL_PARAM_BLD* bld) {
  const crypto::LibCrypto& c = Lib();
  OSSL_PARAM* params = c.OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = c.EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = params != nullptr && ctx != nullptr && c.EVP_PKEY_fromdata_init(ctx) == 1 &&
            c.EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  c.EVP_PKEY_CTX_free(ctx);
  c.OSSL_PARAM_free(params);
  if (!ok) return Fail("invalid key material");
  return Own(key);
}

Result<std::shared_ptr<void>> RSAKey(const json& jwk) {
  // JWK stores n and e as unsigned big-endian bytes, the form BN_bin2bn reads.
  ASSIGN_OR_RETURN(auto n, DecodeMember(jwk, "n"));
  ASSIGN_OR_RETURN(auto e, DecodeMember(jwk, "e"));
  const crypto::LibCrypto& c = Lib();
  BIGNUM* bn_n = c.BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()),
                             static_cast<int>(n.size()), nullptr);
  BIGNUM* bn_e = c.BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()),
                             static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD* bld = c.OSSL_PARAM_BLD_new();
  c.OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n);
  c.OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e);
  auto key = FromParams("RSA", bld);
  // The builder and both BIGNUMs are freed only after FromParams, which reads them when it turns
  // the builder into parameters.
  c.OSSL_PARAM_BLD_free(bld);
  c.BN_free(bn_n);
  c.BN_free(bn_e);
  return key;
}

Result<std::shared_ptr<void>> ECKey(const json& jwk, const std::string& crv) {
  const char* group = nullptr;
  size_t size = 0;
  if (crv == "P-256") {
    group = "prime256v1";
    size = 32;
  } else if (crv == "P-384") {
    group = "secp384r1";
    size = 48;
  } else {
    return Fail(fmt::format("unsupported curve {:?}", crv));
  }
  ASSIGN_OR_RETURN(auto x, DecodeMember(jwk, "x"));
  ASSIGN_OR_RETURN(auto y, DecodeMember(jwk, "y"));
  // JWK coordinates are fixed-length, e.g. exactly 32 bytes each for P-256, so the point below can
  // be their plain concatenation.
  if (x.size() != size || y.size() != size) return Fail("coordinates of the wrong size");
  // Uncompressed point form: a 0x04 byte, then x, then y, which makes 65 bytes for P-256 and 97
  // for P-384.
  std::string point = "\x04" + x + y;
  const crypto::LibCrypto& c = Lib();
  OSSL_PARAM_BLD* bld = c.OSSL_PARAM_BLD_new();
  c.OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
  c.OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  auto key = FromParams("EC", bld);
  c.OSSL_PARAM_BLD_free(bld);
  return key;
}

// One supported JWS algorithm: the key type and curve it requires and its digest. An ec_size of 0
// marks RSA, whose signature goes to OpenSSL unchanged.
struct AlgInfo {
  const char* kty;
  const char* crv;                                                 // EC only
  decltype(crypto::LibCrypto::EVP_sha256) crypto::LibCrypto::*md;  // the digest's function
  size_t ec_size;                                                  // bytes of r and of s
};

// Only these five names map to an entry; anything else, "none" and HMAC names included, gives
// null, which VerifySignature reports as unsupported. The entries are function-local statics, so
// the returned pointers stay valid for the program's life.
const AlgInfo* LookupAlg(std::string_view alg) {
  using crypto::LibCrypto;
  static const AlgInfo rs256{"RSA", nullptr, &LibCrypto::EVP_sha256, 0};
  static const AlgInfo rs384{"RSA", nullptr, &LibCrypto::EVP_sha384, 0};
  static const AlgInfo rs512{"RSA", nullptr, &LibCrypto::EVP_sha512, 0};
  static const AlgInfo es256{"EC", "P-256", &LibCrypto::EVP_sha256, 32};
  static const AlgInfo es384{"EC", "P-384", &LibCrypto::EVP_sha384, 48};
  if (alg == "RS256") return &rs256;
  if (alg == "RS384") return &rs384;
  if (alg == "RS512") return &rs512;
  if (alg == "ES256") return &es256;
  if (alg == "ES384") return &es384;
  return nullptr;
}

bool VerifyWith(const JSONWebKey& key, const AlgInfo& info, const ParsedJWT& jwt) {
  const crypto::LibCrypto& c = Lib();
  std::string sig = jwt.signature;
  if (info.ec_size > 0) {
    // JWS carries r and s side by side; OpenSSL wants a DER ECDSA-Sig-Value.
    if (sig.size() != 2 * info.ec_size) return false;
    // r is the first ec_size bytes and s the rest, e.g. 32 and 32 for ES256. ECDSA_SIG_set0 takes
    // both BIGNUMs, so freeing ecsig frees them too.
    ECDSA_SIG* ecsig = c.ECDSA_SIG_new();
    auto* bytes = reinterpret_cast<const unsigned char*>(sig.data());
    c.ECDSA_SIG_set0(ecsig, c.BN_bin2bn(bytes, static_cast<int>(info.ec_size), nullptr),
                     c.BN_bin2bn(bytes + info.ec_size, static_cast<int>(info.ec_size), nullptr));
    unsigned char* der = nullptr;
    int len = c.i2d_ECDSA_SIG(ecsig, &der);
    c.ECDSA_SIG_free(ecsig);
    if (len <= 0) return false;
    sig.assign(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    c.CRYPTO_free(der, OPENSSL_FILE, OPENSSL_LINE);
  }
  EVP_MD_CTX* ctx = c.EVP_MD_CTX_new();
  // Verifies over signing_input exactly as written in the token; only a return of 1 counts, so a
  // mismatch and an internal error both give false.
  bool ok = c.EVP_DigestVerifyInit(ctx, nullptr, (c.*info.md)(), nullptr,
                                   static_cast<EVP_PKEY*>(key.pkey.get())) == 1 &&
            c.EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                               reinterpret_cast<const unsigned char*>(jwt.signing_input.data()),
                               jwt.signing_input.size()) == 1;
  c.EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace

Result<KeySet> ParseKeySet(std::string_view text) {
  TRY(crypto::Load());
  // Depth is checked before parsing; parse then reports bad JSON as a discarded value instead of
  // throwing.
  if (auto deep = talvo::json::CheckDepth(text); !deep) {
    return Fail("invalid key set: " + deep.error().Message());
  }
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("invalid key set: not a JSON object");
  auto keys = doc.find("keys");
  if (keys == doc.end() || !keys->is_array()) return Fail("invalid key set: no \"keys\" list");
  KeySet out;
  for (const json& jwk : *keys) {
    // Non-objects and keys whose "use" is set to anything but "sig" are skipped; a list left empty
    // this way still gives an empty set, not an error.
    if (!jwk.is_object()) continue;
    std::string use = talvo::json::StringMember(jwk, "use");
    if (!use.empty() && use != "sig") continue;
    JSONWebKey key;
    key.kid = talvo::json::StringMember(jwk, "kid");
    key.kty = talvo::json::StringMember(jwk, "kty");
    key.alg = talvo::json::StringMember(jwk, "alg");
    // Starts as a failure, so a kty other than RSA or EC falls through to the skip below.
    Result<std::shared_ptr<void>> pkey = Fail("unsupported key type");
    if (key.kty == "RSA") {
      pkey = RSAKey(jwk);
    } else if (key.kty == "EC") {
      key.crv = talvo::json::StringMember(jwk, "crv");
      pkey = ECKey(jwk, key.crv);
    }
    // A key that cannot be used is skipped; a token signed with it then finds no key.
    if (!pkey) continue;
    key.pkey = *pkey;
    out.keys.push_back(std::move(key));
  }
  return out;
}

Result<ParsedJWT> ParseJWT(std::string_view raw) {
  // Exactly two dots are required: for "h.p.s" dot1 is 1 and dot2 is 3, while "h.p" leaves dot2 at
  // npos and "h.p.s.x" has a third dot.
  size_t dot1 = raw.find('.');
  size_t dot2 = dot1 == std::string_view::npos ? dot1 : raw.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || raw.find('.', dot2 + 1) != std::string_view::npos) {
    return Fail("malformed jwt, expected 3 parts");
  }
  auto header_text = crypto::Base64URLDecode(raw.substr(0, dot1));
  if (!header_text) return Fail(Wrap("malformed jwt header", header_text.error()));
  auto payload = crypto::Base64URLDecode(raw.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!payload) return Fail(Wrap("malformed jwt payload", payload.error()));
  auto signature = crypto::Base64URLDecode(raw.substr(dot2 + 1));
  if (!signature) return Fail(Wrap("malformed jwt signature", signature.error()));
  if (auto deep = talvo::json::CheckDepth(*header_text); !deep) {
    return Fail("malformed jwt header: " + deep.error().Message());
  }
  json header = json::parse(*header_text, nullptr, false);
  if (header.is_discarded() || !header.is_object())
    return Fail("malformed jwt header: not a JSON object");
  ParsedJWT out;
  out.alg = talvo::json::StringMember(header, "alg");
  out.kid = talvo::json::StringMember(header, "kid");
  // The signature covers these encoded characters, so they are kept as received rather than
  // re-encoded.
  out.signing_input = std::string(raw.substr(0, dot2));
  out.signature = std::move(*signature);
  out.payload = std::move(*payload);
  return out;
}

Status VerifySignature(const ParsedJWT& jwt, const KeySet& keys, bool* kid_found) {
  TRY(crypto::Load());
  // Set true first and cleared only when no key passes the kid filter, so only that case tells the
  // caller that a fresh key set might help.
  if (kid_found != nullptr) *kid_found = true;
  const AlgInfo* info = LookupAlg(jwt.alg);
  if (info == nullptr) {
    return Fail(fmt::format("oidc: id token signed with unsupported algorithm {:?}", jwt.alg));
  }
  bool any_candidate = false;
  for (const JSONWebKey& key : keys.keys) {
    if (!jwt.kid.empty() && key.kid != jwt.kid) continue;
    any_candidate = true;
    // Keys failing the type, curve or alg test still count as candidates, so a known kid that fits
    // badly ends in the final error rather than "no key found".
    if (key.kty != info->kty) continue;
    if (info->crv != nullptr && key.crv != info->crv) continue;
    if (!key.alg.empty() && key.alg != jwt.alg) continue;
    if (VerifyWith(key, *info, jwt)) return Ok();
  }
  if (!any_candidate) {
    if (kid_found != nullptr) *kid_found = false;
    return Fail(fmt::format("oidc: no key found for key id {:?}", jwt.kid));
  }
  return Fail("failed to verify signature: no key of the provider verifies it");
}

}  // namespace talvo::oidc
