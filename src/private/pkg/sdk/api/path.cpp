/*
 * Splits an identifier at each "/" and refuses it when it is empty or has an empty, "." or ".."
 * piece. Otherwise it escapes each piece on its own with url::PathEscape and joins the pieces
 * again with "/".
 */
#include "private/pkg/sdk/api/path.h"

#include <fmt/format.h>

#include "platform/text/quote.h"
#include "platform/url/url.h"

namespace talvo::sdk::api {

Result<std::string> PathSegments(std::string_view what, std::string_view id) {
  auto refuse = [&](std::string_view why) {
    return Fail(fmt::format("invalid {} {}: {}", what, text::Quote(std::string(id)), why));
  };
  if (id.empty()) return refuse("it is empty");
  std::string out;
  for (std::string_view rest = id;;) {
    const size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (piece.empty())
      return refuse("it has an empty piece (a leading, trailing or doubled \"/\")");
    if (piece == "." || piece == "..") return refuse("\".\" and \"..\" are not allowed as a piece");
    out += url::PathEscape(piece);
    // The last piece has no slash after it, so the loop stops here without a trailing "/". For
    // example, "a/b" appends "a", then "/", then "b", and ends.
    if (slash == std::string_view::npos) break;
    out += '/';
    rest = rest.substr(slash + 1);
  }
  return out;
}

}  // namespace talvo::sdk::api
