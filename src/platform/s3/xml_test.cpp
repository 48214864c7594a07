/*
 * Tests for the S3 XML readers and writers. Each test hands a literal or built-up answer body to
 * one Parse function and checks either the record's fields or, for a body that must be rejected,
 * the exact error message. At builds expected instants and Repeat builds deep input.
 * KeysAreReadExactly crosses a table of awkward keys with three ways a server may write them,
 * across three list answers. Request bodies are checked by reading them back with pugixml, a
 * separate parser, and by comparing them with exact strings.
 */
#include "platform/s3/xml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <pugixml.hpp>

#include "platform/url/url.h"

namespace talvo::s3::xml {
namespace {

using namespace std::chrono;

// Adds the hours, minutes, seconds and milliseconds to the start of the UTC civil day. For
// example, At(2009, 10, 12, 17, 50, 30, 123) is the instant that "2009-10-12T17:50:30.123Z" names.
Timestamp At(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return Timestamp(sys_days(year{y} / month{mo} / day{d})) + hours(h) + minutes(mi) + seconds(s) +
         milliseconds(ms);
}

// Appends s n times, so n = 0 gives an empty string. Used to build 40 unclosed <a> tags for the
// depth limit.
std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Checks that &amp; in a key is decoded, that the quotes around an ETag stay part of the value,
// and that the ID inside <Owner> does not leak into the record. The second <Contents> holds only a
// key.
TEST(S3Xml, ListObjectsV2) {
  auto out = ParseListObjectsV2(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>bucket</Name><Prefix>photos/</Prefix><KeyCount>2</KeyCount><MaxKeys>2</MaxKeys>
  <Delimiter>/</Delimiter><IsTruncated>true</IsTruncated>
  <ContinuationToken>tok1</ContinuationToken><NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>
  <Contents><Key>photos/a &amp; b.jpg</Key><LastModified>2009-10-12T17:50:30.123Z</LastModified>
    <ETag>&quot;fba9dede5f27731c9771645a39863328&quot;</ETag><Size>434234</Size>
    <StorageClass>STANDARD</StorageClass><Owner><ID>x</ID></Owner></Contents>
  <Contents><Key>photos/empty</Key></Contents>
  <CommonPrefixes><Prefix>photos/2006/</Prefix></CommonPrefixes>
</ListBucketResult>)");
  // ASSERT stops the test before out is dereferenced and prints the parser's message when parsing
  // failed.
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->name, "bucket");
  EXPECT_EQ(out->prefix, "photos/");
  EXPECT_TRUE(out->is_truncated);
  EXPECT_EQ(out->next_continuation_token, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");
  EXPECT_EQ(out->key_count, 2);
  ASSERT_EQ(out->contents.size(), 2u);
  EXPECT_EQ(out->contents[0].key, "photos/a & b.jpg");
  EXPECT_EQ(out->contents[0].etag, "\"fba9dede5f27731c9771645a39863328\"");
  EXPECT_EQ(out->contents[0].size, 434234);
  EXPECT_EQ(out->contents[0].last_modified, At(2009, 10, 12, 17, 50, 30, 123));
  EXPECT_EQ(out->contents[0].storage_class, "STANDARD");
  // Absent members stay absent rather than reading as zero.
  EXPECT_EQ(out->contents[1].size, std::nullopt);
  EXPECT_EQ(out->contents[1].last_modified, std::nullopt);
  // The <Prefix> inside <CommonPrefixes> lands in common_prefixes, while the top-level prefix
  // keeps "photos/".
  EXPECT_EQ(out->common_prefixes, std::vector<std::string>{"photos/2006/"});
}

// With <EncodingType>url</EncodingType>, prefix and key are percent-decoded and '+' becomes a
// blank. "a%2Fb%01c+d" becomes "a/b", byte 0x01, "c d".
TEST(S3Xml, UrlEncodedKeysAreDecoded) {
  auto out = ParseListObjectsV2(
      "<ListBucketResult><EncodingType>url</EncodingType><Prefix>a%2Fb</Prefix>"
      "<Contents><Key>a%2Fb%01c+d</Key></Contents><IsTruncated>false</IsTruncated>"
      "</ListBucketResult>");
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->prefix, "a/b");
  // The literal is split because a \x escape takes every hex digit that follows, so "\x01c" would
  // be read as one escape.
  EXPECT_EQ(out->contents.at(0).key, std::string("a/b\x01"
                                                 "c d"));
}

// Keys come back byte for byte, whether the server URL-encoded them or wrote them as plain
// text: blanks are not trimmed, a text of blanks alone is kept, and line ends are not turned
// into line feeds.
TEST(S3Xml, KeysAreReadExactly) {
  // Keys made of blanks alone, lone and paired carriage returns, '+' and '%' (which URL decoding
  // must not disturb), multibyte UTF-8, every markup character, an empty key and a 1024-byte key.
  const std::string keys[] = {"   ",
                              "\t",
                              " a ",
                              "a\rb",
                              "a\r\nb",
                              "\n",
                              "a+b",
                              "100%",
                              "\xC3\xBC\xE2\x82\xAC",
                              "x&y<z>\"'",
                              "",
                              "  \n\t\r  ",
                              std::string(1024, 'k')};
  for (const std::string& key : keys) {
    SCOPED_TRACE(::testing::PrintToString(key));
    // As written by a server that ignores encoding-type: markup escaped, a carriage return raw
    // or as a character reference.
    std::string plain = Escape(key);
    // The raw form escapes only '&' and '<', leaving carriage returns, tabs, quotes and '>' as
    // they are. "x&y<z" becomes "x&amp;y&lt;z".
    std::string raw = key;
    for (auto [from, to] : {std::pair{"&", "&amp;"}, {"<", "&lt;"}}) {
      // The search resumes past the inserted reference (at += strlen(to)), so the '&' of a fresh
      // "&amp;" is never replaced again.
      for (size_t at = 0; (at = raw.find(from, at)) != std::string::npos; at += strlen(to)) {
        raw.replace(at, 1, to);
      }
    }
    // "a+b" and "100%" only come back unchanged if the parser's decoding inverts QueryEscape
    // exactly. The encoded flag adds the EncodingType element so the parser decodes.
    const std::string url = url::QueryEscape(key);
    struct Form {
      const char* name;
      std::string text;
      bool encoded;
    };
    for (const Form& form :
         {Form{"escaped", plain, false}, Form{"raw", raw, false}, Form{"url-encoded", url, true}}) {
      SCOPED_TRACE(form.name);
      const std::string encoding = form.encoded ? "<EncodingType>url</EncodingType>" : "";
      // The same text sits in the top-level <Prefix> and in the <Prefix> under <CommonPrefixes>,
      // and each must reach its own field.
      auto objects = ParseListObjectsV2("<ListBucketResult>" + encoding + "<Prefix>" + form.text +
                                        "</Prefix><Contents><Key>" + form.text +
                                        "</Key></Contents><CommonPrefixes><Prefix>" + form.text +
                                        "</Prefix></CommonPrefixes></ListBucketResult>");
      ASSERT_TRUE(objects) << objects.error().Message();
      EXPECT_EQ(objects->prefix, key);
      ASSERT_EQ(objects->contents.size(), 1u);
      EXPECT_EQ(objects->contents[0].key, key);
      EXPECT_EQ(objects->common_prefixes, std::vector<std::string>{key});

      // Markers such as <NextKeyMarker> are decoded under encoding-type url just like keys.
      auto versions = ParseListObjectVersions(
          "<ListVersionsResult>" + encoding + "<IsTruncated>true</IsTruncated><NextKeyMarker>" +
          form.text + "</NextKeyMarker><DeleteMarker><Key>" + form.text +
          "</Key></DeleteMarker></ListVersionsResult>");
      ASSERT_TRUE(versions) << versions.error().Message();
      EXPECT_EQ(versions->next_key_marker, key);
      ASSERT_EQ(versions->delete_markers.size(), 1u);
      EXPECT_EQ(versions->delete_markers[0].key, key);

      auto uploads =
          ParseListMultipartUploads("<ListMultipartUploadsResult>" + encoding + "<Upload><Key>" +
                                    form.text + "</Key></Upload></ListMultipartUploadsResult>");
      ASSERT_TRUE(uploads) << uploads.error().Message();
      ASSERT_EQ(uploads->uploads.size(), 1u);
      EXPECT_EQ(uploads->uploads[0].key, key);
    }
  }
}

// Delete markers and versions go into separate vectors, whatever their order in the answer.
// <LastModified> with no fraction is accepted.
TEST(S3Xml, ListObjectVersionsKeepsVersionsAndMarkersApart) {
  auto out = ParseListObjectVersions(
      R"(<ListVersionsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>b</Name><KeyMarker></KeyMarker><IsTruncated>true</IsTruncated>
  <NextKeyMarker>k2</NextKeyMarker><NextVersionIdMarker>v9</NextVersionIdMarker>
  <DeleteMarker><Key>k1</Key><VersionId>m1</VersionId><IsLatest>true</IsLatest>
    <LastModified>2024-05-01T12:34:56.000Z</LastModified></DeleteMarker>
  <Version><Key>k1</Key><VersionId>v1</VersionId><IsLatest>false</IsLatest>
    <LastModified>2024-05-01T12:00:00Z</LastModified><ETag>"e1"</ETag><Size>3</Size>
    <StorageClass>STANDARD</StorageClass></Version>
  <Version><Key>k2</Key><VersionId>v9</VersionId><ETag>"e2"</ETag><Size>0</Size></Version>
</ListVersionsResult>)");
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_EQ(out->versions.size(), 2u);
  ASSERT_EQ(out->delete_markers.size(), 1u);
  EXPECT_EQ(out->delete_markers[0].key, "k1");
  EXPECT_EQ(out->delete_markers[0].is_latest, true);
  EXPECT_EQ(out->delete_markers[0].last_modified, At(2024, 5, 1, 12, 34, 56));
  EXPECT_EQ(out->versions[0].version_id, "v1");
  EXPECT_EQ(out->versions[0].is_latest, false);
  // An absent <IsLatest> reads as nullopt, not false. A present <Size>0</Size> reads as 0, not as
  // absent.
  EXPECT_EQ(out->versions[1].is_latest, std::nullopt);
  EXPECT_EQ(out->versions[1].size, 0);
  EXPECT_TRUE(out->is_truncated);
  EXPECT_EQ(out->next_key_marker, "k2");
  EXPECT_EQ(out->next_version_id_marker, "v9");
}

TEST(S3Xml, MultipartAnswers) {
  auto uploads = ParseListMultipartUploads(
      "<ListMultipartUploadsResult><Bucket>b</Bucket><IsTruncated>false</IsTruncated>"
      "<Upload><Key>big</Key><UploadId>VXBsb2FkIElE</UploadId>"
      "<Initiated>2010-11-10T20:48:33.000Z</Initiated></Upload></ListMultipartUploadsResult>");
  ASSERT_TRUE(uploads) << uploads.error().Message();
  ASSERT_EQ(uploads->uploads.size(), 1u);
  EXPECT_EQ(uploads->uploads[0].upload_id, "VXBsb2FkIElE");
  EXPECT_EQ(uploads->uploads[0].initiated, At(2010, 11, 10, 20, 48, 33));

  auto created = ParseCreateMultipartUpload(
      "<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key><UploadId>id-1</UploadId>"
      "</InitiateMultipartUploadResult>");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->upload_id, "id-1");
  // An initiate answer with no <UploadId> is an error rather than a record with an empty id.
  EXPECT_FALSE(ParseCreateMultipartUpload(
      "<InitiateMultipartUploadResult><Bucket>b</Bucket></InitiateMultipartUploadResult>"));

