// Independent S3 clients against the emulator's object storage, with keys from the token
// exchange, over plain HTTP and over the emulator's TLS: Debian's awscli (every operation the
// platform serves, and a 100 MiB copy both ways), s3cmd, rclone, and botocore as an independent
// request signer. These clients use the system resolver, so they reach the S3 side by address
// (the emulator's --ip-host says which host such requests stand for).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/emulator.h"
#include "e2e/run.h"

namespace talvo::e2e {
namespace {

using json = nlohmann::json;

// Temporary S3 credentials as the token exchange returns them. An empty akid marks a failed
// exchange, because Exchange returns a default-constructed Keys when the answer is not a JSON
// object.
struct Keys {
  std::string akid, secret, token;
};

// Writes a file of size bytes whose every MiB differs.
void WritePattern(const std::filesystem::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  // A xorshift generator with a fixed seed, so every run writes the same bytes. Its state carries
  // over from one block to the next, which is why each MiB differs from the one before it.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t done = 0; done < size;) {
    for (char& c : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = char(x);
    }
    // The last block is cut short, so size need not be a whole number of MiB. For example, 1.5 MiB
    // writes one full block and then half of a second.
    size_t n = std::min(block.size(), size - done);
    out.write(block.data(), std::streamsize(n));
    done += n;
  }
}

// Compares two files byte by byte, a MiB at a time. Files of different sizes fail before either is
// opened.
bool SameFiles(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
  // The loop ends as soon as either stream reaches end of file. Because the sizes already matched,
  // both reach it in the same round.
  while (fa && fb) {
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    // Only the gcount bytes just read are compared. Bytes left in the buffers from an earlier,
    // fuller read never count on the short last read.
    if (fa.gcount() != fb.gcount() ||
        ba.compare(0, size_t(fa.gcount()), bb, 0, size_t(fb.gcount())) != 0) {
      return false;
    }
  }
  return true;
}

// The bool parameter picks the transport: false serves plain HTTP and true serves the emulator's
// TLS. Each test gets its own emulator, temporary directory and exchanged keys.
class S3PeersTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Stops the test before the emulator starts when any peer program is missing.
    for (const char* tool :
         {"/usr/bin/aws", "/usr/bin/s3cmd", "/usr/bin/rclone", "/usr/bin/python3"}) {
      ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " is missing: run scripts/setup";
    }
    Emulator::Options o;
    o.tls = GetParam();
    // The peers address the S3 side by 127.0.0.1. This flag tells the emulator to treat such
    // requests as meant for s3.se-sto.
    o.extra_args = {"--ip-host", "s3.se-sto"};
    emu_ = Emulator::Start(o);
    ASSERT_NE(emu_, nullptr);
    // The port is whatever follows the last colon of the domain. For example, "localhost:8443"
    // gives "8443", which the peers then use with the loopback address.
    std::string port = emu_->domain().substr(emu_->domain().rfind(':') + 1);
    endpoint_ = std::string(GetParam() ? "https" : "http") + "://127.0.0.1:" + port;
    access_ = emu_->AccessToken();
    ASSERT_FALSE(access_.empty());
    // The exchange sends access_ as its token, so the access token must be fetched first.
    keys_ = Exchange();
    ASSERT_FALSE(keys_.akid.empty());
    // Path-style addressing keeps the bucket name in the URL path, not in the host name. Env
    // points AWS_CONFIG_FILE at this file.
    WriteFile(dir_.path() / "aws-config",
              "[default]\nregion = se-sto\ns3 =\n  addressing_style = path\n");
  }

  // Creates a bucket in project alpha-dev, region se-sto, through the platform API with the bearer
  // access token. An empty mode leaves spec as an empty object. Otherwise spec sets
  // objectRetentionMode; AwsCliEveryOperation passes Versioned and then expects versioning to be
  // Enabled.
  void CreateBucket(const std::string& name, const std::string& mode = "") {
    json spec = json::object();
    if (!mode.empty()) spec["objectRetentionMode"] = mode;
    json body = {{"apiVersion", "storage/v1"},
                 {"kind", "Bucket"},
                 {"metadata", {{"id", name}, {"project", "alpha-dev"}, {"region", "se-sto"}}},
                 {"spec", spec}};
    http::Request req;
    req.method = "POST";
    req.url = emu_->APIURL() + "/storage/v1/projects/alpha-dev/regions/se-sto/buckets";
    req.body = body.dump();
    req.headers.Set("Content-Type", "application/json");
    req.headers.Set("Authorization", "Bearer " + access_);
    req.timeout = std::chrono::seconds(30);
    // The request is made in-process, so the emulator's authority reaches the HTTP client through
    // SSL_CERT_FILE for the whole process. When ca_file is empty, nothing is set.
    if (!emu_->ca_file().empty()) setenv("SSL_CERT_FILE", emu_->ca_file().c_str(), 1);
    auto r = http::Client().Do(req);
    ASSERT_TRUE(r) << r.error().Message();
    // Any status other than 201 fails the test and shows the response body.
    ASSERT_EQ(r->status, 201) << r->body;
  }

  // Trades the access token for S3 keys at the S3 side's _exchangeToken. Members of extra are
  // added to or overwrite the request body; for example, durationSeconds 1 asks for keys that
  // expire after one second.
  Keys Exchange(json extra = json::object()) {
    json body = {{"token", access_}, {"project", "alpha-dev"}};
    body.update(extra);
    auto r = emu_->Call("POST", emu_->S3URL() + "/_exchangeToken", body.dump());
    // EXPECT is used here, not ASSERT, because ASSERT cannot be used in a function that returns a
    // value. Callers check for an empty akid instead.
    EXPECT_EQ(r.status, 200) << r.body;
    json doc = json::parse(r.body, nullptr, false);
    // A body that does not parse gives empty Keys. Missing members become empty strings.
    if (!doc.is_object()) return {};
    return {doc.value("accessKeyId", ""), doc.value("secretAccessKey", ""),
            doc.value("sessionToken", "")};
  }

  // The environment every peer runs in: the keys, no user configuration, and the emulator's
  // authority for awscli and botocore when it serves TLS.
  RunOptions Env(const Keys& k) const {
    RunOptions o;
    // Every peer run gets 180 seconds, and the 100 MiB copy in each direction must fit within that
    // limit.
    o.timeout = std::chrono::seconds(180);
    // HOME points at the test's temporary directory, so no user configuration of the peers is
    // read. The shared credentials file points at a path this code never writes, which leaves the
    // environment variables as the only source of keys.
    o.env = {{"HOME", dir_.str()},
             {"AWS_ACCESS_KEY_ID", k.akid},
             {"AWS_SECRET_ACCESS_KEY", k.secret},
             {"AWS_SESSION_TOKEN", k.token},
             {"AWS_DEFAULT_REGION", "se-sto"},
             {"AWS_CONFIG_FILE", (dir_.path() / "aws-config").string()},
             {"AWS_SHARED_CREDENTIALS_FILE", (dir_.path() / "none").string()},
             {"AWS_EC2_METADATA_DISABLED", "true"},
             {"AWS_PAGER", ""}};
    // The environment's own authority bundle must not reach the peers.
    o.unset = {"AWS_PROFILE", "AWS_ENDPOINT_URL", "RCLONE_CONFIG"};
    // Over TLS, AWS_CA_BUNDLE names the emulator's authority. Over HTTP it is unset, so an
    // inherited bundle cannot apply.
    if (GetParam()) {
      o.env["AWS_CA_BUNDLE"] = emu_->ca_file();
    } else {
      o.unset.push_back("AWS_CA_BUNDLE");
    }
    return o;
  }

  // Puts the endpoint and JSON output in front of every awscli command. The keys default to the
  // ones from SetUp; a test can pass altered keys instead.
  RunResult Aws(std::vector<std::string> args, const Keys* keys = nullptr) {
    args.insert(args.begin(), {"--endpoint-url", endpoint_, "--output", "json"});
    return RunProcess("/usr/bin/aws", args, Env(keys ? *keys : keys_));
  }

  // Runs an aws s3api command that must succeed and returns its JSON answer.
  json Api(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"s3api"};
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = Aws(full);
    // args[0] is the s3api subcommand, so it names the failing call in the message. Api must
    // therefore get at least one argument.
    EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
    // Empty output, from a command that prints no answer, yields an empty object, so callers can
    // still index or test it.
    if (r.out.empty()) return json::object();
    // Parsing with exceptions off returns a discarded value on bad JSON, and the next check
    // reports the raw text.
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.out;
    return doc;
  }

  // Writes content to name in the temporary directory and returns its path, ready to pass as a
  // body or a config file.
  std::string File(const std::string& name, const std::string& content) {
    auto p = dir_.path() / name;
    WriteFile(p, content);
    return p.string();
  }

  std::unique_ptr<Emulator> emu_;
  TempDir dir_;
  // The loopback URL, with scheme and port, that every peer uses to reach the S3 side.
  std::string endpoint_;
  std::string access_;
  Keys keys_;
};

