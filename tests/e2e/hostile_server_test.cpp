// talvo against answers no real platform gives but a hostile or broken server may: documents
// nested beyond any real resource, control characters in texts that reach the terminal, and
// output that cannot be written, served by the emulator's fault injection; and, from a scripted
// server standing in for the profile's S3 endpoint or identity provider, bodies without end,
// listings whose pages never end, and redirects to other hosts.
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
using ::testing::StartsWith;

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

// ---- An object store and identity provider whose answers never end, never stop paging, or point
// elsewhere ----

namespace hostile_storage {

using http::testing::ScriptedServer;
namespace hostile = http::testing::hostile;

// The profile's S3 endpoint, or its identity provider too, is a scripted server answering as
// the test says; the emulator serves the platform's REST API, where bucket "b" exists.
class HostileObjectStorageTest : public EmulatorTest {
 protected:
  using Route = std::function<void(const ScriptedServer::Seen&, const ScriptedServer::Writer&)>;

  void SetUp() override {
    EmulatorTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Talvo({"storage", "bucket", "create", "b"}).exit_code, 0);
    server_ = std::make_unique<ScriptedServer>(
        [this](const ScriptedServer::Seen& seen, const ScriptedServer::Writer& write) {
          if (seen.method == "POST" && seen.target == "/_exchangeToken" && !route_exchange_) {
            write(hostile::ExchangeAnswer());
          } else if (route_) {
            route_(seen, write);
          } else {
            write(hostile::Answer(404, "application/xml", "<Error><Code>NoSuchKey</Code></Error>"));
          }
        });
    ReplaceInConfig(emulator().S3URL(), server_->URL(""));
  }

  void ReplaceInConfig(const std::string& from, const std::string& to) {
    std::string config = ReadFile(ConfigPath());
    const size_t at = config.find(from);
    ASSERT_NE(at, std::string::npos);
    WriteFile(ConfigPath(), config.replace(at, from.size(), to));
  }

  // The S3 requests that arrived, as "METHOD target".
  std::vector<std::string> Seen() {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  size_t Count(std::string_view prefix) {
    const auto seen = Seen();
    return std::count_if(seen.begin(), seen.end(),
                         [&](const std::string& r) { return r.starts_with(prefix); });
  }

  RunResult Run(const std::vector<std::string>& args) {
    return Talvo(args, {.timeout = std::chrono::seconds(30)});
  }

  std::unique_ptr<ScriptedServer> server_;
  Route route_;
  // Whether route_ answers the token exchange too.
  bool route_exchange_ = false;
};

// An answer without end is cut at the cap of its kind, with an error that says so; memory stays
// bounded and the command ends.
TEST_F(HostileObjectStorageTest, EndlessAnswersStopAtTheCapOfTheirKind) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Route route;
    bool exchange;
    std::string cap;
  };
  auto endless = [](int status, std::string start, std::string piece) -> Route {
    return [=](const ScriptedServer::Seen&, const ScriptedServer::Writer& w) {
      hostile::WriteEndless(w, status, "application/xml", start, piece);
    };
  };
  const std::vector<Case> cases = {
      {"a listing page",
       {"storage", "bucket", "list", "b"},
       endless(200, "<ListBucketResult>", "<Contents><Key>k</Key></Contents>"),
       false,
       "larger than 16 MiB"},
      {"the error body of a download",
       {"storage", "bucket", "copy", "--from", "bucket://b/k", "--to", home().str() + "/k"},
       [](const ScriptedServer::Seen& seen, const ScriptedServer::Writer& w) {
         if (seen.method == "HEAD") {
           // The head of a 10-byte object.
           w("HTTP/1.1 200 Scripted\r\nContent-Length: 10\r\nETag: \"e\"\r\n\r\n");
         } else {
           hostile::WriteEndless(w, 500, "application/xml", "<Error><Message>", "x");
         }
       },
       false,
       "larger than 1 MiB"},
      {"the token exchange",
       {"storage", "bucket", "list", "b"},
       [](const ScriptedServer::Seen&, const ScriptedServer::Writer& w) {
         hostile::WriteEndless(w, 200, "application/json", "{\"accessKeyId\":\"", "A");
       },
       true,
       "larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    route_ = c.route;
    route_exchange_ = c.exchange;
    std::filesystem::remove(home().path() / ".talvo" / "credentials.ini");
    auto r = Run(c.args);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.cap));
    EXPECT_EQ(r.out, "");
  }
}

