// API answers: the JSON reader, the envelopes read from it, and both printed forms of what was
// read (the printers recurse as deep as the document).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "pkg/printer/printer.h"
#include "platform/json/read.h"
#include "platform/json/record.h"
#include "private/pkg/sdk/api/envelopes.h"

using namespace talvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = json::Parse(text)) {
    std::ostringstream out;
    auto generic = printer::GenericValue(*doc);
    // Every outcome, an error included, is dropped: only crashes and sanitizer reports count.
    (void)printer::JSONTo(out, *generic);
    (void)printer::YAMLTo(out, *generic);
  }
  if (auto list = json::Decode<sdk::api::RegionalResourceListResponse>(text)) {
    std::ostringstream out;
    (void)printer::Printer::New(out).WithFormat("json").WithRawStructuredValue(*list).Print();
    (void)printer::Printer::New(out).WithFormat("yaml").WithRawStructuredValue(*list).Print();
  }
  if (auto one = json::Decode<sdk::api::RegionalResourceResponse>(text)) {
    std::ostringstream out;
    (void)printer::Printer::New(out).WithFormat("yaml").WithRawStructuredValue(*one).Print();
  }
  (void)json::Decode<sdk::api::ErrorResponse>(text);
  return 0;
}
