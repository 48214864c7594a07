/*
 * Adds an optional label selector to a request URL and sends the request through a Client. The
 * body comes back only on the exact expected status. Any other status becomes an error carrying
 * UnexpectedStatus as detail. Its message holds either the server's escaped reason and debug texts
 * or the error from decoding the body as an error record.
 */
#include "private/pkg/sdk/api/request.h"

#include <fmt/format.h>

#include "platform/text/quote.h"
#include "platform/url/url.h"
#include "private/pkg/sdk/api/envelopes.h"

namespace talvo::sdk::api {

Result<std::string> urlWithLabelSelector(std::string_view url, std::string_view selector) {
  // Returning before parsing lets even an unparsable URL pass through untouched when no selector
  // is asked for.
  if (selector.empty()) return std::string(url);
  auto u = url::Parse(url);
  if (!u) return Fail(Wrap("parsing url", u.error()));
  url::Values query = u->Query();
  query.Set("labelSelector", std::string(selector));
  // Only the escaped path and the rebuilt query are returned, so a scheme, host or fragment in a
  // parsed URL does not reach the result.
  return u->EscapedPath() + "?" + query.Encode();
}

Result<std::string> SendExpecting(const Context& ctx, Client& client, std::string_view method,
                                  std::string_view url, std::string_view label_selector,
                                  std::string_view body, int expected_status) {
  auto full = urlWithLabelSelector(url, label_selector);
  if (!full) return Fail(Wrap("cannot add label selector", full.error()));
  auto resp = client.Request(ctx, method, *full, body);
  if (!resp) return Fail(Wrap("http request", resp.error()));
  // Any other status fails, including other 2xx ones: a 200 where 201 was expected is read as an
  // error record.
  if (resp->status == expected_status) return std::move(resp->body);
  // Attached to both error forms below, so As<UnexpectedStatus> finds the status whether or not
  // the body parses.
  const UnexpectedStatus status{resp->status};
  auto er = json::Decode<ErrorResponse>(resp->body);
  if (!er) {
    return Fail(Error::WithDetail(fmt::format("status: {}, failed to parse error response: {}",
                                              resp->status, er.error().Message()),
                                  status, {er.error()}));
  }
  // The server's texts reach the terminal: control characters escaped, length bounded.
  return Fail(Error::WithDetail(fmt::format("status: {}\nreason: {}\ndebug: {}", resp->status,
                                            text::Escaped(er->Reason), text::Escaped(er->Debug)),
                                status));
}

}  // namespace talvo::sdk::api
