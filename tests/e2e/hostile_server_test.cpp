// talvo against answers no real platform gives but a hostile or broken server may: documents
// nested beyond any real resource, control characters in texts that reach the terminal, and
// output that cannot be written, served by the emulator's fault injection; and, from a scripted
// server standing in for the profile's S3 endpoint or identity provider, bodies without end,
// listings whose pages never end, and redirects to other hosts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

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

}  // namespace
}  // namespace talvo::e2e
