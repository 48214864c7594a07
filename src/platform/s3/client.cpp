/*
 * An S3 client in which each operation fills an Impl::Call with method, bucket, key, query,
 * headers, body and how to treat the answer, then hands it to Impl::Do. Do builds the path, hashes
 * the payload and attaches a checksum, either as a header or as an aws-chunked trailer, then calls
 * Send. Send loops over Attempt, which signs with the KeyRing's current keys and sends through the
 * transport; it renews keys once when an answer refuses them, retries with randomized backoff and
 * turns error answers into ServiceError failures. The operations then read headers or parse the
 * XML body into their outputs. CompleteMultipartUpload and AbortMultipartUpload use the attempt
 * count to tell a NoSuchUpload after a retry from a real failure.
 */
#include "platform/s3/client.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <thread>

#include "platform/crypto/crypto.h"
#include "platform/s3/aws_chunked.h"
#include "platform/s3/service_errors.h"
#include "platform/s3/xml.h"
#include "platform/text/ascii.h"
#include "platform/text/quote.h"
#include "platform/text/xml_text.h"

namespace talvo::s3 {
namespace {

using std::chrono::milliseconds;

// The most bytes of an XML answer: a listing page holds at most 1,000 entries, and 1,000 keys of
// 1,024 bytes, each byte URL-encoded, with their fields come to under 4 MiB.
constexpr size_t kMaxXmlAnswer = 16 << 20;
// The most bytes of any other answer's body (error documents are a few KiB; the other
// successful answers have none).
constexpr size_t kMaxOtherBody = 1 << 20;

std::optional<std::string> HeaderOf(const http::Response& r, std::string_view name) {
  return r.headers.Get(name);
}

std::string HeaderOr(const http::Response& r, std::string_view name) {
  return r.headers.Get(name).value_or("");
}

// Header names are lowercased before the prefix test, so "X-Amz-Meta-Owner" yields the key "owner"
// (the 11 characters of "x-amz-meta-" are dropped); if two headers lower to the same key, the
// later one wins.
std::map<std::string, std::string> Metadata(const http::Response& r) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : r.headers.All()) {
    std::string lower = text::AsciiLower(name);
    if (lower.starts_with("x-amz-meta-")) out[lower.substr(11)] = value;
  }
  return out;
}

// from_chars must consume the whole value, so empty, signed, spaced or trailing text fails, as
// does a value too large for int64_t; a negative length is refused too.
Result<int64_t> ParseLength(std::string_view v) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < 0) {
    return Fail(fmt::format("invalid Content-Length {:?}", v));
  }
  return n;
}

// The total size in "bytes 0-9/100", when known.
std::optional<uint64_t> TotalFromRange(std::string_view v) {
  // The total follows the last '/'; "bytes 0-9/100" yields 100, while an unknown total such as "*"
  // fails to parse and yields nothing.
  size_t slash = v.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view total = v.substr(slash + 1);
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(total.data(), total.data() + total.size(), n);
  if (ec != std::errc() || p != total.data() + total.size()) return std::nullopt;
  return n;
}

// Worked example with a 100 ms base: attempt 3 gives a cap of 100 << 2 = 400 ms, clamped to
// max_delay, and a delay drawn from 200 to 400 ms. The shift is held at 20 so large attempt
// numbers cannot overflow, and a zero base or cap means no wait. The generator is per thread, so
// concurrent retries share no state.
milliseconds Backoff(const RetryPolicy& policy, int attempt) {
  // Full jitter: a random delay up to an exponentially growing cap.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  int64_t cap = policy.base_delay.count() << std::min(attempt - 1, 20);
  cap = std::min<int64_t>(cap, policy.max_delay.count());
  if (cap <= 0) return milliseconds(0);
  std::uniform_int_distribution<int64_t> dist(cap / 2, cap);
  return milliseconds(dist(rng));
}

// Keys are added as given, after the prefix, without changing their case.
void AddMetadata(Params& headers, const std::map<std::string, std::string>& metadata) {
  for (const auto& [k, v] : metadata) headers.emplace_back("x-amz-meta-" + k, v);
}

}  // namespace

// ---- The request machinery ----

struct Client::Impl {
  ClientOptions options;
  // Kept as a Result, so a bad endpoint does not fail construction; each call reports the parse
  // error instead.
  Result<Endpoint> endpoint;
  std::shared_ptr<http::RoundTripper> transport;
  std::shared_ptr<KeyRing> keys;

  // One operation's request.
  struct Call {
    std::string_view op;
    std::string method = "GET";
    std::string bucket;
    std::optional<std::string> key;
    Params query;
    Params headers;
    Body body;
    // When false, Send makes exactly one attempt whatever the retry policy says.
    bool retry = true;
    // Where a successful answer's body goes; collected in the response when empty.
    BodySink sink;
    // Whether a 200 answer may carry an <Error> document (CopyObject, CompleteMultipartUpload).
    bool error_in_200 = false;
    // Whether a successful answer is an XML document, allowed kMaxXmlAnswer bytes.
    bool xml_answer = false;
    // A checksum to compute over the body and send with it, and where its raw value goes.
    ChecksumAlgorithm checksum = ChecksumAlgorithm::kNone;
    // Receives the raw, not base64, value: before sending when it goes in a header, and only after
    // a successful send when it goes in a trailer.
    std::string* checksum_out = nullptr;
    // With a body sink: called with the answer's header before its body.
    std::function<Status(const http::Response&)> on_head;
  };

