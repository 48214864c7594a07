#include "platform/s3/sigv4.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

#include "platform/crypto/crypto.h"
#include "platform/text/ascii.h"

namespace talvo::s3 {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A header value with blanks at both ends removed and every inner run of blanks made one space.
std::string TrimAll(std::string_view v) {
  std::string out;
  bool pending_space = false;
  for (char c : v) {
    if (IsSpace(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

std::string SigningKey(const SigningParams& params, std::string_view date) {
  std::string k = crypto::HmacSha256("AWS4" + params.credentials.secret_access_key, date);
  k = crypto::HmacSha256(k, params.region);
  k = crypto::HmacSha256(k, params.service);
  return crypto::HmacSha256(k, "aws4_request");
}

void SetHeader(Params& headers, std::string_view name, std::string value) {
  std::erase_if(headers,
                [&](const auto& h) { return text::AsciiLower(h.first) == text::AsciiLower(name); });
  headers.emplace_back(std::string(name), std::move(value));
}

}  // namespace

std::string UriEncode(std::string_view s, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
        (c == '/' && keep_slash)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string CanonicalQuery(const Params& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) {
    encoded.emplace_back(UriEncode(name, false), UriEncode(value, false));
  }
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::string AmzDate(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[20];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

Signature Compute(const SignableRequest& req, const SigningParams& params) {
  Signature sig;
  sig.amz_date = AmzDate(params.time);
  const std::string date = sig.amz_date.substr(0, 8);
  sig.scope = fmt::format("{}/{}/{}/aws4_request", date, params.region, params.service);

  // Header fields by lower-case name; repeated fields join with ",".
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : req.headers) {
    std::string key = text::AsciiLower(TrimAll(name));
    auto [it, fresh] = headers.try_emplace(key, TrimAll(value));
    if (!fresh) it->second += "," + TrimAll(value);
  }
  std::string canonical_headers;
  for (const auto& [name, value] : headers) {
    canonical_headers += name + ":" + value + "\n";
    if (!sig.signed_headers.empty()) sig.signed_headers += ';';
    sig.signed_headers += name;
  }

  sig.canonical_request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", req.method,
                                      req.path.empty() ? "/" : req.path, CanonicalQuery(req.query),
                                      canonical_headers, sig.signed_headers, req.payload_hash);
  sig.string_to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", sig.amz_date, sig.scope,
                                   crypto::HexEncode(crypto::Sha256(sig.canonical_request)));
  sig.signature =
      crypto::HexEncode(crypto::HmacSha256(SigningKey(params, date), sig.string_to_sign));
  sig.authorization =
      fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                  params.credentials.access_key_id, sig.scope, sig.signed_headers, sig.signature);
  return sig;
}

Signature SignRequest(SignableRequest& req, const SigningParams& params) {
  std::erase_if(req.headers,
                [](const auto& h) { return text::AsciiLower(h.first) == "authorization"; });
  SetHeader(req.headers, "X-Amz-Date", AmzDate(params.time));
  SetHeader(req.headers, "X-Amz-Content-Sha256", req.payload_hash);
  if (!params.credentials.session_token.empty()) {
    SetHeader(req.headers, "X-Amz-Security-Token", params.credentials.session_token);
  }
  Signature sig = Compute(req, params);
  req.headers.emplace_back("Authorization", sig.authorization);
  return sig;
}

Signature Presign(SignableRequest& req, const SigningParams& params, std::chrono::seconds expires) {
  static constexpr std::string_view kAuthParams[] = {
      "X-Amz-Algorithm",     "X-Amz-Credential", "X-Amz-Date",          "X-Amz-Expires",
      "X-Amz-SignedHeaders", "X-Amz-Signature",  "X-Amz-Security-Token"};
  std::erase_if(req.query, [](const auto& q) {
    return std::find(std::begin(kAuthParams), std::end(kAuthParams), q.first) !=
           std::end(kAuthParams);
  });
  req.payload_hash = std::string(kUnsignedPayload);
  // The signed-headers list comes from a first pass; the signature itself from the second,
  // once every parameter is in place.
  Signature names = Compute(req, params);
  const std::string amz_date = AmzDate(params.time);
  req.query.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
  req.query.emplace_back("X-Amz-Credential", params.credentials.access_key_id + "/" + names.scope);
  req.query.emplace_back("X-Amz-Date", amz_date);
  req.query.emplace_back("X-Amz-Expires", std::to_string(expires.count()));
  req.query.emplace_back("X-Amz-SignedHeaders", names.signed_headers);
  if (!params.credentials.session_token.empty()) {
    req.query.emplace_back("X-Amz-Security-Token", params.credentials.session_token);
  }
  Signature sig = Compute(req, params);
  req.query.emplace_back("X-Amz-Signature", sig.signature);
  return sig;
}

}  // namespace talvo::s3