  // Leading blanks, as sent while a long completion runs, are fine.
  auto done = ParseCompleteMultipartUpload(
      "  \n\n<?xml version=\"1.0\"?><CompleteMultipartUploadResult><Location>/b/k</Location>"
      "<Bucket>b</Bucket><Key>k</Key><ETag>\"3858f62230ac3c915f300c664312c11f-9\"</ETag>"
      "</CompleteMultipartUploadResult>");
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->etag, "\"3858f62230ac3c915f300c664312c11f-9\"");

  auto copied = ParseCopyObject(
      "<CopyObjectResult><LastModified>2009-10-28T22:32:00Z</LastModified>"
      "<ETag>\"9b2cf535f27731c974343645a3985328\"</ETag></CopyObjectResult>");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->last_modified, At(2009, 10, 28, 22, 32, 0));
}

// ParseError returns nothing for a document whose root is not <Error>, for text that is not XML,
// and for an empty body.
TEST(S3Xml, ErrorsAndTheErrorInsideA200) {
  auto e = ParseError(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code>"
      "<Message>The resource you requested does not exist</Message>"
      "<Resource>/mybucket/myfoto.jpg</Resource><RequestId>4442587FB7D0A2F9</RequestId>"
      "<HostId>h</HostId></Error>");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, "NoSuchKey");
  EXPECT_EQ(e->message, "The resource you requested does not exist");
  EXPECT_EQ(e->request_id, "4442587FB7D0A2F9");
  EXPECT_EQ(e->host_id, "h");
  EXPECT_FALSE(ParseError("<CopyObjectResult/>"));
  EXPECT_FALSE(ParseError("not xml"));
  EXPECT_FALSE(ParseError(""));

  // An <Error> where a result was expected is never read as an empty success.
  const char* in_200 = "\n\n<Error><Code>InternalError</Code><Message>retry</Message></Error>";
  EXPECT_TRUE(ParseError(in_200));
  auto copy = ParseCopyObject(in_200);
  ASSERT_FALSE(copy);
  // The typed parsers name both the root they found and the root they expected.
  EXPECT_EQ(copy.error().Message(),
            "unexpected XML answer: <Error> where <CopyObjectResult> was expected");
  EXPECT_FALSE(ParseCompleteMultipartUpload(in_200));
  // An empty body is an error for a completion answer, not an empty success.
  EXPECT_FALSE(ParseCompleteMultipartUpload(""));
}

