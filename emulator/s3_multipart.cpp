// Multipart uploads: started, given parts (sent, or copied from a range of an object), completed
// into an object whose ETag is the digest of the parts' digests, or aborted.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "emulator/s3_checksum.h"
#include "emulator/s3_digest.h"
#include "emulator/s3_service.h"
#include "emulator/s3_time.h"
#include "emulator/s3_xml.h"
#include "emulator/util.h"

namespace talvo::emulator::s3 {

namespace {

// The highest part number UploadPart accepts; ReadPartList does not check it.
constexpr int kMaxParts = 10000;

// A part as a completion lists it: number, ETag and (base64) checksum of the upload's algorithm.
struct Listed {
  // Parsed from at most five digits, so std::stoi cannot overflow here.
  int number = 0;
  std::string etag;
  // Still base64 text; CompleteUpload decodes it and compares it with the part's stored raw value.
  std::string checksum;
};
using PartList = std::vector<Listed>;

// element: the checksum element of the upload's algorithm ("ChecksumCRC32"), or empty.
std::optional<Reply> ReadPartList(const Call& c, const std::string& text,
                                  const std::string& element, PartList& listed) {
  // Appends to listed, so the caller passes an empty list. Any failure returns the error reply to
  // send.
  pugi::xml_document doc;
  if (!LoadXml(text, doc)) return c.Error("MalformedXML");
  pugi::xml_node root = doc.child("CompleteMultipartUpload");
  if (!root) return c.Error("MalformedXML");
  for (pugi::xml_node p : root.children("Part")) {
    std::string n = XmlText(p, "PartNumber");
    // The five-digit limit keeps std::stoi in range. A number such as 0 passes here, but no stored
    // part has it, so CompleteUpload's lookup answers InvalidPart.
    if (n.empty() || n.size() > 5 || !std::all_of(n.begin(), n.end(), ::isdigit)) {
      return c.Error("MalformedXML");
    }
    // Unquote drops a W/ prefix and the surrounding quotes, so the ETag compares with the unquoted
    // one stored on the part. With no element, the checksum stays empty.
    listed.push_back({std::stoi(n), Unquote(XmlText(p, "ETag")),
                      element.empty() ? "" : XmlText(p, element.c_str())});
  }
  if (listed.empty()) return c.Error("MalformedXML", "You must specify at least one part");
  // Numbers must rise strictly, so a repeated number fails too: 1, 3, 3 fails at the second 3 with
  // InvalidPartOrder.
  for (size_t i = 1; i < listed.size(); ++i) {
    if (listed[i].number <= listed[i - 1].number) return c.Error("InvalidPartOrder");
  }
  return std::nullopt;
}

// The first and the length of the source bytes a part copy takes (x-amz-copy-source-range).
std::optional<Reply> CopyRange(const Call& c, uint64_t size, uint64_t& first, uint64_t& length) {
  // With no range header, the whole source is the range; a source of size 0 then gives length 0.
  first = 0;
  length = size;
  std::string range = c.Header("x-amz-copy-source-range");
  if (range.empty()) return std::nullopt;
  unsigned long long a = 0, b = 0;
  char extra = 0;
  // sscanf returns 3 when anything follows the second number, so trailing text is refused. For
  // size 100, "bytes=10-19" gives first 10 and length 10, while "bytes=0-100" fails because b is
  // not below size. On an empty source every range fails.
  if (std::sscanf(range.c_str(), "bytes=%llu-%llu%c", &a, &b, &extra) != 2 || a > b || b >= size) {
    return c.Error("InvalidArgument", "Range specified is not valid for source object of size: " +
                                          std::to_string(size));
  }
  first = a;
  length = b - a + 1;
  return std::nullopt;
}

// The checksum an upload announces: its algorithm and type. The type defaults as S3's does:
// full-object for CRC-64/NVME (which has no composite form), composite for the others; the
// digests have no full-object form, since their parts' values cannot be combined.
std::optional<Reply> ReadAnnounced(const Call& c, Upload& u) {
  std::string name = c.Header("x-amz-checksum-algorithm");
  std::string type = c.Header("x-amz-checksum-type");
  // A type without an algorithm is refused. With neither header, the upload keeps an empty
  // algorithm and has no checksum.
  if (name.empty()) {
    if (!type.empty()) {
      return c.Error("InvalidRequest",
                     "The x-amz-checksum-type header can only be used with the "
                     "x-amz-checksum-algorithm header.");
    }
    return std::nullopt;
  }
  const ChecksumKind* kind = ChecksumNamed(name);
  if (kind == nullptr) {
    return c.Error("InvalidRequest",
                   "Checksum algorithm provided is unsupported. Please try again with any of the "
                   "valid types: [CRC32, CRC32C, CRC64NVME, SHA1, SHA256]");
  }
  if (!type.empty() && type != "FULL_OBJECT" && type != "COMPOSITE") {
    return c.Error("InvalidRequest", "Value for x-amz-checksum-type header is invalid.");
  }
  u.checksum_algorithm = kind->name;
  // With no type given, CRC32 becomes composite and CRC64NVME full-object. An explicit type is
  // taken as given and then checked below.
  u.full_object =
      type.empty() ? std::string_view(kind->name) == "CRC64NVME" : type == "FULL_OBJECT";
  // An explicit FULL_OBJECT with SHA1 or SHA256 ends here, because only CRCs can be combined
  // across parts.
  if (u.full_object && !kind->Crc()) {
    return c.Error("InvalidRequest", "The FULL_OBJECT checksum type cannot be used with the " +
                                         ToLower(kind->name) + " checksum algorithm.");
  }
  if (!u.full_object && std::string_view(kind->name) == "CRC64NVME") {
    return c.Error("InvalidRequest",
                   "The COMPOSITE checksum type cannot be used with the crc64nvme checksum "
                   "algorithm.");
  }
  return std::nullopt;
}

// The raw checksum of a content, read back (a part copied from a range of an object).
std::string ChecksumOfContent(const ChecksumKind& kind, const Content& content) {
  Summer sum(kind);
  std::unique_ptr<char[]> buf(new char[kIoBuffer]);
  for (const Segment& seg : content) {
    // Each segment's file is opened again by path. If an open fails, the loop stops, and the value
    // covers only the bytes read before it.
    int fd = ::open(seg.file->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    for (uint64_t done = 0; done < seg.length;) {
      ssize_t n = ::pread(fd, buf.get(), size_t(std::min<uint64_t>(kIoBuffer, seg.length - done)),
                          off_t(seg.offset + done));
      // A failed or zero-length read ends this segment early.
      if (n <= 0) break;
      sum.Update(buf.get(), size_t(n));
      done += uint64_t(n);
    }
    ::close(fd);
  }
  return sum.Final();
}

}  // namespace

// The returned body carries the new upload's ID, and later part, complete and abort calls must
// name it. An upload that announced no checksum algorithm sends no checksum headers back.
Reply Service::Impl::CreateUpload(Call& c) {
  if (auto bad = Writable(c)) return *bad;
  Upload u;
  u.key = c.key;
  u.content_type = c.Header("Content-Type");
  u.meta = MetaFrom(c);
  if (auto bad = ReadAnnounced(c, u)) return *bad;
  // The algorithm and type are copied out here because u is moved into the store on the next line.
  const std::string algorithm = u.checksum_algorithm;
  const bool full = u.full_object;
  std::string id = store.CreateUpload(c.rec.uid, std::move(u));
  Xml x("InitiateMultipartUploadResult");
  x.Leaf("Bucket", c.bucket).Leaf("Key", c.key).Leaf("UploadId", id);
  Reply r = XmlReply(200, x.Done());
  if (!algorithm.empty()) {
    r.head.headers.emplace_back("x-amz-checksum-algorithm", algorithm);
    r.head.headers.emplace_back("x-amz-checksum-type", full ? "FULL_OBJECT" : "COMPOSITE");
  }
  return r;
}

// Handles both UploadPart and UploadPartCopy. Either way it builds a Part and stores it under the
// upload, and the reply carries the part's ETag, which the completion must repeat.
Reply Service::Impl::UploadPart(Call& c) {
  if (auto bad = Writable(c)) return *bad;
  std::string id = c.Get("uploadId"), num = c.Get("partNumber");
  // The length and digit checks run before std::stoi, so it cannot throw or overflow.
  if (num.empty() || num.size() > 5 || !std::all_of(num.begin(), num.end(), ::isdigit) ||
      std::stoi(num) < 1 || std::stoi(num) > kMaxParts) {
    return c.Error("InvalidArgument",
                   "Part number must be an integer between 1 and 10000, inclusive",
                   {{"ArgumentName", "partNumber"}, {"ArgumentValue", num}});
  }
  Upload u;
  // The stored upload is read here for its checksum algorithm and to make sure the upload exists
  // under this key.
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
    // The MD5 is computed over the sliced bytes, so a copied part gets the same kind of ETag as a
    // sent one.
    part.md5 = Md5Of(part.content);
    part.etag = EtagOf(part.md5);
    Xml x("CopyPartResult");
    x.Leaf("LastModified", IsoTime(part.mtime)).Leaf("ETag", "\"" + part.etag + "\"");
    // A part is given a checksum only when the upload's algorithm names a known kind.
    if (const ChecksumKind* kind = ChecksumNamed(u.checksum_algorithm)) {
      part.checksum_algorithm = kind->name;
      // A copied range arrives with no checksum, so the value is computed by reading the bytes
      // back.
      part.checksum = ChecksumOfContent(*kind, part.content);
      x.Leaf(kind->Element(), Base64(part.checksum));
    }
    r = XmlReply(200, x.Done());
    // A source version ID of "null" means the source has no real version, and no header is sent
    // for it.
    if (src.id != "null") r.head.headers.emplace_back("x-amz-copy-source-version-id", src.id);
  } else {
    Received got;
    // Receive is given the upload's algorithm, and the part's checksum comes from what it returns.
    if (auto bad = Receive(c, got, u.checksum_algorithm)) return *bad;
    part.size = got.size;
    part.md5 = got.md5;
    part.etag = EtagOf(got.md5);
    part.content = {{got.file, 0, got.size}};
    part.checksum_algorithm = got.checksum.algorithm;
    part.checksum = got.checksum.raw;
    r = Empty(200);
    r.head.headers.emplace_back("ETag", "\"" + part.etag + "\"");
    if (!got.checksum.Empty()) {
      r.head.headers.emplace_back(ChecksumNamed(got.checksum.algorithm)->Header(),
                                  Base64(got.checksum.raw));
    }
  }
  // A false return is answered like a missing upload, even though GetUpload found the upload
  // above.
  if (!store.PutPart(c.rec.uid, id, c.key, std::move(part))) {
    return c.Error("NoSuchUpload", "", {{"UploadId", id}});
  }
  return r;
}

Reply Service::Impl::CompleteUpload(Call& c) {
  if (auto bad = Writable(c)) return *bad;
  std::string id = c.Get("uploadId");
  std::string text;
  // The completion body is read before the upload is looked up.
  if (auto bad = ReadSmall(c, text)) return *bad;
  Upload u;
  if (!store.GetUpload(c.rec.uid, id, c.key, u)) {
    return c.Error("NoSuchUpload", "", {{"UploadId", id}});
  }
  // kind is null when the upload announced no algorithm; part checksums are then neither required
  // nor checked.
  const ChecksumKind* kind = ChecksumNamed(u.checksum_algorithm);
  PartList listed;
  if (auto bad = ReadPartList(c, text, kind ? kind->Element() : "", listed)) return *bad;
  Version v;
  std::string md5s;
  std::string combined;  // a full-object CRC, from the parts'
  std::string raws;      // the parts' raw values one after the other, for a composite value
  // A full-object CRC starts from the CRC of empty input, and each part is folded into it in list
  // order.
  if (kind && kind->Crc()) combined = RawChecksum(*kind, "");
  for (size_t i = 0; i < listed.size(); ++i) {
    const Listed& l = listed[i];
    const std::string n = std::to_string(l.number);
    auto it = u.parts.find(l.number);
    // Each listed part must have been uploaded, and its ETag must match the latest one stored for
    // that number.
    if (it == u.parts.end() || it->second.etag != l.etag) {
      return c.Error("InvalidPart", "", {{"UploadId", id}, {"PartNumber", n}, {"ETag", l.etag}});
    }
    const Part& p = it->second;
    // Every part except the last must reach min_part_size. With three parts where only the middle
    // one is small, the call fails on that part; the last part may be any size.
    if (i + 1 < listed.size() && p.size < min_part_size) {
      return c.Error("EntityTooSmall", "",
                     {{"ProposedSize", std::to_string(p.size)},
                      {"MinSizeAllowed", std::to_string(min_part_size)},
                      {"PartNumber", n},
                      {"ETag", l.etag}});
    }
    if (kind) {
      std::string raw;
      if (l.checksum.empty()) {
        return c.Error("InvalidRequest", "The upload was created using a " + ToLower(kind->name) +
                                             " checksum. The complete request must include the "
                                             "checksum for each part. It was missing for part " +
                                             n + " in the request.");
      }
      // The listed value is compared after base64 decoding, raw against the stored raw checksum.
      if (!DecodeBase64(l.checksum, raw) || raw != p.checksum) {
        return c.Error("InvalidPart",
                       "The " + std::string(kind->name) + " of part " + n +
                           " does not match the checksum of the part uploaded.",
                       {{"UploadId", id}, {"PartNumber", n}, {"ETag", l.etag}});
      }
      // CombineCrc needs the part's length to append that part's CRC onto the running value.
      if (u.full_object) combined = CombineCrc(*kind, combined, p.checksum, p.size);
      // A composite value is later taken as the checksum over these raw part checksums joined in
      // order.
      raws += p.checksum;
    }
    v.content.insert(v.content.end(), p.content.begin(), p.content.end());
    // Each part's size and checksum are kept on the version, so a read by part number can find the
    // part's bytes and checksum.
    v.parts.push_back({p.size, kind ? p.checksum : ""});
    md5s += p.md5;
    v.size += p.size;
  }
  if (kind) {
    // The third field marks a composite value; its text form then gets a "-N" suffix.
    v.checksum = {kind->name, u.full_object ? combined : RawChecksum(*kind, raws), !u.full_object};
    // A whole-object value the client gives must be the one the parts make.
    if (std::string given = c.Header(kind->Header()); !given.empty()) {
      std::string want = Base64(v.checksum.raw);
      // A client may give a composite value with or without the part count. For 3 parts,
      // "<base64>-3" and "<base64>" are both accepted.
      if (v.checksum.composite) want += "-" + std::to_string(listed.size());
      if (given != want && given != Base64(v.checksum.raw)) {
        return c.Error("BadDigest", "The " + std::string(kind->name) +
                                        " you specified did not match the calculated checksum.");
      }
    }
  }
  // This check comes after all validation and before the store is changed, so the upload remains.
  if (c.error_in_200) return ErrorIn200(c);
  v.key = c.key;
  v.mtime = NowUnix();
  // The ETag is the hex MD5 of the parts' md5 values joined in list order, plus the part count: 3
  // parts give "<hex>-3".
  v.etag = Hex(DigestOf(EVP_md5(), md5s)) + "-" + std::to_string(listed.size());
  v.content_type = u.content_type;
  v.meta = u.meta;
  // Copies are taken because v is moved into the store below.
  const StoredChecksum checksum = v.checksum;
  std::string etag = v.etag, version_id;
  if (!store.CompleteUpload(c.rec.uid, id, std::move(v), c.mode, version_id)) {
    return c.Error("NoSuchUpload", "", {{"UploadId", id}});
  }
  Xml x("CompleteMultipartUploadResult");
  x.Leaf("Location", "/" + c.bucket + "/" + c.key)
      .Leaf("Bucket", c.bucket)
      .Leaf("Key", c.key)
      .Leaf("ETag", "\"" + etag + "\"");
  if (kind) {
    std::string value = Base64(checksum.raw);
    if (checksum.composite) value += "-" + std::to_string(listed.size());
    x.Leaf(kind->Element(), value)
        .Leaf("ChecksumType", checksum.composite ? "COMPOSITE" : "FULL_OBJECT");
  }
  Reply r = XmlReply(200, x.Done());
  // A version ID is sent whenever versioning is not off, including when it is suspended.
  if (c.mode != Versioning::kOff) r.head.headers.emplace_back("x-amz-version-id", version_id);
  return r;
}

Reply Service::Impl::AbortUpload(Call& c) {
  if (!store.AbortUpload(c.rec.uid, c.Get("uploadId"), c.key)) {
    return c.Error("NoSuchUpload", "", {{"UploadId", c.Get("uploadId")}});
  }
  // This runs only after a successful abort; a missing upload returns early.
  AfterRemoval(c);
  return Empty(204);
}

}  // namespace talvo::emulator::s3
