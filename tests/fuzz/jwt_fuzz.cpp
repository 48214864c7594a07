// ID tokens and key sets from the identity provider. The input is a token, a NUL byte, and a
// key set; the token is checked against the keys.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/oidc/jwt.h"

using namespace talvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t nul = text.find('\0');
  std::string_view token = text.substr(0, nul);
  std::string_view keys = nul == std::string_view::npos ? text : text.substr(nul + 1);
  auto jwt = oidc::ParseJWT(token);
  auto set = oidc::ParseKeySet(keys);
  // Every outcome, an error included, is dropped: only crashes and sanitizer reports count.
  if (jwt && set) (void)oidc::VerifySignature(*jwt, *set);
  return 0;
}