// Each test runs twice, named Http and Tls after the transport parameter.
INSTANTIATE_TEST_SUITE_P(Transport, S3PeersTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Http"; });

TEST_P(S3PeersTest, AwsCliEveryOperation) {
  // Versioned mode makes each put return a VersionId and makes plain deletes leave delete markers.
  // The rest of the test relies on both.
  CreateBucket("ops", "Versioned");
  // The key holds a slash, a space, a plus and an ampersand, so every operation below must escape
  // it consistently in paths, queries and copy sources.
  const std::string key = "dir/a b+c&d.txt";
  json buckets = Api({"list-buckets"});
  // Each test starts its own emulator, so ops is the only bucket.
  ASSERT_EQ(buckets["Buckets"].size(), 1u);
  EXPECT_EQ(buckets["Buckets"][0]["Name"], "ops");
  Api({"head-bucket", "--bucket", "ops"});
  EXPECT_EQ(Api({"get-bucket-versioning", "--bucket", "ops"})["Status"], "Enabled");

  std::string v1 = Api({"put-object", "--bucket", "ops", "--key", key, "--body",
                        File("one.txt", "first version"), "--metadata", "note=kept"})["VersionId"];
  json put2 = Api(
      {"put-object", "--bucket", "ops", "--key", key, "--body", File("two.txt", "other version")});
  std::string v2 = put2["VersionId"], etag2 = put2["ETag"];
  ASSERT_NE(v1, v2);
  json head = Api({"head-object", "--bucket", "ops", "--key", key});
  // 13 is the length of "other version", the latest version. Only the first version carried the
  // metadata note.
  EXPECT_EQ(head["ContentLength"], 13);
  EXPECT_EQ(head["Metadata"].value("note", ""), "");  // the second version had none
  auto out = (dir_.path() / "out.txt").string();
  // bytes=0-4 asks for five bytes. The answer is "other", and the total after the slash is 13.
  json ranged = Api({"get-object", "--bucket", "ops", "--key", key, "--range", "bytes=0-4", out});
  EXPECT_EQ(ranged["ContentRange"], "bytes 0-4/13");
  EXPECT_EQ(ReadFile(out), "other");
  Api({"get-object", "--bucket", "ops", "--key", key, "--version-id", v1, out});
  EXPECT_EQ(ReadFile(out), "first version");
  Api({"get-object", "--bucket", "ops", "--key", key, "--if-match", etag2, out});
  // An ETag that does not match must fail. Aws is called directly because Api expects every call
  // to succeed.
  RunResult stale =
      Aws({"s3api", "get-object", "--bucket", "ops", "--key", key, "--if-match", "\"0123\"", out});
  EXPECT_NE(stale.exit_code, 0);
  EXPECT_NE(stale.err.find("PreconditionFailed"), std::string::npos) << stale.err;

  // Copies the first version by its versionId, so copied.txt holds "first version" even though the
  // latest version is "other version".
  json copied = Api({"copy-object", "--bucket", "ops", "--key", "copied.txt", "--copy-source",
                     "ops/" + key + "?versionId=" + v1});
  EXPECT_EQ(copied["CopySourceVersionId"], v1);
  Api({"get-object", "--bucket", "ops", "--key", "copied.txt", out});
  EXPECT_EQ(ReadFile(out), "first version");

  // With "/" as delimiter, the key under dir/ folds into one common prefix. Only copied.txt stays
  // in Contents.
  json folded = Api({"list-objects-v2", "--bucket", "ops", "--delimiter", "/"});
  EXPECT_EQ(folded["CommonPrefixes"][0]["Prefix"], "dir/");
  EXPECT_EQ(folded["Contents"].size(), 1u);
  Api({"put-object", "--bucket", "ops", "--key", "dir/z.txt", "--body", File("z.txt", "z")});
  // One key per page: the client follows the continuation tokens to the end.
  json paged = Api({"list-objects-v2", "--bucket", "ops", "--page-size", "1"});
  ASSERT_EQ(paged["Contents"].size(), 3u);
  EXPECT_EQ(paged["Contents"][0]["Key"], "copied.txt");
  EXPECT_EQ(paged["Contents"][1]["Key"], key);
  // Starting after the spaced key leaves only dir/z.txt under dir/, because "dir/a b+c&d.txt"
  // sorts before it.
  json after =
      Api({"list-objects-v2", "--bucket", "ops", "--prefix", "dir/", "--start-after", key});
  ASSERT_EQ(after["Contents"].size(), 1u);
  EXPECT_EQ(after["Contents"][0]["Key"], "dir/z.txt");

  // In a versioned bucket a plain delete adds a marker and keeps the version; the listing that
  // follows checks both.
  json marker = Api({"delete-object", "--bucket", "ops", "--key", "copied.txt"});
  EXPECT_EQ(marker["DeleteMarker"], true);
  json versions = Api({"list-object-versions", "--bucket", "ops", "--prefix", "copied"});
  EXPECT_EQ(versions["Versions"].size(), 1u);
  ASSERT_EQ(versions["DeleteMarkers"].size(), 1u);
  EXPECT_EQ(versions["DeleteMarkers"][0]["IsLatest"], true);
  // Deletes version v1 of the spaced key by its id, and dir/z.txt without an id. The test expects
  // both in Deleted, with the versioned entry first.
  json deleted =
      Api({"delete-objects", "--bucket", "ops", "--delete",
           json{{"Objects", {{{"Key", key}, {"VersionId", v1}}, {{"Key", "dir/z.txt"}}}}}.dump()});
  ASSERT_EQ(deleted["Deleted"].size(), 2u);
  EXPECT_EQ(deleted["Deleted"][0]["VersionId"], v1);
  // In quiet mode successful deletions are left out of the answer, so no Deleted member appears at
  // all.
  json quiet = Api({"delete-objects", "--bucket", "ops", "--delete",
                    json{{"Objects", {{{"Key", "dir/z.txt"}}}}, {"Quiet", true}}.dump()});
  EXPECT_FALSE(quiet.contains("Deleted"));

  std::string part1 = (dir_.path() / "part1.bin").string();
  // S3 requires every part except the last to be at least 5 MiB. The 5-byte copied part 2 is
  // allowed only because it comes last.
  WritePattern(part1, 5 << 20);
  std::string upload =
      Api({"create-multipart-upload", "--bucket", "ops", "--key", "mp.bin"})["UploadId"];
  std::string e1 = Api({"upload-part", "--bucket", "ops", "--key", "mp.bin", "--upload-id", upload,
                        "--part-number", "1", "--body", part1})["ETag"];
  // Part 2 copies the first five bytes, "other", of the spaced key's current version.
  std::string e2 = Api({"upload-part-copy", "--bucket", "ops", "--key", "mp.bin", "--upload-id",
                        upload, "--part-number", "2", "--copy-source", "ops/" + key,
                        "--copy-source-range", "bytes=0-4"})["CopyPartResult"]["ETag"];
  EXPECT_EQ(
      Api({"list-parts", "--bucket", "ops", "--key", "mp.bin", "--upload-id", upload})["Parts"]
          .size(),
      2u);
  EXPECT_EQ(Api({"list-multipart-uploads", "--bucket", "ops"})["Uploads"][0]["UploadId"], upload);
  json done =
      Api({"complete-multipart-upload", "--bucket", "ops", "--key", "mp.bin", "--upload-id", upload,
           "--multipart-upload",
           json{{"Parts", {{{"PartNumber", 1}, {"ETag", e1}}, {{"PartNumber", 2}, {"ETag", e2}}}}}
               .dump()});
  // A multipart ETag ends with a dash and the part count, here -2.
  EXPECT_NE(done["ETag"].get<std::string>().find("-2"), std::string::npos);
  Api({"get-object", "--bucket", "ops", "--key", "mp.bin", out});
  // 5242880 bytes from part 1 plus 5 from part 2 give 5242885, with "other" as the tail.
  EXPECT_EQ(std::filesystem::file_size(out), (5u << 20) + 5);
  EXPECT_EQ(ReadFile(out).substr(5 << 20), "other");
  // An aborted upload must disappear from the listing. With none left, the answer has no Uploads
  // member at all.
  std::string dropped =
      Api({"create-multipart-upload", "--bucket", "ops", "--key", "gone.bin"})["UploadId"];
  Api({"abort-multipart-upload", "--bucket", "ops", "--key", "gone.bin", "--upload-id", dropped});
  EXPECT_FALSE(Api({"list-multipart-uploads", "--bucket", "ops"}).contains("Uploads"));
}

// aws sends a checksum it is asked for in a header over HTTP and in the trailer of an
// aws-chunked body over TLS; either way the emulator checks it, keeps it, and returns it.
TEST_P(S3PeersTest, AwsCliChecksumsAreCheckedKeptAndReturned) {
  CreateBucket("sums");
  // 300000 z's followed by "end", 300003 bytes in all. The same file is uploaded under each
  // algorithm.
  const std::string body = File("body.bin", std::string(300000, 'z') + "end");
  for (const char* algorithm : {"CRC32", "CRC32C", "SHA1", "SHA256"}) {
    SCOPED_TRACE(algorithm);
    const std::string key = std::string("k-") + algorithm;
    json put = Api({"put-object", "--bucket", "sums", "--key", key, "--body", body,
                    "--checksum-algorithm", algorithm});
    // awscli names the member after the algorithm. For example, CRC32C gives ChecksumCRC32C.
    const std::string member = std::string("Checksum") + algorithm;
    ASSERT_TRUE(put.contains(member)) << put.dump();
    json head =
        Api({"head-object", "--bucket", "sums", "--key", key, "--checksum-mode", "ENABLED"});
    EXPECT_EQ(head.value(member, ""), put[member]);
    const auto out = (dir_.path() / "out.bin").string();
    // aws checks the value it reads against the bytes it gets.
    json got =
        Api({"get-object", "--bucket", "sums", "--key", key, "--checksum-mode", "ENABLED", out});
    EXPECT_EQ(got.value(member, ""), put[member]);
    EXPECT_EQ(ReadFile(out), ReadFile(body));
  }
}

TEST_P(S3PeersTest, AwsCliCopies100MiBBothWays) {
  CreateBucket("big");
  auto src = dir_.path() / "src.bin";
  auto back = dir_.path() / "back.bin";
  // 100 MiB is well above awscli's multipart threshold, so the upload goes in parts and the ETag
  // gets a dash.
  WritePattern(src, 100u << 20);
  RunResult up = Aws({"s3", "cp", "--only-show-errors", src.string(), "s3://big/data/src.bin"});
  ASSERT_EQ(up.exit_code, 0) << up.err;
  json head = Api({"head-object", "--bucket", "big", "--key", "data/src.bin"});
  EXPECT_EQ(head["ContentLength"], 100 << 20);
  EXPECT_NE(head["ETag"].get<std::string>().find('-'), std::string::npos) << "not multipart";
  RunResult down = Aws({"s3", "cp", "--only-show-errors", "s3://big/data/src.bin", back.string()});
  ASSERT_EQ(down.exit_code, 0) << down.err;
  EXPECT_TRUE(SameFiles(src, back));
  RunResult ls = Aws({"s3", "ls", "s3://big/data/"});
  // 104857600 is 100 << 20, the size that s3 ls prints before the name.
  EXPECT_NE(ls.out.find("104857600 src.bin"), std::string::npos) << ls.out;
}

TEST_P(S3PeersTest, RefusesWrongSecretAndExpiredKeys) {
  CreateBucket("guarded");
  Keys wrong = keys_;
  // Changes the first character of the secret to another letter. The key id stays valid, but the
  // signature no longer matches.
  wrong.secret[0] = wrong.secret[0] == 'A' ? 'B' : 'A';
  RunResult bad = Aws({"s3api", "list-objects-v2", "--bucket", "guarded"}, &wrong);
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("SignatureDoesNotMatch"), std::string::npos) << bad.err;
  // The keys are asked to last one second. Sleeping 2.1 seconds puts them past expiry with some
  // margin.
  Keys brief = Exchange({{"durationSeconds", 1}});
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  RunResult expired = Aws({"s3api", "list-objects-v2", "--bucket", "guarded"}, &brief);
  EXPECT_NE(expired.exit_code, 0);
  EXPECT_NE(expired.err.find("ExpiredToken"), std::string::npos) << expired.err;
  // The original keys still list the bucket, which shows the refusals came from the altered keys.
  EXPECT_EQ(Aws({"s3api", "list-objects-v2", "--bucket", "guarded"}).exit_code, 0);
}

