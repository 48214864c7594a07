// Path-style addressing on a fixed endpoint: every request goes to the endpoint's scheme and
// host, unchanged, then the endpoint's own base path, then "/" and the bucket as one
// percent-encoded segment, then (for objects) "/" and the key, percent-encoded segment by
// segment with its slashes kept. Keys are never cleaned: "..", "." and empty segments and a
// trailing "/" stay exactly as they are, since they are part of the object's name.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace talvo::s3 {

struct Endpoint {
  std::string scheme{};     // "http" or "https"
  std::string host{};       // "host" or "host:port", as written in the URL
  std::string base_path{};  // percent-encoded, without a trailing "/"; often empty

  bool Secure() const { return scheme == "https"; }
  // "https://host:port" (no path).
  std::string Origin() const { return scheme + "://" + host; }
};

// Reads an endpoint URL such as "https://s3.se-sto.talvo.cloud" or "http://127.0.0.1:9000/base".
Result<Endpoint> ParseEndpoint(std::string_view url);

// base path + "/" + bucket.
std::string BucketPath(const Endpoint& endpoint, std::string_view bucket);
// base path + "/" + bucket + "/" + key.
std::string ObjectPath(const Endpoint& endpoint, std::string_view bucket, std::string_view key);

}  // namespace talvo::s3
