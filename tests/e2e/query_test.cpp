// --jq against the emulator: the JSON form of results filtered through libjq, errors as plain
// text on standard error, and a clear message when the library is missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/emulator.h"
#include "e2e/run.h"

namespace talvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture whose SetUp, after the base SetUp, creates disks data-1 and data-2 in zone se-sto-a; the
// disk cases below expect exactly these two, in this order.
class QueryTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    // An ASSERT failing inside the base SetUp only returns from that function, so this check is
    // what stops the disks from being created against a setup that already failed.
    if (HasFatalFailure()) return;
    for (const char* disk : {"data-1", "data-2"}) {
      auto r = Talvo({"compute", "disk", "create", disk, "--zone", "se-sto-a"});
      // A fatal failure here ends SetUp, and gtest then skips the test body. The standard error
      // text is attached so the cause shows.
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
  }
};

// Each case runs talvo once and compares its whole standard output. Top-level strings print
// without quotes (the ids, the project, the user), while strings inside arrays or objects keep
// their JSON quotes and objects print compact. The third case puts --jq before the command words,
// showing the flag is accepted in either place.
TEST_F(QueryTest, FiltersTheJSONFormOfResults) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"compute", "disk", "list", "--jq", ".items[].metadata.id"}, "data-1\ndata-2\n"},
      // Whatever --out says, the query reads the JSON form.
      {{"compute", "disk", "get", "data-2", "-o", "yaml", "--jq",
        "{id: .metadata.id, zone: "
        ".spec.placement.zone}"},
       "{\"id\":\"data-2\",\"zone\":\"se-sto-a\"}\n"},
      {{"--jq", ".items | length", "compute", "disk", "list"}, "2\n"},
      {{"config", "list-profiles", "--jq", ".[] | select(.current) | .project"}, "alpha-dev\n"},
      {{"whoami", "--jq", ".user"}, std::string(kEmulatorUser) + "\n"},
      {{"iam", "project", "list", "--jq", "[.items[].metadata.id] | sort | join(\",\")"},
       "alpha-dev,alpha-prod\n"},
  };
  for (const auto& c : cases) {
    auto r = Talvo(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // For most cases the last argument is the expression, which names the failing case; for the
    // case with --jq first it is "list".
    EXPECT_EQ(r.out, c.out) << c.args.back();
    // A successful query writes nothing to standard error, not even warnings.
    EXPECT_EQ(r.err, "");
  }
}

