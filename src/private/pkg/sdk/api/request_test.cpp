/*
 * Tests urlWithLabelSelector's encoding, then GenericRequest against a StubClient that records
 * every request and returns one fixed answer or failure. It covers status checks, decoding, error
 * texts and their bounds, what is sent, and how failures are wrapped.
 */
#include "private/pkg/sdk/api/request.h"

#include <gtest/gtest.h>

#include "private/pkg/sdk/api/envelopes.h"
#include "support/stub_client.h"

namespace talvo::sdk::api {
namespace {

TEST(URLWithLabelSelector, EncodesTheSelector) {
  struct Case {
    std::string url;
    std::string selector;
    std::string want;
  };
  // The cases show form encoding. A space becomes "+", while "-", "_", "." and "~" stay as they
  // are. "=", "!", ",", "(" and ")" are percent-escaped, and each UTF-8 byte is escaped
  // separately.
  const std::vector<Case> cases = {
      {"/compute/v1beta1/projects/p/regions/r/disks", "",
       "/compute/v1beta1/projects/p/regions/r/disks"},
      {"/d", "env=prod", "/d?labelSelector=env%3Dprod"},
      {"/d", "a in (x, y)", "/d?labelSelector=a+in+%28x%2C+y%29"},
      {"/d", "k!=v,x-y_z.w~", "/d?labelSelector=k%21%3Dv%2Cx-y_z.w~"},
      {"/d", "caf\xc3\xa9", "/d?labelSelector=caf%C3%A9"},
      // An existing selector is replaced; other parameters stay, sorted by name.
      {"/d?z=1&labelSelector=old&a=2", "new", "/d?a=2&labelSelector=new&z=1"},
      // An empty selector leaves even an unparsable URL alone.
      {"%zz", "", "%zz"},
  };
  for (const auto& c : cases) {
    auto got = urlWithLabelSelector(c.url, c.selector);
    ASSERT_TRUE(got.has_value()) << c.url << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.url << " / " << c.selector;
  }
  // With a selector the URL must be parsed, so the invalid escape "%zz" now fails with the
  // "parsing url" prefix.
  auto bad = urlWithLabelSelector("/d%zz", "a=b");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Message().starts_with("parsing url: ")) << bad.error().Message();
}

TEST(GenericRequest, StatusHandling) {
  struct Case {
    const char* name;
    int expected;
    bool decode;
    int status;
    std::string body;
    std::string want_error;  // empty: success
  };
  // The success cases check that decoding this answer yields metadata id "d1".
  const std::string disk = R"({"kind":"Disk","metadata":{"id":"d1"}})";
  // Where the status differs from the expected one, the body is decoded as an error record, not as
  // T. The 201 case therefore turns a valid disk into empty reason and debug texts. The mixed-case
  // member names "Reason" and "DEBUG" still fill reason and debug.
  const std::vector<Case> cases = {
      {"expected status decodes", 200, true, 200, disk, ""},
      {"expected status without decode ignores the body", 200, false, 200, "<html>", ""},
      {"created answered with 200 reads as an empty error record", 201, true, 200, disk,
       "status: 200\nreason: \ndebug: "},
      {"no-content instead of 200", 200, false, 204, "",
       "status: 204, failed to parse error response: unexpected end of JSON input"},
      {"404 with empty body", 200, true, 404, "",
       "status: 404, failed to parse error response: unexpected end of JSON input"},
      {"HTML error page", 200, true, 502, "<html>bad gateway</html>",
       "status: 502, failed to parse error response: invalid JSON: "},
      {"error record", 200, true, 404, R"({"reason":"NotFound","debug":"disk d1 not found"})",
       "status: 404\nreason: NotFound\ndebug: disk d1 not found"},
      {"error record without members", 200, true, 500, "{}", "status: 500\nreason: \ndebug: "},
      {"error member names without case", 200, true, 409, R"({"Reason":"Conflict","DEBUG":"x"})",
       "status: 409\nreason: Conflict\ndebug: x"},
      {"expected status with empty body", 200, true, 200, "",
       "unmarshal: unexpected end of JSON input"},
      {"expected status with wrong member type", 200, true, 200, R"({"kind":5})",
       "unmarshal: member \"kind\": cannot read number 5 as string"},
      {"accepted must carry JSON", 202, true, 202, "", "unmarshal: unexpected end of JSON input"},
      {"control characters in the error record are escaped", 200, true, 400,
       R"({"reason":"Bad\u001b[2J","debug":"\u001b]0;owned\u0007\n"})",
       "status: 400\nreason: Bad\\x1b[2J\ndebug: \\x1b]0;owned\\x07\\n"},
      {"a long debug text is cut short", 200, true, 500,
       R"({"reason":"r","debug":")" + std::string(1 << 20, 'd') + R"("})",
       "status: 500\nreason: r\ndebug: ddd"},
      {"a long malformed answer is quoted only in part", 200, true, 200,
       "\"" + std::string(1 << 20, 'a'), "unmarshal: invalid JSON: "},
  };
  // A fresh stub per case, so earlier cases leave no recorded requests behind.
  for (const auto& c : cases) {
    testing::StubClient stub;
    stub.answer = {c.body, c.status};
    auto got = GenericRequest<RegionalResourceResponse>(Context::Background(), stub, "GET", "/x",
                                                        "", "", c.expected, c.decode);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
      if (c.decode) {
        EXPECT_EQ(got->Metadata.ID, "d1") << c.name;
      }
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      // Only a prefix is compared: the invalid-JSON and long-text messages go on past it with an
      // excerpt or a shortened text.
      EXPECT_TRUE(got.error().Message().starts_with(c.want_error))
          << c.name << ": " << got.error().Message();
      // Whatever the server sent, the message stays short and holds no raw control character.
      EXPECT_LT(got.error().Message().size(), 3000u) << c.name;
      // The escape and bell bytes from the control-character case must appear only in their
      // escaped "\x1b" and "\x07" form.
      EXPECT_EQ(got.error().Message().find_first_of("\x1b\x07"), std::string::npos) << c.name;
      // A status other than the expected one stays readable to callers that act on it.
      const auto* status = As<UnexpectedStatus>(got.error());
      // When the status matched, the failure came from decoding the body, and no UnexpectedStatus
      // is attached.
      if (c.status != c.expected) {
        ASSERT_NE(status, nullptr) << c.name;
        EXPECT_EQ(status->status, c.status) << c.name;
      } else {
        EXPECT_EQ(status, nullptr) << c.name;
      }
    }
  }
}

