/*
 * Wraps an HTTP round tripper so that an outgoing request can gain a correlation identifier header
 * and a debug log record before it is passed to the base transport. Options fill a config that
 * NewTransport turns into a Transport, and WrapRoundTripper and WrapHTTPClient both go through
 * NewTransport. Identifiers live in the request's Context under private key objects. RoundTrip
 * prefers an existing header, then the context, and generates a fresh random identifier only when
 * neither has one.
 */
#include "private/tracing/tracing.h"

#include <any>
#include <optional>

#include "platform/crypto/crypto.h"
#include "platform/url/url.h"

namespace talvo::tracing {

namespace {

// Context keys of their own types, so that no other code can collide with them.
struct CorrelationIDKey {};
struct RequestIDKey {};
// Keys are passed by address (&ctxKeyCorrelationID), so each object's distinct address, not its
// empty value, separates the two identifiers.
const CorrelationIDKey ctxKeyCorrelationID{};
const RequestIDKey ctxKeyRequestID{};

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr size_t kCorrelationIDLength = 20;
constexpr const char* kCorrelationHeader = "X-Correlation-Id";

// Returns empty both when the key is absent and when its value is not a std::string, so callers
// cannot tell the two apart.
std::string StringValue(const Context& ctx, const void* key) {
  const std::any* v = ctx.Value(key);
  if (v == nullptr) return "";
  if (const auto* s = std::any_cast<std::string>(v)) return *s;
  return "";
}

// The request that goes on: unchanged when it already has an identifier, otherwise a copy that
// carries one in its header (and, when it was generated here, in its context).
Result<std::optional<http::Request>> AddCorrelationID(const http::Request& req) {
  // A non-empty header wins: the empty optional tells RoundTrip to send the original request
  // untouched, and nothing is stored in the context.
  if (auto existing = req.headers.Get(kCorrelationHeader); existing && !existing->empty()) {
    return std::optional<http::Request>();
  }
  std::optional<http::Request> out;
  std::string id = GetCorrelationID(req.ctx);
  // Only a generated identifier is written into the copy's context; one already in the context is
  // only copied into the header.
  if (id.empty()) {
    auto fresh = NewCorrelationID();
    if (!fresh) return Fail(Wrap("could not generate correlation ID", fresh.error()));
    id = *fresh;
    out = req;
    out->ctx = WithCorrelationID(req.ctx, id);
  } else {
    out = req;
  }
  out->headers.Set(kCorrelationHeader, id);
  return out;
}

}  // namespace

Result<std::string> NewCorrelationID() {
  std::string id;
  id.reserve(kCorrelationIDLength);
  // Because some bytes are rejected, 32 random bytes may not yield 20 characters, so the loop
  // fetches more until the length is reached; about 62 of every 64 bytes are kept.
  while (id.size() < kCorrelationIDLength) {
    ASSIGN_OR_RETURN(std::string buf, crypto::RandomBytes(32));
    for (unsigned char b : buf) {
      // Keeping the low six bits and dropping 62 and 63 keeps every character equally likely.
      const unsigned v = b & 0x3F;
      // Example: byte 0xFF masks to 63 and is skipped; byte 0x4A masks to 10, giving 'a'.
      if (v >= kAlphabet.size()) continue;
      id += kAlphabet[v];
      if (id.size() == kCorrelationIDLength) break;
    }
  }
  return id;
}

Option UseCorrelationID() {
  return [](config& c) { c.useCorrelationID = true; };
}

Option WithLogger(std::shared_ptr<jsonlog::Logger> logger) {
  return [logger = std::move(logger)](config& c) { c.logger = logger; };
}

Transport::Transport(std::shared_ptr<http::RoundTripper> rt, bool use_correlation_id,
                     std::shared_ptr<jsonlog::Logger> logger)
    : rt_(std::move(rt)), useCorrelationID_(use_correlation_id), logger_(std::move(logger)) {
  if (!logger_) logger_ = jsonlog::Default();
}

Result<http::Response> Transport::RoundTrip(const http::Request& req) {
  std::optional<http::Request> changed;
  if (useCorrelationID_) {
    auto added = AddCorrelationID(req);
    // A failure to generate an identifier is logged, and the request still goes out without one.
    if (!added) {
      logger_->Error("could not add correlation ID to request",
                     {jsonlog::String("error", added.error().Message())});
    } else {
      changed = std::move(*added);
    }
  }
  const http::Request& out = changed ? *changed : req;
  // The URL is parsed only when debug records are enabled; an unparsable URL logs an empty host
  // and path.
  if (logger_->Enabled(jsonlog::Level::kDebug)) {
    std::string host, path;
    if (auto u = url::Parse(out.url)) {
      host = u->host;
      path = u->path;
    }
    logger_->Debug("tracing transport outgoing request",
                   {jsonlog::String("correlation_id", GetCorrelationID(out.ctx)),
                    jsonlog::String("request_id", GetRequestID(out.ctx)),
                    jsonlog::String("method", out.method), jsonlog::String("host", host),
                    jsonlog::String("path", path)});
  }
  return rt_->RoundTrip(out);
}

std::shared_ptr<Transport> NewTransport(std::shared_ptr<http::RoundTripper> base,
                                        const std::vector<Option>& options) {
  if (!base) base = http::DefaultTransport();
  config cfg;
  for (const auto& opt : options) {
    if (opt) opt(cfg);
  }
  auto logger = cfg.logger ? cfg.logger : jsonlog::Default();
  return std::make_shared<Transport>(std::move(base), cfg.useCorrelationID, std::move(logger));
}

std::shared_ptr<http::RoundTripper> WrapRoundTripper(std::shared_ptr<http::RoundTripper> base,
                                                     const std::vector<Option>& options) {
  return NewTransport(std::move(base), options);
}

std::shared_ptr<http::Client> WrapHTTPClient(std::shared_ptr<http::Client> client,
                                             const std::vector<Option>& options) {
  if (!client) client = http::DefaultClient();
  client->transport = WrapRoundTripper(client->transport, options);
  return client;
}

std::string GetCorrelationID(const Context& ctx) { return StringValue(ctx, &ctxKeyCorrelationID); }

std::string GetRequestID(const Context& ctx) { return StringValue(ctx, &ctxKeyRequestID); }

Context WithCorrelationID(const Context& parent, std::string id) {
  return WithValue(parent, &ctxKeyCorrelationID, std::any(std::move(id)));
}

Context WithRequestID(const Context& parent, std::string id) {
  return WithValue(parent, &ctxKeyRequestID, std::any(std::move(id)));
}

}  // namespace talvo::tracing