TEST_P(S3PeersTest, BotocoreSignsWhatTheEmulatorChecks) {
  CreateBucket("signed");
  // The script signs with botocore against the given endpoint, region and bucket. Passing needs a
  // zero exit and the output line saying that a changed body byte was refused.
  RunResult r = RunProcess("/usr/bin/python3",
                           {std::string(TALVO_SOURCE_DIR) + "/tests/e2e/s3_botocore_check.py",
                            endpoint_, "se-sto", "signed"},
                           Env(keys_));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ok   changed body byte refused"), std::string::npos) << r.out;
}

TEST_P(S3PeersTest, S3cmdRoundTrip) {
  CreateBucket("tools");
  std::string port = endpoint_.substr(endpoint_.rfind(':') + 1);
  // Keys travel in the environment: with a session token in the file s3cmd would try to refresh
  // it from a cloud metadata service.
  std::string config = "[default]\nhost_base = 127.0.0.1:" + port +
                       "\nhost_bucket = 127.0.0.1:" + port +
                       "\nbucket_location = se-sto\nsignature_v2 = False\nuse_https = " +
                       (GetParam() ? "True" : "False") + "\n";
  // Over TLS, s3cmd gets the emulator's authority from its config and checks the certificate
  // against it.
  if (GetParam())
    config += "ca_certs_file = " + emu_->ca_file() + "\ncheck_ssl_certificate = True\n";
  std::string cfg = File("s3cfg", config);
  // Every s3cmd call reads only this config and shows no progress. Its keys come from Env.
  auto s3cmd = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", cfg, "--no-progress"});
    return RunProcess("/usr/bin/s3cmd", args, Env(keys_));
  };
  auto big = dir_.path() / "m12.bin";
  WritePattern(big, 12u << 20);
  std::string small = File("small.txt", "small file");
  RunResult put1 = s3cmd({"put", small, "s3://tools/s3cmd/small.txt"});
  ASSERT_EQ(put1.exit_code, 0) << put1.err;
  // No WARNING on stderr, so s3cmd raised no complaint about the config or the answers.
  EXPECT_EQ(put1.err.find("WARNING"), std::string::npos) << put1.err;
  RunResult put2 =
      s3cmd({"put", "--multipart-chunk-size-mb=5", big.string(), "s3://tools/s3cmd/m12.bin"});
  ASSERT_EQ(put2.exit_code, 0) << put2.err;
  EXPECT_EQ(put2.err.find("WARNING"), std::string::npos) << put2.err;
  RunResult ls = s3cmd({"ls", "s3://tools/s3cmd/"});
  // 12582912 is 12 << 20.
  EXPECT_NE(ls.out.find("12582912  s3://tools/s3cmd/m12.bin"), std::string::npos) << ls.out;
  auto back = dir_.path() / "m12.back";
  // --force lets the download overwrite back if that file already exists.
  RunResult get = s3cmd({"get", "--force", "s3://tools/s3cmd/m12.bin", back.string()});
  ASSERT_EQ(get.exit_code, 0) << get.err;
  EXPECT_TRUE(SameFiles(big, back));
  ASSERT_EQ(s3cmd({"del", "s3://tools/s3cmd/small.txt"}).exit_code, 0);
  EXPECT_EQ(s3cmd({"ls", "s3://tools/s3cmd/"}).out.find("small.txt"), std::string::npos);
}

