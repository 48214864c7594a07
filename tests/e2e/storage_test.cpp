// The storage commands against talvo-emulator: what each verb sends to the platform, byte for
// byte, and what it prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/emulator.h"

namespace talvo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Prefix stripped from recorded request paths so a step can name "POST buckets" instead of the
// full path; storage paths outside it are kept whole.
const std::string kAt = "/storage/v1/projects/alpha-dev/regions/se-sto/";

// A create body as the platform receives it.
std::string Created(const std::string& kind, const std::string& id, const std::string& spec) {
  // Builds the exact text the platform receives, and Play compares bodies as strings, so member
  // order matters. For example, Created("Bucket", "b1", "{}") gives
  // {"apiVersion":"storage/v1","kind":"Bucket","metadata":{"id":"b1","project":"alpha-dev","region":"se-sto"},"spec":{}}.
  return R"({"apiVersion":"storage/v1","kind":")" + kind + R"(","metadata":{"id":")" + id +
         R"(","project":"alpha-dev","region":"se-sto"},"spec":)" + spec + "}";
}
// An update body: labels is the userLabels member as sent.
std::string Updated(const std::string& kind, const std::string& id, const std::string& labels,
                    const std::string& spec) {
  // labels must itself be JSON text, such as "{}" for no labels; it is placed after region inside
  // metadata.
  return R"({"apiVersion":"storage/v1","kind":")" + kind + R"(","metadata":{"id":")" + id +
         R"(","project":"alpha-dev","region":"se-sto","userLabels":)" + labels + R"(},"spec":)" +
         spec + "}";
}

class StorageTest : public EmulatorTest {
 protected:
  // The tests fill a Step by position (args, out, sent, body, stdin_text, err), so a failing step
  // with no request writes "" for body and stdin_text before err.
  struct Step {
    std::vector<std::string> args;  // after "storage"
    std::string out;
    // The storage requests sent, "METHOD path" with the path after kAt (query after "?").
    std::vector<std::string> sent;
    // The body of the last request sent ("" when none is expected).
    std::string body{};
    std::string stdin_text{};
    // Non-empty: the run fails and standard error begins with this.
    std::string err{};
  };

  // Steps run in order against one emulator, so later steps see what earlier ones created; the
  // request log is cleared before each run so that sent holds only that step's requests.
  void Play(const std::vector<Step>& steps) {
    for (const auto& s : steps) {
      std::vector<std::string> args = {"storage"};
      args.insert(args.end(), s.args.begin(), s.args.end());
      std::string name;
      // Trace label such as "bucket create b1 " (with a trailing space).
      for (const auto& a : s.args) name += a + " ";
      SCOPED_TRACE(name);
      emulator().ClearRequests();
      auto r = Talvo(args, {.stdin_text = s.stdin_text});
      if (s.err.empty()) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
      } else {
        // Standard output is still compared on failure, so a prompt printed before "canceled" must
        // match.
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_THAT(r.err, StartsWith(s.err));
      }
      EXPECT_EQ(r.out, s.out);
      std::vector<std::string> sent;
      std::string last_body;
      for (const auto& q : emulator().Requests()) {
        const std::string path = q["path"].get<std::string>();
        // rfind with position 0 is a prefix test; requests outside /storage/ are skipped and never
        // appear in sent.
        if (path.rfind("/storage/", 0) != 0) continue;
        std::string line = q["method"].get<std::string>() + " " +
                           (path.rfind(kAt, 0) == 0 ? path.substr(kAt.size()) : path);
        // The query is appended only when present and non-empty, so "GET buckets" carries no
        // trailing "?".
        if (q.contains("query") && !q["query"].get<std::string>().empty()) {
          line += "?" + q["query"].get<std::string>();
        }
        sent.push_back(line);
        // Overwritten for each kept request, so only the last body counts: in a label step (GET
        // then PATCH), it is the PATCH body; value() yields "" for a request without one.
        last_body = q.value("body", "");
      }
      EXPECT_EQ(sent, s.sent);
      EXPECT_EQ(last_body, s.body);
    }
  }

  // The stored resource as talvo prints it in JSON.
  nlohmann::json Got(const std::vector<std::string>& args) {
    // "-o json" is appended after the caller's arguments.
    std::vector<std::string> all = {"storage"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"-o", "json"});
    auto r = Talvo(all);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // With exceptions off, unparsable output becomes a discarded value instead of throwing, so a
    // failed run surfaces as mismatched comparisons.
    return nlohmann::json::parse(r.out, nullptr, false);
  }
};