// Failures for single keys arrive as <Error> children of <DeleteResult>. They are collected in
// errors, and the parse as a whole still succeeds.
TEST(S3Xml, DeleteResultWithPerKeyErrors) {
  auto out = ParseDeleteObjects(
      "<DeleteResult><Deleted><Key>a</Key></Deleted>"
      "<Deleted><Key>b</Key><VersionId>v</VersionId><DeleteMarker>true</DeleteMarker>"
      "<DeleteMarkerVersionId>m</DeleteMarkerVersionId></Deleted>"
      "<Error><Key>c</Key><VersionId>v2</VersionId><Code>AccessDenied</Code>"
      "<Message>Access Denied</Message></Error></DeleteResult>");
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_EQ(out->deleted.size(), 2u);
  EXPECT_TRUE(out->deleted[1].delete_marker);
  EXPECT_EQ(out->deleted[1].delete_marker_version_id, "m");
  ASSERT_EQ(out->errors.size(), 1u);
  EXPECT_EQ(out->errors[0].key, "c");
  EXPECT_EQ(out->errors[0].version_id, "v2");
  EXPECT_EQ(out->errors[0].code, "AccessDenied");
}

// What servers write around the values: a byte order mark, blanks before the document,
// declarations, comments and processing instructions, namespace prefixes, attributes (a '>'
// inside a quoted value), references and CDATA sections.
TEST(S3Xml, DocumentFormsAroundTheValues) {
  // Covers a byte order mark followed by CRLF, a single-quoted declaration, prefixed root and
  // <Name> tags with blanks inside the tags, and a processing instruction between elements. It
  // also covers decimal and hex character references, a comment inside <Key> (dropped), CDATA
  // (kept literally), a <Key> nested in <Owner> (ignored), and an empty <Contents/>.
  auto out = ParseListObjectsV2(
      "\xEF\xBB\xBF \r\n<?xml version='1.0' encoding=\"UTF-8\"?><!-- first -->\n"
      "<s3:ListBucketResult xmlns:s3=\"http://s3.amazonaws.com/doc/2006-03-01/\" a='x>y'>"
      "<s3:Name\n>b</s3:Name ><?pi stays out?>"
      "<Contents><Key>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#xE9;&#x1F600;</Key></Contents>"
      "<Contents><Key>a<!-- c --><![CDATA[<&>]]>b</Key><Owner><Key>not "
      "this</Key></Owner></Contents>"
      "<Contents><Key><![CDATA[ ]]></Key><ETag></ETag></Contents>"
      "<Contents/>"
      "</s3:ListBucketResult><!-- after -->\n");
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->name, "b");
  ASSERT_EQ(out->contents.size(), 4u);
  // &#xE9; is written as the UTF-8 bytes C3 A9 and &#x1F600; as F0 9F 98 80.
  EXPECT_EQ(out->contents[0].key, "<>&\"'AB\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(out->contents[1].key, "a<&>b");
  EXPECT_EQ(out->contents[2].key, " ");
  // An element with no content still yields a record, whose key is empty.
  EXPECT_EQ(out->contents[3].key, "");
}

