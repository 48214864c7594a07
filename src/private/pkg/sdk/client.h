// The SDK client: the one door of the program to the platform's REST API.
//
// It holds the caller's HTTP client (which carries the credentials and the overall timeout),
// the API's base URL and the user agent, sends one request at a time through Request, and hands
// out one endpoint set per API group and version, each made on first use. The endpoint sets
// refer back to this Client, so it must outlive them. Commands need only the api::Client this
// class implements: the kinds of each set (api/<group>/<version>/service.h) go through it.
//
// No group's service.h is read here, so that a change to one group's kinds recompiles that
// group's users, not every user of the client. Most sets are a plain api::EndpointSet (their
// service.h names it <group>::<version>::Service); the IAM set, which has named operations of its
// own, is only declared, and a caller of IAM() includes api/iam/v1beta1/service.h.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/http.h"
#include "platform/url/url.h"
#include "private/pkg/sdk/api/client.h"

namespace talvo::sdk {

namespace api::iam::v1beta1 {
struct Service;
}

// The largest answer the API client reads. The largest real answers (long lists) are a few MiB;
// a body far beyond is not an answer of this API, and reading it whole would exhaust memory.
inline constexpr size_t kMaxAnswerSize = 64u << 20;

// The overall timeout NewClient gives the HTTP client.
inline constexpr std::chrono::milliseconds kDefaultTimeout{10000};

class Client : public api::Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() override;

  // Sets the overall timeout of the HTTP client (shared with the caller); returns this client.
  Client& WithTimeout(std::chrono::milliseconds timeout);

  // Sends method to the base URL joined with endpoint (an absolute path with an optional
  // query), with the User-Agent, Content-Type and Accept-Encoding headers; an empty body is
  // sent as none. Every status code is a response.
  Result<api::Response> Request(const Context& ctx, std::string_view method,
                                std::string_view endpoint, std::string_view body) override;

  // The endpoint sets, each made on first use and the same one on every later call.
  api::iam::v1beta1::Service& IAM();
  api::EndpointSet& Compute();            // compute::v1alpha2::Service
  api::EndpointSet& ComputeV1Beta1();     // compute::v1beta1::Service
  api::EndpointSet& LoadBalancer();       // loadbalancer::v1alpha1::Service
  api::EndpointSet& Networking();         // networking::v1alpha2::Service
  api::EndpointSet& NetworkingV1Beta1();  // networking::v1beta1::Service
  api::EndpointSet& Storage();            // storage::v1::Service
  api::EndpointSet& Velmo();              // velmo::v1beta2::Service

 private:
  friend Result<std::shared_ptr<Client>> NewClient(std::string_view base_url,
                                                   std::string user_agent,
                                                   std::shared_ptr<http::Client> client);
  Client(std::shared_ptr<http::Client> client, url::URL base_url, std::string user_agent);

  std::shared_ptr<http::Client> client_;
  url::URL baseURL_;
  std::string userAgent_;
  std::unique_ptr<api::iam::v1beta1::Service> iam_;
  std::unique_ptr<api::EndpointSet> compute_;
  std::unique_ptr<api::EndpointSet> computeV1Beta1_;
  std::unique_ptr<api::EndpointSet> loadbalancer_;
  std::unique_ptr<api::EndpointSet> networking_;
  std::unique_ptr<api::EndpointSet> networkingV1Beta1_;
  std::unique_ptr<api::EndpointSet> storage_;
  std::unique_ptr<api::EndpointSet> velmo_;
};

// A client for the API at base_url (any URL reference; a missing scheme or host fails only when
// a request is sent). Sets the HTTP client's overall timeout to 10 seconds; the HTTP client is
// required and stays the caller's.
Result<std::shared_ptr<Client>> NewClient(std::string_view base_url, std::string user_agent,
                                          std::shared_ptr<http::Client> client);

// The path of base joined with endpoint by "/" and cleaned (no doubled slashes, "." and ".."
// resolved, no trailing slash except the root); "" when both are empty.
std::string JoinPath(std::string_view base, std::string_view endpoint);

}  // namespace talvo::sdk
