// The object-storage side through real HTTP on a loopback socket: the token exchange, signature
// checks and expired keys, the S3 URL's own path, pending bucket deletion, faults, settings and
// the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "emulator/util.h"
#include "support/s3_emulator_client.h"

namespace talvo::emulator::s3::testing {
namespace {

using ::testing::HasSubstr;

// Exchanges the fixture's user token for short-lived S3 keys and checks the answer's shape, then
// walks the refusals: a malformed token gives 401, a project the user cannot reach or that does
// not exist gives 403, and a missing project or a zero duration gives 400.
TEST_F(S3Test, ExchangeChecksTokenAndProject) {
  Answer ok = ExchangeRaw({{"token", token_}, {"project", "alpha-dev"}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  json doc = json::parse(ok.body);
  EXPECT_TRUE(IsRfc3339(doc["expirationTimestamp"].get<std::string>()));
  // The access key id must be exactly twenty characters; the "unknown key" case in the next test
  // builds one of the same length.
  EXPECT_EQ(doc["accessKeyId"].get<std::string>().size(), 20u);
  EXPECT_FALSE(doc["secretAccessKey"].get<std::string>().empty());
  EXPECT_FALSE(doc["sessionToken"].get<std::string>().empty());
  struct Case {
    const char* name;
    json body;
    int status;
  };
  const Case cases[] = {
      {"not a token", {{"token", "abc"}, {"project", "alpha-dev"}}, 401},
      {"project the user cannot see", {{"token", token_}, {"project", "hidden-main"}}, 403},
      {"unknown project", {{"token", token_}, {"project", "nope"}}, 403},
      {"no project", {{"token", token_}}, 400},
      {"zero duration", {{"token", token_}, {"project", "alpha-dev"}, {"durationSeconds", 0}}, 400},
  };
  // Each case's name goes into the failure message, so a mismatch points at its row.
  for (const auto& c : cases) EXPECT_EQ(ExchangeRaw(c.body).status, c.status) << c.name;
  // Only POST is served at the exchange path; a GET is answered 405 rather than being treated as
  // an object request.
  EXPECT_EQ(Raw("GET", S3Host(), "/_exchangeToken").status, 405);
  // A body nesting deeper than any real document is refused with the limit named.
  Answer deep = Raw("POST", S3Host(), "/_exchangeToken", {{"Content-Type", "application/json"}},
                    R"({"token":)" + std::string(20000, '[') + std::string(20000, ']') + "}");
  // Twenty thousand opening brackets go far past the stated nesting limit, so the body is refused
  // with 400, and the message has to name that limit.
  EXPECT_EQ(deep.status, 400);
  EXPECT_THAT(deep.body, HasSubstr("JSON nests deeper than 512 levels"));
  // An ID token is not an access token.
  Answer idt =
      Raw("POST", "authn." + emu_->Domain(), "/realms/talvo-customer/protocol/openid-connect/token",
          {{"Content-Type", "application/x-www-form-urlencoded"}},
          "grant_type=password&client_id=talvo-cli&scope=openid&username=" + UrlEncode(kUser) +
              "&password=" + kPassword);
  // value() with a default gives an empty string when the sign-in answer has no id_token, and the
  // exchange must still refuse that with 401.
  std::string id_token = json::parse(idt.body).value("id_token", "");
  EXPECT_EQ(ExchangeRaw({{"token", id_token}, {"project", "alpha-dev"}}).status, 401);
}

// Stores an object whose key holds an escaped space and reads it back, then signs the same GET
// wrongly in one respect per case and expects the S3 error code for that fault.
TEST_F(S3Test, RoundTripAndSignatureRefusals) {
  CreateBucket("data");
  const std::string body = "hello object storage";
  Answer put = S3("PUT", "/data/dir/a%20b.txt", body, {{"Content-Type", "text/plain"}});
  ASSERT_EQ(put.status, 200) << put.body;
  // The ETag of a single PUT is the quoted hex MD5 of the body.
  EXPECT_EQ(put.Header("ETag"), "\"" + Md5Hex(body) + "\"");
  Answer get = S3("GET", "/data/dir/a%20b.txt");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, body);
  EXPECT_EQ(get.Header("Content-Type"), "text/plain");

  // A copy of the fixture's keys whose access key id was never issued but has the length of a real
  // one.
  Keys unknown = keys_;
  unknown.akid = "TVTK0000000000000000";
  struct Case {
    const char* name;
    Sign sign;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"wrong secret", {.secret = "not-the-secret"}, 403, "SignatureDoesNotMatch"},
      {"unknown key", {.keys = &unknown}, 403, "InvalidAccessKeyId"},
      {"no session token", {.drop_token = true}, 400, "InvalidToken"},
      {"other region", {.region = "us-east-1"}, 400, "AuthorizationHeaderMalformed"},
      {"twenty minutes slow", {.time = NowUnix() - 1200}, 403, "RequestTimeTooSkewed"},
      {"anonymous", {.anonymous = true}, 403, "AccessDenied"},
      {"unsigned amz header",
       {.unsigned_headers = {{"x-amz-meta-sneaky", "1"}}},
       403,
       "AccessDenied"},
  };
  for (const auto& c : cases) {
    Answer a = S3("GET", "/data/dir/a%20b.txt", "", {}, c.sign);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_EQ(a.Code(), c.code) << c.name;
  }
  // The mismatch answer shows what was signed, so a client can find its mistake.
  Answer mismatch = S3("GET", "/data/x", "", {}, {.secret = "bad"});
  // A SignatureDoesNotMatch body has to carry the canonical request, starting with the method and
  // the path.
  EXPECT_NE(mismatch.body.find("<CanonicalRequest>GET\n/data/x\n"), std::string::npos)
      << mismatch.body;

  // A changed body byte under a signed payload hash stores nothing.
  Answer tampered = S3("PUT", "/data/t.txt", "original", {}, {.body_after_signing = "originaL"});
  // body_after_signing swaps one byte after the payload hash was signed, and the 404 on HEAD shows
  // that nothing was written.
  EXPECT_EQ(tampered.status, 400);
  EXPECT_EQ(tampered.Code(), "XAmzContentSHA256Mismatch");
  EXPECT_EQ(S3("HEAD", "/data/t.txt").status, 404);
  // UNSIGNED-PAYLOAD is accepted; a wrong Content-MD5 is not.
  EXPECT_EQ(S3("PUT", "/data/u.txt", "free", {}, {.unsigned_payload = true}).status, 200);
  // A Content-MD5 that holds the digest of a different body gives BadDigest; the matching digest
  // then passes.
  Answer bad_md5 = S3("PUT", "/data/m.txt", "abc", {{"Content-MD5", Md5Base64("abd")}});
  EXPECT_EQ(bad_md5.Code(), "BadDigest");
  EXPECT_EQ(S3("PUT", "/data/m.txt", "abc", {{"Content-MD5", Md5Base64("abc")}}).status, 200);

  // Presigned URLs: valid, expired, tampered.
  EXPECT_EQ(Raw("GET", S3Host(), Presign("/data/dir/a%20b.txt", 60)).body, body);
  // Presigned 120 seconds ago with a 60-second lifetime, so the URL ran out 60 seconds ago.
  Answer expired = Raw("GET", S3Host(), Presign("/data/dir/a%20b.txt", 60, NowUnix() - 120));
  EXPECT_EQ(expired.status, 403);
  EXPECT_NE(expired.body.find("Request has expired"), std::string::npos);
  // replace(0, 7, "/data/u") turns "/data/m" into "/data/u" and keeps the signed query, so the
  // path no longer matches its signature.
  EXPECT_EQ(Raw("GET", S3Host(), Presign("/data/m.txt", 60).replace(0, 7, "/data/u")).Code(),
            "SignatureDoesNotMatch");
}

// Keys with a one-second lifetime; the 2.1-second sleep takes them past expiry with a margin, and
// the fixture's own keys still list afterwards, so the refusal concerns only the short-lived keys.
TEST_F(S3Test, ExpiredKeysAreRefused) {
  CreateBucket("data");
  Keys brief = Exchange({{"durationSeconds", 1}});
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  Answer a = S3("GET", "/data?list-type=2", "", {}, {.keys = &brief});
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_EQ(a.Code(), "ExpiredToken");
  EXPECT_EQ(S3("GET", "/data?list-type=2").status, 200);
}

// With the base path "/base", both the exchange and the object paths work under that prefix.
TEST_F(S3Test, BasePathCarriesExchangeAndObjects) {
  Options o;
  o.s3_base_path = "/base";
  Start(o);  // the fixture exchanged at /_exchangeToken: the exchange is open there too
  EXPECT_EQ(
      ExchangeRaw({{"token", token_}, {"project", "alpha-dev"}}, "/base/_exchangeToken").status,
      200);
  CreateBucket("data");
  EXPECT_EQ(S3("PUT", "/base/data/k", "v").status, 200);
  EXPECT_EQ(S3("GET", "/base/data/k").body, "v");
  // Without the prefix the same key is not found.
  EXPECT_EQ(S3("GET", "/data/k").status, 404);
}

// Deleting a versioned bucket that still holds an object answers 200 with the state "Deleting".
// The bucket stays readable, a PATCH is refused with 409 and new writes are refused. It goes only
// after every version, the delete marker included, is removed.
TEST_F(S3Test, BucketDeletedWhileNotEmptyStaysPendingUntilEmptied) {
  CreateBucket("keep", "Versioned");
  ASSERT_EQ(S3("PUT", "/keep/k", "v").status, 200);
  std::string path = std::string(kBuckets) + "/keep";
  Answer del = Api("DELETE", path);
  ASSERT_EQ(del.status, 200);
  EXPECT_EQ(json::parse(del.body)["status"]["state"], "Deleting");
  EXPECT_EQ(Api("GET", path).status, 200);
  EXPECT_EQ(Api("PATCH", path,
                {{"apiVersion", "storage/v1"},
                 {"kind", "Bucket"},
                 {"metadata", {{"id", "keep"}, {"project", "alpha-dev"}, {"region", "se-sto"}}},
                 {"spec", json::object()}})
                .status,
            409);
  EXPECT_EQ(S3("PUT", "/keep/new", "v").Code(), "AccessDenied");
  // A delete marker is content too: only removing every version empties the bucket.
  Answer marker = S3("DELETE", "/keep/k");
  // The marker left by a DELETE without a version id still counts as content, so the bucket is
  // still there.
  EXPECT_EQ(Api("GET", path).status, 200);
  Answer versions = S3("GET", "/keep?versions");
  for (size_t at = versions.body.find("<VersionId>"); at != std::string::npos;
       at = versions.body.find("<VersionId>", at + 1)) {
    // 11 is the length of "<VersionId>"; the id runs from there up to the next '<', where the
    // closing tag starts.
    std::string id = versions.body.substr(at + 11, versions.body.find('<', at + 11) - at - 11);
    // Deleting by version id removes that entry for good and is answered 204.
    EXPECT_EQ(S3("DELETE", "/keep/k?versionId=" + id).status, 204);
  }
  // Once the last version is gone, the pending deletion completes and neither the API nor S3 sees
  // the bucket.
  EXPECT_EQ(Api("GET", path).status, 404);
  EXPECT_EQ(S3("GET", "/keep?list-type=2").Code(), "NoSuchBucket");
  // An empty bucket goes at once.
  CreateBucket("empty");
  EXPECT_EQ(Api("DELETE", std::string(kBuckets) + "/empty").status, 200);
  EXPECT_EQ(Api("GET", std::string(kBuckets) + "/empty").status, 404);
}

// Registers faults through the control endpoint and checks that each one shapes only the request
// it matches, then reads the request log.
TEST_F(S3Test, FaultsAndRequestLog) {
  CreateBucket("data");
  std::string big(300000, 'z');
  ASSERT_EQ(S3("PUT", "/data/big", big).status, 200);
  // The second PutObject fails, the first and third pass.
  ASSERT_EQ(Control("POST", "/_emulator/s3/faults",
                    {{"operation", "PutObject"}, {"nth", 2}, {"status", 503}})
                .status,
            201);
  EXPECT_EQ(S3("PUT", "/data/f1", "1").status, 200);
  Answer failed = S3("PUT", "/data/f2", "2");
  EXPECT_EQ(failed.status, 503);
  // An injected 503 carries the S3 code SlowDown.
  EXPECT_EQ(failed.Code(), "SlowDown");
  EXPECT_EQ(S3("PUT", "/data/f3", "3").status, 200);
  // A download cut short: the connection closes before the announced length.
  Control("POST", "/_emulator/s3/faults", {{"operation", "GetObject"}, {"cutAfterBytes", 1000}});
  Answer cut = S3("GET", "/data/big");
  // Only the length is compared, because the body holds whatever arrived before the cut.
  EXPECT_NE(cut.body.size(), big.size());
  // An upload cut short leaves nothing behind.
  Control("POST", "/_emulator/s3/faults", {{"operation", "PutObject"}, {"cutAfterBytes", 100}});
  // A status of 0 rather than any HTTP code is expected here, and the HEAD that follows shows no
  // partial object was kept.
  EXPECT_EQ(S3("PUT", "/data/partial", big).status, 0);
  EXPECT_EQ(S3("HEAD", "/data/partial").status, 404);
  // A copy answered 200 with an error inside, and nothing copied.
  Control("POST", "/_emulator/s3/faults", {{"operation", "CopyObject"}, {"errorIn200", true}});
  Answer copy = S3("PUT", "/data/copy", "", {{"x-amz-copy-source", "data/f1"}});
  EXPECT_EQ(copy.status, 200);
  // The error code is read from inside the 200 body.
  EXPECT_EQ(copy.Code(), "InternalError");
  EXPECT_EQ(S3("HEAD", "/data/copy").status, 404);
  // The object changes between two ranged reads; If-Match notices.
  Control("POST", "/_emulator/s3/faults",
          {{"operation", "GetObject"}, {"key", "big"}, {"replaceObject", true}});
  // The first ranged read returns the original bytes and their ETag, and the fault then replaces
  // the object. The second read, with If-Match set to that ETag, fails with 412, and a full read
  // no longer equals the original.
  Answer first = S3("GET", "/data/big", "", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(first.body, std::string(10, 'z'));
  std::string etag = first.Header("ETag");
  Answer second = S3("GET", "/data/big", "", {{"Range", "bytes=10-19"}, {"If-Match", etag}});
  EXPECT_EQ(second.status, 412);
  EXPECT_NE(S3("GET", "/data/big").body, big);
  // The control endpoint rejects errorIn200 for ListBuckets with 400.
  EXPECT_EQ(
      Control("POST", "/_emulator/s3/faults", {{"operation", "ListBuckets"}, {"errorIn200", true}})
          .status,
      400);

  // The generic faults reach the S3 host too.
  ASSERT_EQ(
      Control("POST", "/_emulator/faults", {{"pathPrefix", "/data/f1"}, {"status", 502}}).status,
      201);
  // The path-prefix fault hits the next matching request only, so the repeat passes.
  EXPECT_EQ(S3("GET", "/data/f1").status, 502);
  EXPECT_EQ(S3("GET", "/data/f1").status, 200);

  // The log names operations, keys, ranges and statuses, and keeps no secret.
  Answer log = Control("GET", "/_emulator/requests");
  json entries = json::parse(log.body)["requests"];
  bool saw_range = false, saw_failed_put = false, saw_exchange = false;
  for (const auto& e : entries) {
    // No entry may carry a "tls" field, because this test talks plain HTTP.
    EXPECT_FALSE(e.contains("tls")) << "plain HTTP: " << e.dump();
    // Only entries that have an s3 section carry the operation, key, range and status checked
    // below.
    if (!e.contains("s3")) continue;
    const json& s3 = e["s3"];
    saw_range =
        saw_range || (s3["operation"] == "GetObject" && s3.value("range", "") == "bytes=0-9");
    saw_failed_put = saw_failed_put || (s3["key"] == "f2" && s3["status"] == 503);
    saw_exchange = saw_exchange || s3["operation"] == "ExchangeToken";
  }
  EXPECT_TRUE(saw_range);
  EXPECT_TRUE(saw_failed_put);
  EXPECT_TRUE(saw_exchange);
  // None of the issued session token, the secret, the user token or any signature text may appear
  // anywhere in the log body.
  EXPECT_EQ(log.body.find(keys_.token), std::string::npos);
  EXPECT_EQ(log.body.find(keys_.secret), std::string::npos);
  EXPECT_EQ(log.body.find(token_), std::string::npos);
  EXPECT_EQ(log.body.find("Signature="), std::string::npos);
}

}  // namespace
}  // namespace talvo::emulator::s3::testing
