// The fixture of the end-to-end tests of the object verbs: a signed-in user of the emulator, a
// folder of local files, buckets made through the API, and an S3 client of the test's own to
// look at the buckets independently of the commands; and Debian's aws CLI on the same emulator.
#pragma once

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/emulator.h"
#include "platform/s3/client.h"
#include "support/bytes.h"

namespace talvo::e2e {

using json = nlohmann::json;

using support::Pattern;
using support::SameBytes;

class ObjectsTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    files_ = home().path() / "files";
    std::filesystem::create_directories(files_);
  }

  std::string AccessToken() { return emulator().AccessToken(); }

  void CreateBucket(const std::string& id, const std::string& mode = "") {
    json spec = json::object();
    if (!mode.empty()) spec["objectRetentionMode"] = mode;
    http::Request req;
    req.method = "POST";
    req.url = emulator().APIURL() + "/storage/v1/projects/alpha-dev/regions/se-sto/buckets";
    req.body = json{
        {"apiVersion", "storage/v1"},
        {"kind", "Bucket"},
        {"metadata", {{"id", id}, {"project", "alpha-dev"}, {"region", "se-sto"}}},
        {"spec",
         spec}}.dump();
    req.headers.Set("Content-Type", "application/json");
    req.headers.Set("Authorization", "Bearer " + AccessToken());
    req.timeout = std::chrono::seconds(30);
    auto created = http::Client().Do(req);
    ASSERT_TRUE(created) << created.error().Message();
    ASSERT_EQ(created->status, 201) << created->body;
  }

  // An S3 client of our own, to look at the bucket independently of the commands.
  s3::Client Direct() {
    auto keys = emulator().Call("POST", emulator().S3URL() + "/_exchangeToken",
                                json{{"token", AccessToken()}, {"project", "alpha-dev"}}.dump());
    json k = json::parse(keys.body, nullptr, false);
    s3::ClientOptions c;
    c.endpoint = emulator().S3URL();
    c.region = "se-sto";
    c.credentials = {k.value("accessKeyId", ""), k.value("secretAccessKey", ""),
                     k.value("sessionToken", "")};
    return s3::Client(c);
  }

  void Put(const std::string& bucket, const std::string& key, const std::string& data) {
    auto put = Direct().PutObject(
        Context::Background(), {.bucket = bucket, .key = key, .body = s3::Body::FromString(data)});
    ASSERT_TRUE(put) << put.error().Message();
  }

  std::vector<std::string> Keys(const std::string& bucket) {
    std::vector<std::string> keys;
    auto st = Direct().ForEachObjectsPage(Context::Background(), {.bucket = bucket},
                                          [&](const s3::ListObjectsV2Output& page) -> Status {
                                            for (const auto& o : page.contents)
                                              keys.push_back(o.key);
                                            return Ok();
                                          });
    EXPECT_TRUE(st) << st.error().Message();
    return keys;
  }

  size_t Uploads(const std::string& bucket) {
    auto out = Direct().ListMultipartUploads(Context::Background(), {.bucket = bucket});
    EXPECT_TRUE(out) << out.error().Message();
    return out ? out->uploads.size() : 0;
  }

  void S3Settings(const json& settings) {
    auto r =
        emulator().Call("POST", emulator().APIURL() + "/_emulator/s3/settings", settings.dump());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  void S3Fault(const json& fault) {
    auto r = emulator().Call("POST", emulator().APIURL() + "/_emulator/s3/faults", fault.dump());
    ASSERT_EQ(r.status, 201) << r.body;
  }
  void ClearS3Faults() { emulator().Call("DELETE", emulator().APIURL() + "/_emulator/s3/faults"); }

  // Makes the cached keys in the credentials file at path end seconds from now.
  static void SetCachedExpiration(const std::filesystem::path& path, int64_t seconds) {
    std::string ini = ReadFile(path);
    const size_t at = ini.find("expiration = ") + 13;
    ini.replace(at, ini.find('\n', at) - at, std::to_string(time(nullptr) + seconds));
    WriteFile(path, ini);
  }

  // The S3 operations the emulator saw, in order.
  std::vector<std::string> Operations() {
    std::vector<std::string> ops;
    for (const auto& r : emulator().Requests()) {
      if (r.contains("s3")) ops.push_back(r["s3"].value("operation", ""));
    }
    return ops;
  }
  size_t Exchanges() {
    size_t n = 0;
    for (const auto& r : emulator().Requests()) {
      if (r.value("path", "").ends_with("/_exchangeToken")) ++n;
    }
    return n;
  }

  RunResult Copy(const std::string& from, const std::string& to, RunOptions options = {}) {
    return Talvo({"storage", "bucket", "copy", "--from", from, "--to", to}, std::move(options));
  }

  std::string File(const std::string& name) const { return (files_ / name).string(); }

  // The names in the folder of local files, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(files_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path files_;
};

// The report of a copy; checksum, when given, is {algorithm, value, verified}.
inline std::string CopyReport(
    const std::string& from, const std::string& to,
    const std::optional<std::tuple<std::string, std::string, bool>>& checksum = std::nullopt) {
  std::string sum;
  if (checksum) {
    const auto& [algorithm, value, verified] = *checksum;
    sum = "\n    \"checksum\": {\n        \"algorithm\": \"" + algorithm +
          "\",\n        \"value\": \"" + value +
          "\",\n        \"verified\": " + (verified ? "true" : "false") + "\n    },";
  }
  return "{" + sum + "\n    \"destination\": \"" + to +
         "\",\n    \"operation\": \"cp\",\n    \"source\": \"" + from +
         "\",\n    \"success\": true\n}\n";
}

// Debian's aws CLI on the same emulator: it reads what talvo wrote and talvo reads what it wrote,
// and it signs with the section talvo caches as its named profile.
class AwsCrossCheckTest : public ObjectsTest {
 protected:
  Emulator::Options EmulatorOptions() const override {
    Emulator::Options o;
    o.extra_args = {"--ip-host", "s3.se-sto"};
    return o;
  }

  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/aws"))
      GTEST_SKIP() << "awscli missing: run scripts/setup";
    ObjectsTest::SetUp();
  }

  RunResult Aws(const std::string& profile, std::vector<std::string> args) {
    const std::string port = emulator().domain().substr(emulator().domain().rfind(':') + 1);
    WriteFile(files_ / "aws-config",
              "[profile " + profile + "]\nregion = se-sto\ns3 =\n  addressing_style = path\n");
    args.insert(args.begin(),
                {"--endpoint-url", "https://127.0.0.1:" + port, "--profile", profile});
    RunOptions o;
    o.timeout = std::chrono::seconds(180);
    o.env = {
        {"HOME", home().str()},
        {"AWS_CONFIG_FILE", (files_ / "aws-config").string()},
        {"AWS_SHARED_CREDENTIALS_FILE", (home().path() / ".talvo" / "credentials.ini").string()},
        {"AWS_CA_BUNDLE", emulator().ca_file()},
        {"AWS_EC2_METADATA_DISABLED", "true"},
        {"AWS_PAGER", ""}};
    o.unset = {
        "AWS_PROFILE",       "AWS_ENDPOINT_URL",   "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY",
        "AWS_SESSION_TOKEN", "AWS_DEFAULT_REGION", "AWS_REGION"};
    return RunProcess("/usr/bin/aws", args, o);
  }
};

}  // namespace talvo::e2e
