#include "private/pkg/sdk/api/path.h"

#include "platform/cli/quote.h"
#include "platform/url/url.h"

namespace talvo::sdk::api {

Result<std::string> Segment(std::string_view value) {
  if (value.empty()) return Fail("an empty name cannot be used in an API path");
  if (value == "." || value == "..") {
    return Fail("name " + cli::Quote(value) + " cannot be used in an API path");
  }
  return url::PathEscape(value);
}

}  // namespace talvo::sdk::api
