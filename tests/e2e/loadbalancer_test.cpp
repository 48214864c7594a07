// The load-balancing commands against talvo-emulator: the exact bodies that reach the platform
// (absent and empty lists apart, optional members only when set, references expanded or kept)
// and what the platform keeps afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/emulator.h"

namespace talvo::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Prefixes that short identifiers expand into, for project alpha-dev and region se-sto; an id is
// appended directly, so ip1 becomes kIP + "ip1".
const std::string kIP = "/networking/projects/alpha-dev/regions/se-sto/publicIPs/";
const std::string kLB = "/loadbalancer/projects/alpha-dev/regions/se-sto/";
const std::string kVM = "/compute/projects/alpha-dev/regions/se-sto/virtualMachines/";

// Fixture around Play, which runs a family's commands one by one and checks their output, their
// single write and the stored spec.
class LoadBalancerEmulatorTest : public EmulatorTest {
 protected:
  // One command and what it must do.
  struct Step {
    // The words after "loadbalancer": the family, the verb, then the record's id.
    std::vector<std::string> args;
    // The standard output, or, when err is set, the error on standard error (exit code 255).
    std::string out;
    // Given without its trailing newline, which Play appends before comparing.
    std::string err{};
    // The `spec` of the one create or update the command sends, byte for byte; empty: it sends
    // none.
    std::string sent{};
    // The `spec` the platform holds afterwards (compared as JSON); empty: not checked.
    std::string stored{};
  };

