#include "platform/s3/keys.h"

namespace talvo::s3 {

bool RefusesKeys(std::string_view code) {
  return code == "ExpiredToken" || code == "InvalidToken" || code == "InvalidAccessKeyId" ||
         code == "SignatureDoesNotMatch";
}

KeyRing::Keys KeyRing::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void KeyRing::Answered(uint64_t generation) {
  std::lock_guard lock(mu_);
  if (generation == current_.generation) answered_ = true;
}

Result<bool> KeyRing::Renew(const Context& ctx, uint64_t generation, std::string code) {
  // Held while the renewal runs: requests refused at the same time wait for it and then take
  // its keys, so one refusal of many parallel parts makes one exchange.
  std::lock_guard lock(mu_);
  if (generation != current_.generation) return true;
  if (!renew_) return false;
  if (failed_) return Fail(*failed_);
  if (current_.generation > 0 && !answered_) return false;
  auto fresh = renew_(ctx, RefusedKeys{std::move(code), current_.generation == 0});
  if (!fresh) {
    if (!ctx.Done()) failed_ = fresh.error();
    return Fail(fresh.error());
  }
  if (!*fresh) return false;
  current_ = Keys{std::move(**fresh), current_.generation + 1};
  answered_ = false;
  return true;
}

}  // namespace talvo::s3
