// The HTTP client interface every part of talvo uses to reach the network.
//
// A RoundTripper sends one request and yields its response; decorators (bearer tokens, tracing)
// wrap another RoundTripper. Client adds the overall timeout. The one real transport is built on
// libcurl (see curl_transport.h); nothing else in the program includes curl.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace talvo::http {

// HTTP header fields; names compare without regard to case, order of insertion is kept.
class Headers {
 public:
  // Replaces every value of name with value.
  void Set(std::string_view name, std::string value);
  // Adds one more value for name.
  void Add(std::string_view name, std::string value);
  // The first value of name, if any.
  std::optional<std::string> Get(std::string_view name) const;
  // Every value of name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  // Removes every value of name.
  void Del(std::string_view name);
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A region of a local file sent as the request body, read piece by piece while sending.
struct FileRegion {
  std::string path;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// A request body produced on demand, for bodies held neither in one string nor in a file named
// by path (a buffer shared with other work, a file descriptor the caller owns). read(offset,
// out, n) copies up to n bytes of the body, starting at offset, into out and returns how many
// it copied; it returns 0 only past the end. It may be asked again from an earlier offset when
// the request is sent again, and its errors abort the transfer with that error.
struct BodySource {
  uint64_t length = 0;
  std::function<Result<size_t>(uint64_t offset, char* out, size_t n)> read;
};

struct Response;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // The body held in memory; empty means no body at all (content length zero).
  std::string body;
  // When set, the body is streamed from this file region instead of `body`.
  std::optional<FileRegion> body_file;
  // When set, the body comes from this source instead of `body` (and `body_file` is unused).
  std::optional<BodySource> body_source;
  // Cancels the transfer promptly when done.
  Context ctx = Context::Background();
  // Whether a GET follows redirects (other methods never do); when not, the redirect answer is
  // the response.
  bool follow_redirects = true;
  // Overall time limit for the whole exchange; zero means none. Set by Client from its timeout.
  std::chrono::milliseconds timeout{0};
  // When set, the body of a successful (2xx) response is handed over piece by piece instead of
  // being collected in Response::body; an error from the sink aborts the transfer with that
  // error. Bodies of other answers are still collected in Response::body, for the caller to
  // read the error they carry.
  std::function<Status(std::string_view chunk)> body_sink;
  // With body_sink: called once the header of a successful answer has arrived, with its status
  // and header fields (the body empty), before the first piece of its body reaches body_sink
  // (never for an answer without a body); an error aborts the transfer with that error. For a
  // sink that must know where the body goes before it takes it (a part of an object placed by
  // its Content-Range).
  std::function<Status(const Response& head)> on_head;
  // When non-zero, the most bytes of response body collected in Response::body: a longer body
  // ends the transfer with an error naming the limit (it wraps ErrBodyTooLarge()), before it
  // can take all memory.
  size_t max_body_size = 0;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
};

// Sends one request and yields its response. Every status code is a response, not an error;
// errors are transport failures (resolution, connection, TLS, timeout, cancellation). Their
// messages read `Get "https://host/x": <what happened>` and never quote request headers or
// bodies; a cancelled or expired Request::ctx gives an error that wraps the context's error
// (ErrCanceled() or ErrDeadlineExceeded()). GET follows up to 10 redirects, never from https
// to http; other methods return the redirect answer. A request whose method is not idempotent
// (POST, PATCH) is never sent twice: when its connection dies after it was sent, that is the
// error.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual Result<Response> RoundTrip(const Request& req) = 0;
};

// Connection set-up limits of a transport.
struct TransportOptions {
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds tls_handshake_timeout{10000};
  // A transfer during which no byte moves either way for this long fails (a peer that stops
  // sending mid-body); whole seconds, rounded up; zero: no limit.
  std::chrono::milliseconds stall_timeout{0};
};

// Wrapped by a transport error that happened after the response's header had arrived, while
// its body was read (the connection closed early, a timeout, a cancellation); the error's
// message is the transport's own.
const Error& ErrResponseBody();

// Wrapped by the error of a transfer whose answer was larger than the request allowed
// (Request::max_body_size, or a sink's own limit): sending it again would not help.
const Error& ErrBodyTooLarge();

// "the answer's body is larger than 16 MiB; not read further", wrapping ErrBodyTooLarge().
Error BodyTooLarge(size_t limit);

// The process-wide transport over libcurl: TLS verified against the system roots (honouring
// SSL_CERT_FILE and SSL_CERT_DIR), proxies from the environment, connections reused.
std::shared_ptr<RoundTripper> DefaultTransport();
// A new libcurl transport with its own connection limits.
std::shared_ptr<RoundTripper> NewTransport(TransportOptions options);

// An HTTP client: a transport plus an overall timeout applied to every request.
class Client {
 public:
  Client() : transport(DefaultTransport()) {}
  explicit Client(std::shared_ptr<RoundTripper> t) : transport(std::move(t)) {}

  std::shared_ptr<RoundTripper> transport;
  // Overall limit for one exchange (connect, send, redirects, reading the body); zero: none.
  std::chrono::milliseconds timeout{0};

  // Sends req through the transport with the client's timeout.
  Result<Response> Do(Request req) const;
};

// The process-wide default client (no timeout), which callers may reconfigure.
std::shared_ptr<Client> DefaultClient();

// The URL as it may appear in an error message: a password in its user part is masked.
std::string RedactURL(std::string_view url);

// "Get", "Post", ...: the method as error messages name it.
std::string MethodName(std::string_view method);

}  // namespace talvo::http