  // Runs the steps on one family ("loadbalancer lb", "loadbalancer bp" ...) whose records are
  // of kind.
  void Play(const std::string& kind, const std::vector<Step>& steps) {
    // The log is cleared before each step, while records created by earlier steps, and by earlier
    // Play calls in the same test, stay on the platform.
    for (const auto& s : steps) {
      std::string what;
      for (const auto& a : s.args) what += a + " ";
      SCOPED_TRACE(what);
      // With "loadbalancer" prepended, args[1] is the family, args[2] the verb and args[3] the id;
      // any step that sets sent or stored must therefore name an id after the verb.
      std::vector<std::string> args = {"loadbalancer"};
      args.insert(args.end(), s.args.begin(), s.args.end());
      emulator().ClearRequests();
      auto r = Talvo(args);
      if (s.err.empty()) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.err, s.err + "\n");
      }
      // Standard output is checked on failures too, where the steps expect it empty.
      EXPECT_EQ(r.out, s.out);
      std::vector<json> writes;
      for (const auto& req : emulator().Requests()) {
        // Requests outside /loadbalancer/ and reads are not counted; only POST and PATCH there are
        // writes.
        if (req["path"].get<std::string>().rfind("/loadbalancer/", 0) != 0) continue;
        if (req["method"] == "POST" || req["method"] == "PATCH") writes.push_back(req);
      }
      if (s.sent.empty()) {
        // A failing or read-only step must not write at all.
        EXPECT_EQ(writes.size(), 0u) << "nothing written";
      } else {
        ASSERT_EQ(writes.size(), 1u);
        const std::string body = writes[0]["body"];
        // For the label verb only the end of the body is checked: systemLabels null, then the
        // spec.
        if (args[2] == "label") {
          // The label map is the label command's; the `spec` is what matters here.
          EXPECT_THAT(body, ::testing::EndsWith(R"(,"systemLabels":null},"spec":)" + s.sent + "}"));
        } else {
          // A create is POST with userLabels null and an update is PATCH with userLabels {}, which
          // Body places into the envelope.
          const bool create = writes[0]["method"] == "POST";
          EXPECT_EQ(body, Body(kind, args[3], create ? "null" : "{}", s.sent));
        }
      }
      if (!s.stored.empty()) {
        // StoredSpec reads the record back with get -o json; JSON equality ignores member order
        // and spacing, unlike the byte comparison of sent.
        EXPECT_EQ(StoredSpec(args[1], args[3]), json::parse(s.stored));
      }
    }
  }

  // The envelope the client writes around a `spec`.
  static std::string Body(const std::string& kind, const std::string& id, const std::string& labels,
                          const std::string& spec) {
    // Members are joined in a fixed order, kind, apiVersion loadbalancer/v1alpha1, metadata with
    // id, project, region and labels, then spec, so Body("BackendPool", "bp1", "null", "{}") ends
    // in "userLabels":null,"systemLabels":null},"spec":{}}.
    return R"({"kind":")" + kind + R"(","apiVersion":"loadbalancer/v1alpha1","metadata":{"id":")" +
           id + R"(","project":"alpha-dev","region":"se-sto","userLabels":)" + labels +
           R"(,"systemLabels":null},"spec":)" + spec + "}";
  }

  json StoredSpec(const std::string& family, const std::string& id) {
    // Runs after Play's write check, so its own requests do not disturb that check.
    auto r = Talvo({"loadbalancer", family, "get", id, "-o", "json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto doc = json::parse(r.out, nullptr, false);
    // Output that is not a JSON object gives a null value, so the comparison fails instead of
    // parse throwing.
    return doc.is_object() ? doc["spec"] : json();
  }
};

TEST_F(LoadBalancerEmulatorTest, LoadBalancersAndListeners) {
  const std::string ip1 = kIP + "ip1";
  const std::string l1 = R"({"name":"l1","protocol":"TCP","port":443})";
  // The first route ref is given as r1 and expanded under kLB to l4Routes/r1; the second, a full
  // path in another project, is kept as written.
  const std::string l2 = R"({"name":"l2","protocol":"TCP","port":80,"routeRefs":[")" + kLB +
                         R"(l4Routes/r1","/loadbalancer/projects/p9/regions/r9/l4Routes/r9"]})";
  // A full reference to another project's IP, kept unexpanded on update.
  const std::string other_ip = "/networking/projects/p2/regions/r2/publicIPs/ip9";
  // addlistener sends the whole listener list with the stored IP; a duplicate or missing listener
  // name fails without writing; the label command sends publicIPRef "" alone while the stored spec
  // stays; addlistener on an unknown id fails on its first read with the platform's 404.
  Play("LoadBalancer",
       {
           {{"lb", "create", "lb1", "--public-ip-ref", "ip1"},
            "created\n",
            "",
            R"({"publicIPRef":")" + ip1 + R"("})",
            R"({"publicIPRef":")" + ip1 + R"("})"},
           {{"lb", "addlistener", "lb1", "--listener-name", "l1", "--listener-port", "443"},
            "updated\n",
            "",
            R"({"publicIPRef":")" + ip1 + R"(","listeners":[)" + l1 + "]}",
            R"({"publicIPRef":")" + ip1 + R"(","listeners":[)" + l1 + "]}"},
           {{"lb", "addlistener", "lb1", "--listener-name", "l2", "--listener-port", "80",
             "--listener-route-ref", "r1", "--listener-route-ref",
             "/loadbalancer/projects/p9/regions/r9/l4Routes/r9"},
            "updated\n",
            "",
            R"({"publicIPRef":")" + ip1 + R"(","listeners":[)" + l1 + "," + l2 + "]}",
            R"({"publicIPRef":")" + ip1 + R"(","listeners":[)" + l1 + "," + l2 + "]}"},
           {{"lb", "addlistener", "lb1", "--listener-name", "l1", "--listener-port", "8443"},
            "",
            R"(load balancer "lb1" already has listener named "l1")"},
           // The label command's spec changes nothing that is stored.
           {{"lb", "label", "lb1", "-a", "env=prod"},
            "updated\n",
            "",
            R"({"publicIPRef":""})",
            R"({"publicIPRef":")" + ip1 + R"(","listeners":[)" + l1 + "," + l2 + "]}"},
           {{"lb", "u", "lb1", "--public-ip-ref", other_ip},
            "updated\n",
            "",
            R"({"publicIPRef":")" + other_ip + R"(","listeners":[)" + l1 + "," + l2 + "]}",
            R"({"publicIPRef":")" + other_ip + R"(","listeners":[)" + l1 + "," + l2 + "]}"},
           {{"lb", "removelistener", "lb1", "--listener-name", "l1"},
            "updated\n",
            "",
            R"({"publicIPRef":")" + other_ip + R"(","listeners":[)" + l2 + "]}",
            R"({"publicIPRef":")" + other_ip + R"(","listeners":[)" + l2 + "]}"},
           {{"lb", "removelistener", "lb1", "--listener-name", "l1"},
            "",
            R"(listener "l1" not found in load balancer "lb1")"},
           {{"lb", "create", "lb2", "--public-ip-ref", other_ip},
            "created\n",
            "",
            R"({"publicIPRef":")" + other_ip + R"("})"},
           {{"lb", "removelistener", "lb2", "--listener-name", "l1"},
            "",
            R"(load balancer "lb2" has no listeners)"},
           {{"lb", "addlistener", "lb9", "--listener-name", "l1", "--listener-port", "1"},
            "",
            "failed to get: status: 404\nreason: NotFound\ndebug: LoadBalancer lb9 not found"},
           {{"lb", "ls", "-l", "env=prod"}, "lb1\n"},
           {{"loadbalancer", "list"}, "lb1\nlb2\n"},
           {{"lb", "rm", "lb2", "--force"}, "deleted\n"},
           {{"lb", "get", "lb1", "-o", "list"}, "lb1\n"},
       });
}

