/*
 * Tests the velmo v1beta2 kinds through the shared operation helpers, over a stub client instead
 * of the network. The first table gives each operation's expected method, path, JSON body and
 * answer status, checking what the kinds' flags change: instances lose labels on update, lists
 * drop the selector, and API keys answer 200 and 204. A second test shows that any status other
 * than the kind's own is a failure. The last test covers how Timestamp is written, including a
 * year it cannot write, which stops the request before it is sent.
 */
#include "private/pkg/sdk/api/velmo/v1beta2/service.h"

#include <gtest/gtest.h>

#include "support/stub_client.h"

namespace talvo::sdk::api::velmo::v1beta2 {
namespace {

using testing::Sent;
using testing::StubClient;
using namespace std::chrono;

// The project p and region r carried by every path below; kBase is the project prefix each
// expected path begins with.
const Location kAt{"", "p", "r"};
const std::string kBase = "/velmo/v1beta2/projects/p/";

// The envelope an instance request must send: id, project and region in metadata, both label maps
// null, and the spec spliced in as raw JSON text, so each case states its spec byte for byte.
std::string Instance(const std::string& spec) {
  return R"({"kind":"Instance","apiVersion":"velmo/v1beta2","metadata":{"id":"i1","project":"p",)"
         R"("region":"r","userLabels":null,"systemLabels":null},"spec":)" +
         spec + "}";
}

// API keys belong to a project, not a region, so their envelope has no region in metadata.
std::string APIKey(const std::string& spec) {
  return R"({"kind":"APIKey","apiVersion":"velmo/v1beta2","metadata":{"id":"k1","project":"p",)"
         R"("userLabels":null,"systemLabels":null},"spec":)" +
         spec + "}";
}

// Each row names a case, makes one call over the stub and gives the method, path, body and status
// the request must match. The lists given the selector "a=b" must send no query, since neither
// kind takes a selector. A model id with a slash must reach the path unescaped.
TEST(VelmoV1Beta2, OperationsAndTheirStatuses) {
  const Context ctx = Context::Background();
  // Stopped is set to false rather than left empty, so the body must write false where the other
  // case writes null.
  InstanceSpec not_stopped{"m", "s", false};
  APIKeySpec expiring;
  // 2030-01-02 plus 3 h 4 min 5 s at offset zero gives "2030-01-02T03:04:05Z", with no fraction
  // digits because the fraction is zero.
  expiring.ExpiryTimestamp = Timestamp::At(sys_days{2030y / 1 / 2} + 3h + 4min + 5s);
  testing::ExpectOperations({
      {"an instance without a stopped value sends null",
       [&](Client& c) {
         // The empty braces leave Stopped without a value; "stopped" is an Always member, so it is
         // still written, as null, not omitted.
         return Sent(Create(ctx, c, kInstances, kAt, "i1", {"m", "", {}}));
       },
       "POST", kBase + "regions/r/instances", Instance(R"({"model":"m","size":"","stopped":null})"),
       202},
      {"stopped false is written",
       [&](Client& c) { return Sent(Create(ctx, c, kInstances, kAt, "i1", not_stopped)); }, "POST",
       kBase + "regions/r/instances", Instance(R"({"model":"m","size":"s","stopped":false})"), 202},
      {"an update sends empty model and size, and never labels",
       [&](Client& c) {
         // Labels {"a":"1"} are passed, yet instances have updateLabels off, so both label maps
         // stay null; the empty spec sends empty model and size and a null stopped.
         return Sent(Update(ctx, c, kInstances, kAt, "i1", LabelMap{{"a", "1"}}, {}));
       },
       "PATCH", kBase + "regions/r/instances/i1",
       Instance(R"({"model":"","size":"","stopped":null})"), 202},
      {"delete an instance", [&](Client& c) { return Delete(ctx, c, kInstances, kAt, "i1"); },
       "DELETE", kBase + "regions/r/instances/i1", "", 202},
      {"start", [&](Client& c) { return Action(ctx, c, kInstances, kAt, "i1", "start"); }, "POST",
       kBase + "regions/r/instances/i1/start", "", 202, R"({"kind":"Instance"})"},
      {"stop", [&](Client& c) { return Action(ctx, c, kInstances, kAt, "i1", "stop"); }, "POST",
       kBase + "regions/r/instances/i1/stop", "", 202},
      {"instances list without a query",
       [&](Client& c) { return Sent(List(ctx, c, kInstances, kAt, "a=b")); }, "GET",
       kBase + "regions/r/instances", "", 200},
      {"an API key without expiry sends an empty spec",
       [&](Client& c) { return Sent(Create(ctx, c, kAPIKeys, kAt, "k1", {})); }, "POST",
       kBase + "apiKeys", APIKey("{}"), 200},
      {"an API key with an expiry in UTC",
       [&](Client& c) { return Sent(Create(ctx, c, kAPIKeys, kAt, "k1", expiring)); }, "POST",
       kBase + "apiKeys", APIKey(R"({"expiryTimestamp":"2030-01-02T03:04:05Z"})"), 200},
      {"API keys list without a query",
       [&](Client& c) { return Sent(List(ctx, c, kAPIKeys, kAt, "a=b")); }, "GET",
       kBase + "apiKeys", "", 200},
      {"delete an API key: no content",
       [&](Client& c) { return Delete(ctx, c, kAPIKeys, kAt, "k1"); }, "DELETE",
       kBase + "apiKeys/k1", "", 204, ""},
      {"models", [&](Client& c) { return Sent(List(ctx, c, kModels, kAt)); }, "GET",
       kBase + "models", "", 200},
      {"a model name keeps its slash",
       [&](Client& c) { return Sent(Get(ctx, c, kModels, kAt, "openai/whisper-large-v3")); }, "GET",
       kBase + "models/openai/whisper-large-v3", "", 200},
      {"shared models", [&](Client& c) { return Sent(List(ctx, c, kSharedModels, kAt)); }, "GET",
       kBase + "sharedModels", "", 200},
      {"sizes", [&](Client& c) { return Sent(List(ctx, c, kSizes, kAt)); }, "GET", kBase + "sizes",
       "", 200},
  });
}

// The status check is exact: each kind accepts only its own status for each operation, and a 2xx
// that differs from it is a failure.
TEST(VelmoV1Beta2, ExactStatusesOnly) {
  const Context ctx = Context::Background();
  StubClient client;
  client.answer = {"", 204};
  // Instance deletes expect 202, so a 204 here must fail even though it is a success status.
  EXPECT_FALSE(Delete(ctx, client, kInstances, kAt, "i1")) << "an instance delete expects 202";
  client.answer = {"", 202};
  // The status matches this time, but an action decodes its answer, and an empty body cannot be
  // decoded.
  auto started = Action(ctx, client, kInstances, kAt, "i1", "start");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(), "unmarshal: unexpected end of JSON input");
}

TEST(Timestamp, WritesRFC3339InItsOwnOffset) {
  // A leap day at 23:30 means that an offset of +2 h moves the clock to 01:30 and the date to
  // 2024-03-01.
  const auto at = sys_days{2024y / 2 / 29} + 23h + 30min;
  struct Case {
    const char* name;
    Timestamp time;
    std::string want;  // the JSON text, or the error
  };
  // 120 ms gives ".12": trailing zeros are dropped. 1 ns needs all nine digits. A time 500 ms
  // before 1970 keeps its fraction in 0 to 999999999, so its seconds round down to 23:59:59 and
  // the fraction is .5. Years 0 and 10000 are built from whole seconds, not through At.
  const std::vector<Case> cases = {
      {"UTC", Timestamp::At(at), R"("2024-02-29T23:30:00Z")"},
      {"an offset moves the clock and the date", Timestamp::At(at, 2h),
       R"("2024-03-01T01:30:00+02:00")"},
      {"a negative offset", Timestamp::At(at, -(5h + 45min)), R"("2024-02-29T17:45:00-05:45")"},
      {"fraction digits as needed", Timestamp::At(at + 120ms), R"("2024-02-29T23:30:00.12Z")"},
      {"nanoseconds", Timestamp::At(at + 1ns), R"("2024-02-29T23:30:00.000000001Z")"},
      {"before the epoch", Timestamp::At(sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms),
       R"("1969-12-31T23:59:59.5Z")"},
      {"year 0 can be written", {sys_days{year{0} / 1 / 1}}, R"("0000-01-01T00:00:00Z")"},
      {"year 10000 cannot",
       {sys_days{year{10000} / 1 / 1}},
       "cannot write time: year 10000 is outside the range 0 to 9999"},
      {"nor year -1",
       {sys_days{year{-1} / 12 / 31}},
       "cannot write time: year -1 is outside the range 0 to 9999"},
  };
  // On success the wanted text is the JSON string with its quotes; on failure it is the error's
  // message. One field serves both.
  for (const auto& c : cases) {
    auto got = json::Marshal(c.time);
    EXPECT_EQ(got ? *got : got.error().Message(), c.want) << c.name;
  }

  StubClient client;
  APIKeySpec far;
  // Seconds can hold year 10000 even though it cannot be written, so the failure comes only while
  // marshalling.
  far.ExpiryTimestamp = Timestamp{sys_days{year{10000} / 1 / 1}};
  // Marshalling happens before sending, so the error carries the "marshal: " prefix and the stub
  // sees no request.
  auto created = Create(Context::Background(), client, kAPIKeys, kAt, "k1", far);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Message(),
            "marshal: cannot write time: year 10000 is outside the range 0 to 9999");
  EXPECT_TRUE(client.requests.empty());
}

}  // namespace
}  // namespace talvo::sdk::api::velmo::v1beta2
