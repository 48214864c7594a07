// The velmo commands against talvo-emulator: each verb's request as it arrives at the platform
// (exact bodies where what is left out matters), what is printed, and the platform's state
// after the 202 answers of instance writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "e2e/emulator.h"

namespace talvo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The prefix the CLI prints before a new key's token; the token is cut out of the output by
// skipping "created\n" and this prefix.
constexpr const char* kTokenLine = "API key (will not be shown again): ";

// Runs the CLI through Talvo and checks each run against the requests the emulator logged for it,
// so every expectation covers both what was printed and what reached the platform.
class VelmoTest : public EmulatorTest {
 protected:
  // A request the run must make: method, raw path and, when given, the exact body.
  struct Sent {
    std::string method;
    std::string path;
    // When absent the body is not compared; an empty string demands a request with an empty body,
    // as for start, stop and delete.
    std::optional<std::string> body{};
  };
  // One run: its words, standard input, exact output and the velmo requests it makes in order.
  struct Step {
    std::vector<std::string> args;
    std::string out;
    std::vector<Sent> sent;
    // Fed to the run as standard input, for example "y\n" or "n\n" to answer the confirmation
    // prompt.
    std::string input{};
    // Failed runs in these tests expect 255, with the message in err.
    int exit_code = 0;
    std::string err{};
  };

  // The velmo requests since the last call (token requests excluded).
  std::vector<nlohmann::json> VelmoRequests() {
    // rfind with position 0 is a starts-with test, so only paths beginning with "/velmo/" are kept
    // and token requests to the identity provider are dropped.
    std::vector<nlohmann::json> out;
    for (const auto& r : emulator().Requests()) {
      if (r["path"].get<std::string>().rfind("/velmo/", 0) == 0) out.push_back(r);
    }
    // Clearing the log makes the next call return only what was sent after this one.
    emulator().ClearRequests();
    return out;
  }

  void RunSteps(const std::vector<Step>& steps) {
    // Drains requests made before the first step so they are not counted against it.
    VelmoRequests();
    for (const auto& s : steps) {
      std::string name;
      // The words joined with spaces label any failure through SCOPED_TRACE, e.g. "velmo instance
      // ls ".
      for (const auto& a : s.args) name += a + " ";
      SCOPED_TRACE(name);
      auto r = Talvo(s.args, {.stdin_text = s.input});
      EXPECT_EQ(r.exit_code, s.exit_code) << r.err;
      EXPECT_EQ(r.out, s.out);
      EXPECT_EQ(r.err, s.err);
      auto sent = VelmoRequests();
      // A count mismatch returns from RunSteps at once, skipping the remaining steps, so the loop
      // below never indexes past either vector.
      ASSERT_EQ(sent.size(), s.sent.size());
      for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i]["method"], s.sent[i].method) << i;
        // rawPath is compared, so the path must arrive exactly as written, with no encoding
        // changed.
        EXPECT_EQ(sent[i]["rawPath"], s.sent[i].path) << i;
        if (s.sent[i].body) {
          EXPECT_EQ(sent[i]["body"], *s.sent[i].body) << i;
        }
      }
    }
  }

  // The instance's status.state as the platform reports it.
  std::string StateOf(const std::string& id) {
    auto r = Talvo({"velmo", "instance", "get", id, "-o", "json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Parsing without exceptions yields a non-object on bad output, which is reported as a marker
    // string holding the output.
    auto doc = nlohmann::json::parse(r.out, nullptr, false);
    if (!doc.is_object()) return "<not json: " + r.out + ">";
    return doc["status"].value("state", "<none>");
  }
};

// Catalogues and API keys live directly under the project; instances add the region, see
// kInstances.
const std::string kV = "/velmo/v1beta2/projects/alpha-dev/";
const std::string kInstances = kV + "regions/se-sto/instances";

// Builds the exact request body as a string, so key order, null labels and absent fields all have
// to match byte for byte.
std::string InstanceBody(const std::string& id, const std::string& spec) {
  return R"({"kind":"Instance","apiVersion":"velmo/v1beta2","metadata":{"id":")" + id +
         R"(","project":"alpha-dev","region":"se-sto","userLabels":null,"systemLabels":null},)"
         R"("spec":)" +
         spec + "}";
}

