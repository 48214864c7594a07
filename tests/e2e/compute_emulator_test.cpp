// The compute commands against talvo-emulator: what arrives at the platform and what is
// printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/emulator.h"

namespace talvo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Extends EmulatorTest with a way to take the compute requests that the emulator recorded and with
// an assertion for runs that must succeed with exact standard output and no standard error.
class ComputeEmulatorTest : public EmulatorTest {
 protected:
  // The API requests of the last run (token requests excluded).
  std::vector<nlohmann::json> APIRequests() {
    std::vector<nlohmann::json> out;
    for (const auto& r : emulator().Requests()) {
      // rfind with start position 0 can only match at the beginning, so this is a prefix test.
      // Token requests and any path outside "/compute/" are left out.
      if (r["path"].get<std::string>().rfind("/compute/", 0) == 0) out.push_back(r);
    }
    // Because the log is cleared on every call, each call returns only what was sent since the
    // previous one. Calling it and discarding the result marks a fresh starting point.
    emulator().ClearRequests();
    return out;
  }
  // Runs talvo and expects success with the given output.
  void Expect(const std::vector<std::string>& args, const std::string& out,
              RunOptions options = {}) {
    auto r = Talvo(args, options);
    // args[2] labels the failure message, so every args vector passed here needs at least three
    // elements.
    EXPECT_EQ(r.exit_code, 0) << args[2] << ": " << r.err;
    EXPECT_EQ(r.out, out) << args[2];
    EXPECT_EQ(r.err, "") << args[2];
  }
};

TEST_F(ComputeEmulatorTest, DiskLifecycle) {
  // Clears the requests made during fixture setup so that the create below is counted on its own.
  emulator().ClearRequests();
  Expect({"compute", "disk", "create", "d1", "--zone", "se-sto-a", "--size-amount", "10",
          "--size-unit", "GB", "--image", "ubuntu"},
         "created\n");
  auto sent = APIRequests();
  // Exactly one request means the create is a single POST, with no lookup sent first.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  // Only the zone se-sto-a is given on the command line, yet the path carries project alpha-dev
  // and region se-sto.
  EXPECT_EQ(sent[0]["path"], "/compute/v1beta1/projects/alpha-dev/regions/se-sto/disks");
  // Both sides are parsed before comparing, so key order and spacing do not matter. The image name
  // "ubuntu" becomes a full diskImageRef, and the size amount and unit become diskSize.
  EXPECT_EQ(nlohmann::json::parse(sent[0]["body"].get<std::string>())["spec"],
            nlohmann::json::parse(R"({"diskSize":{"amount":10,"unit":"GB"},)"
                                  R"("diskImageRef":"/compute/global/diskImages/talvo/ubuntu",)"
                                  R"("placement":{"zone":"se-sto-a"}})"));
  Expect({"compute", "disk", "new", "d2", "--zone", "se-sto-a"}, "created\n");

  // Output formats and their fallbacks.
  Expect({"compute", "disk", "list"}, "d1\nd2\n");
  // "tsv" and "list" print the same one-name-per-line output as the default listing.
  Expect({"compute", "disk", "ls", "-o", "tsv"}, "d1\nd2\n");
  Expect({"compute", "disk", "get", "d1", "-o", "list"}, "d1\n");
  auto json = Talvo({"compute", "disk", "get", "d1", "-o", "json"});
  EXPECT_THAT(json.out, StartsWith(R"({"kind":"Disk","apiVersion":"compute/v1beta1",)"));
  auto yaml = Talvo({"compute", "disk", "get", "d1"});
  EXPECT_THAT(yaml.out, StartsWith("kind: Disk\napiVersion: compute/v1beta1\n"));
  // An unknown format such as "xml" gives exactly the default YAML output.
  EXPECT_EQ(Talvo({"compute", "disk", "get", "d1", "-o", "xml"}).out, yaml.out);
  auto list_json = Talvo({"compute", "disk", "list", "-o", "json"});
  EXPECT_THAT(list_json.out, StartsWith(R"({"items":[{"kind":"Disk")"));

  // Labels, then a selector that finds them.
  Expect({"compute", "disk", "label", "d1", "-a", "env=prod", "-a", "team=a"}, "updated\n");
  // Removing "team" leaves only env=prod, which the indented userLabels check below relies on.
  Expect({"compute", "disk", "label", "d1", "-r", "team"}, "updated\n");
  EXPECT_THAT(Talvo({"compute", "disk", "get", "d1"}).out,
              HasSubstr("userLabels:\n        env: prod\n"));
  emulator().ClearRequests();
  Expect({"compute", "disk", "list", "-l", "env=prod"}, "d1\n");
  sent = APIRequests();
  ASSERT_EQ(sent.size(), 1u);
  // The selector reaches the platform as a query parameter with "=" percent-encoded as %3D.
  EXPECT_EQ(sent[0]["query"], "labelSelector=env%3Dprod");
  // The set-based form "notin (prod)" excludes d1, leaving only d2.
  Expect({"compute", "disk", "list", "--label-selector", "env notin (prod)"}, "d2\n");

  // Deletion: confirmed, or forced without reading standard input.
  Expect({"compute", "disk", "rm", "d1"}, "Are you sure (y/n)?\ndeleted\n", {.stdin_text = "Y\n"});
  // With --force, no stdin_text is given and no question is printed.
  Expect({"compute", "disk", "del", "d2", "--force"}, "deleted\n");
  Expect({"compute", "disk", "list"}, "");

  // d1 was already deleted above, so this forced delete gets a 404, and the status and reason
  // appear in standard error.
  auto missing = Talvo({"compute", "disk", "delete", "d1", "--force"});
  EXPECT_EQ(missing.exit_code, 255);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, StartsWith("failed to delete: status: 404\nreason: NotFound\n"));
}

