// Small helpers of the emulator: encodings, digests, random identifiers, URL forms and time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::emulator {

// Unpadded URL-safe base64 (the JWT and PKCE form).
std::string Base64Url(std::string_view data);
// Decodes unpadded (or padded) URL-safe base64; false on any character outside the alphabet.
bool DecodeBase64Url(std::string_view text, std::string& out);
// Standard padded base64.
std::string Base64(std::string_view data);
// The raw 32-byte SHA-256 digest.
std::string Sha256(std::string_view data);
// Lower-case hexadecimal of the bytes.
std::string Hex(std::string_view data);
// n bytes from the system's cryptographic random source (aborts if it fails: nothing safe
// can be made without it).
std::string RandomBytes(size_t n);
// A random token of n random bytes in URL-safe base64.
std::string RandomToken(size_t n = 32);
// A random version-4 UUID in its usual text form.
std::string RandomUuid();
// A UUID-shaped identifier derived from the text (stable across runs).
std::string StableUuid(std::string_view seed);

// Decodes %XX escapes, and '+' as a blank when plus_is_space. False on a malformed escape.
bool UrlDecode(std::string_view in, std::string& out, bool plus_is_space);
// Form-encodes a value (letters, digits and -_.~ stay; everything else %XX).
std::string UrlEncode(std::string_view in);
// Parses an application/x-www-form-urlencoded text (or a raw query) into its pairs, in order.
// False when an escape is malformed.
bool ParseForm(std::string_view text, std::vector<std::pair<std::string, std::string>>& out);

// Seconds since the epoch.
int64_t NowUnix();
// The current time as RFC 3339 in UTC with seconds ("2026-01-02T03:04:05Z").
std::string NowRfc3339();
// True when the text is an RFC 3339 date-time with a zone.
bool IsRfc3339(std::string_view text);

std::string ToLower(std::string_view s);

// A POSIX extended regular expression, compiled once; safe to use from several threads.
class Regex {
 public:
  // whole: the expression must match the whole text; otherwise anywhere in it.
  explicit Regex(const std::string& pattern, bool whole = true);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // False when the pattern did not compile; Error() then says why.
  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }
  // True when the text matches (texts holding a NUL byte never match).
  bool Match(std::string_view text) const;

 private:
  struct Compiled;
  Compiled* compiled_;
  bool ok_ = false;
  std::string error_;
};
// Splits on the separator, keeping empty pieces.
std::vector<std::string> Split(std::string_view s, char sep);

}  // namespace talvo::emulator