  static Call NewCall(std::string_view op, std::string method, std::string bucket,
                      std::optional<std::string> key = std::nullopt) {
    Call c;
    c.op = op;
    c.method = std::move(method);
    c.bucket = std::move(bucket);
    c.key = std::move(key);
    return c;
  }

  // The signing time comes from options.now when it is set, which lets a fixed clock be used.
  Timestamp Now() const { return options.now ? options.now() : std::chrono::system_clock::now(); }

  // The hex SHA-256 of a body, read piece by piece when it is a file region; sum, when given,
  // is fed the same pieces, so that a checksum costs no second read.
  Result<std::string> PayloadHash(const Body& body, Checksummer* sum = nullptr) const {
    // An empty body is never read; its hash is a known constant.
    if (body.Size() == 0) return std::string(kEmptyPayloadHash);
    if (auto view = body.View()) {
      if (sum) sum->Update(*view);
      return crypto::HexEncode(crypto::Sha256(*view));
    }
    // Each ReadAt error is marked local, so a failing file read is not taken for a failure of the
    // service.
    crypto::Hasher hasher(crypto::Hasher::Algorithm::kSha256);
    std::string buf(256 * 1024, '\0');
    uint64_t at = 0;
    while (at < body.Size()) {
      Result<size_t> got = body.ReadAt(at, buf.data(), buf.size());
      if (!got) return Fail(MarkLocal(got.error()));
      hasher.Update(std::string_view(buf.data(), *got));
      if (sum) sum->Update(std::string_view(buf.data(), *got));
      at += *got;
    }
    return crypto::HexEncode(hasher.Finish());
  }

  // Sends one attempt; trailer, when given, is the framed form of the call's body.
  Result<http::Response> Attempt(const Context& ctx, const Call& call, const std::string& path,
                                 const std::string& payload_hash, const Credentials& credentials,
                                 const std::shared_ptr<TrailerBody>& trailer) const {
    // Only reached from Send through Do, which has already checked that the endpoint parsed.
    const Endpoint& ep = *endpoint;
    SignableRequest sreq;
    sreq.method = call.method;
    sreq.path = path;
    sreq.query = call.query;
    sreq.headers.emplace_back("Host", ep.host);
    for (const auto& h : call.headers) sreq.headers.push_back(h);
    sreq.payload_hash = payload_hash;
    // Signs Host plus the call's headers. User-Agent is set on the outgoing request afterwards, so
    // it is not among the signed headers.
    SignRequest(sreq, SigningParams{credentials, options.region, "s3", Now()});

    http::Request req;
    req.method = call.method;
    req.url = ep.Origin() + path;
    if (!call.query.empty()) req.url += "?" + CanonicalQuery(call.query);
    for (auto& [name, value] : sreq.headers) req.headers.Add(name, std::move(value));
    if (!options.user_agent.empty()) req.headers.Set("User-Agent", options.user_agent);
    req.ctx = ctx;
    // A redirect is not followed; its 3xx answer reaches Send as a failure that carries the
    // Location header.
    req.follow_redirects = false;
    if (trailer) {
      // The request's length and bytes are the framed length and bytes the trailer reports, not
      // the body's own.
      req.body_source = http::BodySource{
          trailer->Length(), [trailer](uint64_t offset, char* out, size_t n) -> Result<size_t> {
            Result<size_t> got = trailer->ReadAt(offset, out, n);
            if (!got) return Fail(MarkLocal(got.error()));
            return got;
          }};
    } else if (call.body.Size() > 0) {
      // The reader lambda holds its own Body object, and passes the end offset of each piece it
      // reads to Sent.
      const Body body = call.body;
      req.body_source = http::BodySource{
          body.Size(), [body](uint64_t offset, char* out, size_t n) -> Result<size_t> {
            Result<size_t> got = body.ReadAt(offset, out, n);
            if (!got) return Fail(MarkLocal(got.error()));
            body.Sent(offset + *got);
            return got;
          }};
    }
    // Error answers are read whole, up to their cap; a successful XML answer is collected
    // here up to its own.
    req.max_body_size = kMaxOtherBody;
    std::shared_ptr<std::string> xml;
    // The running offset is shared through a pointer, so that copies of the lambda all advance the
    // same count. The lambdas capture call and its sink by reference, so they must not be kept
    // past this Attempt.
    if (call.sink) {
      auto offset = std::make_shared<uint64_t>(0);
      const BodySink& sink = call.sink;
      if (call.on_head) {
        req.on_head = [&call](const http::Response& head) -> Status {
          Status st = call.on_head(head);
          if (!st) return Fail(MarkLocal(st.error()));
          return Ok();
        };
      }
      req.body_sink = [&sink, offset](std::string_view chunk) -> Status {
        Status st = sink(*offset, chunk);
        if (!st) return Fail(MarkLocal(st.error()));
        *offset += chunk.size();
        return Ok();
      };
    } else if (call.xml_answer) {
      xml = std::make_shared<std::string>();
      req.body_sink = [xml](std::string_view chunk) -> Status {
        // Written as a subtraction so the test cannot overflow; the buffer never passes
        // kMaxXmlAnswer, so the subtraction cannot go below zero.
        if (chunk.size() > kMaxXmlAnswer - xml->size())
          return Fail(http::BodyTooLarge(kMaxXmlAnswer));
        xml->append(chunk);
        return Ok();
      };
    }
    auto resp = transport->RoundTrip(req);
    // Only a 2xx answer gets the collected XML as its body.
    if (resp && xml && resp->status >= 200 && resp->status < 300) resp->body = std::move(*xml);
    return resp;
  }

