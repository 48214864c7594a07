/*
 * Implements the Signature Version 4 pieces the emulator checks requests with. ParseAuthorization
 * or ParsePresigned first fills a Credential from the header or from the query. CanonicalRequest
 * and StringToSign then rebuild what the client signed. SigningKey derives the key from the secret
 * and the scope, and Sign turns the final HMAC into 64 lower-case hex digits, the form both
 * parsers require of the signature a request carries. The helpers share no state, and every
 * failure comes back as an English message or as false, never as an exception.
 */
#include "emulator/s3_sigv4.h"

#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>

#include "emulator/util.h"

namespace talvo::emulator::sigv4 {

namespace {

// HMAC-SHA256 through OpenSSL's one-shot call. It returns the raw digest bytes, not hex, because
// SigningKey chains the output as the next key.
std::string Hmac(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

// Trims and folds inner runs of blanks into one.
std::string FoldBlanks(std::string_view s) {
  std::string t = Trim(s), out;
  out.reserve(t.size());
  // blank records whether the last character written was a folded blank, so "a \t  b" becomes "a
  // b". The earlier Trim keeps folding from leaving a blank at either end.
  bool blank = false;
  for (char c : t) {
    if (c == ' ' || c == '\t') {
      if (!blank) out += ' ';
      blank = true;
    } else {
      out += c;
      blank = false;
    }
  }
  return out;
}

// Splits "AKID/date/region/service/aws4_request".
std::optional<std::string> ParseScope(std::string_view text, Credential& out) {
  // The scope is split on every '/', so it must have exactly five fields. The date is only checked
  // to be eight digits, and region and service are kept as given.
  auto parts = Split(text, '/');
  if (parts.size() != 5)
    return "the credential must have the form AKID/date/region/service/aws4_request";
  out.access_key_id = parts[0];
  out.date = parts[1];
  out.region = parts[2];
  out.service = parts[3];
  out.terminator = parts[4];
  if (out.access_key_id.empty()) return "the credential names no access key";
  if (out.date.size() != 8 || !std::all_of(out.date.begin(), out.date.end(), ::isdigit)) {
    return "the credential's date must be yyyymmdd";
  }
  if (out.terminator != "aws4_request") return "the credential must end in aws4_request";
  return std::nullopt;
}

std::optional<std::string> ParseSignedHeaders(std::string_view text, Credential& out) {
  // The list is cleared first so that a repeated SignedHeaders part replaces it instead of
  // extending it. Names are lower-cased, and their order is kept because CanonicalRequest follows
  // it.
  out.signed_headers.clear();
  for (auto& h : Split(text, ';')) {
    if (h.empty()) return "SignedHeaders holds an empty name";
    out.signed_headers.push_back(ToLower(h));
  }
  if (out.signed_headers.empty()) return "SignedHeaders is empty";
  return std::nullopt;
}

}  // namespace

// The length must be exactly n and only 0-9 and a-f pass, so a signature in upper-case hex is
// refused.
bool IsLowerHex(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Decoding then re-encoding with '/' left bare gives equal results for equivalent escapes, so
// "%41" and "A" yield the same path. An empty path becomes "/", and a malformed escape returns
// false.
bool CanonicalUri(std::string_view raw_path, std::string& out) {
  std::string decoded;
  if (!UrlDecode(raw_path, decoded, false)) return false;
  out = UrlEncode(decoded.empty() ? "/" : decoded, "/");
  return true;
}

// X-Amz-Signature is dropped because a presigned signature cannot cover itself. The pairs are
// sorted after encoding, by name and then by value, so "b=2&a=1" becomes "a=1&b=2" and repeated
// names stay in value order.
bool CanonicalQuery(std::string_view raw_query, std::string& out) {
  std::vector<std::pair<std::string, std::string>> params;
  if (!ParseForm(raw_query, params, false)) return false;
  std::erase_if(params, [](const auto& kv) { return kv.first == "X-Amz-Signature"; });
  for (auto& [k, v] : params) {
    k = UrlEncode(k);
    v = UrlEncode(v);
  }
  std::sort(params.begin(), params.end());
  out.clear();
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return true;
}

// Every signed name gets a line even when the request lacks that header, giving "name:". Several
// headers with one name are matched without regard to case and joined with commas in the order the
// request holds them.
std::string CanonicalHeaders(const Headers& headers, const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    std::string value;
    bool first = true;
    for (const auto& [k, v] : headers) {
      if (ToLower(k) != name) continue;
      if (!first) value += ',';
      value += FoldBlanks(v);
      first = false;
    }
    out += name + ":" + value + "\n";
  }
  return out;
}

std::string CanonicalRequest(const Request& req, const Credential& cred) {
  std::string uri, query;
  // If the path or query does not canonicalize, the raw text stands in, so a canonical request is
  // still produced instead of an error here.
  if (!CanonicalUri(req.raw_path, uri)) uri = req.raw_path;
  if (!CanonicalQuery(req.raw_query, query)) query = req.raw_query;
  std::string signed_list;
  for (const auto& h : cred.signed_headers) {
    if (!signed_list.empty()) signed_list += ';';
    signed_list += h;
  }
  return req.method + "\n" + uri + "\n" + query + "\n" +
         CanonicalHeaders(req.headers, cred.signed_headers) + "\n" + signed_list + "\n" +
         cred.payload_hash;
}

// The middle line rebuilds the credential scope from its parts. The last line is the hex SHA-256
// of the canonical request.
std::string StringToSign(const std::string& canonical_request, const Credential& cred) {
  return std::string(kAlgorithm) + "\n" + cred.amz_date + "\n" + cred.date + "/" + cred.region +
         "/" + cred.service + "/" + cred.terminator + "\n" + Hex(Sha256(canonical_request));
}

// Each step is an HMAC keyed by the one before: the date, then the region, the service and
// "aws4_request". The result depends only on the secret, day, region and service, which is why it
// can be kept per day and region in place of the secret.
std::string SigningKey(std::string_view secret, std::string_view date, std::string_view region,
                       std::string_view service) {
  std::string k = Hmac("AWS4" + std::string(secret), date);
  k = Hmac(k, region);
  k = Hmac(k, service);
  return Hmac(k, "aws4_request");
}

std::string Sign(std::string_view signing_key, std::string_view string_to_sign) {
  return Hex(Hmac(signing_key, string_to_sign));
}

// The value must be the algorithm name, a space and then comma-separated name=value parts in any
// order. An unknown part fails, and a part given twice keeps the later value.
std::optional<std::string> ParseAuthorization(std::string_view value, Credential& out) {
  std::string_view alg = kAlgorithm;
  if (value.substr(0, alg.size()) != alg || value.size() == alg.size() ||
      value[alg.size()] != ' ') {
    return "the Authorization header must use AWS4-HMAC-SHA256";
  }
  bool have_cred = false, have_signed = false, have_sig = false;
  for (const auto& raw : Split(value.substr(alg.size() + 1), ',')) {
    std::string part = Trim(raw);
    size_t eq = part.find('=');
    if (eq == std::string::npos) return "the Authorization header has a part without '='";
    std::string name = part.substr(0, eq), v = part.substr(eq + 1);
    if (name == "Credential") {
      if (auto bad = ParseScope(v, out)) return bad;
      have_cred = true;
    } else if (name == "SignedHeaders") {
      if (auto bad = ParseSignedHeaders(v, out)) return bad;
      have_signed = true;
    } else if (name == "Signature") {
      out.signature = v;
      have_sig = true;
    } else {
      return "the Authorization header has the unknown part " + name;
    }
  }
  if (!have_cred || !have_signed || !have_sig) {
    return "the Authorization header needs Credential, SignedHeaders and Signature";
  }
  if (!IsLowerHex(out.signature, 64)) return "the signature must be 64 lower-case hex digits";
  out.presigned = false;
  return std::nullopt;
}

// ParseForm decodes the query, and get returns the first value of a name. Expires may have at most
// 7 digits so that stoll cannot overflow before the range check to 604800 seconds, which is seven
// days. A missing content hash means the payload is unsigned, and a missing session token becomes
// an empty string.
std::optional<std::string> ParsePresigned(std::string_view raw_query, Credential& out) {
  std::vector<std::pair<std::string, std::string>> params;
  if (!ParseForm(raw_query, params, false)) return "the query holds a malformed escape";
  auto get = [&](const char* name) -> std::optional<std::string> {
    for (const auto& [k, v] : params) {
      if (k == name) return v;
    }
    return std::nullopt;
  };
  auto alg = get("X-Amz-Algorithm");
  if (!alg || *alg != kAlgorithm) return "X-Amz-Algorithm must be AWS4-HMAC-SHA256";
  auto cred = get("X-Amz-Credential");
  auto date = get("X-Amz-Date");
  auto expires = get("X-Amz-Expires");
  auto signed_headers = get("X-Amz-SignedHeaders");
  auto sig = get("X-Amz-Signature");
  if (!cred || !date || !expires || !signed_headers || !sig) {
    return "a presigned request needs X-Amz-Credential, X-Amz-Date, X-Amz-Expires, "
           "X-Amz-SignedHeaders and X-Amz-Signature";
  }
  if (auto bad = ParseScope(*cred, out)) return bad;
  if (auto bad = ParseSignedHeaders(*signed_headers, out)) return bad;
  out.signature = *sig;
  if (!IsLowerHex(out.signature, 64)) return "the signature must be 64 lower-case hex digits";
  out.amz_date = *date;
  int64_t e = 0;
  if (expires->empty() || expires->size() > 7 ||
      !std::all_of(expires->begin(), expires->end(), ::isdigit)) {
    return "X-Amz-Expires must be a number of seconds";
  }
  e = std::stoll(*expires);
  if (e < 1 || e > 604800) return "X-Amz-Expires must be between 1 and 604800 seconds";
  out.expires = e;
  out.session_token = get("X-Amz-Security-Token").value_or("");
  out.payload_hash = get("X-Amz-Content-Sha256").value_or(kUnsignedPayload);
  out.presigned = true;
  return std::nullopt;
}

// The only format accepted is yyyymmddThhmmssZ. Seconds may be 60 for a leap second, days are
// checked only against 31, and timegm reads the fields as UTC and normalizes any overflow.
std::optional<int64_t> ParseAmzDate(std::string_view t) {
  if (t.size() != 16 || t[8] != 'T' || t[15] != 'Z') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14}) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (t[at + i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(4, 2) - 1;
  tm.tm_mday = num(6, 2);
  tm.tm_hour = num(9, 2);
  tm.tm_min = num(11, 2);
  tm.tm_sec = num(13, 2);
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return std::nullopt;
  }
  return int64_t(timegm(&tm));
}

// The UTC day in the eight-digit yyyymmdd form that ParseScope requires of a credential date.
std::string DateStamp(int64_t unix_seconds) { return FormatUtc(unix_seconds, "%Y%m%d"); }

}  // namespace talvo::emulator::sigv4