// "new" is an alias of create; "--stopped=false" sends null just as no flag does; i4 without
// --model fails with 255 before any request is made.
TEST_F(VelmoTest, InstanceVerbs) {
  RunSteps({
      {{"velmo", "instance", "create", "i1", "--model", "talvo/tiny-chat-1b"},
       "created\n",
       {{"POST", kInstances,
         InstanceBody("i1", R"({"model":"talvo/tiny-chat-1b","size":"","stopped":null})")}}},
      {{"velmo", "instance", "new", "i2", "--model", "talvo/speech-small", "--size", "1-gpu-8c-32g",
        "--stopped"},
       "created\n",
       {{"POST", kInstances,
         InstanceBody("i2",
                      R"({"model":"talvo/speech-small","size":"1-gpu-8c-32g","stopped":true})")}}},
      {{"velmo", "instance", "create", "i3", "--model", "m", "--stopped=false"},
       "created\n",
       {{"POST", kInstances, InstanceBody("i3", R"({"model":"m","size":"","stopped":null})")}}},
      {{"velmo", "instance", "create", "i4"},
       "",
       {},
       "",
       255,
       "required flag(s) \"model\" not set\n"},
      {{"velmo", "instance", "ls"}, "i1\ni2\ni3\n", {{"GET", kInstances}}},
      {{"velmo", "instance", "get", "i2", "-o", "list"}, "i2\n", {{"GET", kInstances + "/i2"}}},
      // An update always sends model and size, empty when not given, and no labels.
      {{"velmo", "instance", "update", "i1", "--size", "2-gpu-16c-64g"},
       "updated\n",
       {{"PATCH", kInstances + "/i1",
         InstanceBody("i1", R"({"model":"","size":"2-gpu-16c-64g","stopped":null})")}}},
      {{"velmo", "instance", "start", "i2"}, "started\n", {{"POST", kInstances + "/i2/start", ""}}},
      {{"velmo", "instance", "stop", "i1"}, "Are you sure (y/n)?\n", {}, "n\n", 255, "canceled\n"},
      {{"velmo", "instance", "stop", "i1"},
       "Are you sure (y/n)?\nstopped\n",
       {{"POST", kInstances + "/i1/stop", ""}},
       "y\n"},
      {{"velmo", "instance", "stop", "i3", "--force"},
       "stopped\n",
       {{"POST", kInstances + "/i3/stop", ""}}},
      {{"velmo", "instance", "rm", "i3", "--force"},
       "deleted\n",
       {{"DELETE", kInstances + "/i3", ""}}},
  });
  // The writes were accepted and carried out.
  EXPECT_EQ(StateOf("i1"), "Stopped");
  // i2 was created stopped and then started; i1 was stopped on the second, confirmed stop.
  EXPECT_EQ(StateOf("i2"), "Running");
  auto i1 = nlohmann::json::parse(Talvo({"velmo", "instance", "get", "i1", "-o", "json"}).out);
  // The update sent an empty model, and the platform kept the one i1 was created with.
  EXPECT_EQ(i1["spec"]["model"], "talvo/tiny-chat-1b") << "an empty model leaves it";
  EXPECT_EQ(i1["spec"]["size"], "2-gpu-16c-64g");
  // i3 was deleted, leaving two instances.
  EXPECT_EQ(Talvo({"velmo", "instance", "list"}).out, "i1\ni2\n");

  // i9 was never created, so the platform answers 404 and nothing reaches standard output.
  auto missing = Talvo({"velmo", "instance", "start", "i9"});
  EXPECT_EQ(missing.exit_code, 255);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, StartsWith("failed to start: status: 404\nreason: NotFound\n"));
}

