// The listings of the S3 side: buckets, objects (both forms), versions, multipart uploads and
// the parts of one upload. Every page holds at most the page size the control endpoint sets.
#include <algorithm>

#include "emulator/s3_service.h"
#include "emulator/s3_time.h"
#include "emulator/s3_xml.h"
#include "emulator/util.h"
#include "platform/text/xml_text.h"

namespace talvo::emulator::s3 {

namespace {

// A listed object's checksum algorithm and type, as S3 lists them (values are not listed).
void ListedChecksum(Xml& x, const Version& v) {
  // An object with no stored checksum lists neither element.
  if (v.checksum.Empty()) return;
  x.Leaf("ChecksumAlgorithm", v.checksum.algorithm)
      .Leaf("ChecksumType", v.checksum.composite ? "COMPOSITE" : "FULL_OBJECT");
}

// How a listing writes keys and prefixes: as they are, or URL-encoded when the client asked for
// encoding-type=url.
struct KeyForm {
  bool url = false;
  // This is applied to every key, prefix, delimiter and marker a listing writes. Version ids,
  // upload ids and continuation tokens are written as they are.
  std::string operator()(const std::string& s) const { return url ? UrlEncode(s, "/") : s; }
};

// encoding-type may only be "url". When it is absent, keys are written plainly.
std::optional<Reply> ReadKeyForm(const Call& c, KeyForm& form) {
  if (const std::string* e = c.Param("encoding-type")) {
    if (*e != "url") {
      return c.Error("InvalidArgument", "Invalid Encoding Method specified in Request");
    }
    form.url = true;
  }
  return std::nullopt;
}

// A listing that would write text XML 1.0 cannot carry is refused unless the client asked for
// URL-encoded keys: a plain XML answer would reach it changed, or fail to parse at all.
std::optional<Reply> Unlistable(const Call& c, const KeyForm& form,
                                const std::vector<std::string_view>& texts) {
  // URL-encoded answers can carry any key, so nothing is checked.
  if (form.url) return std::nullopt;
  for (std::string_view t : texts) {
    if (!text::XmlCarries(t)) {
      return c.Error("InvalidArgument",
                     "The listing holds a key with characters XML 1.0 cannot carry; list with "
                     "encoding-type=url",
                     {{"ArgumentName", "encoding-type"}});
    }
  }
  return std::nullopt;
}

void CommonPrefixes(Xml& x, const KeyForm& enc, const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes) {
    x.Open("CommonPrefixes").Leaf("Prefix", enc(p)).Close("CommonPrefixes");
  }
}

// Where a listing of objects starts: after a continuation token, a start key or a marker.
std::optional<Reply> ReadStart(const Call& c, bool v2, ListQuery& q) {
  // A v2 continuation token wins over start-after. A v1 listing reads only marker.
  std::string token = c.Get("continuation-token");
  if (v2 && !token.empty()) {
    std::string raw;
    // The token decodes to 'K' or 'P' followed by the key where the last page ended. 'P' marks
    // that the page ended on a common prefix. An empty decode, or any other first byte, is
    // refused.
    if (!DecodeBase64Url(token, raw) || raw.empty() || (raw[0] != 'K' && raw[0] != 'P')) {
      return c.Error("InvalidArgument", "The continuation token provided is incorrect");
    }
    q.after = raw.substr(1);
    q.after_is_prefix = raw[0] == 'P';
  } else if (v2) {
    q.after = c.Get("start-after");
  } else {
    std::string marker = c.Get("marker");
    q.after = marker;
    // q.delimiter must already be set. With delimiter "/", the marker "photos/" is taken as a
    // prefix, and the marker "photos/a" is taken as a key.
    q.after_is_prefix = !q.delimiter.empty() && marker.ends_with(q.delimiter);
  }
  return std::nullopt;
}

}  // namespace

// Lists the buckets of the call's project and region, with the caller as owner.
Reply Service::Impl::ListBuckets(Call& c) {
  Xml x("ListAllMyBucketsResult");
  x.Person("Owner", c.who.user_id, c.who.username);
  x.Open("Buckets");
  for (const auto& b : api.Buckets(c.project, c.region)) {
    x.Open("Bucket").Leaf("Name", b.name).Leaf("CreationDate", b.created).Close("Bucket");
  }
  x.Close("Buckets");
  return XmlReply(200, x.Done());
}

