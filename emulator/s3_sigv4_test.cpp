// The signature pieces against the worked examples published with the Signature Version 4
// documentation for S3 (bucket examplebucket, us-east-1, 2013-05-24).
#include "emulator/s3_sigv4.h"

#include <gtest/gtest.h>

#include "emulator/util.h"

namespace talvo::emulator::sigv4 {
namespace {

constexpr char kSecret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr char kHost[] = "examplebucket.s3.amazonaws.com";

struct Example {
  const char* name;
  Request req;
  std::vector<std::string> signed_headers;
  std::string payload_hash;
  const char* signature;
};

TEST(SigV4Test, PublishedHeaderExamples) {
  const std::string when = "20130524T000000Z";
  const Example examples[] = {
      {"GET object with a range",
       {"GET",
        "/test.txt",
        "",
        {{"Host", kHost},
         {"Range", "bytes=0-9"},
         {"x-amz-content-sha256", kEmptySha256},
         {"x-amz-date", when}}},
       {"host", "range", "x-amz-content-sha256", "x-amz-date"},
       kEmptySha256,
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object with a '$' in the key and a Date header",
       {"PUT",
        "/test%24file.text",
        "",
        {{"Host", kHost},
         {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
         {"x-amz-date", when},
         {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
         {"x-amz-content-sha256",
          "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"}}},
       {"date", "host", "x-amz-content-sha256", "x-amz-date", "x-amz-storage-class"},
       "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET a bucket subresource without a value",
       {"GET",
        "/",
        "lifecycle",
        {{"Host", kHost}, {"x-amz-date", when}, {"x-amz-content-sha256", kEmptySha256}}},
       {"host", "x-amz-content-sha256", "x-amz-date"},
       kEmptySha256,
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"list with parameters out of order",
       {"GET",
        "/",
        "prefix=J&max-keys=2",
        {{"Host", kHost}, {"x-amz-date", when}, {"x-amz-content-sha256", kEmptySha256}}},
       {"host", "x-amz-content-sha256", "x-amz-date"},
       kEmptySha256,
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  std::string key = SigningKey(kSecret, "20130524", "us-east-1", "s3");
  for (const auto& ex : examples) {
    Credential cred;
    cred.date = "20130524";
    cred.region = "us-east-1";
    cred.service = "s3";
    cred.terminator = "aws4_request";
    cred.amz_date = when;
    cred.signed_headers = ex.signed_headers;
    cred.payload_hash = ex.payload_hash;
    std::string sts = StringToSign(CanonicalRequest(ex.req, cred), cred);
    EXPECT_EQ(Sign(key, sts), ex.signature) << ex.name;
  }
}

TEST(SigV4Test, PublishedPresignedExample) {
  std::string query =
      "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-"
      "east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-"
      "SignedHeaders=host&X-Amz-Signature="
      "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404";
  Credential cred;
  ASSERT_EQ(ParsePresigned(query, cred), std::nullopt);
  EXPECT_EQ(cred.access_key_id, "AKIAIOSFODNN7EXAMPLE");
  EXPECT_EQ(cred.expires, 86400);
  EXPECT_EQ(cred.payload_hash, kUnsignedPayload);
  Request req{"GET", "/test.txt", query, {{"Host", kHost}}};
  std::string sts = StringToSign(CanonicalRequest(req, cred), cred);
  EXPECT_EQ(Sign(SigningKey(kSecret, cred.date, cred.region, "s3"), sts), cred.signature);
}

TEST(SigV4Test, CanonicalForms) {
  std::string out;
  // Paths are decoded and encoded once more: any wire form of a key gives the same text.
  ASSERT_TRUE(CanonicalUri("/b/a%20b/c+d~(e)", out));
  EXPECT_EQ(out, "/b/a%20b/c%2Bd~%28e%29");
  ASSERT_TRUE(CanonicalUri("/b/%28e%29", out));
  EXPECT_EQ(out, "/b/%28e%29");
  EXPECT_FALSE(CanonicalUri("/b/%zz", out));
  // Query: sorted by name then value, '+' is a plus, '/' is encoded, empty values kept.
  ASSERT_TRUE(CanonicalQuery("prefix=a/b+c&delete&b=2&b=1&X-Amz-Signature=ff", out));
  EXPECT_EQ(out, "b=1&b=2&delete=&prefix=a%2Fb%2Bc");
  // Header values are trimmed, inner blanks folded, repeats joined.
  EXPECT_EQ(CanonicalHeaders({{"X-Amz-Meta-A", "  one   two "}, {"x-amz-meta-a", "three"}},
                             {"x-amz-meta-a"}),
            "x-amz-meta-a:one two,three\n");
}

TEST(SigV4Test, MalformedCredentials) {
  Credential cred;
  const std::string sig(64, 'a');
  const std::vector<std::string> bad_headers = {
      "AWS4-HMAC-SHA1 Credential=a/20130524/r/s3/aws4_request, SignedHeaders=host, Signature=" +
          sig,
      "AWS4-HMAC-SHA256 Credential=a/2013/r/s3/aws4_request, SignedHeaders=host, Signature=" + sig,
      "AWS4-HMAC-SHA256 Credential=a/20130524/r/s3/other, SignedHeaders=host, Signature=" + sig,
      "AWS4-HMAC-SHA256 Credential=a/20130524/r/s3/aws4_request, SignedHeaders=host",
      "AWS4-HMAC-SHA256 Credential=a/20130524/r/s3/aws4_request, SignedHeaders=host, "
      "Signature=XYZ",
  };
  for (const auto& h : bad_headers) EXPECT_NE(ParseAuthorization(h, cred), std::nullopt) << h;
  std::string good =
      "AWS4-HMAC-SHA256 Credential=AK/20130524/r/s3/aws4_request, "
      "SignedHeaders=Host;x-amz-date, Signature=" +
      std::string(64, 'a');
  ASSERT_EQ(ParseAuthorization(good, cred), std::nullopt);
  EXPECT_EQ(cred.signed_headers, (std::vector<std::string>{"host", "x-amz-date"}));
  EXPECT_EQ(ParseAmzDate("20130524T000000Z"), 1369353600);
  EXPECT_EQ(ParseAmzDate("20130524T250000Z"), std::nullopt);
  EXPECT_EQ(ParseAmzDate("2013-05-24T00:00:00Z"), std::nullopt);
}

}  // namespace
}  // namespace talvo::emulator::sigv4
