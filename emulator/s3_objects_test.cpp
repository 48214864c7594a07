// Objects through real HTTP on a loopback socket: listings and their pages, odd keys, versions,
// multipart uploads, batched deletion, parallel transfers and a reader that pauses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "emulator/util.h"
#include "support/raw_connection.h"
#include "support/s3_emulator_client.h"

namespace talvo::emulator::s3::testing {
namespace {

using emulator::testing::RawConnection;
using ::testing::HasSubstr;

// Each key is stored with its own name as its body. The service page size is then forced to 2, so
// a request for 1000 keys still gets pages of two: first a and b, then c and d.
TEST_F(S3Test, ListingsPageByKeyAndHonourThePageSize) {
  CreateBucket("data");
  for (const char* k : {"a", "b", "c", "d", "e", "dir/x", "dir/y"}) {
    ASSERT_EQ(S3("PUT", std::string("/data/") + k, k).status, 200);
  }
  // pageSize in the settings body caps every listing below what max-keys asks for. It is reset to
  // null later, and 0 is refused at the end.
  ASSERT_EQ(Control("POST", "/_emulator/s3/settings", {{"pageSize", 2}}).status, 200);
  Answer p1 = S3("GET", "/data?list-type=2&max-keys=1000");
  EXPECT_NE(p1.body.find("<KeyCount>2</KeyCount>"), std::string::npos) << p1.body;
  EXPECT_NE(p1.body.find("<IsTruncated>true</IsTruncated>"), std::string::npos);
  size_t t = p1.body.find("<NextContinuationToken>");
  ASSERT_NE(t, std::string::npos);
  // 23 is the length of "<NextContinuationToken>". The token runs from there to the next '<'.
  std::string token = p1.body.substr(t + 23, p1.body.find('<', t + 23) - t - 23);
  // Deleting what the first page showed skips nothing on the next one.
  EXPECT_EQ(S3("DELETE", "/data/a").status, 204);
  EXPECT_EQ(S3("DELETE", "/data/b").status, 204);
  // The token is URL-encoded because it goes back as a query value. The second page must begin at
  // c, which shows the token points past b and not to a position in a list that has since shrunk.
  Answer p2 = S3("GET", "/data?list-type=2&continuation-token=" + UrlEncode(token));
  EXPECT_NE(p2.body.find("<Key>c</Key><LastModified>"), std::string::npos) << p2.body;
  EXPECT_NE(p2.body.find("<Key>d</Key>"), std::string::npos);
  ASSERT_EQ(Control("POST", "/_emulator/s3/settings", {{"pageSize", nullptr}}).status, 200);
  // With the cap lifted and '/' (%2F) as the delimiter, dir/x and dir/y fold into one common
  // prefix instead of two keys.
  Answer folded = S3("GET", "/data?list-type=2&delimiter=%2F&encoding-type=url");
  EXPECT_NE(folded.body.find("<CommonPrefixes><Prefix>dir/</Prefix></CommonPrefixes>"),
            std::string::npos)
      << folded.body;
  // A page size of zero is a malformed setting and gets 400, not an empty page.
  EXPECT_EQ(Control("POST", "/_emulator/s3/settings", {{"pageSize", 0}}).status, 400);
}

// Keys XML changes or cannot carry: a listing that holds one needs encoding-type=url, a carriage
// return goes out as a reference, and request bodies are read with their text as it stands.
TEST_F(S3Test, OddKeysNeedUrlEncodingAndAreReadExactly) {
  CreateBucket("odd", "Versioned");
  // In order, the keys are three spaces, "a", a carriage return and "b", and "z" followed by the
  // control byte 0x01. Only the last cannot appear in XML 1.0 at all.
  for (const char* k : {"%20%20%20", "a%0Db", "z%01"}) {
    ASSERT_EQ(S3("PUT", std::string("/odd/") + k, "x").status, 200);
  }
  // An open multipart upload on the 0x01 key makes the uploads listing hold it too, so all three
  // listing kinds in the loop meet it.
  ASSERT_EQ(S3("POST", "/odd/z%01?uploads").status, 200);
  for (const char* listing : {"list-type=2", "versions", "uploads"}) {
    SCOPED_TRACE(listing);
    Answer plain = S3("GET", std::string("/odd?") + listing);
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.Code(), "InvalidArgument");
    EXPECT_THAT(plain.body, HasSubstr("encoding-type=url"));
    Answer encoded = S3("GET", std::string("/odd?") + listing + "&encoding-type=url");
    ASSERT_EQ(encoded.status, 200) << encoded.body;
    EXPECT_THAT(encoded.body, HasSubstr("<Key>z%01</Key>"));
  }
  // Without the key XML cannot carry, a plain listing writes the carriage return as a reference.
  Answer carried = S3("GET", "/odd?list-type=2&prefix=a");
  ASSERT_EQ(carried.status, 200) << carried.body;
  EXPECT_THAT(carried.body, HasSubstr("<Key>a&#13;b</Key>"));

