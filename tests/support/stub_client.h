// A recording api::Client for tests of endpoint operations, and a table check of what
// operations send.
#pragma once

#include <gtest/gtest.h>

#include <functional>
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

// A Status from any operation's result.
template <typename R>
Status Sent(const R& r) {
  TRY(r);
  return Ok();
}

// One operation called with fixed arguments, and the request it must send.
struct Operation {
  std::string name;
  std::function<Status(Client&)> call;
  std::string method;
  std::string endpoint;
  std::string body;  // the exact request body; empty: none
  int status;        // the one status it accepts
  // What the answer holds (it must decode as the operation's record).
  std::string answer = "{}";
};

// Each operation sends exactly its request and succeeds on its status; any other status, another
// success code included, is the API's error with that status.
inline void ExpectOperations(const std::vector<Operation>& operations) {
  for (const auto& op : operations) {
    SCOPED_TRACE(op.name);
    StubClient client;
    client.answer = {op.answer, op.status};
    auto st = op.call(client);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().Message());
    ASSERT_EQ(client.requests.size(), 1u);
    EXPECT_EQ(client.requests[0].method, op.method);
    EXPECT_EQ(client.requests[0].endpoint, op.endpoint);
    EXPECT_EQ(client.requests[0].body, op.body);

    StubClient other;
    const int status = op.status == 200 ? 201 : 200;
    other.answer = {R"({"reason":"Conflict","debug":"busy"})", status};
    auto failed = op.call(other);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().Message(),
              "status: " + std::to_string(status) + "\nreason: Conflict\ndebug: busy");
  }
}

}  // namespace talvo::sdk::api::testing
