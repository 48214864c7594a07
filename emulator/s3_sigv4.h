// AWS Signature Version 4 as the S3 side checks it: the canonical request, the string to sign,
// the signing key, and the parsed forms of the Authorization header and of a presigned query.
// Everything here is a pure function of its inputs, so it can be checked against published
// examples and an independent signer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::emulator::sigv4 {

inline constexpr char kAlgorithm[] = "AWS4-HMAC-SHA256";
inline constexpr char kUnsignedPayload[] = "UNSIGNED-PAYLOAD";
// The hex SHA-256 of an empty body.
inline constexpr char kEmptySha256[] =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a signature covers.
struct Request {
  std::string method;
  std::string raw_path;   // as sent, still percent-encoded
  std::string raw_query;  // as sent, without '?'
  Headers headers;        // every header as sent
};

// The signed parameters of a request, from either form.
struct Credential {
  std::string access_key_id;
  std::string date;     // yyyymmdd of the scope
  std::string region;   // of the scope
  std::string service;  // of the scope
  std::string terminator;
  std::vector<std::string> signed_headers;  // lower case, as listed
  std::string signature;                    // lower-case hex
  std::string amz_date;                     // yyyymmddThhmmssZ
  std::string payload_hash;                 // the hash the canonical request ends with
  std::string session_token;                // empty when none was sent
  int64_t expires = 0;                      // presigned: X-Amz-Expires seconds; 0 otherwise
  bool presigned = false;
};

// True for exactly n lower-case hex digits (signatures, payload hashes).
bool IsLowerHex(std::string_view s, size_t n);

// The canonical URI: the path decoded and encoded again (S3 paths are encoded once, never
// normalised). False when the path holds a malformed escape.
bool CanonicalUri(std::string_view raw_path, std::string& out);
// The canonical query: every parameter decoded ('+' is a plus, not a blank) and encoded again,
// sorted by name then value; X-Amz-Signature is left out. False on a malformed escape.
bool CanonicalQuery(std::string_view raw_query, std::string& out);
// The canonical headers block (each "name:value\n") of the signed headers: values trimmed,
// inner runs of blanks folded, repeated headers joined with ','. Signed headers that are absent
// contribute an empty value, which then fails the comparison.
std::string CanonicalHeaders(const Headers& headers, const std::vector<std::string>& names);

// The canonical request for the credential's signed headers and payload hash.
std::string CanonicalRequest(const Request& req, const Credential& cred);
// "AWS4-HMAC-SHA256\n<amz date>\n<scope>\n<hex sha256 of canonical request>".
std::string StringToSign(const std::string& canonical_request, const Credential& cred);
// The derived signing key for a secret and a scope.
std::string SigningKey(std::string_view secret, std::string_view date, std::string_view region,
                       std::string_view service);
// The lower-case hex signature of a string to sign with a derived key.
std::string Sign(std::string_view signing_key, std::string_view string_to_sign);

// Parses "AWS4-HMAC-SHA256 Credential=AKID/date/region/service/aws4_request,
// SignedHeaders=a;b, Signature=hex". Fills access key, scope, signed headers and signature; the
// date, payload hash and token come from the headers. Returns an error text or nullopt.
std::optional<std::string> ParseAuthorization(std::string_view value, Credential& out);
// Parses the X-Amz-* parameters of a presigned query. Returns an error text or nullopt.
std::optional<std::string> ParsePresigned(std::string_view raw_query, Credential& out);

// Seconds since the epoch of a yyyymmddThhmmssZ time, or nullopt when malformed.
std::optional<int64_t> ParseAmzDate(std::string_view text);
// The yyyymmdd form of a time.
std::string DateStamp(int64_t unix_seconds);

}  // namespace talvo::emulator::sigv4