  // Sends call, again when it fails in a way that may pass and the operation allows it, and
  // turns error answers into errors.
  // attempts, when given, receives the number of attempts made.
  Result<http::Response> Do(const Context& ctx, const Call& call, int* attempts = nullptr) const {
    if (!endpoint) return Fail(Wrap(call.op, endpoint.error()));
    if (call.bucket.empty()) return Fail(fmt::format("{}: no bucket name given", call.op));
    // Requests are signed and payloads hashed with the system's libcrypto.
    if (Status lib = crypto::Load(); !lib) return Fail(Wrap(call.op, lib.error()));
    // A call with a key addresses an object, and one without addresses the bucket itself.
    const std::string path = call.key ? ObjectPath(*endpoint, call.bucket, *call.key)
                                      : BucketPath(*endpoint, call.bucket);
    std::string payload_hash(kUnsignedPayload);
    // The checksum, where it is known before sending, goes in a header; a file region sent over
    // HTTPS carries it in a trailer, computed as it is sent.
    Call with = call;
    std::optional<Checksummer> sum;
    std::shared_ptr<TrailerBody> trailer;
    if (call.checksum != ChecksumAlgorithm::kNone) {
      // An in-memory body, or any body over plain HTTP, is summed before sending and its checksum
      // goes in a header. A file region over HTTPS is framed instead, and its checksum is computed
      // while it is read and sent last.
      if (call.body.View() || !endpoint->Secure()) {
        sum.emplace(call.checksum);
      } else {
        trailer = std::make_shared<TrailerBody>(call.body, call.checksum);
        payload_hash = kStreamingUnsignedTrailer;
        with.headers.emplace_back("Content-Encoding", "aws-chunked");
        // The service is told the body's size before framing, while the request itself carries the
        // framed length.
        with.headers.emplace_back("x-amz-decoded-content-length", std::to_string(call.body.Size()));
        with.headers.emplace_back("x-amz-trailer", trailer->TrailerName());
      }
    }
    // Over plain HTTP the payload's SHA-256 is signed, and the same read also feeds the checksum.
    // Over HTTPS the payload stays unsigned, or streams a trailer.
    if (!endpoint->Secure()) {
      Result<std::string> hash = PayloadHash(call.body, sum ? &*sum : nullptr);
      if (!hash) return Fail(Wrap(call.op, hash.error()));
      payload_hash = *hash;
    } else if (sum) {
      // Safe to dereference: on HTTPS, sum is only set when the body has an in-memory view.
      sum->Update(*call.body.View());
    }
    if (sum) {
      const std::string raw = sum->Finish();
      with.headers.emplace_back(ChecksumHeader(call.checksum), EncodeChecksum(raw));
      if (call.checksum_out) *call.checksum_out = raw;
    }
    Result<http::Response> sent = Send(ctx, with, path, payload_hash, trailer, attempts);
    // A trailer's checksum exists only after the whole body has been read for sending.
    if (sent && trailer && call.checksum_out) *call.checksum_out = trailer->Checksum();
    return sent;
  }

