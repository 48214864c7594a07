// GenericRequest: the one routine through which every endpoint operation sends its request,
// judges the status and decodes the answer (the kinds of kind.h use its first steps,
// SendExpecting).
#pragma once

#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json/describe.h"
#include "private/pkg/sdk/api/client.h"

namespace talvo::sdk::api {

// url with its "labelSelector" query parameter set to selector (replacing any earlier value),
// the query written anew in form encoding with names in ascending order, as escaped path + "?"
// + query. An empty selector gives url unchanged (not even parsed).
Result<std::string> urlWithLabelSelector(std::string_view url, std::string_view selector);

// The status of an answer that was not the one expected; SendExpecting's errors for such an
// answer carry it (As<UnexpectedStatus>(err)), so that a caller can tell a 404 from other
// failures without reading the message.
struct UnexpectedStatus {
  int status = 0;
};

// Sends the request and checks the status: the body when the status is exactly expected,
// otherwise the error the API's error body describes:
//   "status: %d\nreason: %s\ndebug: %s", or "status: %d, failed to parse error response: %w".
// Other failures read "cannot add label selector: %w" and "http request: %w".
Result<std::string> SendExpecting(const Context& ctx, Client& client, std::string_view method,
                                  std::string_view url, std::string_view label_selector,
                                  std::string_view body, int expected_status);

// SendExpecting, then, when decode is set, the body decoded as T (a record with a member
// table, decoded with json::Decode): "unmarshal: %w" when it cannot be. Without decode the body
// is ignored and T is empty.
template <typename T>
Result<T> GenericRequest(const Context& ctx, Client& client, std::string_view method,
                         std::string_view url, std::string_view label_selector,
                         std::string_view body, int expected_status, bool decode) {
  ASSIGN_OR_RETURN(std::string data,
                   SendExpecting(ctx, client, method, url, label_selector, body, expected_status));
  if (!decode) return T{};
  auto out = json::Decode<T>(data);
  if (!out) return Fail(Wrap("unmarshal", out.error()));
  return out;
}

}  // namespace talvo::sdk::api
