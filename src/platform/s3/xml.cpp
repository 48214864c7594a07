#include "platform/s3/xml.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
#include <pugixml.hpp>

#include "platform/url/url.h"

namespace talvo::s3::xml {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

std::string_view LocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node Child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == name) return c;
  }
  return {};
}

template <typename Fn>
void ForEach(const pugi::xml_node& node, std::string_view name, Fn fn) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == name) fn(c);
  }
}

// The text of the child called name, exactly as the document holds it: every piece of text and
// CDATA joined, blanks and line ends as they stand.
std::string Text(const pugi::xml_node& node, std::string_view name) {
  std::string out;
  pugi::xml_node c = Child(node, name);
  for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling()) {
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) out += t.value();
  }
  return out;
}

// Text is kept as it stands: a text of blanks alone is text (a key may be made of blanks), and
// line ends are not rewritten (a key may hold a carriage return).
constexpr unsigned kParseOptions = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;

// The parsed document and its root element, which must be called root.
struct Doc {
  pugi::xml_document doc;
  pugi::xml_node root;
};

Status Load(Doc& d, std::string_view body, std::string_view root) {
  pugi::xml_parse_result r =
      d.doc.load_buffer(body.data(), body.size(), kParseOptions, pugi::encoding_utf8);
  if (!r) {
    return Fail(fmt::format("malformed XML answer (expected <{}>): {} at offset {}", root,
                            r.description(), r.offset));
  }
  d.root = d.doc.document_element();
  if (!d.root || LocalName(d.root) != root) {
    return Fail(fmt::format("unexpected XML answer: <{}> where <{}> was expected",
                            d.root ? std::string(LocalName(d.root)) : std::string(), root));
  }
  return Ok();
}

// Readers of optional values that record the first malformed one.
struct Reader {
  std::optional<Error> err;

  std::optional<int64_t> Int(const pugi::xml_node& node, std::string_view name) {
    pugi::xml_node c = Child(node, name);
    if (!c) return std::nullopt;
    std::string_view v = c.child_value();
    int64_t out = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || p != v.data() + v.size()) {
      Note(fmt::format("<{}> holds {:?}, not a number", name, v));
      return std::nullopt;
    }
    return out;
  }
  std::optional<int> SmallInt(const pugi::xml_node& node, std::string_view name) {
    auto v = Int(node, name);
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
  }
  std::optional<bool> Bool(const pugi::xml_node& node, std::string_view name) {
    pugi::xml_node c = Child(node, name);
    if (!c) return std::nullopt;
    std::string_view v = c.child_value();
    if (v == "true") return true;
    if (v == "false") return false;
    Note(fmt::format("<{}> holds {:?}, not true or false", name, v));
    return std::nullopt;
  }
  std::optional<Timestamp> Time(const pugi::xml_node& node, std::string_view name) {
    pugi::xml_node c = Child(node, name);
    if (!c) return std::nullopt;
    auto t = ParseIso8601(c.child_value());
    if (!t) {
      Note(fmt::format("<{}>: {}", name, t.error().Message()));
      return std::nullopt;
    }
    return *t;
  }
  // A text that the server may have URL-encoded (encoding-type=url).
  std::string Name(const pugi::xml_node& node, std::string_view name, bool url_encoded) {
    std::string v = Text(node, name);
    if (!url_encoded) return v;
    auto decoded = url::QueryUnescape(v);
    if (!decoded) {
      Note(fmt::format("<{}> is not URL-encoded: {}", name, decoded.error().Message()));
      return v;
    }
    return *decoded;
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

bool UrlEncoded(const pugi::xml_node& root) { return Text(root, "EncodingType") == "url"; }

std::vector<std::string> CommonPrefixes(Reader& r, const pugi::xml_node& root, bool encoded) {
  std::vector<std::string> out;
  ForEach(root, "CommonPrefixes",
          [&](pugi::xml_node n) { out.push_back(r.Name(n, "Prefix", encoded)); });
  return out;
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
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size(), kParseOptions, pugi::encoding_utf8)) {
    return std::nullopt;
  }
  pugi::xml_node root = doc.document_element();
  if (!root || LocalName(root) != "Error") return std::nullopt;
  ServiceError e;
  e.code = Text(root, "Code");
  e.message = Text(root, "Message");
  e.request_id = Text(root, "RequestId");
  e.host_id = Text(root, "HostId");
  return e;
}

Result<ListObjectsV2Output> ParseListObjectsV2(std::string_view body) {
  Doc d;
  TRY(Load(d, body, "ListBucketResult"));
  Reader r;
  const bool enc = UrlEncoded(d.root);
  ListObjectsV2Output out;
  out.name = Text(d.root, "Name");
  out.prefix = r.Name(d.root, "Prefix", enc);
  out.delimiter = r.Name(d.root, "Delimiter", enc);
  out.is_truncated = r.Bool(d.root, "IsTruncated").value_or(false);
  out.continuation_token = Text(d.root, "ContinuationToken");
  out.next_continuation_token = Text(d.root, "NextContinuationToken");
  out.key_count = r.SmallInt(d.root, "KeyCount");
  out.max_keys = r.SmallInt(d.root, "MaxKeys");
  ForEach(d.root, "Contents", [&](pugi::xml_node n) {
    Object o;
    o.key = r.Name(n, "Key", enc);
    o.last_modified = r.Time(n, "LastModified");
    o.etag = Text(n, "ETag");
    o.size = r.Int(n, "Size");
    o.storage_class = Text(n, "StorageClass");
    out.contents.push_back(std::move(o));
  });
  out.common_prefixes = CommonPrefixes(r, d.root, enc);
  return r.Finish(std::move(out));
}