  Result<http::Response> Send(const Context& ctx, const Call& call, const std::string& path,
                              const std::string& payload_hash,
                              const std::shared_ptr<TrailerBody>& trailer, int* attempts) const {
    // At least one attempt is made, even if the policy asks for zero.
    const int max_attempts = call.retry ? std::max(1, options.retry.max_attempts) : 1;
    bool renewed = false;
    for (int attempt = 1;; ++attempt) {
      // The count is written each time round; a resend with renewed keys steps attempt back first,
      // so it is not counted again.
      if (attempts != nullptr) *attempts = attempt;
      // The generation taken with the keys lets the KeyRing tell which keys an answer or a refusal
      // belongs to.
      const KeyRing::Keys signing = keys->Current();
      Result<http::Response> resp =
          Attempt(ctx, call, path, payload_hash, signing.credentials, trailer);
      std::optional<Error> failure;
      // The keys' refusal, when the answer is one.
      std::optional<std::string> refused;
      if (!resp) {
        failure = resp.error();
      } else if (resp->status >= 300 ||
                 (call.error_in_200 && resp->status == 200 && xml::ParseError(resp->body))) {
        ServiceError e = xml::ParseError(resp->body).value_or(ServiceError{});
        if (RefusesKeys(e.code)) {
          refused = e.code;
        } else if (e.code.empty() && call.method == "HEAD" &&
                   (resp->status == 400 || resp->status == 403)) {
          refused = "";  // a HEAD answer has no body to say whether the keys were the reason
        }
        // Fields the error document lacks are taken from the status and the request-id headers.
        if (e.code.empty()) e.code = CodeForStatus(resp->status);
        e.status = resp->status;
        if (e.request_id.empty()) e.request_id = HeaderOr(*resp, "x-amz-request-id");
        if (e.host_id.empty()) e.host_id = HeaderOr(*resp, "x-amz-id-2");
        failure = ServiceFailure(call.op, std::move(e), HeaderOr(*resp, "Location"));
      } else {
        keys->Answered(signing.generation);
        return resp;
      }
      // A cancelled or expired context ends the loop before any renewal or retry.
      if (auto err = ctx.Err()) return Fail(Wrap(call.op, *err));
      // Keys are renewed at most once per Send. Renew reports whether new keys were had; if not,
      // the failure goes on to the normal retry decision.
      if (refused && !renewed) {
        // Sent again with new keys, as a fresh start rather than a retry.
        Result<bool> again = keys->Renew(ctx, signing.generation, *refused);
        if (!again) {
          return Fail(Error(fmt::format("{} (and new keys could not be had: {})",
                                        failure->Message(), again.error().Message()),
                            {*failure, again.error()}));
        }
        if (*again) {
          renewed = true;
          // The resend is a fresh start, so it does not use up an attempt.
          --attempt;
          continue;
        }
      } else if (resp && !refused) {
        keys->Answered(signing.generation);
      }
      // With a ServiceError, the message already names the operation. Other errors are wrapped
      // with the operation name and, past the first attempt, the attempt count, e.g. "PutObject
      // (after 3 attempts)".
      if (attempt >= max_attempts || !IsRetryable(*failure)) {
        if (As<ServiceError>(*failure) != nullptr) {
          // The message already names the operation.
          if (attempt == 1) return Fail(*failure);
          return Fail(Wrap(fmt::format("after {} attempts", attempt), *failure));
        }
        if (attempt == 1) return Fail(Wrap(call.op, *failure));
        return Fail(Wrap(fmt::format("{} (after {} attempts)", call.op, attempt), *failure));
      }
      if (options.on_retry) options.on_retry(call.op, attempt, *failure);
      // Wait reports true when the context ends during the backoff, which returns the context's
      // error.
      if (ctx.Wait(Backoff(options.retry, attempt))) {
        return Fail(Wrap(call.op, *ctx.Err()));
      }
    }
  }
};

Client::Client(ClientOptions options) {
  // The endpoint field starts as a failure only so that Impl can be built; it is replaced at once
  // by the parse result.
  auto impl = std::make_shared<Impl>(Impl{std::move(options), Fail("unset"), nullptr, nullptr});
  impl->endpoint = ParseEndpoint(impl->options.endpoint);
  impl->keys = std::make_shared<KeyRing>(impl->options.credentials, impl->options.renew_keys);
  impl->transport = impl->options.transport;
  // Without a given transport, a new one is built from the client's dial, TLS handshake and stall
  // timeouts.
  if (!impl->transport) {
    impl->transport = http::NewTransport(http::TransportOptions{impl->options.dial_timeout,
                                                                impl->options.tls_handshake_timeout,
                                                                impl->options.stall_timeout});
  }
  impl_ = std::move(impl);
}

const Result<Endpoint>& Client::GetEndpoint() const { return impl_->endpoint; }

// ---- Operations ----

Result<HeadBucketOutput> Client::HeadBucket(const Context& ctx, const HeadBucketInput& in) const {
  Impl::Call call = Impl::NewCall("HeadBucket", "HEAD", in.bucket);
  ASSIGN_OR_RETURN(auto resp, impl_->Do(ctx, call));
  // Empty when the answer carries no region header.
  return HeadBucketOutput{HeaderOr(resp, "x-amz-bucket-region")};
}

namespace {

// A missing Content-Length leaves length untouched, while a malformed one fails. An unparsable
// Last-Modified is ignored, leaving last_modified as it was.
Status ReadObjectHeaders(const http::Response& resp, int64_t& length, std::string& etag,
                         std::optional<Timestamp>& last_modified, std::string& version_id,
                         std::string& content_type, std::map<std::string, std::string>& meta) {
  if (auto v = HeaderOf(resp, "Content-Length")) {
    ASSIGN_OR_RETURN(length, ParseLength(*v));
  }
  etag = HeaderOr(resp, "ETag");
  if (auto v = HeaderOf(resp, "Last-Modified")) {
    auto t = xml::ParseHttpDate(*v);
    if (t) last_modified = *t;
  }
  version_id = HeaderOr(resp, "x-amz-version-id");
  content_type = HeaderOr(resp, "Content-Type");
  meta = Metadata(resp);
  return Ok();
}

// An absent header gives 0. from_chars takes the leading digits, so "12abc" gives 12, and a value
// with no leading digit leaves 0.
int PartsCount(const http::Response& resp) {
  int n = 0;
  const std::string v = HeaderOr(resp, "x-amz-mp-parts-count");
  std::from_chars(v.data(), v.data() + v.size(), n);
  return n;
}

// The answer of a GetObject as far as its header tells.
Result<GetObjectOutput> GetOutput(const http::Response& resp) {
  GetObjectOutput out;
  out.status = resp.status;
  TRY(ReadObjectHeaders(resp, out.content_length, out.etag, out.last_modified, out.version_id,
                        out.content_type, out.metadata));
  out.content_range = HeaderOr(resp, "Content-Range");
  // A ranged answer takes the total from Content-Range. A whole 200 answer's total is its length,
  // and other statuses leave it unset.
  if (!out.content_range.empty()) {
    out.total_size = TotalFromRange(out.content_range);
  } else if (resp.status == 200) {
    out.total_size = static_cast<uint64_t>(out.content_length);
  }
  out.checksum = ChecksumFromHeaders(resp.headers.All());
  out.parts_count = PartsCount(resp);
  return out;
}

}  // namespace