// An empty name never reaches the platform as a request on the whole collection (a DELETE or
// PATCH of the collection, or a listing read as one disk).
TEST_F(ComputeEmulatorTest, EmptyNamesAreRefusedBeforeAnyRequest) {
  Expect({"compute", "disk", "create", "keep", "--zone", "se-sto-a"}, "created\n");
  // Discards the requests from creating "keep" so that the loop sees only what each refused
  // command sent.
  APIRequests();
  const std::vector<std::vector<std::string>> commands = {
      {"compute", "disk", "delete", "", "--force"},
      {"compute", "disk", "get", ""},
      {"compute", "disk", "label", "", "-a", "x=1"},
      {"compute", "virtualmachine", "update", ""},
      {"compute", "disk", "get", ".."},
  };
  // Each command may still send requests, such as token requests or a lookup. The check below only
  // forbids requests aimed at a collection path.
  for (const auto& args : commands) {
    auto r = Talvo(args);
    EXPECT_EQ(r.exit_code, 255) << args[2];
    EXPECT_EQ(r.out, "") << args[2];
    EXPECT_THAT(r.err, HasSubstr("invalid name \"")) << args[2];
    for (const auto& sent : APIRequests()) {
      const std::string path = sent["path"].get<std::string>();
      EXPECT_FALSE(path.ends_with("/disks") || path.ends_with("/virtualMachines"))
          << args[2] << " " << sent["method"] << " " << path;
    }
  }
  // "keep" is still listed, so none of the refused commands removed it.
  Expect({"compute", "disk", "list"}, "keep\n");
}

