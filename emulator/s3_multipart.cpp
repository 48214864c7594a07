// Multipart uploads: started, given parts (sent, or copied from a range of an object), completed
// into an object whose ETag is the digest of the parts' digests, or aborted.
#include <algorithm>
#include <cstdio>

#include "emulator/s3_digest.h"
#include "emulator/s3_service.h"
#include "emulator/s3_time.h"
#include "emulator/s3_xml.h"
#include "emulator/util.h"

namespace talvo::emulator::s3 {

namespace {

constexpr int kMaxParts = 10000;

// The part numbers and ETags a completion lists, in its order.
using PartList = std::vector<std::pair<int, std::string>>;

std::optional<Reply> ReadPartList(const Call& c, const std::string& text, PartList& listed) {
  pugi::xml_document doc;
  if (!LoadXml(text, doc)) return c.Error("MalformedXML");
  pugi::xml_node root = doc.child("CompleteMultipartUpload");
  if (!root) return c.Error("MalformedXML");
  for (pugi::xml_node p : root.children("Part")) {
    std::string n = XmlText(p, "PartNumber");
    if (n.empty() || n.size() > 5 || !std::all_of(n.begin(), n.end(), ::isdigit)) {
      return c.Error("MalformedXML");
    }
    listed.emplace_back(std::stoi(n), Unquote(XmlText(p, "ETag")));
  }
  if (listed.empty()) return c.Error("MalformedXML", "You must specify at least one part");
  for (size_t i = 1; i < listed.size(); ++i) {
    if (listed[i].first <= listed[i - 1].first) return c.Error("InvalidPartOrder");
  }
  return std::nullopt;
}

// The first and the length of the source bytes a part copy takes (x-amz-copy-source-range).
std::optional<Reply> CopyRange(const Call& c, uint64_t size, uint64_t& first, uint64_t& length) {
  first = 0;
  length = size;
  std::string range = c.Header("x-amz-copy-source-range");
  if (range.empty()) return std::nullopt;
  unsigned long long a = 0, b = 0;
  char extra = 0;
  if (std::sscanf(range.c_str(), "bytes=%llu-%llu%c", &a, &b, &extra) != 2 || a > b || b >= size) {
    return c.Error("InvalidArgument", "Range specified is not valid for source object of size: " +
                                          std::to_string(size));
  }
  first = a;
  length = b - a + 1;
  return std::nullopt;
}

}  // namespace

Reply Service::Impl::CreateUpload(Call& c) {
  if (auto bad = Writable(c)) return *bad;
  std::string id = store.CreateUpload(c.rec.uid, c.key, c.Header("Content-Type"), MetaFrom(c));
  Xml x("InitiateMultipartUploadResult");
  x.Leaf("Bucket", c.bucket).Leaf("Key", c.key).Leaf("UploadId", id);
  return XmlReply(200, x.Done());
}

Reply Service::Impl::UploadPart(Call& c) {
  if (auto bad = Writable(c)) return *bad;
  std::string id = c.Get("uploadId"), num = c.Get("partNumber");
  if (num.empty() || num.size() > 5 || !std::all_of(num.begin(), num.end(), ::isdigit) ||
      std::stoi(num) < 1 || std::stoi(num) > kMaxParts) {
    return c.Error("InvalidArgument",
                   "Part number must be an integer between 1 and 10000, inclusive",
                   {{"ArgumentName", "partNumber"}, {"ArgumentValue", num}});
  }
  Upload u;
  if (!store.GetUpload(c.rec.uid, id, c.key, u)) {
    return c.Error("NoSuchUpload", "", {{"UploadId", id}});
  }
  Part part;
  part.number = std::stoi(num);
  part.mtime = NowUnix();
  Reply r;
  if (c.op == "UploadPartCopy") {
    Version src;
    std::string src_bucket;
    if (auto bad = CopySource(c, src, src_bucket)) return *bad;
    uint64_t first = 0, length = 0;
    if (auto bad = CopyRange(c, src.size, first, length)) return *bad;
    if (length > kMaxObjectSize) return c.Error("EntityTooLarge");
    part.content = Slice(src.content, first, length);
    part.size = length;
    part.md5 = Md5Of(part.content);
    part.etag = EtagOf(part.md5);
    Xml x("CopyPartResult");
    x.Leaf("LastModified", IsoTime(part.mtime)).Leaf("ETag", "\"" + part.etag + "\"");
    r = XmlReply(200, x.Done());
    if (src.id != "null") r.head.headers.emplace_back("x-amz-copy-source-version-id", src.id);
  } else {
    Received got;
    if (auto bad = Receive(c, got)) return *bad;
    part.size = got.size;
    part.md5 = got.md5;
    part.etag = EtagOf(got.md5);
    part.content = {{got.file, 0, got.size}};
    r = Empty(200);
    r.head.headers.emplace_back("ETag", "\"" + part.etag + "\"");
  }
  if (!store.PutPart(c.rec.uid, id, c.key, std::move(part))) {
    return c.Error("NoSuchUpload", "", {{"UploadId", id}});
  }
  return r;
}

Reply Service::Impl::CompleteUpload(Call& c) {
  if (auto bad = Writable(c)) return *bad;
  std::string id = c.Get("uploadId");
  std::string text;
  if (auto bad = ReadSmall(c, text)) return *bad;
  Upload u;
  if (!store.GetUpload(c.rec.uid, id, c.key, u)) {
    return c.Error("NoSuchUpload", "", {{"UploadId", id}});
  }
  PartList listed;
  if (auto bad = ReadPartList(c, text, listed)) return *bad;
  Version v;
  std::string md5s;
  for (size_t i = 0; i < listed.size(); ++i) {
    const auto& [n, etag] = listed[i];
    auto it = u.parts.find(n);
    if (it == u.parts.end() || it->second.etag != etag) {
      return c.Error("InvalidPart", "",
                     {{"UploadId", id}, {"PartNumber", std::to_string(n)}, {"ETag", etag}});
    }
    const Part& p = it->second;
    if (i + 1 < listed.size() && p.size < min_part_size) {
      return c.Error("EntityTooSmall", "",
                     {{"ProposedSize", std::to_string(p.size)},
                      {"MinSizeAllowed", std::to_string(min_part_size)},
                      {"PartNumber", std::to_string(n)},
                      {"ETag", etag}});
    }
    v.content.insert(v.content.end(), p.content.begin(), p.content.end());
    md5s += p.md5;
    v.size += p.size;
  }
  if (c.error_in_200) return ErrorIn200(c);
  v.key = c.key;
  v.mtime = NowUnix();
  v.etag = Hex(DigestOf(EVP_md5(), md5s)) + "-" + std::to_string(listed.size());
  v.content_type = u.content_type;
  v.meta = u.meta;
  std::string etag = v.etag, version_id;
  if (!store.CompleteUpload(c.rec.uid, id, std::move(v), c.mode, version_id)) {
    return c.Error("NoSuchUpload", "", {{"UploadId", id}});
  }
  Xml x("CompleteMultipartUploadResult");
  x.Leaf("Location", "/" + c.bucket + "/" + c.key)
      .Leaf("Bucket", c.bucket)
      .Leaf("Key", c.key)
      .Leaf("ETag", "\"" + etag + "\"");
  Reply r = XmlReply(200, x.Done());
  if (c.mode != Versioning::kOff) r.head.headers.emplace_back("x-amz-version-id", version_id);
  return r;
}

Reply Service::Impl::AbortUpload(Call& c) {
  if (!store.AbortUpload(c.rec.uid, c.Get("uploadId"), c.key)) {
    return c.Error("NoSuchUpload", "", {{"UploadId", c.Get("uploadId")}});
  }
  AfterRemoval(c);
  return Empty(204);
}

}  // namespace talvo::emulator::s3
