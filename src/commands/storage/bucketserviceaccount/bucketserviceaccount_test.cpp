/*
 * Tests the bucketserviceaccount family on FamilyFixture's recording client. Each case runs a
 * command line against a canned answer, then checks the HTTP method, the whole JSON body sent and
 * the printed message. Because the body is compared whole, it also pins the metadata the fixture's
 * profile fills in (project "p", region "r"), the label map and the spec's bucket list.
 */
#include <gtest/gtest.h>

#include "commands/storage/storage.h"
#include "support/family_fixture.h"

namespace talvo::commands::storage::bucketserviceaccount {
namespace {

class BucketServiceAccountTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

// What create, update and label send as the account's buckets: the ids in the order given,
// [] on an update without --bucket, and null on a label change, which must leave the account's
// access to its buckets alone.
TEST_F(BucketServiceAccountTest, TheBucketListByVerb) {
  // One command line after the family word; the expected method; the userLabels JSON expected in
  // the body (empty when none is sent); and the expected spec JSON.
  struct Case {
    std::vector<std::string> args;
    std::string method, labels, spec;
  };
  // Comma lists and repeated -b join in the order given, so "a,b" then "c" gives ["a","b","c"].
  // "new" and "u" are aliases of create and update. The label case merges env=prod into the keep=1
  // label taken from the answer.
  const std::vector<Case> cases = {
      {{"create", "sa1", "--bucket", "a,b", "-b", "c"}, "POST", "", R"({"buckets":["a","b","c"]})"},
      {{"new", "sa1", "-b", "z", "-b", "a"}, "POST", "", R"({"buckets":["z","a"]})"},
      {{"update", "sa1"}, "PATCH", "{}", R"({"buckets":[]})"},
      {{"u", "sa1", "-b", "b2,b1"}, "PATCH", "{}", R"({"buckets":["b2","b1"]})"},
      {{"label", "sa1", "-a", "env=prod"},
       "PATCH",
       R"({"env":"prod","keep":"1"})",
       R"({"buckets":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.spec);
    client_.requests.clear();
    // The answer carries an existing label keep=1, so the label case can show that it is kept. The
    // status is 201 for creates and 200 otherwise.
    client_.answer = {R"({"metadata":{"id":"sa1","userLabels":{"keep":"1"}}})",
                      c.method == "POST" ? 201 : 200};
    std::vector<std::string> args = {"bsa"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto st = Run(args);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    const auto& sent = client_.requests.back();
    EXPECT_EQ(sent.method, c.method);
    const std::string meta = R"({"apiVersion":"storage/v1","kind":"BucketServiceAccount",)"
                             R"("metadata":{"id":"sa1","project":"p","region":"r")";
    // Create and update bodies carry no userLabels key at all.
    const std::string labels = c.labels.empty() ? "" : R"(,"userLabels":)" + c.labels;
    EXPECT_EQ(sent.body, meta + labels + R"(},"spec":)" + c.spec + "}");
    EXPECT_EQ(out_.str(), c.method == "POST" ? "created\n" : "updated\n");
  }
}

// --bucket is Required only in create's binder, so the error comes from argument checking and no
// request is sent.
TEST_F(BucketServiceAccountTest, CreateNeedsABucketBeforeAnyRequest) {
  EXPECT_EQ(ErrorOf({"bucketserviceaccount", "create", "sa1"}),
            "required flag(s) \"bucket\" not set");
  EXPECT_TRUE(client_.requests.empty());
}

}  // namespace
}  // namespace talvo::commands::storage::bucketserviceaccount
