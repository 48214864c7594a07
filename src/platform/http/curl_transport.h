// Details of the libcurl transport that tests and diagnostics need; callers use http.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace talvo::http {

// Loads libcurl.so.4 on first call (it is not linked, so the program starts without it) and
// initialises it; later calls return the outcome of the first.
Status LoadCurl();
// Loads the library by another name; for tests of the failure only (a success would replace the
// functions in use).
Status LoadCurlForTest(const char* soname);

// The host list handed to libcurl as its no-proxy setting: the NO_PROXY (or no_proxy) value of
// the environment, extended so that loopback names and addresses never go through a proxy.
std::string NoProxyList(std::optional<std::string_view> env_no_proxy);

}  // namespace talvo::http