Reply Service::Impl::ListObjects(Call& c) {
  bool v2 = c.op == "ListObjectsV2";
  KeyForm enc;
  if (auto bad = ReadKeyForm(c, enc)) return *bad;
  std::optional<Reply> err;
  ListQuery q;
  // PageLimit sets err when max-keys is invalid. The value is only used when err stays empty.
  q.max = PageLimit(c, "max-keys", err);
  if (err) return *err;
  q.prefix = c.Get("prefix");
  q.delimiter = c.Get("delimiter");
  if (auto bad = ReadStart(c, v2, q)) return *bad;
  // The raw parameters are read again so the answer can echo them. The token stays in its encoded
  // form.
  std::string token = c.Get("continuation-token");
  std::string start_after = c.Get("start-after");
  std::string marker = c.Get("marker");
  ListPage page = store.List(c.rec.uid, q);
  // Every string the answer may write as text is checked. page.last is included because it can
  // become NextMarker.
  std::vector<std::string_view> texts = {q.prefix, q.delimiter, start_after, marker, page.last};
  for (const auto& o : page.objects) texts.push_back(o.key);
  texts.insert(texts.end(), page.prefixes.begin(), page.prefixes.end());
  if (auto bad = Unlistable(c, enc, texts)) return *bad;
  Xml x("ListBucketResult");
  x.Leaf("Name", c.bucket).Leaf("Prefix", enc(q.prefix));
  if (v2) {
    if (!token.empty()) x.Leaf("ContinuationToken", token);
    if (!start_after.empty()) x.Leaf("StartAfter", enc(start_after));
    // KeyCount counts common prefixes as well as objects. For example, 3 objects and 2 prefixes
    // give 5.
    x.Leaf("KeyCount", page.objects.size() + page.prefixes.size());
  } else {
    x.Leaf("Marker", enc(marker));
  }
  x.Leaf("MaxKeys", q.max);
  if (!q.delimiter.empty()) x.Leaf("Delimiter", enc(q.delimiter));
  if (enc.url) x.Leaf("EncodingType", "url");
  x.Flag("IsTruncated", page.truncated);
  if (page.truncated) {
    if (v2) {
      // Encodes the kind of the last entry and its key in the form ReadStart decodes. For example,
      // the key "a/b" becomes Base64Url("Ka/b").
      x.Leaf("NextContinuationToken",
             Base64Url(std::string(page.last_is_prefix ? "P" : "K") + page.last));
    } else {
      x.Leaf("NextMarker", enc(page.last));
    }
  }
  for (const auto& o : page.objects) {
    x.Open("Contents")
        .Leaf("Key", enc(o.key))
        .Leaf("LastModified", IsoTime(o.mtime))
        .Leaf("ETag", "\"" + o.etag + "\"")
        .Leaf("Size", o.size)
        .Leaf("StorageClass", "STANDARD");
    ListedChecksum(x, o);
    // v1 listings always name the owner. v2 listings name it only when fetch-owner=true.
    if (!v2 || c.Get("fetch-owner") == "true") x.Person("Owner", c.who.user_id, c.who.username);
    x.Close("Contents");
  }
  CommonPrefixes(x, enc, page.prefixes);
  return XmlReply(200, x.Done());
}

Reply Service::Impl::ListVersions(Call& c) {
  KeyForm enc;
  if (auto bad = ReadKeyForm(c, enc)) return *bad;
  std::optional<Reply> err;
  VersionQuery q;
  q.max = PageLimit(c, "max-keys", err);
  if (err) return *err;
  q.prefix = c.Get("prefix");
  q.delimiter = c.Get("delimiter");
  q.key_marker = c.Get("key-marker");
  q.version_marker = c.Get("version-id-marker");
  // A version-id marker is only meaningful inside a key, so one without a key marker is refused.
  if (!q.version_marker.empty() && q.key_marker.empty()) {
    return c.Error("InvalidArgument",
                   "A version-id marker cannot be specified without a key marker.");
  }
  VersionPage page = store.ListVersions(c.rec.uid, q);
  // Version ids are left out of the check because they are written without encoding.
  std::vector<std::string_view> texts = {q.prefix, q.delimiter, q.key_marker, page.next_key};
  for (const auto& v : page.entries) texts.push_back(v.key);
  texts.insert(texts.end(), page.prefixes.begin(), page.prefixes.end());
  if (auto bad = Unlistable(c, enc, texts)) return *bad;
  Xml x("ListVersionsResult");
  x.Leaf("Name", c.bucket)
      .Leaf("Prefix", enc(q.prefix))
      .Leaf("KeyMarker", enc(q.key_marker))
      .Leaf("VersionIdMarker", q.version_marker);
  // Next markers appear only on a truncated page. NextVersionIdMarker is also left out when the
  // store gives no version.
  if (page.truncated) {
    x.Leaf("NextKeyMarker", enc(page.next_key));
    if (!page.next_version.empty()) x.Leaf("NextVersionIdMarker", page.next_version);
  }
  x.Leaf("MaxKeys", q.max);
  if (!q.delimiter.empty()) x.Leaf("Delimiter", enc(q.delimiter));
  if (enc.url) x.Leaf("EncodingType", "url");
  x.Flag("IsTruncated", page.truncated);
  for (const auto& v : page.entries) {
    // Delete markers carry no ETag, size, storage class or checksum.
    const char* tag = v.delete_marker ? "DeleteMarker" : "Version";
    x.Open(tag).Leaf("Key", enc(v.key)).Leaf("VersionId", v.id).Flag("IsLatest", v.latest);
    x.Leaf("LastModified", IsoTime(v.mtime));
    if (!v.delete_marker) {
      x.Leaf("ETag", "\"" + v.etag + "\"").Leaf("Size", v.size).Leaf("StorageClass", "STANDARD");
      ListedChecksum(x, v);
    }
    x.Person("Owner", c.who.user_id, c.who.username).Close(tag);
  }
  CommonPrefixes(x, enc, page.prefixes);
  return XmlReply(200, x.Done());
}