// The platform reads a PATCH and drops the connection without an answer: the label command
// reports the failure instead of sending the PATCH again on a new connection.
TEST_F(ComputeEmulatorTest, DroppedWriteIsNotSentAgain) {
  Expect({"compute", "disk", "create", "d1", "--zone", "se-sto-a"}, "created\n");
  APIRequests();
  // Only PATCH requests under /compute/ are dropped, so the create and any GET still get answers.
  emulator().Fault({{"method", "PATCH"}, {"pathPrefix", "/compute/"}, {"drop", true}});
  auto r = Talvo({"compute", "disk", "label", "d1", "-a", "x=1"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("the connection closed before an answer came; the PATCH request "
                               "was not sent again, as the server may have acted on it"));
  int patches = 0;
  // Comparing the JSON method with "PATCH" yields a bool, which adds 0 or 1 to the count. A count
  // of exactly 1 shows there was no retry.
  for (const auto& sent : APIRequests()) patches += sent["method"] == "PATCH";
  EXPECT_EQ(patches, 1);
}

TEST_F(ComputeEmulatorTest, VirtualMachineCreateAndUpdate) {
  // --disk and --boot-from pair by position: d1 with true, d2 with false.
  Expect({"compute", "vm", "create", "vm1", "--zone", "se-sto-a", "--vm-virtual-resources-ref",
          "a1a.l", "--disk", "d1,d2", "--boot-from", "true,false", "--security-group", "sg1"},
         "created\n");
  Expect({"compute", "vm", "label", "vm1", "-a", "keep=me"}, "updated\n");
  emulator().ClearRequests();
  // With --append, sg2 and d3 are added to the VM's existing security groups and disks instead of
  // replacing them.
  Expect({"compute", "vm", "update", "vm1", "--append", "--security-group", "sg2", "--disk", "d3",
          "--boot-from", "false", "--running=false"},
         "updated\n");
  auto sent = APIRequests();
  // The update is read-modify-write: a GET of the VM, then a PATCH built from it.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["method"], "GET");
  EXPECT_EQ(sent[1]["method"], "PATCH");
  auto body = nlohmann::json::parse(sent[1]["body"].get<std::string>());
  const std::string c = "/compute/projects/alpha-dev/regions/se-sto/";
  const std::string n = "/networking/projects/alpha-dev/regions/se-sto/";
  // Only d1 carries bootFrom, so disks whose boot flag is false are written without that key.
  EXPECT_EQ(body["spec"]["disks"],
            nlohmann::json::parse(R"([{"diskRef":")" + c + R"(disks/d1","bootFrom":true},)" +
                                  R"({"diskRef":")" + c + R"(disks/d2"},{"diskRef":")" + c +
                                  R"(disks/d3"}])"));
  EXPECT_EQ(body["spec"]["networking"]["securityGroupSettings"]["securityGroupMemberRefs"],
            nlohmann::json::array({n + "securityGroups/sg1", n + "securityGroups/sg2"}));
  EXPECT_EQ(body["spec"]["running"], false);
  // The compute profile given at creation survives in the PATCH because the body starts from the
  // fetched VM.
  EXPECT_EQ(body["spec"]["computeProfileRef"], "/compute/global/computeProfiles/a1a.l");
  // An update leaves the labels alone.
  EXPECT_THAT(Talvo({"compute", "vm", "get", "vm1"}).out, HasSubstr("keep: me"));

  // Disks and boot flags that do not pair up: fetched, nothing updated.
  emulator().ClearRequests();
  // One --disk with no --boot-from is a 1 to 0 mismatch. It is detected only after the GET, so one
  // GET and no PATCH are sent.
  auto r = Talvo({"compute", "vm", "update", "vm1", "--disk", "d4"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "number of --disk and --boot-from flags must match\n");
  sent = APIRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "GET");
}

TEST_F(ComputeEmulatorTest, OtherFamilies) {
  Expect({"compute", "pg", "create", "pg1", "--zone", "se-sto-a", "--strategy-type", "spread"},
         "created\n");
  Expect({"compute", "hda", "new", "h1", "--disk-ref", "d1", "--vm-ref", "vm1"}, "created\n");
  emulator().ClearRequests();
  // Unlike the VM update, this sends a single PATCH with no GET first. Its spec holds the new VM
  // reference and an empty diskRef.
  Expect({"compute", "hda", "u", "h1", "--vm-ref", "vm2"}, "updated\n");
  auto sent = APIRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      nlohmann::json::parse(sent[0]["body"].get<std::string>())["spec"],
      nlohmann::json::parse(R"({"virtualMachineRef":"/compute/projects/alpha-dev/regions/se-sto/)"
                            R"(virtualMachines/vm2","diskRef":""})"));
  Expect({"compute", "pg", "list"}, "pg1\n");
  Expect({"compute", "hda", "ls"}, "h1\n");
  Expect({"compute", "pg", "rm", "pg1", "--force"}, "deleted\n");
}

TEST_F(ComputeEmulatorTest, BrokenAnswersFailCleanly) {
  // An HTML body with status 500 cannot be read as an error response, and the message states that.
  emulator().Fault({{"pathPrefix", "/compute/"},
                    {"status", 500},
                    {"body", "<html><body>Internal error</body></html>"},
                    {"contentType", "text/html"}});
  auto html = Talvo({"compute", "disk", "list"});
  EXPECT_EQ(html.exit_code, 255);
  EXPECT_EQ(html.out, "");
  EXPECT_THAT(html.err,
              StartsWith("failed to list: status: 500, failed to parse error response: "));

  // When the connection is dropped, the error comes from the HTTP layer, giving the "http
  // request:" prefix.
  emulator().Fault({{"pathPrefix", "/compute/"}, {"drop", true}});
  auto dropped = Talvo({"compute", "vm", "get", "vm1"});
  EXPECT_EQ(dropped.exit_code, 255);
  EXPECT_EQ(dropped.out, "");
  EXPECT_THAT(dropped.err, StartsWith("failed to get: http request: "));
}

TEST_F(ComputeEmulatorTest, MissingConfigurationFile) {
  // The error wraps the failed open of /nonexistent and adds a hint to log in.
  auto r = Talvo({"--config", "/nonexistent", "compute", "disk", "list"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("config file not found: open /nonexistent: "));
  EXPECT_THAT(r.err, HasSubstr("\nHint: you may need to first run 'talvo login'"));
}

}  // namespace
}  // namespace talvo::e2e