Result<HeadObjectOutput> Client::HeadObject(const Context& ctx, const HeadObjectInput& in) const {
  Impl::Call call = Impl::NewCall("HeadObject", "HEAD", in.bucket, in.key);
  // A part number is only sent when it is positive, so 0 asks for the whole object.
  if (in.part_number > 0) call.query.emplace_back("partNumber", std::to_string(in.part_number));
  if (!in.version_id.empty()) call.query.emplace_back("versionId", in.version_id);
  if (!in.if_match.empty()) call.headers.emplace_back("If-Match", in.if_match);
  if (in.checksum_mode) call.headers.emplace_back("x-amz-checksum-mode", "ENABLED");
  ASSIGN_OR_RETURN(auto resp, impl_->Do(ctx, call));
  // Without a length (a chunked answer) the object's size is unknown, not zero.
  if (!HeaderOf(resp, "Content-Length")) {
    return Fail("HeadObject: the answer gives no Content-Length, so the object's size is unknown");
  }
  HeadObjectOutput out;
  if (Status st = ReadObjectHeaders(resp, out.content_length, out.etag, out.last_modified,
                                    out.version_id, out.content_type, out.metadata);
      !st) {
    return Fail(Wrap("HeadObject", st.error()));
  }
  out.storage_class = HeaderOr(resp, "x-amz-storage-class");
  out.checksum = ChecksumFromHeaders(resp.headers.All());
  out.parts_count = PartsCount(resp);
  return out;
}

Result<GetObjectOutput> Client::GetObject(const Context& ctx, const GetObjectInput& in) const {
  // The body is only ever written to the sink, so a call without one is refused before sending.
  if (!in.sink) return Fail("GetObject: no sink for the body");
  Impl::Call call = Impl::NewCall("GetObject", "GET", in.bucket, in.key);
  if (!in.version_id.empty()) call.query.emplace_back("versionId", in.version_id);
  if (in.range) {
    // The range is inclusive: {0, 9} asks for "bytes=0-9", ten bytes, and equal ends ask for one
    // byte.
    if (in.range->second < in.range->first) return Fail("GetObject: empty range");
    call.headers.emplace_back("Range",
                              fmt::format("bytes={}-{}", in.range->first, in.range->second));
  }
  if (!in.if_match.empty()) call.headers.emplace_back("If-Match", in.if_match);
  if (in.part_number > 0) call.query.emplace_back("partNumber", std::to_string(in.part_number));
  if (in.checksum_mode) call.headers.emplace_back("x-amz-checksum-mode", "ENABLED");
  call.sink = in.sink;
  if (in.on_head) {
    // Captures in by reference, which holds because Do returns before GetObject does. A header
    // that fails to parse stops the body before any of it reaches the sink.
    call.on_head = [&in](const http::Response& head) -> Status {
      ASSIGN_OR_RETURN(GetObjectOutput out, GetOutput(head));
      return in.on_head(out);
    };
  }
  ASSIGN_OR_RETURN(auto resp, impl_->Do(ctx, call));
  // The output is read again from the final answer's header, independent of on_head.
  auto out = GetOutput(resp);
  if (!out) return Fail(Wrap("GetObject", out.error()));
  return out;
}

Result<PutObjectOutput> Client::PutObject(const Context& ctx, const PutObjectInput& in) const {
  Impl::Call call = Impl::NewCall("PutObject", "PUT", in.bucket, in.key);
  if (!in.content_type.empty()) call.headers.emplace_back("Content-Type", in.content_type);
  if (!in.storage_class.empty()) call.headers.emplace_back("x-amz-storage-class", in.storage_class);
  AddMetadata(call.headers, in.metadata);
  if (!in.content_md5.empty()) {
    // The caller gives the binary MD5, which is base64-encoded here for the header.
    call.headers.emplace_back("Content-MD5", crypto::Base64Encode(in.content_md5));
  }
  call.body = in.body;
  PutObjectOutput out;
  call.checksum = in.checksum_algorithm;
  // Points into out, which Do fills before this function returns.
  call.checksum_out = &out.checksum;
  ASSIGN_OR_RETURN(auto resp, impl_->Do(ctx, call));
  out.etag = HeaderOr(resp, "ETag");
  out.version_id = HeaderOr(resp, "x-amz-version-id");
  return out;
}