// The identity provider's answers have caps too: discovery, tokens and key sets.
TEST_F(HostileObjectStorageTest, EndlessIdentityProviderAnswersStopAtTheirCap) {
  const std::string issuer = server_->URL("/realms/hostile");
  ReplaceInConfig(emulator().IssuerURL(), issuer);
  const std::string token =
      R"({"access_token":"at","token_type":"Bearer","expires_in":300,"refresh_token":"rt",)"
      R"("id_token":"eyJhbGciOiJSUzI1NiIsImtpZCI6ImsifQ.e30.c2ln"})";
  for (const char* endless : {"/.well-known/openid-configuration", "/token", "/keys"}) {
    SCOPED_TRACE(endless);
    route_ = [&](const ScriptedServer::Seen& seen, const ScriptedServer::Writer& w) {
      if (seen.target.ends_with(endless)) {
        hostile::WriteEndless(w, 200, "application/json", "{\"keys\":[", "{},");
      } else if (seen.target.ends_with("/.well-known/openid-configuration")) {
        w(hostile::Discovery(issuer, issuer));
      } else if (seen.target.ends_with("/token")) {
        w(hostile::Answer(200, "application/json", token));
      }
    };
    auto r = Run({"iam", "get-access-token"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_THAT(r.err, HasSubstr("larger than 1 MiB"));
    EXPECT_EQ(r.out, "");
  }
}

// The value of name in the query of target, undecoded; "" when absent.
std::string Param(const std::string& target, const std::string& name) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return "";
  for (size_t at = q + 1; at < target.size();) {
    size_t end = target.find('&', at);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(at, end - at);
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

// A server whose listing pages lead back to a page already served (or never forward) keeps a
// listing, a deletion or a purge going forever; each stops at the first repeat with an error
// that puts the fault where it is, and a deletion says how much it had deleted.
TEST_F(HostileObjectStorageTest, PagingThatWouldNeverEndStops) {
  ASSERT_EQ(
      Talvo({"storage", "bucket", "create", "v", "--object-retention-mode", "Versioned"}).exit_code,
      0);
  // Each listing goes k1, k2, k3, then back to the position after k1. Objects: tokens A, B,
  // then A again; versions and uploads: markers (k1, v-k1), (k2, v-k2), then (k1, v-k1) again.
  // Deletions and aborts succeed. Only the uploads cycle when uploads are what a case tests.
  const std::map<std::string, std::string> objects = {{"", hostile::ObjectsPage({"k1"}, "A")},
                                                      {"A", hostile::ObjectsPage({"k2"}, "B")},
                                                      {"B", hostile::ObjectsPage({"k3"}, "A")}};
  const std::map<std::string, std::string> versions = {
      {"", hostile::VersionsPage({"k1"}, "k1", "v-k1")},
      {"k1", hostile::VersionsPage({"k2"}, "k2", "v-k2")},
      {"k2", hostile::VersionsPage({"k3"}, "k1", "v-k1")}};
  const std::map<std::string, std::string> uploads = {
      {"", hostile::UploadsPage({"k1"}, "k1", "u-k1")},
      {"k1", hostile::UploadsPage({"k2"}, "k2", "u-k2")},
      {"k2", hostile::UploadsPage({"k3"}, "k1", "u-k1")}};
  bool cycling_uploads = false;
  route_ = [&](const ScriptedServer::Seen& seen, const ScriptedServer::Writer& w) {
    const std::string& t = seen.target;
    if (seen.method == "POST" && t.find("?delete") != std::string::npos) {
      w(hostile::Answer(200, "application/xml", "<DeleteResult/>"));
    } else if (seen.method == "DELETE") {
      w(hostile::Answer(204, "application/xml", ""));
    } else if (t.find("list-type=2") != std::string::npos) {
      w(cycling_uploads ? hostile::ObjectsPage({}, "")
                        : objects.at(Param(t, "continuation-token")));
    } else if (t.find("versions") != std::string::npos) {
      w(versions.at(Param(t, "key-marker")));
    } else if (t.find("uploads") != std::string::npos) {
      w(cycling_uploads ? uploads.at(Param(t, "key-marker")) : hostile::UploadsPage({}, "", ""));
    }
  };
  const char* kWhy = "its listing would go round without end, so it was stopped";

  auto listed = Run({"storage", "bucket", "list", "b"});
  EXPECT_EQ(listed.exit_code, 255);
  EXPECT_EQ(listed.out, "") << "a listing prints only once it is complete";
  EXPECT_THAT(listed.err, HasSubstr("the S3 server sent continuation token \"A\" a second time"));
  EXPECT_THAT(listed.err, HasSubstr(kWhy));
  EXPECT_EQ(Count("GET /b?"), 3u);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    std::string deleted;  // the requests that deleted, as "METHOD target" prefixes
    size_t deletions;
  };
  const std::vector<Case> cases = {
      {"wildcard deletion",
       {"storage", "bucket", "delete", "bucket://b/*", "--force"},
       "failed to delete objects from bucket \"b\": failed to list objects in bucket \"b\" after "
       "deleting 3 objects: ListObjectsV2: the S3 server sent continuation token \"A\" a second "
       "time; ",
       "POST /b?delete",
       3},
      {"purge",
       {"storage", "bucket", "delete", "b", "--purge", "--force"},
       "failed to purge object versions: fetch objects page after deleting 3 objects: "
       "ListObjectsV2: the S3 server sent continuation token \"A\" a second time; ",
       "POST /b?delete",
       3},
      {"versioned purge",
       {"storage", "bucket", "delete", "v", "--purge", "--force"},
       "failed to purge object versions: fetch object versions page after deleting 3 objects: "
       "ListObjectVersions: the S3 server sent key marker \"k1\" and version marker \"v-k1\" a "
       "second time; ",
       "POST /v?delete",
       3},
      {"purge of uploads",
       {"storage", "bucket", "delete", "b", "--purge", "--force"},
       "failed purging ongoing multipart uploads: fetch objects page after aborting 3 uploads: "
       "ListMultipartUploads: the S3 server sent key marker \"k1\" and upload marker \"u-k1\" a "
       "second time; ",
       "DELETE /b/k",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cycling_uploads = std::string(c.name) == "purge of uploads";
    const size_t before = Count(c.deleted);
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith(c.err));
    EXPECT_THAT(r.err, HasSubstr(kWhy));
    EXPECT_EQ(Count(c.deleted) - before, c.deletions) << "deletion goes page by page";
  }
  // The buckets themselves are still there: a purge that failed deletes no bucket.
  EXPECT_EQ(Talvo({"storage", "bucket", "get", "b"}).exit_code, 0);
  EXPECT_EQ(Talvo({"storage", "bucket", "get", "v"}).exit_code, 0);
}

// Pages that come with new tokens but no progress: truncated and empty, or the keys of the page
// before again.
TEST_F(HostileObjectStorageTest, PagesThatMakeNoProgressStop) {
  struct Case {
    const char* name;
    std::function<std::string(int page)> answer;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"empty pages with ever new tokens",
       [](int page) { return hostile::ObjectsPage({}, "t" + std::to_string(page)); },
       "ListObjectsV2: the S3 server sent a page marked truncated with nothing in it; its listing "
       "would never end, so it was stopped"},
      {"the same keys with ever new tokens",
       [](int page) {
         return hostile::ObjectsPage({"a", "b"}, "t" + std::to_string(page));
       },
       "ListObjectsV2: the S3 server sent a page of keys it had listed before; its listing would "
       "never end, so it was stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pages = 0;
    route_ = [&](const ScriptedServer::Seen&, const ScriptedServer::Writer& w) {
      w(c.answer(++pages));
    };
    auto r = Run({"storage", "bucket", "list", "b"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_LE(pages, 2);
  }
}

// A deletion that fails part-way says what it had deleted.
TEST_F(HostileObjectStorageTest, DeletionThatFailsPartWaySaysWhatItHadDeleted) {
  int deletions = 0;
  route_ = [&](const ScriptedServer::Seen& seen, const ScriptedServer::Writer& w) {
    if (seen.method == "POST") {
      w(++deletions == 1 ? hostile::Answer(200, "application/xml", "<DeleteResult/>")
                         : hostile::Answer(403, "application/xml",
                                           "<Error><Code>AccessDenied</Code><Message>no</Message>"
                                           "</Error>"));
    } else {
      w(Param(seen.target, "continuation-token").empty() ? hostile::ObjectsPage({"k1"}, "A")
                                                         : hostile::ObjectsPage({"k2"}, ""));
    }
  };
  auto wildcard = Run({"storage", "bucket", "delete", "bucket://b/*", "--force"});
  EXPECT_EQ(wildcard.exit_code, 255);
  EXPECT_THAT(wildcard.err, StartsWith("failed to delete objects from bucket \"b\": stopped after "
                                       "deleting 1 object: DeleteObjects: AccessDenied: no"));
  deletions = 0;
  auto purge = Run({"storage", "bucket", "delete", "b", "--purge", "--force"});
  EXPECT_EQ(purge.exit_code, 255);
  EXPECT_THAT(purge.err, StartsWith("failed to purge object versions: delete objects page after "
                                    "deleting 1 object: DeleteObjects: AccessDenied: no"));
}

// A redirect to another host is an error naming where it pointed: the other host would get the
// request's session token, and its answer would be taken for the bucket's.
TEST_F(HostileObjectStorageTest, RedirectsToOtherHostsAreNotFollowed) {
  ScriptedServer other([](const ScriptedServer::Seen& seen) {
    if (seen.target.starts_with("/b?")) return hostile::ObjectsPage({"planted"}, "");
    return hostile::Answer(200, "application/octet-stream", "other");
  });
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string location;
  };
  const std::string to = home().str() + "/k";
  const std::vector<Case> cases = {
      {"listing", {"storage", "bucket", "list", "b"}, 307, other.URL("/b?list-type=2")},
      {"download",
       {"storage", "bucket", "copy", "--from", "bucket://b/k", "--to", to},
       302,
       other.URL("/b/k")},
      {"deletion",
       {"storage", "bucket", "delete", "bucket://b/k", "--force"},
       301,
       other.URL("/b/k")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    route_ = [&](const ScriptedServer::Seen& seen, const ScriptedServer::Writer& w) {
      if (seen.method == "HEAD") {
        w("HTTP/1.1 200 Scripted\r\nContent-Length: 5\r\nETag: \"e\"\r\n\r\n");
      } else {
        w(hostile::Redirect(c.status, c.location));
      }
    };
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 255) << r.out;
    EXPECT_THAT(r.err, HasSubstr("the S3 server redirected the request to \"" + c.location + "\""));
    EXPECT_THAT(r.err, HasSubstr("S3 requests do not follow redirects"));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("planted")));
    EXPECT_FALSE(std::filesystem::exists(to));
    std::filesystem::remove(to);
  }
  EXPECT_TRUE(other.Requests().empty()) << "the other host was asked";
}

}  // namespace hostile_storage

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