Result<ListObjectVersionsOutput> ParseListObjectVersions(std::string_view body) {
  Doc d;
  TRY(Load(d, body, "ListVersionsResult"));
  Reader r;
  const bool enc = UrlEncoded(d.root);
  ListObjectVersionsOutput out;
  out.name = Text(d.root, "Name");
  out.prefix = r.Name(d.root, "Prefix", enc);
  out.is_truncated = r.Bool(d.root, "IsTruncated").value_or(false);
  out.key_marker = r.Name(d.root, "KeyMarker", enc);
  out.version_id_marker = Text(d.root, "VersionIdMarker");
  out.next_key_marker = r.Name(d.root, "NextKeyMarker", enc);
  out.next_version_id_marker = Text(d.root, "NextVersionIdMarker");
  for (pugi::xml_node n = d.root.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (LocalName(n) == "Version") {
      ObjectVersion v;
      v.key = r.Name(n, "Key", enc);
      v.version_id = Text(n, "VersionId");
      v.is_latest = r.Bool(n, "IsLatest");
      v.last_modified = r.Time(n, "LastModified");
      v.etag = Text(n, "ETag");
      v.size = r.Int(n, "Size");
      v.storage_class = Text(n, "StorageClass");
      out.versions.push_back(std::move(v));
    } else if (LocalName(n) == "DeleteMarker") {
      DeleteMarker m;
      m.key = r.Name(n, "Key", enc);
      m.version_id = Text(n, "VersionId");
      m.is_latest = r.Bool(n, "IsLatest");
      m.last_modified = r.Time(n, "LastModified");
      out.delete_markers.push_back(std::move(m));
    }
  }
  out.common_prefixes = CommonPrefixes(r, d.root, enc);
  return r.Finish(std::move(out));
}

Result<ListMultipartUploadsOutput> ParseListMultipartUploads(std::string_view body) {
  Doc d;
  TRY(Load(d, body, "ListMultipartUploadsResult"));
  Reader r;
  const bool enc = UrlEncoded(d.root);
  ListMultipartUploadsOutput out;
  out.bucket = Text(d.root, "Bucket");
  out.is_truncated = r.Bool(d.root, "IsTruncated").value_or(false);
  out.next_key_marker = r.Name(d.root, "NextKeyMarker", enc);
  out.next_upload_id_marker = Text(d.root, "NextUploadIdMarker");
  ForEach(d.root, "Upload", [&](pugi::xml_node n) {
    MultipartUpload u;
    u.key = r.Name(n, "Key", enc);
    u.upload_id = Text(n, "UploadId");
    u.initiated = r.Time(n, "Initiated");
    u.storage_class = Text(n, "StorageClass");
    out.uploads.push_back(std::move(u));
  });
  out.common_prefixes = CommonPrefixes(r, d.root, enc);
  return r.Finish(std::move(out));
}

Result<CreateMultipartUploadOutput> ParseCreateMultipartUpload(std::string_view body) {
  Doc d;
  TRY(Load(d, body, "InitiateMultipartUploadResult"));
  CreateMultipartUploadOutput out;
  out.bucket = Text(d.root, "Bucket");
  out.key = Text(d.root, "Key");
  out.upload_id = Text(d.root, "UploadId");
  if (out.upload_id.empty()) return Fail("malformed XML answer: no <UploadId>");
  return out;
}

Result<CompleteMultipartUploadOutput> ParseCompleteMultipartUpload(std::string_view body) {
  Doc d;
  TRY(Load(d, body, "CompleteMultipartUploadResult"));
  CompleteMultipartUploadOutput out;
  out.location = Text(d.root, "Location");
  out.bucket = Text(d.root, "Bucket");
  out.key = Text(d.root, "Key");
  out.etag = Text(d.root, "ETag");
  return out;
}

Result<CopyObjectOutput> ParseCopyObject(std::string_view body) {
  Doc d;
  TRY(Load(d, body, "CopyObjectResult"));
  Reader r;
  CopyObjectOutput out;
  out.etag = Text(d.root, "ETag");
  out.last_modified = r.Time(d.root, "LastModified");
  return r.Finish(std::move(out));
}

Result<DeleteObjectsOutput> ParseDeleteObjects(std::string_view body) {
  Doc d;
  TRY(Load(d, body, "DeleteResult"));
  Reader r;
  DeleteObjectsOutput out;
  ForEach(d.root, "Deleted", [&](pugi::xml_node n) {
    DeletedObject o;
    o.key = Text(n, "Key");
    o.version_id = Text(n, "VersionId");
    o.delete_marker = r.Bool(n, "DeleteMarker").value_or(false);
    o.delete_marker_version_id = Text(n, "DeleteMarkerVersionId");
    out.deleted.push_back(std::move(o));
  });
  ForEach(d.root, "Error", [&](pugi::xml_node n) {
    DeleteError e;
    e.key = Text(n, "Key");
    e.version_id = Text(n, "VersionId");
    e.code = Text(n, "Code");
    e.message = Text(n, "Message");
    out.errors.push_back(std::move(e));
  });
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

std::string CompleteMultipartUploadBody(const std::vector<CompletedPart>& parts) {
  std::string out = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const CompletedPart& p : parts) {
    out += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>", p.part_number,
                       Escape(p.etag));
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