TEST_F(StorageTest, Buckets) {
  // The spec that the two flags of the b2 step produce: "Locking" and 30 days.
  const std::string locked =
      R"({"defaultObjectLocking":{"durationDays":30},"objectRetentionMode":"Locking"})";
  Play({
      {{"bucket", "create", "b1"}, "created\n", {"POST buckets"}, Created("Bucket", "b1", "{}")},
      {{"bu", "new", "b2", "--object-retention-mode", "Locking",
        "--default-object-lock-duration-days", "30"},
       "created\n",
       {"POST buckets"},
       Created("Bucket", "b2", locked)},
      {{"bucket", "update", "b2", "--default-object-lock-mode", "Immutable"},
       "updated\n",
       {"PATCH buckets/b2"},
       Updated("Bucket", "b2", "{}", R"({"defaultObjectLocking":{"mode":"Immutable"}})")},
      {{"bucket", "u", "b1"},
       "updated\n",
       {"PATCH buckets/b1"},
       Updated("Bucket", "b1", "{}", "{}")},
      {{"bucket", "label", "b1", "-a", "env=prod"},
       "updated\n",
       {"GET buckets/b1", "PATCH buckets/b1"},
       Updated("Bucket", "b1", R"({"env":"prod"})", "{}")},
      {{"bucket", "list"}, "b1\nb2\n", {"GET buckets"}},
      {{"bucket", "ls", "-l", "env=prod"}, "b1\n", {"GET buckets?labelSelector=env%3Dprod"}},
      {{"bucket", "get", "b1", "-o", "list"}, "b1\n", {"GET buckets/b1"}},
      {{"bucket", "list", "a", "b"}, "", {}, "", "", "accepts at most 1 arg(s), received 2"},
      {{"bucket", "get", "nope"},
       "",
       {"GET buckets/nope"},
       "",
       "",
       "failed to get: status: 404\nreason: NotFound\n"},
  });
  // The update changed only the member it named; the label change left the `spec` alone.
  EXPECT_EQ(Got({"bucket", "get", "b2"})["spec"],
            nlohmann::json::parse(R"({"defaultObjectLocking":{"durationDays":30,)"
                                  R"("mode":"Immutable"},"objectRetentionMode":"Locking"})"));
  // b1 had an empty update and then a label change: spec stays empty and the label is stored.
  auto b1 = Got({"bucket", "get", "b1"});
  EXPECT_EQ(b1["spec"], nlohmann::json::object());
  EXPECT_EQ(b1["metadata"]["userLabels"], nlohmann::json::parse(R"({"env":"prod"})"));
}