Result<CopyObjectOutput> Client::CopyObject(const Context& ctx, const CopyObjectInput& in) const {
  if (in.source_bucket.empty() || in.source_key.empty()) {
    return Fail("CopyObject: the source bucket and key must be given");
  }
  Impl::Call call = Impl::NewCall("CopyObject", "PUT", in.bucket, in.key);
  call.xml_answer = true;
  // The source is "bucket/key", percent-encoded with its slashes kept, exactly as named.
  std::string source = UriEncode(in.source_bucket, false) + "/" + UriEncode(in.source_key, true);
  if (!in.source_version_id.empty()) {
    source += "?versionId=" + UriEncode(in.source_version_id, false);
  }
  call.headers.emplace_back("x-amz-copy-source", source);
  if (!in.metadata_directive.empty()) {
    call.headers.emplace_back("x-amz-metadata-directive", in.metadata_directive);
  }
  if (!in.content_type.empty()) call.headers.emplace_back("Content-Type", in.content_type);
  AddMetadata(call.headers, in.metadata);
  // CopyObject can fail after a 200 status, so the answer's body is checked for an error document.
  call.error_in_200 = true;
  ASSIGN_OR_RETURN(auto resp, impl_->Do(ctx, call));
  auto out = xml::ParseCopyObject(resp.body);
  if (!out) return Fail(Wrap("CopyObject", out.error()));
  out->version_id = HeaderOr(resp, "x-amz-version-id");
  out->source_version_id = HeaderOr(resp, "x-amz-copy-source-version-id");
  return out;
}

Result<DeleteObjectOutput> Client::DeleteObject(const Context& ctx,
                                                const DeleteObjectInput& in) const {
  Impl::Call call = Impl::NewCall("DeleteObject", "DELETE", in.bucket, in.key);
  if (!in.version_id.empty()) call.query.emplace_back("versionId", in.version_id);
  ASSIGN_OR_RETURN(auto resp, impl_->Do(ctx, call));
  // The delete marker is reported only when the header is exactly "true".
  return DeleteObjectOutput{HeaderOr(resp, "x-amz-delete-marker") == "true",
                            HeaderOr(resp, "x-amz-version-id")};
}

Result<DeleteObjectsOutput> Client::DeleteObjects(const Context& ctx,
                                                  const DeleteObjectsInput& in) const {
  if (in.objects.empty()) return Fail("DeleteObjects: no keys to delete");
  if (in.objects.size() > kMaxDeleteObjects) {
    return Fail(fmt::format("DeleteObjects: {} keys in one request; at most {} are allowed",
                            in.objects.size(), kMaxDeleteObjects));
  }
  // Every key is checked before anything is sent, so one key XML cannot hold refuses the whole
  // request rather than part of it.
  for (const ObjectIdentifier& o : in.objects) {
    if (!text::XmlCarries(o.key) || !text::XmlCarries(o.version_id)) {
      return Fail(fmt::format(
          "DeleteObjects: the key {} (version {}) cannot be written in XML; delete it with "
          "DeleteObject",
          text::Quote(o.key), text::Quote(o.version_id)));
    }
  }
  Impl::Call call = Impl::NewCall("DeleteObjects", "POST", in.bucket);
  call.xml_answer = true;
  call.query.emplace_back("delete", "");
  std::string body = xml::DeleteObjectsBody(in.objects, in.quiet);
  // Loaded here because the MD5 below is needed before Do, which loads the library itself.
  if (Status lib = crypto::Load(); !lib) return Fail(Wrap(call.op, lib.error()));
  call.headers.emplace_back("Content-MD5", crypto::Base64Encode(crypto::Md5(body)));
  call.headers.emplace_back("Content-Type", "application/xml");
  call.body = Body::FromString(std::move(body));
  ASSIGN_OR_RETURN(auto resp, impl_->Do(ctx, call));
  auto out = xml::ParseDeleteObjects(resp.body);
  if (!out) return Fail(Wrap("DeleteObjects", out.error()));
  return out;
}

Result<ListObjectsV2Output> Client::ListObjectsV2(const Context& ctx,
                                                  const ListObjectsV2Input& in) const {
  Impl::Call call = Impl::NewCall("ListObjectsV2", "GET", in.bucket);
  call.xml_answer = true;
  call.query.emplace_back("list-type", "2");
  if (!in.prefix.empty()) call.query.emplace_back("prefix", in.prefix);
  if (!in.delimiter.empty()) call.query.emplace_back("delimiter", in.delimiter);
  if (!in.continuation_token.empty()) {
    call.query.emplace_back("continuation-token", in.continuation_token);
  }
  if (!in.start_after.empty()) call.query.emplace_back("start-after", in.start_after);
  if (in.max_keys) call.query.emplace_back("max-keys", std::to_string(*in.max_keys));
  // Asks for URL-encoded keys in the answer, the same encoding the size bound on XML answers
  // allows for.
  call.query.emplace_back("encoding-type", "url");
  ASSIGN_OR_RETURN(auto resp, impl_->Do(ctx, call));
  auto out = xml::ParseListObjectsV2(resp.body);
  if (!out) return Fail(Wrap("ListObjectsV2", out.error()));
  return out;
}

