#include "platform/s3/endpoint.h"

#include <fmt/format.h>

#include "platform/s3/sigv4.h"
#include "platform/url/url.h"

namespace talvo::s3 {

Result<Endpoint> ParseEndpoint(std::string_view raw) {
  ASSIGN_OR_RETURN(auto u, url::Parse(raw));
  if (u.scheme != "http" && u.scheme != "https") {
    return Fail(fmt::format("S3 endpoint {:?}: the scheme must be http or https", raw));
  }
  if (u.host.empty()) return Fail(fmt::format("S3 endpoint {:?} has no host", raw));
  // Only scheme, host and path may appear; any other component of the URL is refused rather than
  // quietly dropped.
  if (!u.raw_query.empty() || u.force_query || !u.fragment.empty() || !u.userinfo.empty()) {
    return Fail(fmt::format(
        "S3 endpoint {:?}: a user, query or fragment has no place in an endpoint URL", raw));
  }
  Endpoint e;
  e.scheme = u.scheme;
  e.host = u.host;
  e.base_path = u.EscapedPath();
  while (!e.base_path.empty() && e.base_path.back() == '/') e.base_path.pop_back();
  return e;
}

std::string BucketPath(const Endpoint& endpoint, std::string_view bucket) {
  // The false flag keeps any slash in the bucket encoded; ObjectPath passes true for the key.
  return endpoint.base_path + "/" + UriEncode(bucket, false);
}

std::string ObjectPath(const Endpoint& endpoint, std::string_view bucket, std::string_view key) {
  return BucketPath(endpoint, bucket) + "/" + UriEncode(key, true);
}

}  // namespace talvo::s3