TEST(GenericRequest, SendsMethodURLAndBody) {
  testing::StubClient stub;
  // A list answer with two items; decoding must keep their order, so item 1 has id "b".
  stub.answer = {R"({"items":[{"metadata":{"id":"a"}},{"metadata":{"id":"b"}}]})", 200};
  auto got = GenericRequest<RegionalResourceListResponse>(
      Context::Background(), stub, "GET", "/compute/v1beta1/projects/p/regions/r/disks", "env=prod",
      "", 200, true);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->Items.size(), 2u);
  EXPECT_EQ(got->Items[1].Metadata.ID, "b");
  ASSERT_EQ(stub.requests.size(), 1u);
  EXPECT_EQ(stub.requests[0].method, "GET");
  // The selector "env=prod" reaches the client appended and form-encoded.
  EXPECT_EQ(stub.requests[0].endpoint,
            "/compute/v1beta1/projects/p/regions/r/disks?labelSelector=env%3Dprod");
  EXPECT_EQ(stub.requests[0].body, "");

  // With decode off, the same 200 answer's body is ignored. The request body is recorded exactly
  // as given.
  auto posted = GenericRequest<ErrorResponse>(Context::Background(), stub, "POST", "/x", "",
                                              "{\"a\":1}", 200, false);
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(stub.requests[1].body, "{\"a\":1}");
}

TEST(GenericRequest, WrapsRequestFailuresKeepingTheCause) {
  testing::StubClient stub;
  // The stub's failure is already wrapped, and SendExpecting wraps it again, hence "http request"
  // twice in the message. Is still finds ErrCanceled through both layers.
  stub.fail = Wrap("http request", ErrCanceled());
  auto got = GenericRequest<ErrorResponse>(Context::Background(), stub, "DELETE", "/x", "", "", 200,
                                           false);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "http request: http request: context canceled");
  EXPECT_TRUE(Is(got.error(), ErrCanceled()));

  auto bad = GenericRequest<ErrorResponse>(Context::Background(), stub, "GET", "/x%zz", "a=b", "",
                                           200, false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Message().starts_with("cannot add label selector: parsing url: "))
      << bad.error().Message();
  // Only the first request was recorded: the bad URL fails in urlWithLabelSelector before
  // client.Request is called.
  EXPECT_EQ(stub.requests.size(), 1u);  // nothing sent for the bad URL
}

}  // namespace
}  // namespace talvo::sdk::api
