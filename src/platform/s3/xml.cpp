#include "platform/s3/xml.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <utility>

#include "platform/url/url.h"

namespace talvo::s3::xml {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// ---- Reading ----------------------------------------------------------------------------------
//
// S3 answers are flat records: a root, its fields, and lists of entries with fields of their own.
// So there is no document tree: a pull parser goes through the answer once and hands each element
// to the reader of that answer as it closes, with its path from the root and its text, and the
// reader keeps only the values it wants. A listing page is then held once as text and once as
// its records, never as a tree of nodes many times its size.
//
// It reads XML 1.0 as servers write it: blanks before the document (sent while a long request
// runs), a declaration, comments and processing instructions (skipped), elements with attributes
// (skipped; names are matched by their local part, any namespace prefix ignored), character and
// entity references, CDATA sections. Texts are kept exactly: no trimming, blanks-only texts
// kept, line ends not rewritten. A document type declaration is refused: answers have none, and
// its entities could make a small answer expand without bound.

// Elements nest a few levels in any answer; a deeper document is not one.
constexpr size_t kMaxDepth = 32;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The open elements, the root first: their names as written, and as matched.
struct Open {
  std::string_view name;
  std::string text;
  // Once an element holds another, its own text (the blanks between its children) is dropped.
  bool parent = false;
};

class Parser {
 public:
  Parser(std::string_view doc, std::string_view root) : doc_(doc), root_(root) {}