TEST_F(LoadBalancerEmulatorTest, BackendPools) {
  // Each value already has its surrounding quotes, so it drops straight into the JSON arrays
  // below.
  const std::string vm1 = "\"" + kVM + "vm1\"";
  const std::string vm3 = "\"" + kVM + "vm3\"";
  const std::string vm4 = "\"" + kVM + "vm4\"";
  // Create without --backend-ref omits backendRefs; update without --append replaces the list,
  // with --append adds to it, and --append alone resends the stored list; a comma-separated value
  // is split, and each part is expanded or kept on its own.
  Play("BackendPool", {
                          {{"bp", "create", "bp1"}, "created\n", "", "{}", "{}"},
                          {{"bp", "new", "bp2", "--backend-ref", "vm1"},
                           "created\n",
                           "",
                           R"({"backendRefs":[)" + vm1 + "]}",
                           R"({"backendRefs":[)" + vm1 + "]}"},
                          {{"bp", "update", "bp2", "--append", "--backend-ref", "vm3"},
                           "updated\n",
                           "",
                           R"({"backendRefs":[)" + vm1 + "," + vm3 + "]}",
                           R"({"backendRefs":[)" + vm1 + "," + vm3 + "]}"},
                          {{"bp", "update", "bp2", "--backend-ref", "vm4"},
                           "updated\n",
                           "",
                           R"({"backendRefs":[)" + vm4 + "]}",
                           R"({"backendRefs":[)" + vm4 + "]}"},
                          {{"bp", "update", "bp2", "--append"},
                           "updated\n",
                           "",
                           R"({"backendRefs":[)" + vm4 + "]}",
                           R"({"backendRefs":[)" + vm4 + "]}"},
                          {{"bp", "label", "bp2", "-a", "tier=web"},
                           "updated\n",
                           "",
                           "{}",
                           R"({"backendRefs":[)" + vm4 + "]}"},
                          {{"bp", "u", "bp1", "--append", "--backend-ref",
                            "vm3,/compute/projects/p9/regions/r9/virtualMachines/vm9"},
                           "updated\n",
                           "",
                           R"({"backendRefs":[)" + vm3 +
                               R"(,"/compute/projects/p9/regions/r9/virtualMachines/vm9"]})",
                           R"({"backendRefs":[)" + vm3 +
                               R"(,"/compute/projects/p9/regions/r9/virtualMachines/vm9"]})"},
                          {{"bp", "ls"}, "bp1\nbp2\n"},
                          {{"bp", "del", "bp1", "--force"}, "deleted\n"},
                      });
}

TEST_F(LoadBalancerEmulatorTest, BackendServices) {
  const std::string bp1 = kLB + "backendPools/bp1";
  // Update, unlike create, sends proxyProtocol false; the port is taken modulo 2^32, so 4294975488
  // = 4294967296 + 8192 is sent and stored as 8192; a create without --port is refused by the flag
  // parser.
  Play("BackendService",
       {
           // false is never sent on create, nor an empty pool reference.
           {{"bs", "create", "bs1", "--port", "8080", "--proxy-protocol=false",
             "--backend-pool-ref", ""},
            "created\n",
            "",
            R"({"port":8080})",
            R"({"port":8080})"},
           {{"bs", "update", "bs1", "--proxy-protocol=false"},
            "updated\n",
            "",
            R"({"port":8080,"proxyProtocol":false})",
            R"({"port":8080,"proxyProtocol":false})"},
           {{"bs", "update", "bs1", "--proxy-protocol", "--backend-pool-ref", "bp1"},
            "updated\n",
            "",
            R"({"port":8080,"proxyProtocol":true,"backendPoolRef":")" + bp1 + R"("})",
            R"({"port":8080,"proxyProtocol":true,"backendPoolRef":")" + bp1 + R"("})"},
           // The label command sends port 0 alone, which changes nothing.
           {{"bs", "label", "bs1", "-a", "a=1"},
            "updated\n",
            "",
            R"({"port":0})",
            R"({"port":8080,"proxyProtocol":true,"backendPoolRef":")" + bp1 + R"("})"},
           {{"bs", "u", "bs1", "--port", "4294975488"},
            "updated\n",
            "",
            R"({"port":8192,"proxyProtocol":true,"backendPoolRef":")" + bp1 + R"("})",
            R"({"port":8192,"proxyProtocol":true,"backendPoolRef":")" + bp1 + R"("})"},
           {{"bs", "create", "bs2"}, "", R"(required flag(s) "port" not set)"},
           {{"bs", "ls"}, "bs1\n"},
           {{"bs", "rm", "bs1", "--force"}, "deleted\n"},
           {{"bs", "ls"}, ""},
       });
}

