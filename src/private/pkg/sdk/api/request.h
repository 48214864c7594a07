// GenericRequest: the one routine through which every endpoint operation sends its request,
// judges the status and decodes the answer.
#pragma once

#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "private/pkg/sdk/api/client.h"
#include "private/pkg/sdk/api/envelopes.h"

namespace talvo::sdk::api {

// url with its "labelSelector" query parameter set to selector (replacing any earlier value),
// the query written anew in form encoding with names in ascending order, as escaped path + "?"
// + query. An empty selector gives url unchanged (not even parsed).
Result<std::string> urlWithLabelSelector(std::string_view url, std::string_view selector);

// Sends the request and checks the status: the body when the status is exactly expected,
// otherwise the error the API's error body describes. The first steps of GenericRequest.
Result<std::string> SendExpecting(const Context& ctx, Client& client, std::string_view method,
                                  std::string_view url, std::string_view label_selector,
                                  std::string_view body, int expected_status);

// Sends method to url (with the label selector added when not empty) and body (empty: none).
// When the status equals expected_status exactly, decodes the body into T if decode is set
// (T::UnmarshalJSON), or ignores it. Any other status (other success codes included) is an
// error built from the API's error body:
//   "status: %d\nreason: %s\ndebug: %s", or "status: %d, failed to parse error response: %w".
// Other failures read "cannot add label selector: %w", "http request: %w", "unmarshal: %w".
template <typename T>
Result<T> GenericRequest(const Context& ctx, Client& client, std::string_view method,
                         std::string_view url, std::string_view label_selector,
                         std::string_view body, int expected_status, bool decode) {
  auto data = SendExpecting(ctx, client, method, url, label_selector, body, expected_status);
  if (!data) return Fail(data.error());
  T out{};
  if (decode) {
    if (auto st = out.UnmarshalJSON(*data); !st) return Fail(Wrap("unmarshal", st.error()));
  }
  return out;
}

// Writes body as JSON and sends it with GenericRequest, decoding the answer into T. A body that
// cannot be written fails with "marshal: %w" and nothing is sent.
template <typename T, json::WritableRecord B>
Result<T> SendRecord(const Context& ctx, Client& client, std::string_view method,
                     std::string_view url, const B& body, int expected_status) {
  auto data = MarshalBody(body);
  if (!data) return Fail(data.error());
  return GenericRequest<T>(ctx, client, method, url, "", *data, expected_status, true);
}

}  // namespace talvo::sdk::api