  // Calls start(path) as each element opens and end(path, text) as it closes; path holds the
  // local names from the root down to the element, text its text (empty when it holds
  // elements). The root must be called root.
  template <typename Start, typename End>
  Status Run(Start&& start, End&& end) {
    if (doc_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    TRY(Misc(/*before=*/true));
    while (true) {
      if (Starts("</")) {
        pos_ += 2;
        std::string_view name = Name();
        SkipSpace();
        if (!Take('>')) return Malformed("an end tag is not closed");
        if (name != open_.back().name) {
          return Malformed(
              fmt::format("the end tag </{}> does not match <{}>", name, open_.back().name));
        }
        TRY(Close(end));
        if (open_.empty()) break;
      } else if (Starts("<!--") || Starts("<?")) {
        TRY(SkipMarkup());
      } else if (Starts("<![CDATA[")) {
        size_t from = pos_ + 9;
        size_t to = doc_.find("]]>", from);
        if (to == std::string_view::npos) return Malformed("a CDATA section is not closed");
        if (!open_.back().parent) open_.back().text.append(doc_.substr(from, to - from));
        pos_ = to + 3;
      } else if (Starts("<!")) {
        return Malformed("unexpected markup");
      } else if (Starts("<")) {
        TRY(StartTag(start, end));
        if (open_.empty()) break;
      } else if (pos_ < doc_.size()) {
        size_t to = doc_.find('<', pos_);
        if (to == std::string_view::npos) to = doc_.size();
        std::string* into = open_.back().parent ? nullptr : &open_.back().text;
        TRY(Text(doc_.substr(pos_, to - pos_), into));
        pos_ = to;
      } else {
        return Malformed(fmt::format("the answer ends inside <{}>", open_.back().name));
      }
    }
    return Misc(/*before=*/false);
  }

 private:
  bool Starts(std::string_view s) const { return doc_.substr(pos_).starts_with(s); }
  bool Take(char c) {
    if (pos_ < doc_.size() && doc_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void SkipSpace() {
    while (pos_ < doc_.size() && IsSpace(doc_[pos_])) ++pos_;
  }
  std::unexpected<Error> Malformed(std::string_view what) const {
    return Fail(
        fmt::format("malformed XML answer (expected <{}>): {} at offset {}", root_, what, pos_));
  }

  std::string_view Name() {
    const size_t from = pos_;
    while (pos_ < doc_.size() && !IsSpace(doc_[pos_]) && doc_[pos_] != '/' && doc_[pos_] != '>' &&
           doc_[pos_] != '=' && doc_[pos_] != '<') {
      ++pos_;
    }
    return doc_.substr(from, pos_ - from);
  }

  static std::string_view Local(std::string_view name) {
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
  }

  // Comments and processing instructions (the declaration among them).
  Status SkipMarkup() {
    const bool comment = Starts("<!--");
    const std::string_view close = comment ? "-->" : "?>";
    const size_t to = doc_.find(close, pos_ + (comment ? 4 : 2));
    if (to == std::string_view::npos) {
      return Malformed(comment ? "a comment is not closed"
                               : "a processing instruction is not closed");
    }
    pos_ = to + close.size();
    return Ok();
  }

  // What may stand before the root and after it: blanks, comments, processing instructions.
  Status Misc(bool before) {
    while (true) {
      SkipSpace();
      if (pos_ >= doc_.size()) {
        if (before) return Malformed("no document element");
        return Ok();
      }
      if (Starts("<!--") || Starts("<?")) {
        TRY(SkipMarkup());
      } else if (Starts("<!DOCTYPE")) {
        return Malformed("a document type declaration is not accepted");
      } else if (before && Starts("<") && !Starts("<!") && !Starts("</")) {
        return Ok();
      } else {
        return Malformed(before ? "content before the document element"
                                : "content after the document element");
      }
    }
  }

  template <typename Start, typename End>
  Status StartTag(Start& start, End& end) {
    ++pos_;
    std::string_view name = Name();
    if (name.empty()) return Malformed("an element has no name");
    // Attributes: read to find the tag's end (a quoted value may hold '>'), never kept.
    bool empty = false;
    while (true) {
      SkipSpace();
      if (Take('>')) break;
      if (Starts("/>")) {
        pos_ += 2;
        empty = true;
        break;
      }
      if (Name().empty()) return Malformed(fmt::format("the tag <{}> is not closed", name));
      SkipSpace();
      if (!Take('=')) return Malformed("an attribute has no value");
      SkipSpace();
      if (pos_ >= doc_.size() || (doc_[pos_] != '"' && doc_[pos_] != '\'')) {
        return Malformed("an attribute value is not quoted");
      }
      const size_t to = doc_.find(doc_[pos_], pos_ + 1);
      if (to == std::string_view::npos) return Malformed("an attribute value is not closed");
      pos_ = to + 1;
    }
    if (open_.empty()) {
      if (Local(name) != root_) {
        return Fail(
            fmt::format("unexpected XML answer: <{}> where <{}> was expected", Local(name), root_));
      }
    } else {
      if (open_.size() >= kMaxDepth) {
        return Malformed(fmt::format("elements nest deeper than {} levels", kMaxDepth));
      }
      open_.back().parent = true;
      open_.back().text.clear();
    }
    open_.push_back({name, {}, false});
    path_.push_back(Local(name));
    start(std::as_const(path_));
    if (empty) return Close(end);
    return Ok();
  }

  template <typename End>
  Status Close(End& end) {
    end(std::as_const(path_), std::move(open_.back().text));
    open_.pop_back();
    path_.pop_back();
    return Ok();
  }

  // Appends the text raw to out (when out is set), its references resolved.
  Status Text(std::string_view raw, std::string* out) {
    size_t at = 0;
    while (at < raw.size()) {
      const size_t amp = raw.find('&', at);
      if (out != nullptr) out->append(raw.substr(at, std::min(amp, raw.size()) - at));
      if (amp == std::string_view::npos) break;
      const size_t semi = raw.find(';', amp);
      if (semi == std::string_view::npos || semi - amp > 12) {
        pos_ += amp;
        return Malformed("a reference is not closed with ';'");
      }
      std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
      char plain = 0;
      if (ref == "lt") {
        plain = '<';
      } else if (ref == "gt") {
        plain = '>';
      } else if (ref == "amp") {
        plain = '&';
      } else if (ref == "quot") {
        plain = '"';
      } else if (ref == "apos") {
        plain = '\'';
      } else if (ref.starts_with('#')) {
        const bool hex = ref.size() > 1 && ref[1] == 'x';
        std::string_view digits = ref.substr(hex ? 2 : 1);
        uint32_t cp = 0;
        auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
            cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          pos_ += amp;
          return Malformed(fmt::format("&{}; is no character", ref));
        }
        if (out != nullptr) AppendUtf8(*out, cp);
      } else {
        pos_ += amp;
        return Malformed(fmt::format("unknown entity &{};", ref));
      }
      if (plain != 0 && out != nullptr) *out += plain;
      at = semi + 1;
    }
    return Ok();
  }

  std::string_view doc_;
  std::string_view root_;
  size_t pos_ = 0;
  std::vector<Open> open_;
  std::vector<std::string_view> path_;
};

using Path = std::vector<std::string_view>;

// Reads body, whose root must be called root: end(path, text) for every element as it closes.
template <typename End>
Status Walk(std::string_view body, std::string_view root, End&& end) {
  return Parser(body, root).Run([](const Path&) {}, end);
}

// Values of the forms answers use, recording the first that is malformed.
struct Values {
  std::optional<Error> err;

  std::optional<int64_t> Int(std::string_view name, std::string_view v) {
    int64_t out = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || p != v.data() + v.size()) {
      Note(fmt::format("<{}> holds {:?}, not a number", name, v));
      return std::nullopt;
    }
    return out;
  }
  std::optional<int> SmallInt(std::string_view name, std::string_view v) {
    auto n = Int(name, v);
    if (!n) return std::nullopt;
    if (*n < INT32_MIN || *n > INT32_MAX) {
      Note(fmt::format("<{}> holds {}, out of range", name, *n));
      return std::nullopt;
    }
    return static_cast<int>(*n);
  }
  std::optional<bool> Bool(std::string_view name, std::string_view v) {
    if (v == "true") return true;
    if (v == "false") return false;
    Note(fmt::format("<{}> holds {:?}, not true or false", name, v));
    return std::nullopt;
  }
  std::optional<Timestamp> Time(std::string_view name, std::string_view v) {
    auto t = ParseIso8601(v);
    if (!t) {
      Note(fmt::format("<{}>: {}", name, t.error().Message()));
      return std::nullopt;
    }
    return *t;
  }
  // A text the server URL-encoded (encoding-type=url), decoded in place.
  void Decode(std::string_view name, std::string& v) {
    auto decoded = url::QueryUnescape(v);
    if (!decoded) {
      Note(fmt::format("<{}> is not URL-encoded: {}", name, decoded.error().Message()));
      return;
    }
    v = std::move(*decoded);
  }
  void Note(std::string message) {
    if (!err) err = Error("malformed XML answer: " + std::move(message));
  }
  template <typename T>
  Result<T> Finish(T value) {
    if (err) return Fail(*err);
    return value;
  }
};

// The number of times tag (an opening tag, as "<Contents>") stands in body: room for a page's
// entries is made at once, rather than by growing a list that then briefly holds them twice.
// Tags written otherwise are not counted, so the list may still grow; it never has more room
// than the text has entries.
size_t Count(std::string_view body, std::string_view tag) {
  size_t n = 0;
  for (size_t at = body.find(tag); at != std::string_view::npos; at = body.find(tag, at + 1)) ++n;
  return n;
}

// A field of a listing itself (its name, prefix, markers, whether it is truncated), into the
// member of out it belongs to; encoding receives <EncodingType>.
template <typename Out>
void ListingField(Values& r, std::string_view f, std::string& text, Out& out,
                  std::string& encoding) {
  if (f == "EncodingType") encoding = std::move(text);
  if (f == "IsTruncated") out.is_truncated = r.Bool(f, text).value_or(false);
  if constexpr (requires { out.name; }) {
    if (f == "Name") out.name = std::move(text);
  }
  if constexpr (requires { out.bucket; }) {
    if (f == "Bucket") out.bucket = std::move(text);
  }
  if constexpr (requires { out.prefix; }) {
    if (f == "Prefix") out.prefix = std::move(text);
  }
  if constexpr (requires { out.delimiter; }) {
    if (f == "Delimiter") out.delimiter = std::move(text);
  }
  if constexpr (requires { out.next_continuation_token; }) {
    if (f == "ContinuationToken") out.continuation_token = std::move(text);
    if (f == "NextContinuationToken") out.next_continuation_token = std::move(text);
    if (f == "KeyCount") out.key_count = r.SmallInt(f, text);
    if (f == "MaxKeys") out.max_keys = r.SmallInt(f, text);
  }
  if constexpr (requires { out.key_marker; }) {
    if (f == "KeyMarker") out.key_marker = std::move(text);
  }
  if constexpr (requires { out.next_key_marker; }) {
    if (f == "NextKeyMarker") out.next_key_marker = std::move(text);
  }
  if constexpr (requires { out.next_version_id_marker; }) {
    if (f == "VersionIdMarker") out.version_id_marker = std::move(text);
    if (f == "NextVersionIdMarker") out.next_version_id_marker = std::move(text);
  }
  if constexpr (requires { out.next_upload_id_marker; }) {
    if (f == "NextUploadIdMarker") out.next_upload_id_marker = std::move(text);
  }
}

// A field of one listed entry (an object, a version, a delete marker, an upload), into the
// member of e it belongs to.
template <typename Entry>
void EntryField(Values& r, std::string_view f, std::string& text, Entry& e) {
  if (f == "Key") e.key = std::move(text);
  if constexpr (requires { e.version_id; }) {
    if (f == "VersionId") e.version_id = std::move(text);
  }
  if constexpr (requires { e.is_latest; }) {
    if (f == "IsLatest") e.is_latest = r.Bool(f, text);
  }
  if constexpr (requires { e.last_modified; }) {
    if (f == "LastModified") e.last_modified = r.Time(f, text);
  }
  if constexpr (requires { e.etag; }) {
    if (f == "ETag") e.etag = std::move(text);
    if (f == "Size") e.size = r.Int(f, text);
  }
  if constexpr (requires { e.storage_class; }) {
    if (f == "StorageClass") e.storage_class = std::move(text);
  }
  if constexpr (requires { e.checksum_algorithm; }) {
    if (f == "ChecksumAlgorithm") e.checksum_algorithm = std::move(text);
  }
  if constexpr (requires { e.upload_id; }) {
    if (f == "UploadId") e.upload_id = std::move(text);
    if (f == "Initiated") e.initiated = r.Time(f, text);
  }
}

// What a URL-encoded listing encodes: its prefix, delimiter and key markers, its common
// prefixes, and the keys of its entries.
template <typename Out>
void DecodeListing(Values& r, Out& out) {
  if constexpr (requires { out.prefix; }) r.Decode("Prefix", out.prefix);
  if constexpr (requires { out.delimiter; }) r.Decode("Delimiter", out.delimiter);
  if constexpr (requires { out.key_marker; }) r.Decode("KeyMarker", out.key_marker);
  if constexpr (requires { out.next_key_marker; }) r.Decode("NextKeyMarker", out.next_key_marker);
  for (std::string& prefix : out.common_prefixes) r.Decode("Prefix", prefix);
}

template <typename Entry>
void DecodeKeys(Values& r, std::vector<Entry>& entries) {
  for (Entry& e : entries) r.Decode("Key", e.key);
}

// Whether path is the root's child called name (depth 2), or the field called field of such a
// child (depth 3).
bool At(const Path& path, std::string_view name) { return path.size() == 2 && path[1] == name; }
bool At(const Path& path, std::string_view name, std::string_view field) {
  return path.size() == 3 && path[1] == name && path[2] == field;
}

// The entries of a listing that are called name (as <Contents>), gathered into out.*list.
template <typename Out, typename Entry>
struct Entries {
  std::string_view name;
  std::vector<Entry> Out::*list;
  Entry next{};

