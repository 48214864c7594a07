// talvo against answers no real platform gives but a hostile or broken server may: documents
// nested beyond any real resource, control characters in texts that reach the terminal, and
// output that cannot be written. The emulator's fault injection serves the answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "e2e/emulator.h"
#include "support/scripted_server.h"

namespace talvo::e2e {
namespace {

using ::testing::HasSubstr;

constexpr char kDisks[] = "/compute/v1beta1/projects/alpha-dev/regions/se-sto/disks";

class HostileServerTest : public EmulatorTest {
 protected:
  // The next GET below the disks answers status with body.
  void Serve(int status, const std::string& body) {
    emulator().Fault({{"method", "GET"},
                      {"pathPrefix", kDisks},
                      {"status", status},
                      {"body", body},
                      {"contentType", "application/json"}});
  }
};

// A disk whose spec nests depth levels.
std::string DeepDisk(size_t depth) {
  return R"({"kind":"Disk","metadata":{"id":"deep"},"spec":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

// Answers nested far beyond any resource once crashed get and list (the printers recursed
// without bound); now the reader refuses them with an error naming the limit.
TEST_F(HostileServerTest, DeeplyNestedAnswersAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"get, 20000 levels", {"compute", "disk", "get", "deep"}, DeepDisk(20000)},
      {"get -o json, 20000 levels",
       {"compute", "disk", "get", "deep", "-o", "json"},
       DeepDisk(20000)},
      {"list, 200000 levels",
       {"compute", "disk", "list"},
       "{\"items\":[" + DeepDisk(200000) + "]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(200, c.body);
    auto r = Talvo(c.args);
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_THAT(r.err, HasSubstr("JSON nests deeper than 512 levels"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // A document within the limit is read and printed.
  Serve(200, DeepDisk(100));
  auto r = Talvo({"compute", "disk", "get", "deep", "-o", "json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(std::string(100, '[') + std::string(100, ']')));
}

// Texts from the server reach the terminal with their control characters escaped: a server
// can neither clear the screen nor retitle the terminal.
TEST_F(HostileServerTest, ServerTextCannotControlTheTerminal) {
  Serve(404, R"({"reason":"NotFound\u001b[2J","debug":"\u001b]0;owned\u0007 gone"})");
  auto r = Talvo({"compute", "disk", "get", "d1"});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_THAT(r.err, HasSubstr("reason: NotFound\\x1b[2J\ndebug: \\x1b]0;owned\\x07 gone"));
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;

  Serve(200, R"({"items":[{"metadata":{"id":"ok"}},{"metadata":{"id":"x\u001b[2J\u009b1m"}}]})");
  r = Talvo({"compute", "disk", "list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ok\nx\\x1b[2J\\u009b1m\n");
}

// One failure, one message: output that cannot be written is reported once.
TEST_F(HostileServerTest, UnwritableOutputIsReportedOnce) {
  ASSERT_EQ(Talvo({"compute", "disk", "create", "d1", "--zone", "se-sto-a"}).exit_code, 0);
  for (const char* args : {"compute disk list", "compute disk get d1", "version"}) {
    SCOPED_TRACE(args);
    std::map<std::string, std::string> env = {{"HOME", home().str()},
                                              {"SSL_CERT_FILE", emulator().ca_file()}};
    auto r = RunProcess("/bin/sh", {"-c", TalvoBin() + " " + args + " > /dev/full"}, {.env = env});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_THAT(r.err, HasSubstr("cannot write output"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// ---- Downloads from an object store whose answers do not add up ----

namespace hostile_download {

using http::testing::ScriptedServer;

// One raw HTTP answer; every connection is closed after it, so the one-connection-at-a-time
// server can take the download's parallel parts in turn.
std::string Answer(const std::string& status, const std::vector<std::string>& headers,
                   const std::string& body = "") {
  std::string out = "HTTP/1.1 " + status + "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  return out + "Connection: close\r\n\r\n" + body;
}

class HostileDownloadTest : public EmulatorTest {
 protected:
  // Points the profile's object storage at server, with cached keys talvo takes as they are.
  void UseObjectStorage(const ScriptedServer& server) {
    std::string config = ReadFile(ConfigPath());
    const size_t at = config.find("s3URL: \"") + 8;
    config.replace(at, config.find('"', at) - at, server.URL(""));
    WriteFile(ConfigPath(), config);
    const auto keys = home().path() / ".talvo" / "credentials.ini";
    WriteFile(keys, "[org-alpha|" + emulator().domain() +
                        "|alpha-dev]\naws_access_key_id = AK\naws_secret_access_key = SK\n"
                        "aws_session_token = ST\nexpiration = " +
                        std::to_string(time(nullptr) + 86400) + "\n");
    chmod(keys.c_str(), 0600);
  }

  std::string Destination() const { return (home().path() / "dst").string(); }

  // The names beside the destination.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(home().path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A size and an ETag come from HEAD, and every range answer must be the range asked for; an
// answer that does not add up fails the download and leaves the destination as it was.
TEST_F(HostileDownloadTest, AnswersThatDoNotAddUpFailTheDownload) {
  const std::string small = "eleven byte";
  const std::string big(10 << 20, 'b');  // two parts of 5 MiB
  const std::string first_half = std::string(5 << 20, '1');
  const std::string etag = "ETag: \"0123456789abcdef0123456789abcdef\"";
  struct Case {
    std::string name;
    std::string head;
    std::string get;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"HEAD without a length (chunked)", Answer("200 OK", {etag, "Transfer-Encoding: chunked"}),
       Answer("200 OK", {etag, "Content-Length: 0"}),
       "HeadObject: the answer gives no Content-Length"},
      {"HEAD without an ETag", Answer("200 OK", {"Content-Length: 11"}),
       Answer("200 OK", {etag, "Content-Length: 11"}, small), "the server gave no ETag"},
      {"206 without Content-Range", Answer("200 OK", {etag, "Content-Length: 11"}),
       Answer("206 Partial Content", {etag, "Content-Length: 11"}, small),
       "the server sent no Content-Range where bytes 0-10/11 were asked for"},
      {"206 with the first half for every part",
       Answer("200 OK", {etag, "Content-Length: " + std::to_string(big.size())}),
       Answer("206 Partial Content",
              {etag, "Content-Length: " + std::to_string(first_half.size()),
               "Content-Range: bytes 0-5242879/10485760"},
              first_half),
       "the server sent bytes 0-5242879/10485760 where bytes 5242880-10485759/10485760 were "
       "asked for"},
      {"200 to a range of a larger object",
       Answer("200 OK", {etag, "Content-Length: " + std::to_string(big.size())}),
       Answer("200 OK", {etag, "Content-Length: " + std::to_string(big.size())}, big),
       "the server sent more than the 5242880 bytes asked for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(
        [&](const ScriptedServer::Seen& seen) { return seen.method == "HEAD" ? c.head : c.get; });
    UseObjectStorage(server);
    WriteFile(Destination(), "the old content");
    auto r = Talvo({"storage", "bucket", "copy", "--from", "bucket://b/k", "--to", Destination()});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_THAT(r.err, ::testing::StartsWith("failed to get object: "));
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_EQ(r.out, "");
    const std::string after = ReadFile(Destination());
    EXPECT_TRUE(after == "the old content") << after.size() << " bytes";
    EXPECT_EQ(Entries(), (std::vector<std::string>{".talvo", "dst"}));
  }
}

// A 200 that answers a range asking for the whole object, with the object's length, is the
// object.
TEST_F(HostileDownloadTest, AWholeAnswerToARangeForTheWholeObjectIsTaken) {
  const std::string data = "eleven byte";
  ScriptedServer server([&](const ScriptedServer::Seen& seen) {
    const std::vector<std::string> headers = {"ETag: \"0123456789abcdef0123456789abcdef\"",
                                              "Content-Length: 11"};
    return seen.method == "HEAD" ? Answer("200 OK", headers) : Answer("200 OK", headers, data);
  });
  UseObjectStorage(server);
  auto r = Talvo({"storage", "bucket", "copy", "--from", "bucket://b/k", "--to", Destination()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(Destination()), data);
}

}  // namespace hostile_download
}  // namespace
}  // namespace talvo::e2e