// One 5-byte object ("12345") is uploaded, so `[.key, .size]` gives the key with its size as a
// JSON number: ["a.txt",5].
TEST_F(QueryTest, TheObjectListingToo) {
  ASSERT_EQ(Talvo({"storage", "bucket", "create", "q-bucket"}).exit_code, 0);
  // The local file sits in the temporary HOME, so it is removed along with that directory.
  const fs::path local = home().path() / "a.txt";
  WriteFile(local, "12345");
  ASSERT_EQ(Talvo({"storage", "bucket", "copy", "--from", local.string(), "--to",
                   "bucket://q-bucket/a.txt"})
                .exit_code,
            0);
  auto r = Talvo({"storage", "bucket", "list", "q-bucket", "--jq", ".items[] | [.key, .size]"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[\"a.txt\",5]\n");
}

// Covers the copy report in each direction, the credentials report, a failed copy, and a copy
// refused because its report would go to standard error.
TEST_F(QueryTest, TheReportsOfCopyAndOfTheObjectStorageKeys) {
  ASSERT_EQ(Talvo({"storage", "bucket", "create", "r-bucket"}).exit_code, 0);
  const fs::path local = home().path() / "a.txt";
  WriteFile(local, "12345");
  auto up = Talvo({"storage", "bucket", "copy", "--from", local.string(), "--to",
                   "bucket://r-bucket/a.txt", "--jq", ".destination"});
  EXPECT_EQ(up.exit_code, 0) << up.err;
  EXPECT_EQ(up.out, "bucket://r-bucket/a.txt\n");
  const fs::path back = home().path() / "back.txt";
  // The command is spelled cp here, and the report's .operation reads "cp".
  auto down = Talvo({"storage", "bucket", "cp", "--from", "bucket://r-bucket/a.txt", "--to",
                     back.string(), "--jq", "[.operation, .success]"});
  EXPECT_EQ(down.exit_code, 0) << down.err;
  EXPECT_EQ(down.out, "[\"cp\",true]\n");
  EXPECT_EQ(ReadFile(back), "12345");

  auto report = Talvo({"storage", "bucket", "get-s3-credentials"});
  ASSERT_EQ(report.exit_code, 0) << report.err;
  // The profile name is read from the unfiltered JSON so the test does not depend on its value.
  // The --jq run must print that same string, unquoted.
  const std::string profile = nlohmann::json::parse(report.out).at("Profile");
  auto keys = Talvo({"storage", "bucket", "get-s3-credentials", "--jq", ".Profile"});
  EXPECT_EQ(keys.exit_code, 0) << keys.err;
  EXPECT_EQ(keys.out, profile + "\n");

  // A failed copy prints its error as text and nothing on standard output.
  auto missing = Talvo({"storage", "bucket", "copy", "--from", "bucket://r-bucket/nope", "--to",
                        (home().path() / "nope.txt").string(), "--jq", "."});
  // Failures exit with 255 in this suite, as in the error cases below.
  EXPECT_EQ(missing.exit_code, 255);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, StartsWith("failed to get object"));
  // With the object on standard output the report goes to standard error, where no query
  // reaches: refused before anything is fetched.
  emulator().ClearRequests();
  auto streamed = Talvo({"storage", "bucket", "copy", "--from", "bucket://r-bucket/a.txt", "--to",
                         "/dev/stdout", "--jq", "."});
  EXPECT_EQ(streamed.exit_code, 255);
  EXPECT_EQ(streamed.out, "");
  EXPECT_EQ(streamed.err,
            "--jq filters the copy report, which goes to standard error when the object is "
            "written to standard output: leave out --jq, or copy the object to a file\n");
  // No request recorded since the clear has an "s3" member, which shows the refusal came before
  // any object request.
  for (const auto& r : emulator().Requests()) EXPECT_FALSE(r.contains("s3")) << r.dump();
}

// Every case must exit 255, print nothing on standard output, and have standard error start with
// the given text. StartsWith lets jq's own messages, or a 404 body, carry on past the prefix.
TEST_F(QueryTest, ErrorsArePlainTextAndNothingIsPrinted) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"compute", "disk", "list", "--jq", ".items["},
       "invalid --jq expression: jq: error: syntax error"},
      {{"compute", "disk", "list", "--jq", ".items.x"},
       "jq: error: Cannot index array with string \"x\"\n"},
      {{"compute", "disk", "list", "--jq", ""},
       "--jq needs an expression, such as '.metadata.id'\n"},
      // The command's own error stays what it was.
      {{"compute", "disk", "get", "nope", "--jq", ".metadata"}, "failed to get: status: 404"},
  };
  for (const auto& c : cases) {
    auto r = Talvo(c.args);
    // The syntax error, the runtime indexing error and the empty expression all end the same way
    // as the command's own 404.
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_THAT(r.err, StartsWith(c.err)) << c.args.back();
  }
  // A command without a result refuses before it does anything.
  auto del = Talvo({"compute", "disk", "delete", "data-1", "--force", "--jq", "."});
  EXPECT_EQ(del.exit_code, 255);
  EXPECT_EQ(del.err,
            "--jq filters the result of a command that prints one (get, list, copy, whoami, "
            "config list-profiles ...); talvo compute disk delete prints none\n");
  // data-1 still being listed proves the refusal came before the deletion.
  EXPECT_THAT(Talvo({"compute", "disk", "list"}).out, HasSubstr("data-1\n"));
}

// LD_LIBRARY_PATH is searched before the system directories, so the dynamic loader finds this fake
// libjq.so.1 and fails to load it. The message must name the file and the package.
TEST_F(QueryTest, AMissingLibraryNamesThePackage) {
  // A file of the library's name that is no library, found first on the search path.
  TempDir libs;
  WriteFile(libs.path() / "libjq.so.1", "not a library");
  // Only this run gets the extra variable; the rest of the environment is inherited as usual.
  auto r = Talvo({"compute", "disk", "list", "--jq", ".items"},
                 {.env = {{"LD_LIBRARY_PATH", libs.str()}}});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("--jq needs libjq, which is not installed (cannot load "
                                "libjq.so.1: "));
  EXPECT_THAT(r.err, HasSubstr("install the libjq1 package\n"));
  // Every other command runs as before.
  auto plain = Talvo({"compute", "disk", "list"}, {.env = {{"LD_LIBRARY_PATH", libs.str()}}});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, "data-1\ndata-2\n");
}

}  // namespace
}  // namespace talvo::e2e
