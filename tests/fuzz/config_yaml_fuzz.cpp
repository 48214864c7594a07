// The configuration file: the YAML reader, the checks of what it read, and writing it back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto cfg = talvo::config::FromYAML(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!cfg) return 0;
  // Every outcome, an error included, is dropped: only crashes and sanitizer reports count.
  (void)cfg->Valid();
  (void)cfg->CurrentProfile();
  if (auto text = cfg->ToYAML()) (void)talvo::config::FromYAML(*text);
  return 0;
}
