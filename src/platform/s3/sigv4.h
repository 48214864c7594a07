// AWS Signature Version 4 for the S3 protocol, as pure functions of their inputs: a request's
// method, path, query, headers and payload hash become its canonical request, the string to
// sign and the signature, with nothing read from the clock or the environment.
//
// S3 signs the path as it is sent: the canonical URI is the request's path encoded once (no
// second encoding, no removal of "." or ".." segments, no merging of slashes).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::s3 {

// The payload hash of a request whose body is not hashed (what S3 clients send over TLS).
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
// Hex SHA-256 of the empty string.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Credentials {
  std::string access_key_id{};
  std::string secret_access_key{};
  // Empty for long-term keys; sent as X-Amz-Security-Token and signed when set.
  std::string session_token{};
};

using Params = std::vector<std::pair<std::string, std::string>>;

// What a signature covers.
struct SignableRequest {
  std::string method{};
  // The path exactly as it goes on the wire, already percent-encoded once; empty reads as "/".
  std::string path{};
  // Query parameters, not encoded (the signer encodes them); a parameter without a value has
  // an empty value.
  Params query{};
  // Header fields to sign, Host included; names in any case.
  Params headers{};
  // Hex SHA-256 of the body, or kUnsignedPayload.
  std::string payload_hash{};
};

struct SigningParams {
  Credentials credentials{};
  std::string region{};
  std::string service = "s3";
  std::chrono::system_clock::time_point time{};
};

struct Signature {
  std::string amz_date{};  // "20130524T000000Z"
  std::string scope{};     // "20130524/us-east-1/s3/aws4_request"
  std::string canonical_request{};
  std::string string_to_sign{};
  std::string signed_headers{};  // "host;range;x-amz-date"
  std::string signature{};       // 64 lower-case hex digits
  std::string authorization{};   // the Authorization header value
};

// RFC 3986 percent-encoding as the signature wants it: letters, digits and "-._~" stay, every
// other byte becomes "%XX" (upper-case hex); "/" stays only when keep_slash is set.
std::string UriEncode(std::string_view s, bool keep_slash);

// The canonical query string: names and values encoded with UriEncode, pairs sorted by
// encoded name then value, "name=value" joined by "&". Also usable as the query of the URL
// that is sent, so that what is signed and what is sent are the same text.
std::string CanonicalQuery(const Params& query);

// "20130524T000000Z" for the given time (UTC).
std::string AmzDate(std::chrono::system_clock::time_point time);

// The signature of req as it stands (req.headers must already hold every field to sign).
Signature Compute(const SignableRequest& req, const SigningParams& params);

// Prepares req for sending with an Authorization header: sets X-Amz-Date,
// X-Amz-Content-Sha256 (the payload hash) and, with a session token, X-Amz-Security-Token in
// req.headers, signs, and adds the Authorization header.
Signature SignRequest(SignableRequest& req, const SigningParams& params);

// Presigns req: adds X-Amz-Algorithm, X-Amz-Credential, X-Amz-Date, X-Amz-Expires,
// X-Amz-SignedHeaders (and X-Amz-Security-Token with a session token) to req.query, signs with
// kUnsignedPayload, and adds X-Amz-Signature. The URL to hand out is the path followed by "?"
// and CanonicalQuery(req.query).
Signature Presign(SignableRequest& req, const SigningParams& params, std::chrono::seconds expires);

}  // namespace talvo::s3
