// The emulator's reading of request signatures: the Authorization header, presigned queries,
// and the time stamps they carry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "emulator/s3_sigv4.h"

using namespace talvo::emulator;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sigv4::Credential a, b;
  // Every outcome, an error included, is dropped: only crashes and sanitizer reports count.
  (void)sigv4::ParseAuthorization(text, a);
  (void)sigv4::ParsePresigned(text, b);
  (void)sigv4::ParseAmzDate(text);
  return 0;
}
