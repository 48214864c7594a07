// A tracing HTTP transport: stamps outgoing requests with a correlation identifier (header
// "X-Correlation-Id") and writes one debug record per request into a structured logger.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/http.h"
#include "platform/jsonlog/jsonlog.h"

namespace talvo::tracing {

// What the options set while a transport is built.
struct config {
  bool useCorrelationID = false;
  std::shared_ptr<jsonlog::Logger> logger;
};

using Option = std::function<void(config&)>;

// An option that makes the transport add correlation identifiers.
Option UseCorrelationID();
// An option that sets the logger the records go to.
Option WithLogger(std::shared_ptr<jsonlog::Logger> logger);

// Decorates requests and passes them to the base transport; holds no mutable state.
class Transport : public http::RoundTripper {
 public:
  Transport(std::shared_ptr<http::RoundTripper> rt, bool use_correlation_id,
            std::shared_ptr<jsonlog::Logger> logger);

  // Adds the correlation identifier (when enabled), logs the request at debug level and sends
  // it through the base transport, returning its answer unchanged.
  Result<http::Response> RoundTrip(const http::Request& req) override;

 private:
  std::shared_ptr<http::RoundTripper> rt_;
  bool useCorrelationID_;
  std::shared_ptr<jsonlog::Logger> logger_;
};

// A transport over base (the process-wide default transport when null) with the options
// applied in order; the logger defaults to the process-wide default logger.
std::shared_ptr<Transport> NewTransport(std::shared_ptr<http::RoundTripper> base,
                                        const std::vector<Option>& options = {});
// NewTransport seen as a plain transport.
std::shared_ptr<http::RoundTripper> WrapRoundTripper(std::shared_ptr<http::RoundTripper> base,
                                                     const std::vector<Option>& options = {});
// Replaces the transport of client (the process-wide default client when null) by a tracing
// transport over it; changes the client in place and returns it.
std::shared_ptr<http::Client> WrapHTTPClient(std::shared_ptr<http::Client> client,
                                             const std::vector<Option>& options = {});

// The correlation identifier stored in ctx, or "" when none (or no string) is stored.
std::string GetCorrelationID(const Context& ctx);
// The request identifier stored in ctx, or "" when none (or no string) is stored.
std::string GetRequestID(const Context& ctx);
// A context carrying the given correlation identifier (for callers that bring their own).
Context WithCorrelationID(const Context& parent, std::string id);
// A context carrying the given request identifier.
Context WithRequestID(const Context& parent, std::string id);

// A new correlation identifier: 20 characters drawn uniformly from [0-9a-zA-Z] with a
// cryptographically secure random source.
Result<std::string> NewCorrelationID();

}  // namespace talvo::tracing
