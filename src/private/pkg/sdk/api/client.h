// The one request operation every endpoint set depends on. sdk::Client implements it over HTTP;
// tests implement it with stubs, so an endpoint set runs without a network.
#pragma once

#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"

namespace talvo::sdk::api {

// What came back: the whole body and the HTTP status code.
struct Response {
  std::string body;
  int status = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  // Sends method to endpoint (an absolute path with an optional query) with body (empty: no
  // body). Every status code is a response; errors are failures to send or to read.
  virtual Result<Response> Request(const Context& ctx, std::string_view method,
                                   std::string_view endpoint, std::string_view body) = 0;
};

// One API group's endpoint set at one version: the request operation its kinds are sent
// through (api/<group>/<version>/service.h). The SDK client hands one out per group and version.
struct EndpointSet {
  api::Client* api = nullptr;
};

}  // namespace talvo::sdk::api
