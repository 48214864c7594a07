// The keys a client signs with, and their renewal when the service refuses them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/s3/sigv4.h"

namespace talvo::s3 {

// Why new keys are asked for.
struct RefusedKeys {
  // The service's code: ExpiredToken, InvalidToken, InvalidAccessKeyId or
  // SignatureDoesNotMatch; empty for a HEAD request refused with 400 or 403, whose answer has
  // no body to say why.
  std::string code{};
  // True for the keys the client was made with, false for keys a renewal gave.
  bool first_keys = true;
};

// Gives new keys for refused ones, or nothing when these are not to be replaced (the request
// then fails with the refusal).
using RenewKeys =
    std::function<Result<std::optional<Credentials>>(const Context&, const RefusedKeys&)>;

// Whether an error answer says that the keys it was signed with are expired or unknown:
// ExpiredToken, InvalidToken, InvalidAccessKeyId, SignatureDoesNotMatch.
bool RefusesKeys(std::string_view code);

// The current keys, shared by every request of a client (and its copies). Keys are renewed at
// most once per set, one renewal at a time; a set that came from a renewal is renewed again
// only after some request signed with it was answered, so keys that never work end in an
// error rather than in a loop of exchanges.
class KeyRing {
 public:
  struct Keys {
    Credentials credentials;
    uint64_t generation = 0;
  };

  KeyRing(Credentials first, RenewKeys renew) : current_{std::move(first), 0}, renew_(renew) {}

  Keys Current() const;

  // An answer other than a refusal of its keys arrived for a request signed with generation.
  void Answered(uint64_t generation);

  // A request signed with generation was refused for code (see RefusedKeys). True when newer
  // keys are now in place and the request may be sent again with them; false when the
  // refusal stands. A renewal that fails is that failure (and stays it for these keys, unless
  // it failed because ctx ended).
  Result<bool> Renew(const Context& ctx, uint64_t generation, std::string code);

 private:
  mutable std::mutex mu_;
  Keys current_;
  bool answered_ = false;
  std::optional<Error> failed_;
  RenewKeys renew_;
};

}  // namespace talvo::s3