  // The first key is three spaces, and the XML reader must keep it as it is rather than trim it.
  // The second uses the character reference that the plain listing above produced, so the key read
  // back must be a, carriage return, b.
  std::string xml =
      "<Delete><Quiet>true</Quiet><Object><Key>   </Key></Object>"
      "<Object><Key>a&#13;b</Key></Object></Delete>";
  // Content-MD5 is required for a batched delete. The two 404s below prove both keys were matched
  // exactly.
  Answer deleted = S3("POST", "/odd?delete", xml, {{"Content-MD5", Md5Base64(xml)}});
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_THAT(deleted.body, ::testing::Not(HasSubstr("<Error>")));
  EXPECT_EQ(S3("GET", "/odd/%20%20%20").status, 404);
  EXPECT_EQ(S3("GET", "/odd/a%0Db").status, 404);
}

TEST_F(S3Test, VersionedBucketKeepsVersionsAndMarkers) {
  CreateBucket("ver", "Versioned");
  Answer v1 = S3("PUT", "/ver/k", "one");
  Answer v2 = S3("PUT", "/ver/k", "two");
  // Each PUT to a versioned bucket returns a new version id in x-amz-version-id, so the two ids
  // must differ and neither is empty.
  std::string id1 = v1.Header("x-amz-version-id"), id2 = v2.Header("x-amz-version-id");
  ASSERT_FALSE(id1.empty());
  ASSERT_NE(id1, id2);
  EXPECT_NE(S3("GET", "/ver?versioning").body.find("<Status>Enabled</Status>"), std::string::npos);
  Answer del = S3("DELETE", "/ver/k");
  EXPECT_EQ(del.status, 204);
  EXPECT_EQ(del.Header("x-amz-delete-marker"), "true");
  Answer gone = S3("GET", "/ver/k");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.Header("x-amz-delete-marker"), "true");
  // After the delete marker, a plain GET is 404, but the first version is still readable by its
  // id.
  EXPECT_EQ(S3("GET", "/ver/k?versionId=" + id1).body, "one");
  Answer versions = S3("GET", "/ver?versions");
  EXPECT_NE(versions.body.find("<DeleteMarker><Key>k</Key>"), std::string::npos) << versions.body;
  EXPECT_NE(versions.body.find("<VersionId>" + id1 + "</VersionId><IsLatest>false</IsLatest>"),
            std::string::npos);
  // A copy from an old version, with an encoded source.
  Answer copy = S3("PUT", "/ver/copy%2Bof", "", {{"x-amz-copy-source", "/ver/k?versionId=" + id1}});
  EXPECT_EQ(copy.status, 200) << copy.body;
  EXPECT_EQ(copy.Header("x-amz-copy-source-version-id"), id1);
  // A literal '+' in the path reaches the same key as %2B, so '+' in a path is not read as a
  // space.
  EXPECT_EQ(S3("GET", "/ver/copy+of").body, "one");
  // Plain buckets answer without versions.
  CreateBucket("plain");
  Answer plain = S3("PUT", "/plain/k", "x");
  EXPECT_EQ(plain.Header("x-amz-version-id"), "");
  // A bucket that was never versioned has no Status element in its versioning answer at all.
  EXPECT_EQ(S3("GET", "/plain?versioning").body.find("<Status>"), std::string::npos);
}

