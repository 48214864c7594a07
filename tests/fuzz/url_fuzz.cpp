// URLs and their parts: parsing, the written form, queries, and identifiers placed into paths.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/url/url.h"
#include "private/pkg/sdk/api/path.h"

using namespace talvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto u = url::Parse(text)) {
    // Every outcome, an error included, is dropped: only crashes and sanitizer reports count.
    (void)url::Parse(u->String());
    (void)u->EscapedPath();
    (void)u->Query().Encode();
  }
  if (auto q = url::ParseQuery(text)) (void)q->Encode();
  (void)url::QueryUnescape(text);
  (void)sdk::api::PathSegments("disk", text);
  return 0;
}
