/*
 * Implements the SDK client. NewClient checks the HTTP client, parses the base URL and sets the
 * shared timeout. Request parses the endpoint and refuses "." and ".." segments. It then joins the
 * endpoint onto the base path in both decoded and escaped form, checks the method and sends
 * through the caller's HTTP client. Body-read failures are told apart from other transport
 * failures by their error prefix. Endpoint sets are built lazily, one per slot, and each keeps a
 * pointer back to this Client.
 */
#include "private/pkg/sdk/client.h"

#include "private/pkg/sdk/api/iam/v1beta1/service.h"

namespace talvo::sdk {

namespace {

// The characters of an HTTP token (a method name is one).
bool IsTokenChar(char c) {
  // Letters and digits are always token characters; the switch accepts only the listed symbols, so
  // a space or control character makes a method invalid.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Joins with "/" and lets CleanPath remove doubled slashes and resolve dots. For example, "/gw"
// and "/a/" become "/gw//a/" and then "/gw/a"; "/gw" and "/../.." become "/", since ".." cannot
// climb above the root.
std::string JoinPath(std::string_view base, std::string_view endpoint) {
  // Two empty parts give "" rather than a cleaned path.
  if (base.empty() && endpoint.empty()) return "";
  if (base.empty()) return url::CleanPath(endpoint);
  // An empty endpoint yields the cleaned base alone, so "/base/" becomes "/base".
  if (endpoint.empty()) return url::CleanPath(base);
  // The separator is added unconditionally because cleaning folds the "//" that appears when base
  // ends or endpoint begins with a slash.
  std::string joined(base);
  joined += '/';
  joined += endpoint;
  return url::CleanPath(joined);
}

Client::Client(std::shared_ptr<http::Client> client, url::URL base_url, std::string user_agent)
    : client_(std::move(client)),
      baseURL_(std::move(base_url)),
      userAgent_(std::move(user_agent)) {}

// Defined here because the IAM slot's type is only declared in the header, and destroying a
// unique_ptr needs the complete type.
Client::~Client() = default;

Result<std::shared_ptr<Client>> NewClient(std::string_view base_url, std::string user_agent,
                                          std::shared_ptr<http::Client> client) {
  // A null HTTP client is refused before the URL is parsed.
  if (!client) return Fail("an HTTP client is required");
  auto parsed = url::Parse(base_url);
  // Only malformed references fail here, such as a non-numeric port; an empty or relative base URL
  // passes.
  if (!parsed) return Fail(Wrap("failed to parse baseURL as valid URL", parsed.error()));
  // The timeout is written into the caller's shared HTTP client, so any value they set beforehand
  // is replaced by 10 s.
  client->timeout = kDefaultTimeout;
  return std::shared_ptr<Client>(
      new Client(std::move(client), std::move(*parsed), std::move(user_agent)));
}

Client& Client::WithTimeout(std::chrono::milliseconds timeout) {
  // The HTTP client is shared, so the new timeout also applies to every other holder of it.
  client_->timeout = timeout;
  return *this;
}

Result<api::Response> Client::Request(const Context& ctx, std::string_view method,
                                      std::string_view endpoint, std::string_view body) {
  // A bad escape such as "%zz" fails here, before anything is sent.
  auto ep = url::Parse(endpoint);
  if (!ep) return Fail(Wrap("parsing endpoint", ep.error()));
  // Identifiers are placed into paths by the endpoint sets; a "." or ".." among the segments
  // would make the request address another resource than the one named, so it is refused.
  for (std::string_view rest = ep->path; !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") {
      return Fail(Wrap("parsing endpoint",
                       Error("path segment \"" + std::string(segment) + "\" is not allowed")));
    }
    // After the last segment, find returns npos and the loop ends.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  // Starting from the base keeps its scheme, user info, host and port; an endpoint that is an
  // absolute URL contributes only its path and query.
  url::URL target = baseURL_;
  target.path = JoinPath(baseURL_.path, ep->path);
  // Join the written forms too, so that an escaped "/" inside a segment stays inside it.
  target.raw_path = JoinPath(baseURL_.EscapedPath(), ep->EscapedPath());
  // The base's query is replaced by the endpoint's, sent byte for byte, and the fragment is
  // dropped, so "/d#frag" sends "/d".
  target.raw_query = ep->raw_query;
  target.force_query = false;
  target.fragment.clear();

  http::Request req;
  // An empty method means GET; the check below then always has at least one character to inspect.
  req.method = method.empty() ? "GET" : std::string(method);
  for (char c : req.method) {
    if (!IsTokenChar(c)) {
      // The error quotes the method as the caller gave it.
      return Fail(
          Wrap("creating request", Error("invalid method \"" + std::string(method) + "\"")));
    }
  }
  req.url = target.String();
  req.body = std::string(body);
  req.ctx = ctx;
  // The transport stops reading past 64 MiB and fails instead; a body of exactly the limit is
  // read.
  req.max_body_size = kMaxAnswerSize;
  // The same three headers go on every request, a bodiless DELETE included.
  req.headers.Set("User-Agent", userAgent_);
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Accept-Encoding", "application/json");

  auto resp = client_->Do(std::move(req));
  if (!resp) {
    // The answer began but its body did not arrive whole (a connection closed early).
    if (Is(resp.error(), http::ErrResponseBody())) {
      return Fail(Wrap("reading response body", resp.error()));
    }
    return Fail(Wrap("http request", resp.error()));
  }
  // Any status is returned as a response; checking it is left to the caller.
  return api::Response{std::move(resp->body), resp->status};
}

namespace {
// The endpoint set in slot, made over client on first use.
template <typename S>
S& Lazy(std::unique_ptr<S>& slot, api::Client* client) {
  // The first call builds the set and binds it to this client; later calls return the same object,
  // which stays owned by the slot until the Client is destroyed.
  if (!slot) {
    slot = std::make_unique<S>();
    slot->api = client;
  }
  return *slot;
}
}  // namespace

// The IAM slot has its own Service type, which is why this file includes the IAM service header
// while the client header only declares it.
api::iam::v1beta1::Service& Client::IAM() { return Lazy(iam_, this); }
api::EndpointSet& Client::Compute() { return Lazy(compute_, this); }
api::EndpointSet& Client::ComputeV1Beta1() { return Lazy(computeV1Beta1_, this); }
api::EndpointSet& Client::LoadBalancer() { return Lazy(loadbalancer_, this); }
api::EndpointSet& Client::Networking() { return Lazy(networking_, this); }
api::EndpointSet& Client::NetworkingV1Beta1() { return Lazy(networkingV1Beta1_, this); }
api::EndpointSet& Client::Storage() { return Lazy(storage_, this); }
api::EndpointSet& Client::Velmo() { return Lazy(velmo_, this); }

}  // namespace talvo::sdk
