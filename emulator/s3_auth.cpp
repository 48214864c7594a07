// The signature checks of every S3 request: the credential's form and scope, the signed headers,
// the request time, the temporary key and its session token, the signature itself and the
// payload hash it covers; then the keys' user's access to the project.
#include <algorithm>

#include "emulator/redact.h"
#include "emulator/s3_service.h"
#include "emulator/s3_sigv4.h"
#include "emulator/s3_time.h"
#include "emulator/util.h"

namespace talvo::emulator::s3 {

namespace {

bool Signs(const sigv4::Credential& cred, const std::string& header) {
  return std::find(cred.signed_headers.begin(), cred.signed_headers.end(), header) !=
         cred.signed_headers.end();
}

// The error code for a credential that does not parse or does not fit the request.
const char* MalformedCode(const sigv4::Credential& cred) {
  return cred.presigned ? "AuthorizationQueryParametersError" : "AuthorizationHeaderMalformed";
}

// Reads the credential from the Authorization header or the presigned query.
std::optional<Reply> ReadCredential(const Call& c, sigv4::Credential& cred) {
  std::string authorization = c.Header("Authorization");
  bool presigned = c.Has("X-Amz-Algorithm") || c.Has("X-Amz-Signature");
  if (authorization.empty() && !presigned) {
    return c.Error("AccessDenied",
                   "Anonymous access is not allowed: sign the request with "
                   "keys from the token exchange.");
  }
  if (!authorization.empty() && presigned) {
    return c.Error("InvalidArgument",
                   "Only one auth mechanism allowed; only the X-Amz-Algorithm "
                   "query parameter or the Authorization header may be given.");
  }
  if (presigned) {
    cred.presigned = true;
    if (auto bad = sigv4::ParsePresigned(c.req.query, cred)) {
      return c.Error(MalformedCode(cred), *bad);
    }
    return std::nullopt;
  }
  if (auto bad = sigv4::ParseAuthorization(authorization, cred)) {
    return c.Error(MalformedCode(cred), *bad);
  }
  cred.amz_date = c.Header("x-amz-date");
  cred.session_token = c.Header("x-amz-security-token");
  if (!c.HasHeader("x-amz-content-sha256")) {
    return c.Error("InvalidRequest",
                   "Missing required header for this request: x-amz-content-sha256");
  }
  cred.payload_hash = c.Header("x-amz-content-sha256");
  return std::nullopt;
}

// The credential's scope against the request: its date, service and region, and every x-amz-*
// header signed (the host header too).
std::optional<Reply> CheckScope(const Call& c, const sigv4::Credential& cred) {
  const char* malformed = MalformedCode(cred);
  if (cred.amz_date.substr(0, 8) != cred.date) {
    return c.Error(malformed, "Invalid credential date. Date is not the same as X-Amz-Date.");
  }
  if (cred.service != "s3") {
    return c.Error(malformed, "The credential's service must be s3, not '" + cred.service + "'.");
  }
  if (cred.region != c.region) {
    return c.Error(malformed,
                   "The authorization header is malformed; the region '" + cred.region +
                       "' is wrong; expecting '" + c.region + "'",
                   {{"Region", c.region}});
  }
  if (!Signs(cred, "host")) return c.Error("AccessDenied", "The host header must be signed.");
  std::string unsigned_headers;
  for (const auto& [k, v] : c.req.headers) {
    std::string name = ToLower(k);
    if (!name.starts_with("x-amz-") || Signs(cred, name)) continue;
    unsigned_headers += (unsigned_headers.empty() ? "" : ", ") + name;
  }
  if (!unsigned_headers.empty()) {
    return c.Error("AccessDenied",
                   "There were headers present in the request which were not signed",
                   {{"HeadersNotSigned", unsigned_headers}});
  }
  return std::nullopt;
}

// The request time: within the skew of now, or within a presigned request's validity.
std::optional<Reply> CheckTime(const Call& c, const sigv4::Credential& cred, int64_t when,
                               int64_t now) {
  if (cred.presigned) {
    if (when > now + kMaxSkewSeconds) return c.Error("AccessDenied", "Request is not valid yet");
    if (now > when + cred.expires) {
      return c.Error("AccessDenied", "Request has expired",
                     {{"X-Amz-Expires", std::to_string(cred.expires)},
                      {"Expires", Rfc3339(when + cred.expires)},
                      {"ServerTime", Rfc3339(now)}});
    }
  } else if (when > now + kMaxSkewSeconds || when < now - kMaxSkewSeconds) {
    return c.Error("RequestTimeTooSkewed", "",
                   {{"RequestTime", cred.amz_date},
                    {"ServerTime", Rfc3339(now)},
                    {"MaxAllowedSkewMilliseconds", std::to_string(kMaxSkewSeconds * 1000)}});
  }
  return std::nullopt;
}

// Whether the signature matches with the key. The HTTP library hands header values over with
// their %XX escapes decoded, and clients sign x-amz-copy-source as they encoded it: the
// encodings clients use are tried in turn. canonical and to_sign are those of the request as
// received, for the error.
bool SignatureMatches(const Call& c, const sigv4::Credential& cred, const std::string& key,
                      std::string& canonical, std::string& to_sign) {
  sigv4::Request sreq{c.req.method, c.req.raw_path, c.req.query, c.req.headers};
  canonical = sigv4::CanonicalRequest(sreq, cred);
  to_sign = sigv4::StringToSign(canonical, cred);
  if (key.empty()) return false;
  if (SameSecret(sigv4::Sign(key, to_sign), cred.signature)) return true;
  if (!c.HasHeader("x-amz-copy-source")) return false;
  for (const char* safe : {"/", "/$&,:;=@"}) {
    sigv4::Request alt = sreq;
    for (auto& [k, v] : alt.headers) {
      if (ToLower(k) != "x-amz-copy-source") continue;
      size_t q = v.find("?versionId=");
      v = UrlEncode(v.substr(0, q), safe) + (q == std::string::npos ? "" : v.substr(q));
    }
    std::string alt_sts = sigv4::StringToSign(sigv4::CanonicalRequest(alt, cred), cred);
    if (SameSecret(sigv4::Sign(key, alt_sts), cred.signature)) return true;
  }
  return false;
}

// The payload hash: a body's SHA-256, UNSIGNED-PAYLOAD, or an unsigned aws-chunked body with a
// trailing checksum (signed chunks are not served).
std::optional<Reply> CheckPayloadHash(const Call& c, const std::string& ph) {
  if (ph == "STREAMING-UNSIGNED-PAYLOAD-TRAILER") return std::nullopt;
  if (ph.starts_with("STREAMING-")) {
    return c.Error("NotImplemented",
                   "Chunked uploads with signed chunks are not supported; send UNSIGNED-PAYLOAD, "
                   "the body's SHA-256, or STREAMING-UNSIGNED-PAYLOAD-TRAILER.");
  }
  if (ph != sigv4::kUnsignedPayload && !sigv4::IsLowerHex(ph, 64)) {
    return c.Error("InvalidArgument",
                   "x-amz-content-sha256 must be UNSIGNED-PAYLOAD or a valid sha256 value.");
  }
  return std::nullopt;
}

}  // namespace

std::optional<Reply> Service::Impl::Authenticate(Call& c) {
  sigv4::Credential cred;
  if (auto bad = ReadCredential(c, cred)) return bad;
  auto when = sigv4::ParseAmzDate(cred.amz_date);
  if (!when) {
    return c.Error("AccessDenied",
                   "AWS authentication requires a valid x-amz-date (yyyymmddThhmmssZ).");
  }
  if (auto bad = CheckScope(c, cred)) return bad;
  int64_t now = NowUnix();
  if (auto bad = CheckTime(c, cred, *when, now)) return bad;
  std::string signing_key;
  {
    std::lock_guard lock(mu);
    auto it = keys.find(cred.access_key_id);
    if (it == keys.end()) {
      return c.Error("InvalidAccessKeyId", "", {{"AWSAccessKeyId", cred.access_key_id}});
    }
    const TempKey& k = it->second;
    if (now >= k.expiry) return c.Error("ExpiredToken", "", {{"Token-0", kRedacted}});
    if (cred.session_token.empty() || !SameSecret(Sha256(cred.session_token), k.token_hash)) {
      return c.Error("InvalidToken");
    }
    auto sk = k.signing.find(cred.date + "/" + cred.region);
    if (sk != k.signing.end()) signing_key = sk->second;
    c.project = k.project;
    c.who = k.who;
  }
  c.akid = cred.access_key_id;
  std::string canonical, to_sign;
  if (!SignatureMatches(c, cred, signing_key, canonical, to_sign)) {
    return c.Error("SignatureDoesNotMatch", "",
                   {{"AWSAccessKeyId", cred.access_key_id},
                    {"StringToSign", to_sign},
                    {"SignatureProvided", cred.signature},
                    {"CanonicalRequest", canonical}});
  }
  if (auto bad = CheckPayloadHash(c, cred.payload_hash)) return bad;
  c.payload_hash = cred.payload_hash;
  if (api.ProjectAccess(c.project, c.who) != 0) {
    return c.Error("AccessDenied", "The keys' user no longer has access to project " + c.project);
  }
  return std::nullopt;
}

}  // namespace talvo::emulator::s3
