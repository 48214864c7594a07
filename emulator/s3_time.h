// The time forms of the S3 side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "emulator/util.h"

namespace talvo::emulator::s3 {

// Listings and copy results: "2026-01-02T03:04:05.000Z".
inline std::string IsoTime(int64_t t) { return FormatUtc(t, "%Y-%m-%dT%H:%M:%S.000Z"); }
// Expiries and server times in messages: "2026-01-02T03:04:05Z".
inline std::string Rfc3339(int64_t t) { return FormatUtc(t, "%Y-%m-%dT%H:%M:%SZ"); }
// HTTP headers: "Fri, 02 Jan 2026 03:04:05 GMT".
inline std::string HttpDate(int64_t t) { return FormatUtc(t, "%a, %d %b %Y %H:%M:%S GMT"); }
// Seconds since the epoch of an HTTP date, or nullopt when the text is not one.
std::optional<int64_t> ParseHttpDate(const std::string& text);

}  // namespace talvo::emulator::s3