// Syntax errors carry a byte offset. In the first case the body is 18 + 10 + 12 = 40 bytes, so it
// ends at offset 40. In the depth case, offset 114 = 18 + 32 × 3 is where the 33rd <a> begins. For
// "&#0;&#xD800;" only the first bad reference is reported. Errors in a value's form carry no
// offset.
TEST(S3Xml, MalformedAnswersAreErrors) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"<ListBucketResult><Contents><Key>a</Key>",
       "malformed XML answer (expected <ListBucketResult>): the answer ends inside <Contents> at "
       "offset 40"},
      {"<ListBucketResult><Key>a</Name></ListBucketResult>",
       "malformed XML answer (expected <ListBucketResult>): the end tag </Name> does not match "
       "<Key> at offset 31"},
      {"", "malformed XML answer (expected <ListBucketResult>): no document element at offset 0"},
      {"not xml",
       "malformed XML answer (expected <ListBucketResult>): content before the document element "
       "at offset 0"},
      {"<ListBucketResult/><ListBucketResult/>",
       "malformed XML answer (expected <ListBucketResult>): content after the document element at "
       "offset 19"},
      {"<!DOCTYPE x [<!ENTITY a \"aaaa\">]><ListBucketResult>&a;</ListBucketResult>",
       "malformed XML answer (expected <ListBucketResult>): a document type declaration is not "
       "accepted at offset 0"},
      {"<ListBucketResult><Name>&a;</Name></ListBucketResult>",
       "malformed XML answer (expected <ListBucketResult>): unknown entity &a; at offset 24"},
      {"<ListBucketResult><Name>a & b</Name></ListBucketResult>",
       "malformed XML answer (expected <ListBucketResult>): a reference is not closed with ';' at "
       "offset 26"},
      {"<ListBucketResult><Name>&#0;&#xD800;</Name></ListBucketResult>",
       "malformed XML answer (expected <ListBucketResult>): &#0; is no character at offset 24"},
      {"<ListBucketResult><Name>&#x110000;</Name></ListBucketResult>",
       "malformed XML answer (expected <ListBucketResult>): &#x110000; is no character at offset "
       "24"},
      {"<ListBucketResult a=b></ListBucketResult>",
       "malformed XML answer (expected <ListBucketResult>): an attribute value is not quoted at "
       "offset 20"},
      {"<ListBucketResult><!-- open</ListBucketResult>",
       "malformed XML answer (expected <ListBucketResult>): a comment is not closed at offset 18"},
      {"<ListBucketResult><![CDATA[x</ListBucketResult>",
       "malformed XML answer (expected <ListBucketResult>): a CDATA section is not closed at "
       "offset "
       "18"},
      {"<ListBucketResult>" + Repeat("<a>", 40),
       "malformed XML answer (expected <ListBucketResult>): elements nest deeper than 32 levels at "
       "offset 114"},
      {"<ListBucketResult><Contents><Size>12x</Size></Contents></ListBucketResult>",
       "malformed XML answer: <Size> holds \"12x\", not a number"},
      {"<ListBucketResult><IsTruncated>yes</IsTruncated></ListBucketResult>",
       "malformed XML answer: <IsTruncated> holds \"yes\", not true or false"},
      {"<ListBucketResult><Contents><LastModified>yesterday</LastModified></Contents>"
       "</ListBucketResult>",
       "malformed XML answer: <LastModified>: invalid time \"yesterday\""},
      {"<ListVersionsResult/>",
       "unexpected XML answer: <ListVersionsResult> where "
       "<ListBucketResult> was expected"},
  };
  for (const auto& c : cases) {
    // Every case goes through ParseListObjectsV2, so each message names <ListBucketResult> as the
    // expected root.
    auto out = ParseListObjectsV2(c.body);
    ASSERT_FALSE(out) << c.body;
    EXPECT_EQ(out.error().Message(), c.message);
  }
}