TEST_F(LoadBalancerEmulatorTest, L4Routes) {
  const std::string bs1 = kLB + "backendServices/bs1";
  const std::string other = "/loadbalancer/projects/p9/regions/r9/backendServices/bs9";
  // An update without flags resends the stored reference; the label command sends an empty
  // reference and the stored one stays; a full reference in another project is kept as written.
  Play("L4Route", {
                      {{"l4r", "create", "r1", "--backend-service-ref", "bs1"},
                       "created\n",
                       "",
                       R"({"defaultBackendServiceRef":")" + bs1 + R"("})",
                       R"({"defaultBackendServiceRef":")" + bs1 + R"("})"},
                      {{"l4r", "update", "r1"},
                       "updated\n",
                       "",
                       R"({"defaultBackendServiceRef":")" + bs1 + R"("})",
                       R"({"defaultBackendServiceRef":")" + bs1 + R"("})"},
                      {{"l4r", "label", "r1", "-a", "a=1"},
                       "updated\n",
                       "",
                       R"({"defaultBackendServiceRef":""})",
                       R"({"defaultBackendServiceRef":")" + bs1 + R"("})"},
                      {{"l4r", "update", "r1", "--backend-service-ref", other},
                       "updated\n",
                       "",
                       R"({"defaultBackendServiceRef":")" + other + R"("})",
                       R"({"defaultBackendServiceRef":")" + other + R"("})"},
                      {{"l4route", "get", "r1", "-o", "list"}, "r1\n"},
                      {{"l4r", "delete", "r1", "--force"}, "deleted\n"},
                  });
}

// Members that the client leaves out when absent replace the stored value whenever they are
// sent, so an empty list or reference that a command sends on purpose clears what is stored.
TEST_F(LoadBalancerEmulatorTest, SentEmptyValuesClearTheStoredOnes) {
  const std::string ip1 = kIP + "ip1";
  const std::string l1 = R"({"name":"l1","protocol":"TCP","port":443})";
  // Removing a listener that is already gone fails without writing, the same way as a name that
  // never existed.
  Play("LoadBalancer",
       {
           {{"lb", "create", "lb1", "--public-ip-ref", "ip1"},
            "created\n",
            "",
            R"({"publicIPRef":")" + ip1 + R"("})"},
           {{"lb", "addlistener", "lb1", "--listener-name", "l1", "--listener-port", "443"},
            "updated\n",
            "",
            R"({"publicIPRef":")" + ip1 + R"(","listeners":[)" + l1 + "]}"},
           // Removing the last listener sends an empty list, not a `spec` without one.
           {{"lb", "removelistener", "lb1", "--listener-name", "l1"},
            "updated\n",
            "",
            R"({"publicIPRef":")" + ip1 + R"(","listeners":[]})",
            R"({"publicIPRef":")" + ip1 + R"(","listeners":[]})"},
           {{"lb", "removelistener", "lb1", "--listener-name", "l1"},
            "",
            R"(listener "l1" not found in load balancer "lb1")"},
       });
  // --backend-ref= gives one empty value, which is sent as an empty list, not as a list holding an
  // empty string.
  Play("BackendPool", {
                          {{"bp", "create", "bp1", "--backend-ref", "vm1"},
                           "created\n",
                           "",
                           R"({"backendRefs":[")" + kVM + R"(vm1"]})"},
                          {{"bp", "update", "bp1", "--backend-ref="},
                           "updated\n",
                           "",
                           R"({"backendRefs":[]})",
                           R"({"backendRefs":[]})"},
                      });
  // --backend-pool-ref= sends an empty reference, and the stored reference is empty afterwards.
  Play("BackendService", {
                             {{"bs", "create", "bs1", "--port", "80", "--backend-pool-ref", "bp1"},
                              "created\n",
                              "",
                              R"({"port":80,"backendPoolRef":")" + kLB + R"(backendPools/bp1"})"},
                             {{"bs", "update", "bs1", "--backend-pool-ref="},
                              "updated\n",
                              "",
                              R"({"port":80,"backendPoolRef":""})",
                              R"({"port":80,"backendPoolRef":""})"},
                         });
}

TEST_F(LoadBalancerEmulatorTest, TheGroupIsHiddenButRuns) {
  auto help = Talvo({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("compute"));
  // The top-level help lists compute but not loadbalancer, so the group is hidden from it.
  EXPECT_THAT(help.out, ::testing::Not(HasSubstr("loadbalancer")));
  // Running the group with no verb succeeds and prints the group's own help.
  auto group = Talvo({"loadbalancer"});
  EXPECT_EQ(group.exit_code, 0) << group.err;
  EXPECT_THAT(group.out, HasSubstr("Load balancer management commands.\n\nThis command group is "
                                   "currently in beta."));
  for (const char* family : {"backendpool", "backendservice", "l4route", "loadbalancer"}) {
    // Each family must start a help line, indented by two spaces and followed by a space, so a
    // name found elsewhere in the text does not count.
    EXPECT_THAT(group.out, HasSubstr("\n  " + std::string(family) + " ")) << family;
  }
}

}  // namespace
}  // namespace talvo::e2e
