// RS256 JSON Web Tokens signed with a key pair made at start.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/error.h"

namespace talvo::emulator {

class TokenSigner {
 public:
  // Makes a fresh 2048-bit RSA key pair.
  static Result<std::unique_ptr<TokenSigner>> Create();
  ~TokenSigner();

  // A compact JWS (header.payload.signature) over the claims, with alg RS256 and this key's kid.
  std::string Sign(const nlohmann::json& claims) const;
  // Checks the header (RS256 and this kid only), the signature and the claims' exp against now;
  // yields the claims. The error text says why a token was refused and never holds the token.
  Result<nlohmann::json> Verify(const std::string& token) const;
  // The public key set document ({"keys":[...]}), serialized.
  std::string JwksJson() const;
  const std::string& KeyId() const { return kid_; }

 private:
  struct Key;
  explicit TokenSigner(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
  std::string kid_;
};

}  // namespace talvo::emulator
