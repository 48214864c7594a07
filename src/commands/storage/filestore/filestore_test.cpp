/*
 * Tests the filestore family on the fixture's recording client. It checks create's exact endpoint
 * and body, and that a missing zone and the missing update verb are rejected before any request.
 * It also checks delete's message, and that a declined confirmation sends nothing.
 */
#include <gtest/gtest.h>

#include "commands/storage/storage.h"
#include "support/family_fixture.h"

namespace talvo::commands::storage::filestore {
namespace {

class FileStoreTest : public internal::cliutil::family::testing::FamilyFixture {
 protected:
  void SetUp() override { Build(Family()); }
};

TEST_F(FileStoreTest, CreateIsAlwaysNFSV41InTheGivenZone) {
  client_.answer = {"{}", 201};
  ASSERT_TRUE(Run({"fs", "create", "fs1", "--zone", "z1"}));
  ASSERT_EQ(client_.requests.size(), 1u);
  EXPECT_EQ(client_.requests[0].endpoint, "/storage/v1/projects/p/regions/r/fileStores");
  EXPECT_EQ(client_.requests[0].body,
            R"({"apiVersion":"storage/v1","kind":"FileStore","metadata":{"id":"fs1",)"
            R"("project":"p","region":"r"},"spec":{"placement":{"zone":"z1"},"protocol":"NFS",)"
            R"("nfs":{"version":"V4.1"}}})");
  EXPECT_EQ(out_.str(), "created\n");
}

TEST_F(FileStoreTest, ChecksAndMessages) {
  // Both failures come from argument handling, which the empty request list confirms.
  EXPECT_EQ(ErrorOf({"filestore", "create", "fs1"}), "required flag(s) \"zone\" not set");
  EXPECT_EQ(ErrorOf({"filestore", "update", "fs1"}),
            "unknown command \"update\" for \"talvo filestore\"");
  EXPECT_TRUE(client_.requests.empty());

  client_.answer = {"{}", 200};
  // "rm" is an alias of delete, and --force skips the question.
  ASSERT_TRUE(Run({"filestore", "rm", "fs1", "--force"}));
  EXPECT_EQ(out_.str(), "fs1 deletion requested\n");
  EXPECT_EQ(client_.requests.back().method, "DELETE");

  // "n" on the fixture's input answers the delete question. The run fails with "canceled", and the
  // request count stays as it was.
  in_.str("n\n");
  const size_t sent = client_.requests.size();
  EXPECT_EQ(ErrorOf({"filestore", "delete", "fs1"}), "canceled");
  EXPECT_EQ(client_.requests.size(), sent);
}

}  // namespace
}  // namespace talvo::commands::storage::filestore
