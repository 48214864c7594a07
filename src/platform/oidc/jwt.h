// JSON Web Key sets and the verification of signed JSON Web Tokens (compact JWS) on OpenSSL.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace talvo::oidc {

// One public key of a key set.
struct JSONWebKey {
  std::string kid;  // may be empty
  std::string kty;  // "RSA" or "EC"
  std::string alg;  // the one algorithm the key may be used with; empty: any that fits its type
  std::string crv;  // EC keys: "P-256" or "P-384"
  std::shared_ptr<void> pkey;  // the OpenSSL EVP_PKEY
};

// The verification keys a provider publishes. Keys of other types or uses are skipped.
struct KeySet {
  std::vector<JSONWebKey> keys;
};

// Parses a JWKS document ({"keys": [...]}).
Result<KeySet> ParseKeySet(std::string_view json);

// The parts of a compact JWT.
struct ParsedJWT {
  std::string alg;
  std::string kid;
  std::string signing_input;  // "header.payload" as written
  std::string signature;      // decoded
  std::string payload;        // decoded JSON text of the claims
};

// Splits and decodes a compact JWT without checking anything but its form.
Result<ParsedJWT> ParseJWT(std::string_view raw);

// Checks the token's signature with a key of the set: the algorithm must be one of RS256,
// RS384, RS512, ES256, ES384 (never "none" nor an HMAC), the key must fit it (type, curve, and
// its own "alg" when set), and a "kid" in the token selects the key. Returns whether a key
// matched the token's kid (false means the set may be stale) through *kid_found.
Status VerifySignature(const ParsedJWT& jwt, const KeySet& keys, bool* kid_found = nullptr);

}  // namespace talvo::oidc
