// A recording api::Client for tests of endpoint operations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "private/pkg/sdk/api/client.h"

namespace talvo::sdk::api::testing {

struct RecordedRequest {
  std::string method;
  std::string endpoint;
  std::string body;
};

class StubClient : public Client {
 public:
  // The answer every request gets (an error when fail is set).
  Response answer{"", 200};
  std::optional<Error> fail;
  std::vector<RecordedRequest> requests;

  Result<Response> Request(const Context&, std::string_view method, std::string_view endpoint,
                           std::string_view body) override {
    requests.push_back({std::string(method), std::string(endpoint), std::string(body)});
    if (fail) return Fail(*fail);
    return answer;
  }
};

}  // namespace talvo::sdk::api::testing