TEST(S3Xml, RequestBodiesEscapeAndReadBack) {
  // The second key holds a line feed, a tab and a carriage return. These survive the round trip
  // only because Escape writes them as character references.
  std::string body =
      DeleteObjectsBody({{"a&b<c>\"d'", ""}, {"line\nbreak\ttab\r", "v1"}, {"ünï", ""}}, true);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(body.c_str()));
  pugi::xml_node root = doc.document_element();
  EXPECT_STREQ(root.name(), "Delete");
  // Quiet = true adds <Quiet>true</Quiet>. The exact string checked below shows that false writes
  // no <Quiet> element.
  EXPECT_STREQ(root.child_value("Quiet"), "true");
  std::vector<std::pair<std::string, std::string>> objects;
  for (pugi::xml_node o : root.children("Object")) {
    // pugixml's child_value returns "" for a missing child, so an object written with no VersionId
    // compares equal to an empty id.
    objects.emplace_back(o.child_value("Key"), o.child_value("VersionId"));
  }
  EXPECT_EQ(objects, (std::vector<std::pair<std::string, std::string>>{
                         {"a&b<c>\"d'", ""}, {"line\nbreak\ttab\r", "v1"}, {"ünï", ""}}));
  // An empty version id produces no <VersionId> element at all.
  EXPECT_EQ(DeleteObjectsBody({{"k", ""}}, false),
            "<Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Object><Key>k</Key>"
            "</Object></Delete>");
  // With the default kNone, no checksum element is written. The quotes inside each ETag are
  // escaped as &quot;.
  EXPECT_EQ(CompleteMultipartUploadBody({{1, "\"e1\""}, {2, "\"e2\""}}),
            "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<Part><PartNumber>1</PartNumber><ETag>&quot;e1&quot;</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>&quot;e2&quot;</ETag></Part>"
            "</CompleteMultipartUpload>");
}