// Answers the client must not take for success.
TEST_F(VelmoTest, InstanceAnswersOtherThanTheAccepted) {
  // An instance must exist so that start reaches the faulted endpoint.
  ASSERT_EQ(Talvo({"velmo", "instance", "create", "i1", "--model", "m"}).exit_code, 0);
  // The emulator answers start with 202 but no body; the client must fail on unmarshalling instead
  // of printing "started".
  emulator().Fault({{"method", "POST"}, {"pathRegex", "/start$"}, {"status", 202}, {"body", ""}});
  auto empty = Talvo({"velmo", "instance", "start", "i1"});
  EXPECT_EQ(empty.exit_code, 255);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "failed to start: unmarshal: unexpected end of JSON input\n");

  // A deletion is accepted with 202; 204 is another kind's answer.
  emulator().Fault({{"method", "DELETE"}, {"pathPrefix", "/velmo/"}, {"status", 204}});
  // With every velmo DELETE faulted to 204, delete must fail instead of printing "deleted".
  auto deleted = Talvo({"velmo", "instance", "delete", "i1", "--force"});
  EXPECT_EQ(deleted.exit_code, 255);
  EXPECT_EQ(deleted.out, "");
  EXPECT_THAT(deleted.err, StartsWith("failed to delete: status: 204"));
}

// API key creation prints the token once; expiry flags are normalized into the request body, and
// the token never appears again.
TEST_F(VelmoTest, APIKeyVerbs) {
  const std::string keys = kV + "apiKeys";
  // Unlike InstanceBody, an API key's metadata carries no region.
  auto body = [](const std::string& id, const std::string& spec) {
    return R"({"kind":"APIKey","apiVersion":"velmo/v1beta2","metadata":{"id":")" + id +
           R"(","project":"alpha-dev","userLabels":null,"systemLabels":null},"spec":)" + spec + "}";
  };
  struct Case {
    std::string id;
    std::vector<std::string> flags;
    std::string spec;
  };
  // Expiry forms: a bare date becomes midnight UTC, "date time" becomes UTC, surrounding spaces
  // are trimmed while fraction and offset are kept, and 0001-01-01 leaves the spec empty.
  const std::vector<Case> cases = {
      {"k1", {}, "{}"},
      {"k2", {"--expiry-timestamp", "2030-01-02"}, R"({"expiryTimestamp":"2030-01-02T00:00:00Z"})"},
      {"k3",
       {"--expiry-timestamp", "2030-01-02 03:04:05"},
       R"({"expiryTimestamp":"2030-01-02T03:04:05Z"})"},
      {"k4",
       {"--expiry-timestamp", " 2030-01-02T03:04:05.5-03:00 "},
       R"({"expiryTimestamp":"2030-01-02T03:04:05.5-03:00"})"},
      {"k5", {"--expiry-timestamp", "0001-01-01"}, "{}"},
  };
  std::vector<std::string> tokens;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    VelmoRequests();
    std::vector<std::string> args = {"velmo", "apikey", "create", c.id};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Talvo(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_THAT(r.out, StartsWith(std::string("created\n") + kTokenLine));
    ASSERT_TRUE(r.out.ends_with("\n"));
    // The token starts after "created\n" (8 bytes) and the prefix P, and its length is size − 8 −
    // P − 1, dropping the trailing newline; e.g. with a 7-byte token the output is 16+P bytes
    // long.
    const std::string token =
        r.out.substr(8 + std::strlen(kTokenLine), r.out.size() - 9 - std::strlen(kTokenLine));
    EXPECT_THAT(token, StartsWith("tvk_"));
    // The token must be a single word, with no space or newline inside it.
    EXPECT_EQ(token.find_first_of(" \n"), std::string::npos);
    tokens.push_back(token);
    auto sent = VelmoRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(sent[0]["rawPath"], keys);
    EXPECT_EQ(sent[0]["body"], body(c.id, c.spec));
  }
  // Two creations must not hand out the same token.
  EXPECT_NE(tokens[0], tokens[1]);

  // The token is shown once: the listing does not carry it.
  auto listed = Talvo({"velmo", "apikey", "list", "-o", "json"});
  EXPECT_EQ(listed.exit_code, 0);
  // No issued token may appear anywhere in the JSON listing.
  for (const auto& t : tokens) EXPECT_EQ(listed.out.find(t), std::string::npos);

  // "soon" is refused before any request; a declined delete sends nothing; "del" is an alias of
  // delete.
  RunSteps({
      {{"velmo", "apikey", "ls"}, "k1\nk2\nk3\nk4\nk5\n", {{"GET", keys}}},
      {{"velmo", "apikey", "create", "k6", "--expiry-timestamp", "soon"},
       "",
       {},
       "",
       255,
       "invalid argument \"soon\" for \"--expiry-timestamp\" flag: invalid time format `soon` "
       "must be one of: `YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)`, `YYYY-MM-DD "
       "hh:mm:ss`, `YYYY-MM-DD`\n"},
      {{"velmo", "apikey", "delete", "k1"}, "Are you sure (y/n)?\n", {}, "n\n", 255, "canceled\n"},
      {{"velmo", "apikey", "del", "k1", "--force"}, "deleted\n", {{"DELETE", keys + "/k1", ""}}},
      {{"velmo", "apikey", "list"}, "k2\nk3\nk4\nk5\n", {{"GET", keys}}},
  });

  // An answer without a token: the key exists, the run says how to get one and succeeds.
  emulator().Fault({{"method", "POST"},
                    {"pathRegex", "/apiKeys$"},
                    {"status", 200},
                    {"body", R"({"kind":"APIKey","metadata":{"id":"k7"},"status":{}})"}});
  // The faulted answer is 200 with an empty status, so there is no token: the run still exits 0
  // and explains on standard error.
  auto bare = Talvo({"velmo", "apikey", "create", "k7"});
  EXPECT_EQ(bare.exit_code, 0);
  EXPECT_EQ(bare.out, "created\n");
  EXPECT_EQ(bare.err,
            "the platform's answer held no token for API key \"k7\"; delete the key and create it "
            "again to get one\n");
}

