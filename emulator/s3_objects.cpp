// Objects: read (with preconditions and one byte range), written, copied (from a version, with
// its preconditions) and deleted, one at a time or in batches.
#include <algorithm>

#include "emulator/s3_checksum.h"
#include "emulator/s3_digest.h"
#include "emulator/s3_service.h"
#include "emulator/s3_time.h"
#include "emulator/s3_xml.h"
#include "emulator/util.h"

namespace talvo::emulator::s3 {

namespace {

// The header is a comma-separated list, and "*" matches any ETag. Unquote drops W/ and the quotes,
// so `W/"abc", "def"` matches etag def.
bool EtagListMatches(const std::string& header, const std::string& etag) {
  for (const auto& piece : Split(header, ',')) {
    std::string t = Trim(piece);
    if (t == "*" || Unquote(t) == etag) return true;
  }
  return false;
}

// Writes the headers that a full read, a 304 and a ranged read share.
void ObjectHeaders(const Version& v, Versioning mode, Reply& r) {
  auto& h = r.head.headers;
  h.emplace_back("ETag", "\"" + v.etag + "\"");
  h.emplace_back("Last-Modified", HttpDate(v.mtime));
  h.emplace_back("Accept-Ranges", "bytes");
  // A version ID header is sent when versioning is not off, or when the object was stored with a
  // real ID.
  if (mode != Versioning::kOff || v.id != "null") h.emplace_back("x-amz-version-id", v.id);
  for (const auto& [k, val] : v.meta) h.emplace_back("x-amz-meta-" + k, val);
}

// The object's checksum as S3 writes it: base64 of the raw value, "-N" after a composite one.
std::string ChecksumText(const Version& v) {
  std::string text = Base64(v.checksum.raw);
  // The suffix is the stored part count: a composite value over 3 parts reads "<base64>-3".
  if (v.checksum.composite) text += "-" + std::to_string(v.parts.size());
  return text;
}

std::string_view ChecksumType(const Version& v) {
  return v.checksum.composite ? "COMPOSITE" : "FULL_OBJECT";
}

// The checksum headers of a read that asked for them (x-amz-checksum-mode: ENABLED): the
// object's for a read of all of it, a part's own for a read of one part of a multipart object,
// none for a byte range.
void ChecksumHeaders(const Call& c, const Version& v, int part, bool ranged, Reply& r) {
  // The mode value is compared without regard to case. An object without a checksum gets no
  // headers.
  if (ToLower(c.Header("x-amz-checksum-mode")) != "enabled" || v.checksum.Empty()) return;
  const ChecksumKind* kind = ChecksumNamed(v.checksum.algorithm);
  auto& h = r.head.headers;
  // PartRange has already limited part to the part count, so the index is in range. A part stored
  // without a checksum sends nothing.
  if (part > 0 && !v.parts.empty()) {
    const std::string& raw = v.parts[size_t(part - 1)].checksum;
    if (!raw.empty()) h.emplace_back(kind->Header(), Base64(raw));
    return;
  }
  // A byte range gets no checksum, because neither the whole-object value nor a part's value
  // covers it.
  if (ranged) return;
  h.emplace_back(kind->Header(), ChecksumText(v));
  h.emplace_back("x-amz-checksum-type", std::string(ChecksumType(v)));
}

// The bytes of part `part` of v (a whole object that was not uploaded in parts is part 1).
std::optional<Reply> PartRange(const Call& c, const Version& v, int& part, uint64_t& offset,
                               uint64_t& length) {
  // A part number and a byte range cannot be combined.
  if (!c.Header("Range").empty()) {
    return c.Error("InvalidRequest",
                   "Cannot specify both Range header and partNumber query parameter");
  }
  std::string n = c.Get("partNumber");
  if (n.empty() || n.size() > 5 || !std::all_of(n.begin(), n.end(), ::isdigit) ||
      std::stoi(n) < 1 || std::stoi(n) > 10000) {
    return c.Error("InvalidArgument",
                   "Part number must be an integer between 1 and 10000, inclusive",
                   {{"ArgumentName", "partNumber"}, {"ArgumentValue", n}});
  }
  part = std::stoi(n);
  // An object not uploaded in parts counts as one part covering all of it.
  const size_t count = v.parts.empty() ? 1 : v.parts.size();
  if (size_t(part) > count) return c.Error("InvalidPartNumber");
  offset = 0;
  length = v.size;
  if (v.parts.empty()) return std::nullopt;
  // Offsets are the sum of the earlier parts' sizes. With parts of 5, 5 and 2 bytes, part 3 gives
  // offset 10 and length 2.
  for (int i = 0; i + 1 < part; ++i) offset += v.parts[size_t(i)].size;
  length = v.parts[size_t(part - 1)].size;
  return std::nullopt;
}

// The version a read names, or the answer that there is none.
std::optional<Reply> LookupRead(const Call& c, Lookup found, const std::string& version_id,
                                const Version& v) {
  // Failures are mapped here to errors, and an empty version_id means the current version.
  if (found == Lookup::kNoKey) return c.Error("NoSuchKey", "", {{"Key", c.key}});
  if (found == Lookup::kNoVersion) {
    return c.Error(version_id.empty() ? "NoSuchKey" : "NoSuchVersion", "",
                   {{"Key", c.key}, {"VersionId", version_id}});
  }
  // A delete marker gives NoSuchKey when it is the current version and MethodNotAllowed when named
  // by ID. Both carry the marker headers.
  if (found == Lookup::kDeleteMarker) {
    Reply r = version_id.empty()
                  ? c.Error("NoSuchKey", "", {{"Key", c.key}})
                  : c.Error("MethodNotAllowed", "",
                            {{"Method", c.req.method}, {"ResourceType", "DeleteMarker"}});
    r.head.headers.emplace_back("x-amz-delete-marker", "true");
    r.head.headers.emplace_back("x-amz-version-id", v.id);
    return r;
  }
  return std::nullopt;
}

// The conditional headers of a read, in the order HTTP gives them: a failed precondition or
// "not modified" answers in place of the object.
std::optional<Reply> Preconditions(const Call& c, const Version& v) {
  std::string if_match = c.Header("If-Match"), if_none = c.Header("If-None-Match");
  // If-Match, when present, stands in place of If-Unmodified-Since, which is read only without it.
  if (!if_match.empty()) {
    if (!EtagListMatches(if_match, v.etag)) {
      return c.Error("PreconditionFailed", "", {{"Condition", "If-Match"}});
    }
  } else if (auto t = ParseHttpDate(c.Header("If-Unmodified-Since")); t && v.mtime > *t) {
    return c.Error("PreconditionFailed", "", {{"Condition", "If-Unmodified-Since"}});
  }
  bool not_modified = false;
  // If-None-Match, when present, stands in place of If-Modified-Since, and an mtime equal to the
  // date counts as not modified.
  if (!if_none.empty()) {
    not_modified = EtagListMatches(if_none, v.etag);
  } else if (auto t = ParseHttpDate(c.Header("If-Modified-Since")); t && v.mtime <= *t) {
    not_modified = true;
  }
  if (!not_modified) return std::nullopt;
  // The 304 carries the object headers but no body.
  Reply r = Empty(304);
  ObjectHeaders(v, c.mode, r);
  return r;
}

// The bytes a Range header asks for. One range of the forms "bytes=a-b", "bytes=a-" and
// "bytes=-n" is served; anything else reads the whole object. ranged tells whether it applied.
std::optional<Reply> ByteRange(const Call& c, uint64_t size, uint64_t& offset, uint64_t& length,
                               bool& ranged) {
  offset = 0;
  length = size;
  ranged = false;
  std::string range = c.Header("Range");
  // A multi-range request or a unit other than bytes is not an error: the whole object is served
  // with 200.
  if (range.empty() || !range.starts_with("bytes=") || range.find(',') != std::string::npos) {
    return std::nullopt;
  }
  std::string spec = range.substr(6);
  size_t dash = spec.find('-');
  std::string a = dash == std::string::npos ? "" : spec.substr(0, dash);
  std::string b = dash == std::string::npos ? "" : spec.substr(dash + 1);
  auto digits = [](const std::string& s) {
    // At most 19 digits keeps std::stoull below 2^64, so it cannot throw.
    return !s.empty() && s.size() <= 19 && std::all_of(s.begin(), s.end(), ::isdigit);
  };
  bool valid = dash != std::string::npos && (digits(a) || a.empty()) && (digits(b) || b.empty()) &&
               !(a.empty() && b.empty());
  if (!valid) return std::nullopt;
  // last starts at the final byte and becomes the end of the range; for size 0 every range is
  // found unsatisfiable before it is used.
  uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  bool satisfiable = true;
  // Suffix form: size 100 with "bytes=-30" gives first 70 and length 30. A suffix longer than the
  // object takes all of it.
  if (a.empty()) {
    uint64_t n = std::stoull(b);
    satisfiable = n > 0 && size > 0;
    first = n >= size ? 0 : size - n;
  } else {
    first = std::stoull(a);
    // The end is clamped: size 100 with "bytes=90-200" serves 90 to 99, that is 10 bytes.
    if (!b.empty()) last = std::min<uint64_t>(std::stoull(b), last);
    // A start at or past the size, or an end below the start such as "bytes=5-3", answers
    // InvalidRange with 416-style Content-Range.
    satisfiable = first < size && (b.empty() || std::stoull(b) >= first);
  }
  if (!satisfiable) {
    Reply r = c.Error("InvalidRange", "",
                      {{"RangeRequested", range}, {"ActualObjectSize", std::to_string(size)}});
    r.head.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  offset = first;
  length = last - first + 1;
  ranged = true;
  return std::nullopt;
}

// Refuses a copy source whose ETag does not meet the copy's conditions.
std::optional<Reply> CopyPreconditions(const Call& c, const Version& v) {
  // Only the ETag conditions are checked for a copy source; no date headers are read.
  if (std::string m = c.Header("x-amz-copy-source-if-match");
      !m.empty() && !EtagListMatches(m, v.etag)) {
    return c.Error("PreconditionFailed", "", {{"Condition", "x-amz-copy-source-If-Match"}});
  }
  if (std::string m = c.Header("x-amz-copy-source-if-none-match");
      !m.empty() && EtagListMatches(m, v.etag)) {
    return c.Error("PreconditionFailed", "", {{"Condition", "x-amz-copy-source-If-None-Match"}});
  }
  return std::nullopt;
}

struct DeleteItem {
  std::string key, version;
};

// The keys of a DeleteObjects body, and whether it asks for a quiet answer.
std::optional<Reply> ReadDeleteList(const Call& c, const std::string& text,
                                    std::vector<DeleteItem>& items, bool& quiet) {
  pugi::xml_document doc;
  if (!LoadXml(text, doc)) return c.Error("MalformedXML");
  pugi::xml_node root = doc.child("Delete");
  if (!root) return c.Error("MalformedXML");
  // Only the exact text "true" selects quiet mode.
  quiet = XmlText(root, "Quiet") == "true";
  for (pugi::xml_node o : root.children("Object")) {
    // The Key element must be present but may be empty; an empty key is reported per item in the
    // result.
    if (!o.child("Key")) return c.Error("MalformedXML");
    items.push_back({XmlText(o, "Key"), XmlText(o, "VersionId")});
  }
  // The list must hold between 1 and 1000 objects.
  if (items.empty() || items.size() > 1000) return c.Error("MalformedXML");
  return std::nullopt;
}

// A DeleteObjects body must carry a digest: Content-MD5 or one of the checksums, each checked.
std::optional<Reply> CheckDeleteDigests(const Call& c, const std::string& text) {
  // Every checksum header present must decode from base64 and equal that checksum computed over
  // the body.
  for (const ChecksumKind& kind : ChecksumKinds()) {
    std::string h = c.Header(kind.Header());
    if (h.empty()) continue;
    std::string raw;
    if (!DecodeBase64(h, raw)) return c.Error("InvalidDigest");
    if (raw != RawChecksum(kind, text)) return c.Error("BadDigest");
  }
  return std::nullopt;
}

void DeleteError(Xml& x, const DeleteItem& it, const char* code, const char* message) {
  x.Open("Error").Leaf("Key", it.key);
  // The version ID appears only when the item named one.
  if (!it.version.empty()) x.Leaf("VersionId", it.version);
  x.Leaf("Code", code).Leaf("Message", message).Close("Error");
}

}  // namespace

std::string Unquote(std::string s) {
  // The weak prefix is removed first, then one pair of quotes only if both ends are quotes:
  // `W/"x"` gives x, while `"x` is left unchanged.
  if (s.rfind("W/", 0) == 0) s = s.substr(2);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

Reply Service::Impl::GetObject(Call& c) {
  Version v;
  std::string version_id = c.Get("versionId");
  Lookup found = store.Get(c.rec.uid, c.key, version_id, v);
  if (auto none = LookupRead(c, found, version_id, v)) return *none;
  // Conditions are checked against the whole version, before any range or part is chosen.
  if (auto answer = Preconditions(c, v)) return *answer;
  // Applied only when rot_at falls inside the object.
  if (c.rot_at >= 0 && uint64_t(c.rot_at) < v.size) Rot(v, uint64_t(c.rot_at));
  uint64_t offset = 0, length = 0;
  bool ranged = false;
  int part = 0;
  if (c.Has("partNumber")) {
    if (auto bad = PartRange(c, v, part, offset, length)) return *bad;
    // A part number on an object not uploaded in parts serves the whole object with 200, not 206.
    ranged = !v.parts.empty();
  } else if (auto bad = ByteRange(c, v.size, offset, length, ranged)) {
    return *bad;
  }
  Reply r;
  r.head.status = ranged ? 206 : 200;
  r.head.content_type = v.content_type.empty() ? "binary/octet-stream" : v.content_type;
  ObjectHeaders(v, c.mode, r);
  if (ranged) {
    r.head.headers.emplace_back("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                     std::to_string(offset + length - 1) + "/" +
                                                     std::to_string(v.size));
  }
  if (part > 0 && !v.parts.empty()) {
    r.head.headers.emplace_back("x-amz-mp-parts-count", std::to_string(v.parts.size()));
  }
  // Only a byte range suppresses checksums; a part read passes its part number so the part's own
  // checksum is sent.
  ChecksumHeaders(c, v, part, ranged && part == 0, r);
  // HEAD reports the length without attaching a provider, so no body is sent.
  if (c.req.method == "HEAD") {
    r.streamed = length > 0;
    r.length = length;
    return r;
  }
  // An empty selection is not streamed and gets no provider.
  if (length > 0) {
    r.streamed = true;
    r.length = length;
    r.provide = MakeProvider(Slice(v.content, offset, length), c.cut_after, c.flip_at);
  }
  // This runs after the reply for the current version is built.
  if (c.replace) ReplaceObject(c, v);
  return r;
}

Reply Service::Impl::PutObject(Call& c) {
  if (auto bad = Writable(c)) return *bad;
  Received got;
  if (auto bad = Receive(c, got)) return *bad;
  Version v;
  v.key = c.key;
  v.mtime = NowUnix();
  v.size = got.size;
  v.etag = EtagOf(got.md5);
  v.content_type = c.Header("Content-Type");
  v.meta = MetaFrom(c);
  v.content = {{got.file, 0, got.size}};
  v.checksum = got.checksum;
  std::string etag = v.etag;
  Reply r = Empty(200);
  r.head.headers.emplace_back("ETag", "\"" + etag + "\"");
  if (!v.checksum.Empty()) {
    r.head.headers.emplace_back(ChecksumNamed(v.checksum.algorithm)->Header(), ChecksumText(v));
    // A single PUT always reports a full-object checksum type.
    r.head.headers.emplace_back("x-amz-checksum-type", "FULL_OBJECT");
  }
  std::string id = store.Put(c.rec.uid, std::move(v), c.mode);
  if (c.mode != Versioning::kOff) r.head.headers.emplace_back("x-amz-version-id", id);
  return r;
}

// x-amz-copy-source is "/bucket/key" or "bucket/key", URL-encoded, with an optional
// "?versionId="; the value arrives with its escapes decoded already (by the HTTP library).
std::optional<Reply> Service::Impl::CopySource(Call& c, Version& out, std::string& source_bucket) {
  std::string path = c.Header("x-amz-copy-source");
  std::string version_id;
  if (size_t q = path.find("?versionId="); q != std::string::npos) {
    // 11 is the length of "?versionId=", so everything after it is the version ID.
    version_id = path.substr(q + 11);
    path = path.substr(0, q);
  }
  // The leading slash is optional, so "/b/k" and "b/k" parse alike.
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  size_t slash = path.find('/');
  // Both the bucket and the key must be non-empty.
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
    return c.Error("InvalidArgument",
                   "Copy Source must mention the source bucket and key: sourcebucket/sourcekey");
  }
  source_bucket = path.substr(0, slash);
  std::string key = path.substr(slash + 1);
  auto rec = api.FindBucket(c.project, c.region, source_bucket);
  if (!rec) return c.Error("NoSuchBucket", "", {{"BucketName", source_bucket}});
  Lookup found = store.Get(rec->uid, key, version_id, out);
  // A delete marker that is the current version is treated as a missing key. One named by ID is
  // refused below.
  if (found == Lookup::kNoKey || (found == Lookup::kDeleteMarker && version_id.empty())) {
    return c.Error("NoSuchKey", "", {{"Key", key}});
  }
  if (found == Lookup::kNoVersion) {
    return c.Error(version_id.empty() ? "NoSuchKey" : "NoSuchVersion", "",
                   {{"Key", key}, {"VersionId", version_id}});
  }
  if (found == Lookup::kDeleteMarker) {
    return c.Error("InvalidRequest",
                   "The source of a copy request may not specifically refer to a delete marker "
                   "by version id.");
  }
  return CopyPreconditions(c, out);
}

Reply Service::Impl::CopyObject(Call& c) {
  if (auto bad = Writable(c)) return *bad;
  Version src;
  std::string src_bucket;
  if (auto bad = CopySource(c, src, src_bucket)) return *bad;
  std::string directive = c.Header("x-amz-metadata-directive");
  if (!directive.empty() && directive != "COPY" && directive != "REPLACE") {
    return c.Error("InvalidArgument", "Unknown metadata directive.");
  }
  bool replace_meta = directive == "REPLACE";
  // A copy onto itself is allowed only when it replaces metadata or names a source version.
  if (src_bucket == c.bucket && src.key == c.key && !replace_meta &&
      c.Header("x-amz-copy-source").find("versionId=") == std::string::npos) {
    return c.Error("InvalidRequest",
                   "This copy request is illegal because it is trying to copy an object to itself "
                   "without changing the object's metadata, storage class, website redirect "
                   "location or encryption attributes.");
  }
  if (src.size > kMaxObjectSize) {
    return c.Error("InvalidRequest",
                   "The specified copy source is larger than the maximum "
                   "allowable size for a copy source: 5368709120");
  }
  // This comes after all validation and before anything is stored.
  if (c.error_in_200) return ErrorIn200(c);
  // The copy keeps the source's ETag, content, parts and checksum; only the key, the time and,
  // under REPLACE, the metadata change.
  Version v = src;
  v.key = c.key;
  v.mtime = NowUnix();
  if (replace_meta) {
    v.content_type = c.Header("Content-Type");
    v.meta = MetaFrom(c);
  }
  // These are copied out because v is moved into the store below.
  std::string etag = v.etag;
  int64_t mtime = v.mtime;
  Xml x("CopyObjectResult");
  x.Leaf("LastModified", IsoTime(mtime)).Leaf("ETag", "\"" + etag + "\"");
  // The copy keeps the source's checksum, as it keeps its bytes.
  if (!v.checksum.Empty()) {
    x.Leaf("ChecksumType", std::string(ChecksumType(v)))
        .Leaf(ChecksumNamed(v.checksum.algorithm)->Element(), ChecksumText(v));
  }
  std::string id = store.Put(c.rec.uid, std::move(v), c.mode);
  Reply r = XmlReply(200, x.Done());
  if (c.mode != Versioning::kOff) r.head.headers.emplace_back("x-amz-version-id", id);
  if (src.id != "null") r.head.headers.emplace_back("x-amz-copy-source-version-id", src.id);
  return r;
}

Reply Service::Impl::DeleteObject(Call& c) {
  Deleted d = store.Delete(c.rec.uid, c.key, c.Get("versionId"), c.mode);
  Reply r = Empty(204);
  // A version ID is reported only when something was found, and then as for reads: when versioning
  // is not off or the ID is real.
  if (d.found && (c.mode != Versioning::kOff || d.version_id != "null")) {
    r.head.headers.emplace_back("x-amz-version-id", d.version_id);
  }
  if (d.delete_marker) r.head.headers.emplace_back("x-amz-delete-marker", "true");
  AfterRemoval(c);
  return r;
}

Reply Service::Impl::DeleteObjects(Call& c) {
  // At least one digest header is required: Content-MD5 or any checksum header.
  bool has_checksum = c.HasHeader("Content-MD5");
  for (const ChecksumKind& kind : ChecksumKinds()) {
    has_checksum = has_checksum || c.HasHeader(kind.Header());
  }
  if (!has_checksum) {
    return c.Error("InvalidRequest", "Missing required header for this request: Content-MD5");
  }
  std::string text;
  if (auto bad = ReadSmall(c, text)) return *bad;
  // Digests are checked against the raw body before it is parsed.
  if (auto bad = CheckDeleteDigests(c, text)) return *bad;
  std::vector<DeleteItem> items;
  bool quiet = false;
  if (auto bad = ReadDeleteList(c, text, items, quiet)) return *bad;
  Xml x("DeleteResult");
  for (const auto& it : items) {
    if (!c.refuse_key.empty() && it.key == c.refuse_key) {
      DeleteError(x, it, "AccessDenied", "Access Denied");
    } else if (it.key.empty()) {
      DeleteError(x, it, "InvalidArgument", "The key must not be empty");
    } else if (it.key.size() > 1024) {
      DeleteError(x, it, "KeyTooLongError", "Your key is too long");
    } else {
      Deleted d = store.Delete(c.rec.uid, it.key, it.version, c.mode);
      // In quiet mode, successful deletions are left out of the result, but per-item errors are
      // still listed.
      if (quiet) continue;
      x.Open("Deleted").Leaf("Key", it.key);
      if (!it.version.empty()) x.Leaf("VersionId", it.version);
      if (d.delete_marker) {
        x.Flag("DeleteMarker", true);
        // The marker's new version ID is reported only when no version was named, because only
        // then was a new marker created.
        if (it.version.empty()) x.Leaf("DeleteMarkerVersionId", d.version_id);
      }
      x.Close("Deleted");
    }
  }
  AfterRemoval(c);
  return XmlReply(200, x.Done());
}

}  // namespace talvo::emulator::s3