TEST_P(S3PeersTest, RcloneRoundTrip) {
  CreateBucket("tools");
  RunOptions env = Env(keys_);
  // rclone takes its authority from a flag; the awscli variable would make it fail.
  env.env.erase("AWS_CA_BUNDLE");
  env.unset.push_back("AWS_CA_BUNDLE");
  // The remote "emu" comes entirely from RCLONE_CONFIG_EMU_* variables. Setting RCLONE_CONFIG to
  // /dev/null keeps any config file out.
  env.env.insert({{"RCLONE_CONFIG", "/dev/null"},
                  {"RCLONE_CONFIG_EMU_TYPE", "s3"},
                  {"RCLONE_CONFIG_EMU_PROVIDER", "Other"},
                  {"RCLONE_CONFIG_EMU_ACCESS_KEY_ID", keys_.akid},
                  {"RCLONE_CONFIG_EMU_SECRET_ACCESS_KEY", keys_.secret},
                  {"RCLONE_CONFIG_EMU_SESSION_TOKEN", keys_.token},
                  {"RCLONE_CONFIG_EMU_ENDPOINT", endpoint_},
                  {"RCLONE_CONFIG_EMU_REGION", "se-sto"},
                  {"RCLONE_CONFIG_EMU_FORCE_PATH_STYLE", "true"},
                  {"RCLONE_CONFIG_EMU_NO_CHECK_BUCKET", "true"}});
  // Env puts RCLONE_CONFIG on the unset list. It is taken off here so the /dev/null value set
  // above stays in effect.
  env.unset.erase(std::remove(env.unset.begin(), env.unset.end(), "RCLONE_CONFIG"),
                  env.unset.end());
  auto rclone = [&](std::vector<std::string> args) {
    // Over TLS every rclone call ends with --ca-cert naming the emulator's authority.
    if (GetParam()) args.insert(args.end(), {"--ca-cert", emu_->ca_file()});
    return RunProcess("/usr/bin/rclone", args, env);
  };
  auto big = dir_.path() / "m12.bin";
  WritePattern(big, 12u << 20);
  std::string small = File("small.txt", "small file");
  // A 5M cutoff and chunk size make rclone send the 12 MiB file as a multipart upload.
  RunResult up = rclone({"copyto", big.string(), "emu:tools/rclone/m12.bin", "--s3-upload-cutoff",
                         "5M", "--s3-chunk-size", "5M"});
  ASSERT_EQ(up.exit_code, 0) << up.err;
  ASSERT_EQ(rclone({"copyto", small, "emu:tools/rclone/small.txt"}).exit_code, 0);
  RunResult lsf = rclone({"lsf", "emu:tools/rclone"});
  // lsf prints one name per line in sorted order.
  EXPECT_EQ(lsf.out, "m12.bin\nsmall.txt\n") << lsf.err;
  RunResult sums = rclone({"md5sum", "emu:tools/rclone/small.txt"});
  EXPECT_EQ(sums.out, "e8760f5b177c12079c2690c5713a7786  small.txt\n") << sums.err;
  // A copy inside the storage, with a source key that needs escaping.
  RunResult server_copy =
      rclone({"copyto", "emu:tools/rclone/small.txt", "emu:tools/rclone/copy of+small&.txt"});
  ASSERT_EQ(server_copy.exit_code, 0) << server_copy.err;
  // Using the escaped key as a copy source shows the server-side copy stored it under its exact
  // name.
  ASSERT_EQ(rclone({"copyto", "emu:tools/rclone/copy of+small&.txt", "emu:tools/rclone/again.txt"})
                .exit_code,
            0);
  EXPECT_EQ(rclone({"cat", "emu:tools/rclone/again.txt"}).out, "small file");
  // The filter matches again.txt and the escaped copy, which leaves m12.bin and small.txt.
  ASSERT_EQ(rclone({"delete", "emu:tools/rclone", "--include", "{again.txt,copy*}"}).exit_code, 0);
  auto back = dir_.path() / "m12.back";
  RunResult down = rclone({"copyto", "emu:tools/rclone/m12.bin", back.string()});
  ASSERT_EQ(down.exit_code, 0) << down.err;
  EXPECT_TRUE(SameFiles(big, back));
  ASSERT_EQ(rclone({"deletefile", "emu:tools/rclone/small.txt"}).exit_code, 0);
  // After small.txt is deleted, only m12.bin remains.
  EXPECT_EQ(rclone({"lsf", "emu:tools/rclone"}).out, "m12.bin\n");
}

}  // namespace
}  // namespace talvo::e2e