// Catalogue and API key paths have no region, so a region the platform does not know leaves them
// working, while instance paths use it and fail.
TEST_F(VelmoTest, CataloguesIgnoreTheRegion) {
  // A region the platform does not know: the catalogues do not use it, instances do.
  std::string config = ReadFile(ConfigPath());
  // The config must hold this exact line for the replacement below to apply.
  const auto at = config.find("region: se-sto");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of "region: se-sto".
  config.replace(at, 14, "region: xx-nowhere");
  WriteFile(ConfigPath(), config);

  RunSteps({
      {{"velmo", "model", "list"},
       "talvo/tiny-chat-1b\ntalvo/speech-small\n",
       {{"GET", kV + "models"}}},
      {{"velmo", "model", "get", "talvo/tiny-chat-1b", "-o", "list"},
       "talvo/tiny-chat-1b\n",
       {{"GET", kV + "models/talvo/tiny-chat-1b"}}},
      {{"velmo", "sharedmodel", "ls"}, "talvo-chat-large\n", {{"GET", kV + "sharedModels"}}},
      {{"velmo", "size", "list"}, "1-gpu-8c-32g\n2-gpu-16c-64g\n", {{"GET", kV + "sizes"}}},
      {{"velmo", "apikey", "list"}, "", {{"GET", kV + "apiKeys"}}},
  });
  // Without -o the output is YAML, beginning with the kind and apiVersion lines.
  auto got = Talvo({"velmo", "model", "get", "talvo/speech-small"});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_THAT(got.out, StartsWith("kind: Model\napiVersion: velmo/v1beta2\n"));
  EXPECT_THAT(got.out, HasSubstr("task: transcription"));

  // Drains the request log so only the instance listing is counted below.
  VelmoRequests();
  auto instances = Talvo({"velmo", "instance", "list"});
  EXPECT_EQ(instances.exit_code, 255);
  EXPECT_THAT(instances.err, StartsWith("failed to list: status: 404\nreason: NotFound\n"));
  auto sent = VelmoRequests();
  ASSERT_EQ(sent.size(), 1u);
  // The request used the new region, which shows the 404 comes from the edited config.
  EXPECT_EQ(sent[0]["rawPath"], kV + "regions/xx-nowhere/instances");

  // An unknown model is a 404 even though the catalogue ignores the region.
  auto unknown = Talvo({"velmo", "model", "get", "talvo/none"});
  EXPECT_EQ(unknown.exit_code, 255);
  EXPECT_THAT(unknown.err, StartsWith("failed to get: status: 404\nreason: NotFound\n"));
}

}  // namespace
}  // namespace talvo::e2e