Reply Service::Impl::ListUploads(Call& c) {
  KeyForm enc;
  if (auto bad = ReadKeyForm(c, enc)) return *bad;
  std::optional<Reply> err;
  size_t max = PageLimit(c, "max-uploads", err);
  if (err) return *err;
  std::string prefix = c.Get("prefix"), key_marker = c.Get("key-marker"),
              id_marker = c.Get("upload-id-marker");
  bool truncated = false;
  // truncated is set by the store. max bounds how many uploads come back.
  auto uploads = store.ListUploads(c.rec.uid, prefix, key_marker, id_marker, max, truncated);
  std::vector<std::string_view> texts = {prefix, key_marker};
  for (const auto& u : uploads) texts.push_back(u.key);
  if (auto bad = Unlistable(c, enc, texts)) return *bad;
  Xml x("ListMultipartUploadsResult");
  x.Leaf("Bucket", c.bucket)
      .Leaf("KeyMarker", enc(key_marker))
      .Leaf("UploadIdMarker", id_marker)
      .Leaf("Prefix", enc(prefix));
  // The next markers are the key and id of the last upload listed. The empty check keeps back()
  // from being called on an empty list.
  if (truncated && !uploads.empty()) {
    x.Leaf("NextKeyMarker", enc(uploads.back().key)).Leaf("NextUploadIdMarker", uploads.back().id);
  }
  x.Leaf("MaxUploads", max);
  if (enc.url) x.Leaf("EncodingType", "url");
  x.Flag("IsTruncated", truncated);
  for (const auto& u : uploads) {
    x.Open("Upload").Leaf("Key", enc(u.key)).Leaf("UploadId", u.id);
    x.Person("Initiator", c.who.user_id, c.who.username);
    x.Person("Owner", c.who.user_id, c.who.username);
    x.Leaf("StorageClass", "STANDARD").Leaf("Initiated", IsoTime(u.initiated)).Close("Upload");
  }
  return XmlReply(200, x.Done());
}

Reply Service::Impl::ListParts(Call& c) {
  Upload u;
  std::string id = c.Get("uploadId");
  // The upload must exist under this call's key. Otherwise the answer is NoSuchUpload, naming the
  // id that was asked for.
  if (!store.GetUpload(c.rec.uid, id, c.key, u)) {
    return c.Error("NoSuchUpload", "", {{"UploadId", id}});
  }
  std::optional<Reply> err;
  size_t max = PageLimit(c, "max-parts", err);
  if (err) return *err;
  int marker = 0;
  if (const std::string* m = c.Param("part-number-marker")) {
    // At most five digits keeps stoi within int, so the largest marker is 99999. An empty value
    // and signs are refused.
    if (m->empty() || m->size() > 5 || !std::all_of(m->begin(), m->end(), ::isdigit)) {
      return c.Error("InvalidArgument", "part-number-marker must be an integer");
    }
    marker = std::stoi(*m);
  }
  std::vector<const Part*> page;
  // Parts are keyed by number, so the listing starts after the marker. For example, with marker 3,
  // parts 1 to 10 and max 4, the page holds parts 4 to 7, is truncated, and the next marker is 7.
  auto it = u.parts.upper_bound(marker);
  for (; it != u.parts.end() && page.size() < max; ++it) page.push_back(&it->second);
  bool truncated = it != u.parts.end();
  Xml x("ListPartsResult");
  x.Leaf("Bucket", c.bucket).Leaf("Key", c.key).Leaf("UploadId", id);
  x.Person("Initiator", c.who.user_id, c.who.username);
  x.Person("Owner", c.who.user_id, c.who.username);
  x.Leaf("StorageClass", "STANDARD").Leaf("PartNumberMarker", uint64_t(marker));
  // NextPartNumberMarker is the number of the last part on this page.
  if (truncated) x.Leaf("NextPartNumberMarker", uint64_t(page.back()->number));
  x.Leaf("MaxParts", max).Flag("IsTruncated", truncated);
  for (const Part* p : page) {
    x.Open("Part")
        .Leaf("PartNumber", uint64_t(p->number))
        .Leaf("LastModified", IsoTime(p->mtime))
        .Leaf("ETag", "\"" + p->etag + "\"")
        .Leaf("Size", p->size);
    if (!p->checksum_algorithm.empty()) {
      // The element name carries the algorithm. For example, algorithm "CRC32" gives
      // ChecksumCRC32, holding the stored raw bytes in Base64.
      x.Leaf(std::string("Checksum") + p->checksum_algorithm, Base64(p->checksum));
    }
    x.Close("Part");
  }
  return XmlReply(200, x.Done());
}

}  // namespace talvo::emulator::s3
