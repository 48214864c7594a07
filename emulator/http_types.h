// The emulator's own view of one HTTP exchange, so that only the server file needs the HTTP
// library: handlers take an HttpRequest and give an HttpResponse.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::emulator {

struct HttpRequest {
  std::string method;
  std::string host;                   // the Host header as sent
  std::string raw_path;               // the path as sent, still percent-encoded
  std::vector<std::string> segments;  // the path's segments, each decoded
  std::string query;                  // the raw query text (after '?'), as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Over TLS, the connection's protocol version and cipher suite as negotiated ("TLSv1.3",
  // "TLS_AES_256_GCM_SHA384"); empty over plain HTTP.
  std::string tls_protocol;
  std::string tls_cipher;

  // The first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  // The first value of the query parameter (decoded), and whether it was there.
  bool QueryParam(std::string_view name, std::string& value) const;
  // The decoded path, segments joined by "/".
  std::string Path() const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool drop = false;  // close the connection without an answer
};

// A JSON answer.
HttpResponse JsonResponse(int status, const nlohmann::json& body);
// The REST API's error body {"reason": ..., "debug": ...}.
HttpResponse ApiError(int status, std::string_view reason, std::string_view debug);
// An OAuth error answer {"error": ..., "error_description": ...}.
HttpResponse OAuthError(int status, std::string_view error, std::string_view description);

}  // namespace talvo::emulator
