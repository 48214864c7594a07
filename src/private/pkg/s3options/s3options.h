// The S3 client settings of a profile: the fixed endpoint (the profile's S3 URL, its host left
// unchanged and the bucket always a path segment) and the connection set-up limits.
#pragma once

#include <chrono>
#include <string>

#include "platform/error.h"
#include "platform/s3/client.h"

namespace talvo::s3options {

// Dialling and the TLS handshake to the S3 endpoint are each bounded by this.
inline constexpr std::chrono::milliseconds kConnectTimeout{3100};

// The client options for endpoint and region with the given keys: path style on the unchanged
// host, single percent-encoding of paths, the connection limits above, the client's defaults
// otherwise.
s3::ClientOptions Options(const std::string& endpoint, const std::string& region,
                          s3::Credentials credentials);

}  // namespace talvo::s3options