// A label change sends the bucket list as null and so keeps the account's access; an update
// always sends the list, an empty one taking every bucket away.
TEST_F(StorageTest, BucketServiceAccountsAndTheirSecrets) {
  const std::string kind = "BucketServiceAccount";
  // Reads the stored bucket list; Play is split into three batches so the list can be checked
  // between them.
  auto buckets = [&] { return Got({"bsa", "get", "sa1"})["spec"]["buckets"]; };
  Play({
      {{"bucketserviceaccount", "create", "sa1", "--bucket", "b1,b2", "-b", "b3"},
       "created\n",
       {"POST bucketServiceAccounts"},
       Created(kind, "sa1", R"({"buckets":["b1","b2","b3"]})")},
      {{"bsa", "create", "sa2"}, "", {}, "", "", "required flag(s) \"bucket\" not set"},
      {{"bsa", "label", "sa1", "-a", "team=x"},
       "updated\n",
       {"GET bucketServiceAccounts/sa1", "PATCH bucketServiceAccounts/sa1"},
       Updated(kind, "sa1", R"({"team":"x"})", R"({"buckets":null})")},
  });
  // The label change sent buckets as null, and the stored list is unchanged.
  EXPECT_EQ(buckets(), nlohmann::json::parse(R"(["b1","b2","b3"])"));
  Play({
      {{"bsa", "update", "sa1", "-b", "b2"},
       "updated\n",
       {"PATCH bucketServiceAccounts/sa1"},
       Updated(kind, "sa1", "{}", R"({"buckets":["b2"]})")},
  });
  // An update with -b replaces the whole list rather than adding to it.
  EXPECT_EQ(buckets(), nlohmann::json::parse(R"(["b2"])"));
  Play({
      {{"bsa", "u", "sa1"},
       "updated\n",
       {"PATCH bucketServiceAccounts/sa1"},
       Updated(kind, "sa1", "{}", R"({"buckets":[]})")},
      {{"bsa", "list"}, "sa1\n", {"GET bucketServiceAccounts"}},
      {{"bsa", "ls", "-l", "team=y"}, "", {"GET bucketServiceAccounts?labelSelector=team%3Dy"}},
  });
  // An update without -b sent [] and cleared the list.
  EXPECT_EQ(buckets(), nlohmann::json::array());
  EXPECT_EQ(Got({"bsa", "get", "sa1"})["metadata"]["userLabels"],
            nlohmann::json::parse(R"({"team":"x"})"));

  // The secret, printed whole with its data.
  auto secret = Got({"bucketserviceaccountsecret", "get", "sa1"});
  EXPECT_EQ(secret["kind"], "BucketServiceAccountSecret");
  EXPECT_EQ(secret["metadata"]["id"], "sa1");
  // Only that the keys are present and non-empty is checked, not their values.
  EXPECT_FALSE(secret["data"]["accessKeyId"].get<std::string>().empty()) << secret.dump();
  EXPECT_FALSE(secret["data"]["secretAccessKey"].get<std::string>().empty());
  // Without -o the secret prints as YAML, with the data members nested four spaces under data.
  auto yaml = Talvo({"storage", "bsasec", "get", "sa1"});
  EXPECT_THAT(yaml.out, HasSubstr("\ndata:\n    accessKeyId: "));
  EXPECT_EQ(Talvo({"storage", "bsasecret", "get", "sa1", "-o", "list"}).out, "sa1\n");

  // Answering "n" prints the prompt, sends no request and fails with "canceled"; --force skips the
  // prompt, and afterwards the secret is gone (404).
  Play({
      {{"bsa", "delete", "sa1"}, "Are you sure (y/n)?\n", {}, "", "n\n", "canceled"},
      {{"bsa", "rm", "sa1", "--force"}, "deleted\n", {"DELETE bucketServiceAccounts/sa1"}},
      {{"bsasec", "get", "sa1"},
       "",
       {"GET bucketServiceAccountSecrets/sa1"},
       "",
       "",
       "failed to get: status: 404\nreason: NotFound\n"},
      {{"bsasec", "list"}, "", {}, "", "", "unknown command \"list\""},
  });
}

TEST_F(StorageTest, FileStores) {
  // Creating with only a zone still sends protocol NFS and NFS version V4.1 in the spec.
  Play({
      {{"filestore", "create", "fs1", "--zone", "se-sto-a"},
       "created\n",
       {"POST fileStores"},
       Created("FileStore", "fs1",
               R"({"placement":{"zone":"se-sto-a"},"protocol":"NFS","nfs":{"version":"V4.1"}})")},
      {{"fs", "new", "fs2"}, "", {}, "", "", "required flag(s) \"zone\" not set"},
      {{"fs", "label", "fs1", "-a", "tier=gold"},
       "updated\n",
       {"GET fileStores/fs1", "PATCH fileStores/fs1"},
       Updated("FileStore", "fs1", R"({"tier":"gold"})", R"({"placement":{}})")},
      {{"fs", "list"}, "fs1\n", {"GET fileStores"}},
      {{"fs", "update", "fs1"}, "", {}, "", "", "unknown command \"update\""},
  });
  // The label step sent {"placement":{}}, yet the stored placement keeps its zone.
  auto fs1 = Got({"fs", "get", "fs1"});
  EXPECT_EQ(fs1["spec"], nlohmann::json::parse(R"({"placement":{"zone":"se-sto-a"},)"
                                               R"("protocol":"NFS","nfs":{"version":"V4.1"}})"))
      << "the label change kept the resource's settings";
  EXPECT_EQ(fs1["metadata"]["userLabels"], nlohmann::json::parse(R"({"tier":"gold"})"));
  // The second delete, answered "y", deletes fs1, so the forced third delete of the same id gets a
  // 404, and the final list is empty.
  Play({
      {{"filestore", "delete", "fs1"}, "Are you sure (y/n)?\n", {}, "", "n\n", "canceled"},
      {{"filestore", "delete", "fs1"},
       "Are you sure (y/n)?\nfs1 deletion requested\n",
       {"DELETE fileStores/fs1"},
       "",
       "y\n"},
      {{"filestore", "del", "fs1", "--force"},
       "",
       {"DELETE fileStores/fs1"},
       "",
       "",
       "failed to delete: status: 404\nreason: NotFound\n"},
      {{"fs", "list"}, "", {"GET fileStores"}},
  });
}

}  // namespace
}  // namespace talvo::e2e