Result<ListObjectVersionsOutput> Client::ListObjectVersions(
    const Context& ctx, const ListObjectVersionsInput& in) const {
  Impl::Call call = Impl::NewCall("ListObjectVersions", "GET", in.bucket);
  call.xml_answer = true;
  call.query.emplace_back("versions", "");
  if (!in.prefix.empty()) call.query.emplace_back("prefix", in.prefix);
  if (!in.delimiter.empty()) call.query.emplace_back("delimiter", in.delimiter);
  if (!in.key_marker.empty()) call.query.emplace_back("key-marker", in.key_marker);
  if (!in.version_id_marker.empty()) {
    call.query.emplace_back("version-id-marker", in.version_id_marker);
  }
  if (in.max_keys) call.query.emplace_back("max-keys", std::to_string(*in.max_keys));
  call.query.emplace_back("encoding-type", "url");
  ASSIGN_OR_RETURN(auto resp, impl_->Do(ctx, call));
  auto out = xml::ParseListObjectVersions(resp.body);
  if (!out) return Fail(Wrap("ListObjectVersions", out.error()));
  return out;
}

Result<ListMultipartUploadsOutput> Client::ListMultipartUploads(
    const Context& ctx, const ListMultipartUploadsInput& in) const {
  Impl::Call call = Impl::NewCall("ListMultipartUploads", "GET", in.bucket);
  call.xml_answer = true;
  call.query.emplace_back("uploads", "");
  if (!in.prefix.empty()) call.query.emplace_back("prefix", in.prefix);
  if (!in.delimiter.empty()) call.query.emplace_back("delimiter", in.delimiter);
  if (!in.key_marker.empty()) call.query.emplace_back("key-marker", in.key_marker);
  if (!in.upload_id_marker.empty()) {
    call.query.emplace_back("upload-id-marker", in.upload_id_marker);
  }
  if (in.max_uploads) call.query.emplace_back("max-uploads", std::to_string(*in.max_uploads));
  call.query.emplace_back("encoding-type", "url");
  ASSIGN_OR_RETURN(auto resp, impl_->Do(ctx, call));
  auto out = xml::ParseListMultipartUploads(resp.body);
  if (!out) return Fail(Wrap("ListMultipartUploads", out.error()));
  return out;
}

Result<CreateMultipartUploadOutput> Client::CreateMultipartUpload(
    const Context& ctx, const CreateMultipartUploadInput& in) const {
  Impl::Call call = Impl::NewCall("CreateMultipartUpload", "POST", in.bucket, in.key);
  call.xml_answer = true;
  call.query.emplace_back("uploads", "");
  if (!in.content_type.empty()) call.headers.emplace_back("Content-Type", in.content_type);
  if (!in.storage_class.empty()) call.headers.emplace_back("x-amz-storage-class", in.storage_class);
  AddMetadata(call.headers, in.metadata);
  // The checksum type is sent only together with an algorithm.
  if (in.checksum_algorithm != ChecksumAlgorithm::kNone) {
    call.headers.emplace_back("x-amz-checksum-algorithm",
                              std::string(ChecksumName(in.checksum_algorithm)));
    call.headers.emplace_back("x-amz-checksum-type",
                              std::string(ChecksumTypeName(in.checksum_type)));
  }
  // Sent once: a second attempt after a lost answer would start a second upload that nobody
  // aborts.
  call.retry = false;
  ASSIGN_OR_RETURN(auto resp, impl_->Do(ctx, call));
  auto out = xml::ParseCreateMultipartUpload(resp.body);
  if (!out) return Fail(Wrap("CreateMultipartUpload", out.error()));
  return out;
}

Result<UploadPartOutput> Client::UploadPart(const Context& ctx, const UploadPartInput& in) const {
  // Part numbers outside 1 to 10000 are refused before any request.
  if (in.part_number < 1 || in.part_number > 10000) {
    return Fail(fmt::format("UploadPart: part number {} is outside 1 to 10000", in.part_number));
  }
  Impl::Call call = Impl::NewCall("UploadPart", "PUT", in.bucket, in.key);
  call.query.emplace_back("partNumber", std::to_string(in.part_number));
  call.query.emplace_back("uploadId", in.upload_id);
  call.body = in.body;
  UploadPartOutput out;
  call.checksum = in.checksum_algorithm;
  call.checksum_out = &out.checksum;
  ASSIGN_OR_RETURN(auto resp, impl_->Do(ctx, call));
  out.etag = HeaderOr(resp, "ETag");
  // A missing ETag is an error, since completing the upload needs each part's ETag.
  if (out.etag.empty()) return Fail("UploadPart: the answer has no ETag");
  return out;
}