// 10 is the length of "<UploadId>". The id is cut from there to the next '<', the same way as the
// continuation token.
TEST_F(S3Test, MultipartChecksPartsAndBuildsTheEtag) {
  CreateBucket("data");
  Answer init = S3("POST", "/data/big?uploads");
  ASSERT_EQ(init.status, 200);
  size_t at = init.body.find("<UploadId>");
  std::string id = init.body.substr(at + 10, init.body.find('<', at + 10) - at - 10);
  // Part 1 is 5 MiB, large enough for completion to accept it as a part that is not the last. Part
  // 2 is the 4-byte "tail", which is allowed to be small because it comes last.
  std::string a(5 << 20, 'a'), b = "tail";
  Answer pa = S3("PUT", "/data/big?partNumber=1&uploadId=" + id, a, {}, {.unsigned_payload = true});
  Answer pb = S3("PUT", "/data/big?partNumber=2&uploadId=" + id, b);
  ASSERT_EQ(pa.status, 200);
  ASSERT_EQ(pb.status, 200);
  std::string object = "big";
  // complete builds a CompleteMultipartUpload body from (part number, ETag) pairs. It captures
  // object and id by reference, so it also serves the second upload once these are reassigned.
  auto complete = [&](std::vector<std::pair<int, std::string>> parts) {
    std::string xml = "<CompleteMultipartUpload>";
    for (const auto& [n, e] : parts) {
      xml +=
          "<Part><PartNumber>" + std::to_string(n) + "</PartNumber><ETag>" + e + "</ETag></Part>";
    }
    return S3("POST", "/data/" + object + "?uploadId=" + id, xml + "</CompleteMultipartUpload>");
  };
  std::string ea = pa.Header("ETag"), eb = pb.Header("ETag");
  // Parts listed out of order, an ETag that matches no uploaded part, a part number that was never
  // uploaded, and a repeated number must each be refused. The upload stays open afterwards, so the
  // parts listing and uploads listing below still show it.
  EXPECT_EQ(complete({{2, eb}, {1, ea}}).Code(), "InvalidPartOrder");
  EXPECT_EQ(complete({{1, ea}, {2, "\"0000\""}}).Code(), "InvalidPart");
  EXPECT_EQ(complete({{1, ea}, {3, eb}}).Code(), "InvalidPart");
  EXPECT_EQ(complete({{2, eb}, {2, eb}}).Code(), "InvalidPartOrder");
  Answer parts = S3("GET", "/data/big?uploadId=" + id);
  EXPECT_NE(parts.body.find("<PartNumber>2</PartNumber>"), std::string::npos);
  EXPECT_NE(S3("GET", "/data?uploads").body.find("<UploadId>" + id + "</UploadId>"),
            std::string::npos);
  Answer done = complete({{1, ea}, {2, eb}});
  ASSERT_EQ(done.status, 200) << done.body;
  std::string raw;
  // Each ETag is a quoted 32-digit hex MD5. Stepping i by 2 from 1 while i + 2 < 34 reads the 16
  // digest bytes between the quotes. The two raw digests are joined, their MD5 is taken, and "-2"
  // is appended for the part count, giving the expected multipart ETag.
  for (const std::string& e : {ea, eb}) {
    for (size_t i = 1; i + 2 < e.size(); i += 2)
      raw += char(std::stoi(e.substr(i, 2), nullptr, 16));
  }
  EXPECT_NE(done.body.find("<ETag>&quot;" + Md5Hex(raw) + "-2&quot;</ETag>"), std::string::npos)
      << done.body;
  // A range across the part boundary.
  Answer range =
      S3("GET", "/data/big", "",
         {{"Range", "bytes=" + std::to_string(a.size() - 2) + "-" + std::to_string(a.size() + 1)}});
  // The range asks for the inclusive bytes a.size()-2 through a.size()+1. That is the last two
  // 'a's of part 1 and the first two letters of "tail", so the 4 bytes read "aata".
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "aata");
  // A range that starts beyond the object's size is refused with InvalidRange rather than answered
  // with an empty body.
  EXPECT_EQ(S3("GET", "/data/big", "", {{"Range", "bytes=99999999-"}}).Code(), "InvalidRange");
  // Completing the upload ends it, so listing its parts now gives NoSuchUpload.
  EXPECT_EQ(S3("GET", "/data/big?uploadId=" + id).Code(), "NoSuchUpload");

  // Parts smaller than the minimum, except the last, are refused.
  object = "small";
  Answer init2 = S3("POST", "/data/small?uploads");
  at = init2.body.find("<UploadId>");
  id = init2.body.substr(at + 10, init2.body.find('<', at + 10) - at - 10);
  // Two one-byte parts: the first is under the minimum and is not last, so completion must say
  // EntityTooSmall.
  Answer s1 = S3("PUT", "/data/small?partNumber=1&uploadId=" + id, "x");
  Answer s2 = S3("PUT", "/data/small?partNumber=2&uploadId=" + id, "y");
  EXPECT_EQ(complete({{1, s1.Header("ETag")}, {2, s2.Header("ETag")}}).Code(), "EntityTooSmall");
  // Aborting succeeds once. A second abort of the same id finds no upload.
  EXPECT_EQ(S3("DELETE", "/data/small?uploadId=" + id).status, 204);
  EXPECT_EQ(S3("DELETE", "/data/small?uploadId=" + id).Code(), "NoSuchUpload");
}