  // Takes the element at p when it is one of these entries or inside one.
  bool Take(Values& r, const Path& p, std::string& text, Out& out) {
    if (p.size() < 2 || p[1] != name) return false;
    if (p.size() == 2) (out.*list).push_back(std::exchange(next, {}));
    if (p.size() == 3) EntryField(r, p[2], text, next);
    return true;
  }
};

// A listing page: root, holding fields of its own, the entries of each of lists, and common
// prefixes; decoded when it says it is URL-encoded.
template <typename Out, typename... Lists>
Result<Out> ParseListing(std::string_view body, std::string_view root, Lists... lists) {
  Values r;
  Out out;
  ((out.*lists.list).reserve(Count(body, "<" + std::string(lists.name) + ">")), ...);
  std::string encoding;
  TRY(Walk(body, root, [&](const Path& p, std::string text) {
    if ((lists.Take(r, p, text, out) || ...)) return;
    if (p.size() == 2) ListingField(r, p[1], text, out, encoding);
    if (At(p, "CommonPrefixes", "Prefix")) out.common_prefixes.push_back(std::move(text));
  }));
  if (encoding == "url") {
    DecodeListing(r, out);
    (DecodeKeys(r, out.*lists.list), ...);
  }
  return r.Finish(std::move(out));
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

Result<Timestamp> FromParts(int y, int mo, int d, int h, int mi, int s, std::string_view text) {
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 60) {
    return Fail(fmt::format("invalid time {:?}", text));
  }
  // A time is held in nanoseconds since 1970, which reach from 1677 to 2262; a year outside
  // would overflow the conversion and read as some other time.
  if (y < 1678 || y > 2261) {
    return Fail(fmt::format("time {:?} is outside the years 1678 to 2261", text));
  }
  auto day = std::chrono::sys_days(std::chrono::year{y} / std::chrono::month{unsigned(mo)} /
                                   std::chrono::day{unsigned(d)});
  return Timestamp(day) + hours(h) + minutes(mi) + seconds(s);
}

bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<ServiceError> ParseError(std::string_view body) {
  ServiceError e;
  auto st = Walk(body, "Error", [&](const Path& path, std::string text) {
    if (path.size() != 2) return;
    if (path[1] == "Code") e.code = std::move(text);
    if (path[1] == "Message") e.message = std::move(text);
    if (path[1] == "RequestId") e.request_id = std::move(text);
    if (path[1] == "HostId") e.host_id = std::move(text);
  });
  if (!st) return std::nullopt;
  return e;
}

Result<ListObjectsV2Output> ParseListObjectsV2(std::string_view body) {
  using Out = ListObjectsV2Output;
  return ParseListing<Out>(body, "ListBucketResult",
                           Entries<Out, Object>{"Contents", &Out::contents});
}

Result<ListObjectVersionsOutput> ParseListObjectVersions(std::string_view body) {
  using Out = ListObjectVersionsOutput;
  return ParseListing<Out>(body, "ListVersionsResult",
                           Entries<Out, ObjectVersion>{"Version", &Out::versions},
                           Entries<Out, DeleteMarker>{"DeleteMarker", &Out::delete_markers});
}

Result<ListMultipartUploadsOutput> ParseListMultipartUploads(std::string_view body) {
  using Out = ListMultipartUploadsOutput;
  return ParseListing<Out>(body, "ListMultipartUploadsResult",
                           Entries<Out, MultipartUpload>{"Upload", &Out::uploads});
}

Result<CreateMultipartUploadOutput> ParseCreateMultipartUpload(std::string_view body) {
  CreateMultipartUploadOutput out;
  TRY(Walk(body, "InitiateMultipartUploadResult", [&](const Path& p, std::string text) {
    if (At(p, "Bucket")) out.bucket = std::move(text);
    if (At(p, "Key")) out.key = std::move(text);
    if (At(p, "UploadId")) out.upload_id = std::move(text);
  }));
  if (out.upload_id.empty()) return Fail("malformed XML answer: no <UploadId>");
  return out;
}

// A checksum's elements in an answer: ChecksumCRC32 ... ChecksumSHA256 and ChecksumType.
void ChecksumField(const Path& p, std::string& text, Checksum& out, std::string& type) {
  if (At(p, "ChecksumType")) type = std::move(text);
  for (ChecksumAlgorithm a : kChecksumAlgorithms) {
    if (out.Empty() && At(p, ChecksumElement(a))) {
      out.algorithm = a;
      out.value = std::move(text);
    }
  }
}

void SetChecksumType(Checksum& out, const std::string& type) {
  out.type = type == "COMPOSITE" || (type.empty() && out.Parts() > 0) ? ChecksumType::kComposite
                                                                      : ChecksumType::kFullObject;
}

Result<CompleteMultipartUploadOutput> ParseCompleteMultipartUpload(std::string_view body) {
  CompleteMultipartUploadOutput out;
  std::string type;
  TRY(Walk(body, "CompleteMultipartUploadResult", [&](const Path& p, std::string text) {
    if (At(p, "Location")) out.location = std::move(text);
    if (At(p, "Bucket")) out.bucket = std::move(text);
    if (At(p, "Key")) out.key = std::move(text);
    if (At(p, "ETag")) out.etag = std::move(text);
    ChecksumField(p, text, out.checksum, type);
  }));
  SetChecksumType(out.checksum, type);
  return out;
}

Result<CopyObjectOutput> ParseCopyObject(std::string_view body) {
  Values r;
  CopyObjectOutput out;
  std::string type;
  TRY(Walk(body, "CopyObjectResult", [&](const Path& p, std::string text) {
    if (At(p, "ETag")) out.etag = std::move(text);
    if (At(p, "LastModified")) out.last_modified = r.Time("LastModified", text);
    ChecksumField(p, text, out.checksum, type);
  }));
  SetChecksumType(out.checksum, type);
  return r.Finish(std::move(out));
}

Result<UploadPartCopyOutput> ParseUploadPartCopy(std::string_view body) {
  Values r;
  UploadPartCopyOutput out;
  TRY(Walk(body, "CopyPartResult", [&](const Path& p, std::string text) {
    if (At(p, "ETag")) out.etag = std::move(text);
  }));
  if (out.etag.empty()) return Fail("CopyPartResult: no ETag");
  return r.Finish(std::move(out));
}

Result<DeleteObjectsOutput> ParseDeleteObjects(std::string_view body) {
  Values r;
  DeleteObjectsOutput out;
  DeletedObject d;
  DeleteError e;
  TRY(Walk(body, "DeleteResult", [&](const Path& p, std::string text) {
    if (At(p, "Deleted")) out.deleted.push_back(std::exchange(d, {}));
    if (At(p, "Error")) out.errors.push_back(std::exchange(e, {}));
    if (At(p, "Deleted", "Key")) d.key = std::move(text);
    if (At(p, "Deleted", "VersionId")) d.version_id = std::move(text);
    if (At(p, "Deleted", "DeleteMarker")) {
      d.delete_marker = r.Bool("DeleteMarker", text).value_or(false);
    }
    if (At(p, "Deleted", "DeleteMarkerVersionId")) d.delete_marker_version_id = std::move(text);
    if (At(p, "Error", "Key")) e.key = std::move(text);
    if (At(p, "Error", "VersionId")) e.version_id = std::move(text);
    if (At(p, "Error", "Code")) e.code = std::move(text);
    if (At(p, "Error", "Message")) e.message = std::move(text);
  }));
  return r.Finish(std::move(out));
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) {
          out += fmt::format("&#x{:X};", static_cast<unsigned char>(ch));
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string CompleteMultipartUploadBody(const std::vector<CompletedPart>& parts,
                                        ChecksumAlgorithm algorithm) {
  std::string out = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  const std::string element = ChecksumElement(algorithm);
  for (const CompletedPart& p : parts) {
    out += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag>", p.part_number,
                       Escape(p.etag));
    if (algorithm != ChecksumAlgorithm::kNone && !p.checksum.empty()) {
      out += fmt::format("<{0}>{1}</{0}>", element, Escape(p.checksum));
    }
    out += "</Part>";
  }
  out += "</CompleteMultipartUpload>";
  return out;
}

std::string DeleteObjectsBody(const std::vector<ObjectIdentifier>& objects, bool quiet) {
  std::string out = "<Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  if (quiet) out += "<Quiet>true</Quiet>";
  for (const ObjectIdentifier& o : objects) {
    out += "<Object><Key>" + Escape(o.key) + "</Key>";
    if (!o.version_id.empty()) out += "<VersionId>" + Escape(o.version_id) + "</VersionId>";
    out += "</Object>";
  }
  out += "</Delete>";
  return out;
}

Result<Timestamp> ParseIso8601(std::string_view s) {
  int y, mo, d, h, mi, sec;
  if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) ||
      s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, sec)) {
    return Fail(fmt::format("invalid time {:?}", s));
  }
  size_t pos = 19;
  milliseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int scale = 100;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      frac += milliseconds((s[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return Fail(fmt::format("invalid time {:?}", s));
  }
  minutes offset{0};
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, om)) {
      return Fail(fmt::format("invalid time {:?}", s));
    }
    offset = hours(oh) + minutes(om);
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return Fail(fmt::format("invalid time {:?}: no zone", s));
  }
  if (pos != s.size()) return Fail(fmt::format("invalid time {:?}", s));
  ASSIGN_OR_RETURN(auto t, FromParts(y, mo, d, h, mi, sec, s));
  return t + frac - offset;
}

Result<Timestamp> ParseHttpDate(std::string_view s) {
  // "Wed, 12 Oct 2009 17:50:00 GMT"
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int d, y, h, mi, sec;
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || !Digits(s, 5, 2, d) || s[7] != ' ' ||
      s[11] != ' ' || !Digits(s, 12, 4, y) || s[16] != ' ' || !Digits(s, 17, 2, h) ||
      s[19] != ':' || !Digits(s, 20, 2, mi) || s[22] != ':' || !Digits(s, 23, 2, sec) ||
      s.substr(25) != " GMT") {
    return Fail(fmt::format("invalid HTTP date {:?}", s));
  }
  std::string_view mon = s.substr(8, 3);
  int mo = 0;
  for (int i = 0; i < 12; ++i) {
    if (kMonths[i] == mon) mo = i + 1;
  }
  if (mo == 0) return Fail(fmt::format("invalid HTTP date {:?}", s));
  return FromParts(y, mo, d, h, mi, sec, s);
}

}  // namespace talvo::s3::xml