Result<UploadPartCopyOutput> Client::UploadPartCopy(const Context& ctx,
                                                    const UploadPartCopyInput& in) const {
  if (in.part_number < 1 || in.part_number > 10000) {
    return Fail(
        fmt::format("UploadPartCopy: part number {} is outside 1 to 10000", in.part_number));
  }
  // The inclusive byte range must not run backwards; first equal to last copies one byte.
  if (in.source_bucket.empty() || in.source_key.empty() || in.last < in.first) {
    return Fail("UploadPartCopy: the source bucket, key and byte range must be given");
  }
  Impl::Call call = Impl::NewCall("UploadPartCopy", "PUT", in.bucket, in.key);
  call.xml_answer = true;
  call.query.emplace_back("partNumber", std::to_string(in.part_number));
  call.query.emplace_back("uploadId", in.upload_id);
  std::string source = UriEncode(in.source_bucket, false) + "/" + UriEncode(in.source_key, true);
  if (!in.source_version_id.empty()) {
    source += "?versionId=" + UriEncode(in.source_version_id, false);
  }
  call.headers.emplace_back("x-amz-copy-source", source);
  call.headers.emplace_back("x-amz-copy-source-range",
                            fmt::format("bytes={}-{}", in.first, in.last));
  if (!in.source_if_match.empty()) {
    call.headers.emplace_back("x-amz-copy-source-if-match", in.source_if_match);
  }
  // Like CopyObject, a failure can arrive as an <Error> document in a 200 answer.
  call.error_in_200 = true;
  ASSIGN_OR_RETURN(auto resp, impl_->Do(ctx, call));
  auto out = xml::ParseUploadPartCopy(resp.body);
  if (!out) return Fail(Wrap("UploadPartCopy", out.error()));
  return out;
}

namespace {

// The ETag S3 gives a completed multipart upload: the MD5 of the parts' binary MD5s, "-", and
// the number of parts; empty when a part's ETag is not a plain MD5.
std::string MultipartETag(const std::vector<CompletedPart>& parts) {
  std::string digests;
  for (const CompletedPart& p : parts) {
    std::string_view e = p.etag;
    // Surrounding quotes are stripped, then exactly 32 hex digits must remain. Each pair becomes
    // one byte, so two parts give 32 bytes and an ETag such as "<hex>-2". Any other form gives "",
    // which never matches.
    if (e.size() >= 2 && e.front() == '"' && e.back() == '"') e = e.substr(1, e.size() - 2);
    if (e.size() != 32) return "";
    for (size_t i = 0; i < 32; i += 2) {
      unsigned v = 0;
      auto [ptr, ec] = std::from_chars(e.data() + i, e.data() + i + 2, v, 16);
      if (ec != std::errc() || ptr != e.data() + i + 2) return "";
      digests += static_cast<char>(v);
    }
  }
  return fmt::format("\"{}-{}\"", crypto::HexEncode(crypto::Md5(digests)), parts.size());
}

}  // namespace

Result<CompleteMultipartUploadOutput> Client::CompleteMultipartUpload(
    const Context& ctx, const CompleteMultipartUploadInput& in) const {
  if (in.parts.empty()) return Fail("CompleteMultipartUpload: no parts");
  Impl::Call call = Impl::NewCall("CompleteMultipartUpload", "POST", in.bucket, in.key);
  call.xml_answer = true;
  call.query.emplace_back("uploadId", in.upload_id);
  call.headers.emplace_back("Content-Type", "application/xml");
  // The object's checksum and its type are sent only when the caller gives a checksum.
  if (!in.checksum.empty()) {
    call.headers.emplace_back(ChecksumHeader(in.checksum_algorithm), in.checksum);
    call.headers.emplace_back("x-amz-checksum-type",
                              std::string(ChecksumTypeName(in.checksum_type)));
  }
  call.body = Body::FromString(xml::CompleteMultipartUploadBody(in.parts, in.checksum_algorithm));
  call.error_in_200 = true;
  // Attempts are counted so that a NoSuchUpload after a retry is recognised as the possible
  // echo of an earlier success whose answer was lost.
  int attempts = 0;
  auto resp = impl_->Do(ctx, call, &attempts);
  if (!resp) {
    // A NoSuchUpload on the first attempt is a real failure, as is any other error.
    if (attempts < 2 || ErrorCode(resp.error()) != "NoSuchUpload") return Fail(resp.error());
    // An earlier attempt may have completed the upload. The object is there with the ETag of
    // exactly these parts only if so.
    auto head = HeadObject(ctx, HeadObjectInput{in.bucket, in.key, "", ""});
    const std::string expected = MultipartETag(in.parts);
    // The upload counts as done only if the object exists and its ETag is the one these exact
    // parts would produce; a failed HEAD or a mismatch falls through to the error.
    if (head && !expected.empty() && head->etag == expected) {
      return CompleteMultipartUploadOutput{"", in.bucket, in.key, head->etag, head->version_id};
    }
    return Fail(
        Wrap("CompleteMultipartUpload: the upload is gone after an attempt whose answer was lost, "
             "and the object does not hold these parts",
             resp.error()));
  }
  auto out = xml::ParseCompleteMultipartUpload(resp->body);
  if (!out) return Fail(Wrap("CompleteMultipartUpload", out.error()));
  out->version_id = HeaderOr(*resp, "x-amz-version-id");
  return out;
}

Result<AbortMultipartUploadOutput> Client::AbortMultipartUpload(
    const Context& ctx, const AbortMultipartUploadInput& in) const {
  Impl::Call call = Impl::NewCall("AbortMultipartUpload", "DELETE", in.bucket, in.key);
  call.query.emplace_back("uploadId", in.upload_id);
  int attempts = 0;
  auto resp = impl_->Do(ctx, call, &attempts);
  // After an attempt whose answer was lost, NoSuchUpload means that attempt did the work.
  if (!resp && !(attempts > 1 && ErrorCode(resp.error()) == "NoSuchUpload")) {
    return Fail(resp.error());
  }
  return AbortMultipartUploadOutput{};
}
}  // namespace talvo::s3
