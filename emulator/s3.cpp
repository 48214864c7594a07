/*
 * Turns each request that reaches an S3 host into a Reply. Handle parses the query into params,
 * strips the configured base path, splits the remaining segments into bucket and key, and names
 * the operation with OperationOf. Run then authenticates, rejects unsupported operations and
 * overlong keys, applies armed faults, loads the bucket record and dispatches to the operation's
 * handler. The Call carries the request through these steps and gains project, who, rec and mode
 * as Authenticate and LoadBucket fill them, so those steps must come before the handlers. Except
 * for the token exchange, every answer is logged with its query and headers redacted and gets an
 * x-amz-request-id header.
 */
#include "emulator/s3.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "emulator/control.h"
#include "emulator/redact.h"
#include "emulator/s3_service.h"
#include "emulator/s3_xml.h"
#include "emulator/util.h"

namespace talvo::emulator::s3 {

namespace {

using json = nlohmann::json;

// Any of these names as a query parameter, with or without a value, makes OperationOf return "",
// so Run answers NotImplemented. The names are matched exactly, with case.
const std::set<std::string> kUnsupportedSubresources = {
    "acl",         "policy",     "tagging",           "lifecycle",         "cors",
    "website",     "logging",    "notification",      "replication",       "encryption",
    "object-lock", "retention",  "legal-hold",        "torrent",           "restore",
    "select",      "attributes", "accelerate",        "requestPayment",    "analytics",
    "inventory",   "metrics",    "ownershipControls", "publicAccessBlock", "intelligent-tiering",
    "policyStatus"};

// The operation a request asks for, by method, path and parameters; "" when unsupported.
std::string OperationOf(const Call& c) {
  const std::string& m = c.req.method;
  // Checked before method and path, so GET /b/k?acl is refused instead of being read as GetObject.
  for (const auto& [k, v] : c.params) {
    if (kUnsupportedSubresources.contains(k)) return "";
  }
  // Without a bucket segment, only the service-level listing exists, and only for GET.
  if (c.bucket.empty()) return m == "GET" ? "ListBuckets" : "";
  if (c.key.empty()) {
    if (m == "GET") {
      if (c.Has("versioning")) return "GetBucketVersioning";
      if (c.Has("location")) return "GetBucketLocation";
      if (c.Has("uploads")) return "ListMultipartUploads";
      if (c.Has("versions")) return "ListObjectVersions";
      // Only list-type=2 selects V2; a missing or other value falls back to ListObjects.
      return c.Get("list-type") == "2" ? "ListObjectsV2" : "ListObjects";
    }
    if (m == "HEAD") return "HeadBucket";
    // A POST on a bucket without ?delete returns "" at the end of this branch.
    if (m == "POST" && c.Has("delete")) return "DeleteObjects";
    if (m == "PUT") return "CreateBucket";
    if (m == "DELETE") return "DeleteBucket";
    return "";
  }
  // The copy header only matters for PUT, where it picks the copy form of an upload.
  bool copy = c.HasHeader("x-amz-copy-source");
  if (m == "GET") return c.Has("uploadId") ? "ListParts" : "GetObject";
  if (m == "HEAD") return "HeadObject";
  if (m == "PUT") {
    // Either partNumber or uploadId marks a part upload, e.g. PUT /b/k?partNumber=3&uploadId=u
    // with x-amz-copy-source gives UploadPartCopy.
    if (c.Has("partNumber") || c.Has("uploadId")) return copy ? "UploadPartCopy" : "UploadPart";
    return copy ? "CopyObject" : "PutObject";
  }
  if (m == "DELETE") return c.Has("uploadId") ? "AbortMultipartUpload" : "DeleteObject";
  // A POST on a key with neither uploads nor uploadId falls through to "".
  if (m == "POST") {
    if (c.Has("uploads")) return "CreateMultipartUpload";
    if (c.Has("uploadId")) return "CompleteMultipartUpload";
  }
  return "";
}

// The answers of the bucket operations that are only read here (buckets themselves are the
// storage API's); nullopt for every other operation.
std::optional<Reply> BucketAnswer(const Call& c) {
  // Runs after LoadBucket, so a missing bucket has already answered NoSuchBucket and c.mode is
  // set.
  if (c.op == "HeadBucket") {
    Reply r = Empty(200);
    r.head.headers.emplace_back("x-amz-bucket-region", c.region);
    return r;
  }
  if (c.op == "GetBucketVersioning") {
    Xml x("VersioningConfiguration");
    // With versioning off, the configuration element has no Status child.
    if (c.mode == Versioning::kEnabled) x.Leaf("Status", "Enabled");
    if (c.mode == Versioning::kSuspended) x.Leaf("Status", "Suspended");
    return XmlReply(200, x.Done());
  }
  if (c.op == "GetBucketLocation") {
    return XmlReply(
        200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LocationConstraint xmlns=\"" +
                 std::string(kXmlns) + "\">" + XmlEscape(c.region) + "</LocationConstraint>");
  }
  // The bucket exists at this point, so creating it always answers 409 with its name.
  if (c.op == "CreateBucket") {
    return c.Error("BucketAlreadyOwnedByYou", "", {{"BucketName", c.bucket}});
  }
  if (c.op == "DeleteBucket") {
    return c.Error("NotImplemented",
                   "Buckets are deleted through the platform's storage API, not over S3.");
  }
  return std::nullopt;
}

// Versioned and Locking both count as enabled; any other string, including "", reads as off.
Versioning ModeOf(const std::string& retention) {
  if (retention == "Versioned" || retention == "Locking") return Versioning::kEnabled;
  if (retention == "Suspended") return Versioning::kSuspended;
  return Versioning::kOff;
}

// Bodies of operations that take object data are cut on the way in; other faults cut answers.
bool TakesData(const std::string& op) { return op == "PutObject" || op == "UploadPart"; }

// A cut armed for an operation without object data cuts its answer instead.
void CutAnswer(Reply& r, int64_t cut) {
  // The body moves into a shared string so that the provide closure keeps it alive after the Reply
  // is moved, however many times provide is called. For example, with a 500-byte body and cut 100,
  // provide(0, 500) writes 100 bytes and the next call, at offset 100, returns false and ends the
  // connection.
  auto text = std::make_shared<std::string>(std::move(r.head.body));
  r.head.body.clear();
  r.streamed = true;
  // The full length is announced, so the client receives fewer bytes than promised.
  r.length = text->size();
  r.provide = [text, cut](uint64_t offset, uint64_t length, const ChunkSink& out) {
    if (offset >= uint64_t(cut)) return false;
    length = std::min<uint64_t>({length, uint64_t(cut) - offset, text->size() - offset});
    return out(text->data() + offset, size_t(length));
  };
}

}  // namespace

// ---- one request ------------------------------------------------------------------------------

const std::string* Call::Param(std::string_view name) const {
  // The first match wins among repeated names; nullptr tells an absent parameter from one with an
  // empty value.
  for (const auto& [k, v] : params) {
    if (k == name) return &v;
  }
  return nullptr;
}

// Absent and empty parameters both give ""; use Param to tell them apart.
std::string Call::Get(std::string_view name) const {
  const std::string* v = Param(name);
  return v ? *v : std::string();
}

bool Call::HasHeader(std::string_view name) const {
  // Header names are compared without case.
  std::string want = ToLower(name);
  for (const auto& [k, v] : req.headers) {
    if (ToLower(k) == want) return true;
  }
  return false;
}

Reply Call::Error(std::string_view code, std::string message, const Fields& extra) const {
  // A code missing from the error table answers 400, and the code itself stands as the message.
  const ErrorText* e = FindError(code);
  int status = e ? e->status : 400;
  if (message.empty()) message = e ? e->message : std::string(code);
  Reply r = XmlReply(status, ErrorXml(code, message, extra, resource, request_id));
  // HEAD answers keep the status and headers but carry no body.
  if (req.method == "HEAD") r.head.body.clear();
  return r;
}

Metadata MetaFrom(const Call& c) {
  Metadata meta;
  for (const auto& [k, v] : c.req.headers) {
    std::string name = ToLower(k);
    // substr(11) drops the 11-character prefix from the lowercased name, so X-Amz-Meta-Owner: x
    // becomes ("owner", "x").
    if (name.starts_with("x-amz-meta-")) meta.emplace_back(name.substr(11), v);
  }
  return meta;
}

Reply ErrorIn200(const Call& c) {
  return XmlReply(
      200, ErrorXml("InternalError", "We encountered an internal error. Please try again.", {},
                    c.resource, c.request_id));
}

// ---- the service ------------------------------------------------------------------------------

Reply Service::Impl::Run(Call& c) {
  // Authentication comes first, so an unsigned request learns nothing about operations, keys or
  // buckets. Faults apply before the bucket lookup, and LoadBucket must come before BucketAnswer
  // and the object handlers because they read c.rec and c.mode.
  if (auto bad = Authenticate(c)) return *bad;
  if (c.op.empty()) {
    return c.Error("NotImplemented", "This operation is not supported by the emulator.");
  }
  // The length is counted in bytes of the decoded key: 1024 bytes pass and 1025 fail.
  if (c.key.size() > 1024) return c.Error("KeyTooLongError");
  if (auto hit = Faults(c)) return *hit;
  if (c.op == "ListBuckets") return ListBuckets(c);
  if (auto bad = LoadBucket(c)) return *bad;
  if (auto answer = BucketAnswer(c)) return *answer;
  if (c.op == "ListObjects" || c.op == "ListObjectsV2") return ListObjects(c);
  if (c.op == "ListObjectVersions") return ListVersions(c);
  if (c.op == "ListMultipartUploads") return ListUploads(c);
  if (c.op == "DeleteObjects") return DeleteObjects(c);
  if (c.op == "GetObject" || c.op == "HeadObject") return GetObject(c);
  if (c.op == "PutObject") return PutObject(c);
  if (c.op == "CopyObject") return CopyObject(c);
  if (c.op == "DeleteObject") return DeleteObject(c);
  if (c.op == "CreateMultipartUpload") return CreateUpload(c);
  if (c.op == "UploadPart" || c.op == "UploadPartCopy") return UploadPart(c);
  if (c.op == "CompleteMultipartUpload") return CompleteUpload(c);
  if (c.op == "AbortMultipartUpload") return AbortUpload(c);
  if (c.op == "ListParts") return ListParts(c);
  return c.Error("NotImplemented");
}

std::optional<Reply> Service::Impl::LoadBucket(Call& c) {
  // The bucket is looked up by the keys' project, the host's region and the path's bucket name.
  auto rec = api.FindBucket(c.project, c.region, c.bucket);
  if (!rec) return c.Error("NoSuchBucket", "", {{"BucketName", c.bucket}});
  c.rec = *rec;
  c.mode = ModeOf(rec->retention_mode);
  return std::nullopt;
}

std::optional<Reply> Service::Impl::Writable(const Call& c) const {
  // A bucket that is pending deletion refuses writes with 403.
  if (c.rec.pending_deletion) {
    return c.Error("AccessDenied", "The bucket is pending deletion and takes no new objects.");
  }
  return std::nullopt;
}

void Service::Impl::AfterRemoval(const Call& c) {
  // Only removals from a bucket that is pending deletion are reported to the storage API.
  if (c.rec.pending_deletion) api.BucketEmptied(c.project, c.region, c.bucket);
}

// The value must have 1 to 9 digits, which keeps stoul in range. It is capped at 1000 and at the
// page size, read under mu because the control endpoint changes it. For example, max-keys=5000
// with page_size 1000 gives 1000. The result 0 also comes with err set, so callers must test err.
size_t Service::Impl::PageLimit(const Call& c, const char* param, std::optional<Reply>& err) const {
  size_t limit = 1000;
  if (const std::string* v = c.Param(param)) {
    if (v->empty() || v->size() > 9 || !std::all_of(v->begin(), v->end(), ::isdigit)) {
      err = c.Error("InvalidArgument",
                    std::string("Provided ") + param + " not an integer or within integer range");
      return 0;
    }
    limit = std::min<size_t>(limit, std::stoul(*v));
  }
  std::lock_guard lock(mu);
  return std::min(limit, page_size);
}

void Service::Impl::Log(const Call& c, int status, const std::string& body) {
  // The s3 block lists only the parameters present in the request; the caller supplies the logged
  // body.
  json s3 = {{"operation", c.op}, {"bucket", c.bucket}, {"key", c.key}, {"status", status}};
  if (std::string r = c.Header("Range"); !r.empty()) s3["range"] = r;
  if (c.Has("versionId")) s3["versionId"] = c.Get("versionId");
  if (c.Has("uploadId")) s3["uploadId"] = c.Get("uploadId");
  if (c.Has("partNumber")) s3["partNumber"] = c.Get("partNumber");
  if (!c.akid.empty()) s3["accessKeyId"] = c.akid;
  json entry = {{"method", c.req.method},
                {"host", c.req.host},
                {"path", c.req.Path()},
                {"rawPath", c.req.raw_path},
                {"query", RedactPairs(c.req.query)},
                {"headers", RedactHeaders(c.req.headers)},
                {"body", body},
                {"s3", s3}};
  NoteTls(entry, c.req);
  control.Append(std::move(entry));
}

Service::Service(Settings settings, Store& store, Api& api, IdentityProvider& idp, Control& control)
    : impl_(std::make_unique<Impl>(std::move(settings), store, api, idp, control)) {}

Service::~Service() = default;

bool Service::BucketHasContent(const std::string& uid) const {
  return impl_->store.HasContent(uid);
}

Reply Service::Handle(const HttpRequest& req, const std::string& region, BodySource& body) {
  Impl& s = *impl_;
  Call c(req, body, region);
  c.request_id = RandomUpperHex(8);
  c.resource = req.raw_path;
  // Logs with an empty body, then adds the request id header to the answer.
  auto finish = [&](Reply r) {
    s.Log(c, r.head.status, "");
    r.head.headers.emplace_back("x-amz-request-id", c.request_id);
    return r;
  };
  // Query parameters: '+' stays a plus, as S3 reads it.
  if (!ParseForm(req.query, c.params, false)) {
    return finish(c.Error("InvalidArgument", "The query holds a malformed escape."));
  }
  // The S3 URL's own path comes first.
  std::vector<std::string> segs = req.segments;
  if (!s.settings.base_path.empty()) {
    // substr(1) drops the leading "/", so "/base/x" must match the first two segments, which are
    // then removed; any other path answers NoSuchBucket.
    auto base = Split(std::string_view(s.settings.base_path).substr(1), '/');
    if (segs.size() < base.size() || !std::equal(base.begin(), base.end(), segs.begin())) {
      return finish(
          c.Error("NoSuchBucket", "This endpoint serves S3 below " + s.settings.base_path));
    }
    segs.erase(segs.begin(), segs.begin() + long(base.size()));
  }
  // The exchange is recognized before Run, so it needs no signature. Its reply skips finish and
  // gets no request id header.
  if (segs.size() == 1 && segs[0] == "_exchangeToken") {
    c.op = "ExchangeToken";
    Reply r;
    r.head = s.Exchange(c);
    // The access token is a secret: the log keeps the project only.
    s.Log(c, r.head.status, json{{"token", kRedacted}, {"project", c.project}}.dump());
    return r;
  }
  if (!segs.empty()) c.bucket = segs[0];
  // The remaining segments are joined with "/": /b/a/c.txt gives bucket "b" and key "a/c.txt".
  for (size_t i = 1; i < segs.size(); ++i) c.key += (i > 1 ? "/" : "") + segs[i];
  c.op = OperationOf(c);
  Reply r = s.Run(c);
  // Only answers that have a held, non-empty body are cut. The bodies of PutObject and UploadPart
  // are cut on the way in instead.
  if (c.cut_after >= 0 && !TakesData(c.op) && !r.streamed && !r.head.body.empty()) {
    CutAnswer(r, c.cut_after);
  }
  return finish(std::move(r));
}

HttpResponse Service::HandleControl(const HttpRequest& req, const std::vector<std::string>& rest) {
  // Settings accepts GET and POST, and faults accepts GET, DELETE and POST; any other request
  // answers 404.
  if (rest.size() == 1 && rest[0] == "settings" && (req.method == "POST" || req.method == "GET")) {
    return impl_->ControlSettings(req);
  }
  if (rest.size() == 1 && rest[0] == "faults" &&
      (req.method == "GET" || req.method == "DELETE" || req.method == "POST")) {
    return impl_->ControlFaults(req);
  }
  return ApiError(404, "NotFound", "no such control endpoint: " + req.method + " " + req.Path());
}

}  // namespace talvo::emulator::s3
