/*
 * Builds a profile's S3 client options: the given endpoint, region and keys, both set-up timeouts
 * at kConnectTimeout, and a fixed user agent.
 */
#include "private/pkg/s3options/s3options.h"

namespace talvo::s3options {

s3::ClientOptions Options(const std::string& endpoint, const std::string& region,
                          s3::Credentials credentials) {
  s3::ClientOptions o;
  o.endpoint = endpoint;
  o.region = region;
  o.credentials = std::move(credentials);
  o.dial_timeout = kConnectTimeout;
  o.tls_handshake_timeout = kConnectTimeout;
  o.user_agent = "talvo-cli";
  return o;
}

}  // namespace talvo::s3options