TEST_F(S3Test, DeleteObjectsNeedsADigestAndAList) {
  CreateBucket("data");
  S3("PUT", "/data/a", "1");
  S3("PUT", "/data/b", "2");
  std::string xml =
      "<Delete><Object><Key>a</Key></Object><Object><Key>b</Key></Object><Object><Key>missing</Key>"
      "</Object></Delete>";
  // Without Content-MD5 the request is refused outright. With the digest of a body that differs by
  // one space, the check yields BadDigest.
  EXPECT_EQ(S3("POST", "/data?delete", xml).Code(), "InvalidRequest");
  EXPECT_EQ(S3("POST", "/data?delete", xml, {{"Content-MD5", Md5Base64(xml + " ")}}).Code(),
            "BadDigest");
  std::string empty = "<Delete><Quiet>true</Quiet></Delete>";
  // A Delete body with no Object element is MalformedXML even though its digest is right.
  EXPECT_EQ(S3("POST", "/data?delete", empty, {{"Content-MD5", Md5Base64(empty)}}).Code(),
            "MalformedXML");
  Answer ok = S3("POST", "/data?delete", xml, {{"Content-MD5", Md5Base64(xml)}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  // A key that never existed is still reported as Deleted when Quiet is not set.
  EXPECT_NE(ok.body.find("<Deleted><Key>missing</Key></Deleted>"), std::string::npos) << ok.body;
  EXPECT_EQ(S3("GET", "/data/a").Code(), "NoSuchKey");
  std::string quiet = "<Delete><Quiet>true</Quiet><Object><Key>b</Key></Object></Delete>";
  Answer q = S3("POST", "/data?delete", quiet, {{"Content-MD5", Md5Base64(quiet)}});
  // Quiet mode omits the Deleted entries and would list only errors.
  EXPECT_EQ(q.body.find("<Deleted>"), std::string::npos) << q.body;
}

// A batched deletion is seen by every read that follows its answer, a key written again at once
// keeps its new bytes, and a stopped emulator leaves its data folder's parent as it found it.
TEST_F(S3Test, DeletedKeysAreGoneAtOnceAndLeaveNoFilesAtExit) {
  // A fresh random folder under the test temp dir lets the test check at the end that nothing is
  // left in it.
  std::string parent = ::testing::TempDir() + "/deleted-keys-" + Hex(RandomBytes(4));
  ASSERT_TRUE(std::filesystem::create_directory(parent));
  Options o;
  o.data_dir = parent;
  Start(o);
  CreateBucket("data");
  std::string xml = "<Delete><Quiet>true</Quiet>";
  // Forty keys are put, and all forty go into a single Quiet batched delete.
  for (int i = 0; i < 40; ++i) {
    std::string key = "d/k" + std::to_string(i);
    ASSERT_EQ(S3("PUT", "/data/" + key, "old " + key).status, 200);
    xml += "<Object><Key>" + key + "</Key></Object>";
  }
  xml += "</Delete>";
  ASSERT_EQ(S3("POST", "/data?delete", xml, {{"Content-MD5", Md5Base64(xml)}}).status, 200);
  // k7 is written again right after the batch is answered. The loop skips it, and it must keep the
  // new bytes.
  ASSERT_EQ(S3("PUT", "/data/d/k7", "new bytes").status, 200);
  for (int i = 0; i < 40; ++i) {
    if (i == 7) continue;
    std::string target = "/data/d/k" + std::to_string(i);
    EXPECT_EQ(S3("GET", target).Code(), "NoSuchKey") << target;
    EXPECT_EQ(S3("HEAD", target).status, 404) << target;
  }
  Answer list = S3("GET", "/data?list-type=2&prefix=d/");
  EXPECT_EQ(list.body.find("<Key>d/k1</Key>"), std::string::npos) << list.body;
  // KeyCount 1 means only the rewritten d/k7 remains under the prefix.
  EXPECT_NE(list.body.find("<KeyCount>1</KeyCount>"), std::string::npos) << list.body;
  EXPECT_EQ(S3("GET", "/data/d/k7").body, "new bytes");

  // Destroying the emulator stops it. After that the parent folder must be empty: no data files,
  // temporary files or leftover folders.
  emu_.reset();
  EXPECT_TRUE(std::filesystem::is_empty(parent));
  std::filesystem::remove_all(parent);
}

// Eight threads each PUT and GET their own key at the same time, and the counter is atomic because
// all threads increment it.
TEST_F(S3Test, ParallelUploadsAndDownloads) {
  CreateBucket("data");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Each body has a different length and letter (200000+i bytes of 'a'+i), so a read that
      // returned another thread's object would fail the comparison.
      std::string body(200000 + i, char('a' + i));
      std::string key = "/data/p" + std::to_string(i);
      if (S3("PUT", key, body, {}, {.unsigned_payload = true}).status == 200 &&
          S3("GET", key).body == body) {
        ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 8);
}

// A client that stops reading a download for a while (a paused process, a slow disk) still gets
// the whole object: the emulator waits minutes for it to read on, not seconds.
TEST_F(S3Test, AReaderThatPausesGetsTheWholeObject) {
  CreateBucket("data");
  // Far more than the sockets' buffers hold, so that the emulator has to wait for the reader.
  std::string body(16u << 20, '\0');
  // The letters cycle with period 23, so the body is not uniform and a dropped or reordered
  // stretch would change the comparison below.
  for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 23);
  ASSERT_EQ(S3("PUT", "/data/big", body, {}, {.unsigned_payload = true}).status, 200);

  // A raw socket with a 4096-byte receive buffer stops taking data almost at once, so the
  // emulator's writes block while the client sleeps.
  RawConnection conn(emu_->Port(), /*receive_buffer=*/4096);
  // A presigned URL carries its authentication in the query, so the hand-written request needs
  // only the Host header.
  ASSERT_TRUE(conn.Send("GET " + Presign("/data/big", 600) + " HTTP/1.1\r\nHost: " + S3Host() +
                        "\r\n\r\n"));
  // The 7-second pause is longer than a write timeout of a few seconds would allow. The test
  // passes only if the emulator keeps waiting.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  const std::string answer = conn.ReadAnswer();
  const size_t head = answer.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos) << answer.substr(0, 200);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, head);
  // Everything after the header block must equal the stored 16 MiB body byte for byte. On failure,
  // the message reports how many bytes arrived.
  EXPECT_TRUE(answer.compare(head + 4, std::string::npos, body) == 0)
      << "got " << answer.size() - head - 4 << " of " << body.size() << " bytes";
}

}  // namespace
}  // namespace talvo::emulator::s3::testing
