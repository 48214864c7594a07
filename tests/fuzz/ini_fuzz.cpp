// The INI credentials file: reading, and writing back what was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ini/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc =
      talvo::ini::Document::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  // Every outcome, an error included, is dropped: only crashes and sanitizer reports count.
  if (doc) (void)talvo::ini::Document::Parse(doc->String());
  return 0;
}
