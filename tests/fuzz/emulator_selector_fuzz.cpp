// The emulator's label selectors: parsing, and matching a fixed set of labels.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "emulator/selector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const nlohmann::json labels = {{"env", "prod"}, {"tier", "2"}, {"a.b/c", ""}};
  auto sel = talvo::emulator::LabelSelector::Parse(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (sel) {
    // Every outcome, an error included, is dropped: only crashes and sanitizer reports count.
    (void)sel->Matches(labels);
    (void)sel->Matches(nullptr);
  }
  return 0;
}