TEST(S3Xml, Times) {
  // ".5" is half a second, giving 500 ms. 2024 is a leap year, so February 29 is accepted.
  EXPECT_EQ(*ParseIso8601("2024-02-29T23:59:59.5Z"), At(2024, 2, 29, 23, 59, 59, 500));
  // The zone offset is subtracted, so 01:30 at +01:30 becomes 00:00 UTC.
  EXPECT_EQ(*ParseIso8601("2024-03-01T01:30:00+01:30"), At(2024, 3, 1, 0, 0, 0));
  EXPECT_EQ(*ParseHttpDate("Wed, 12 Oct 2009 17:50:00 GMT"), At(2009, 10, 12, 17, 50, 0));
  // Rejected inputs: February 29 of a common year, a missing zone, a blank in place of 'T', month
  // 13, a fraction with no digits, and text after the zone.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2024-01-01T00:00:00", "2024-01-01 00:00:00Z",
                          "2024-13-01T00:00:00Z", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00Zx",
                          // Years a nanosecond clock cannot hold.
                          "4018-01-01T00:00:00Z", "1600-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseIso8601(bad)) << bad;
  }
  // An unknown month name, a date with no weekday or time, and year 9999 (beyond the nanosecond
  // range) are all rejected.
  EXPECT_FALSE(ParseHttpDate("Wed, 12 Foo 2009 17:50:00 GMT"));
  EXPECT_FALSE(ParseHttpDate("12 Oct 2009"));
  EXPECT_FALSE(ParseHttpDate("Fri, 31 Dec 9999 23:59:59 GMT"));
}

}  // namespace
}  // namespace talvo::s3::xml
