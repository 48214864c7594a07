// Small helpers of the emulator: encodings, digests, random identifiers, URL forms and time.
//
// The emulator checks what the client sends, so it keeps encoders of its own rather than the
// client's (src/platform): a fault shared by both would pass unseen. Each is written once, here.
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
// Decodes standard base64, padded or not (Content-MD5, checksums, Basic credentials); the two
// URL-safe letters are read as well. False on any other character outside the alphabet.
bool DecodeBase64(std::string_view text, std::string& out);
// The raw 32-byte SHA-256 digest.
std::string Sha256(std::string_view data);
// Lower-case hexadecimal of the bytes.
std::string Hex(std::string_view data);
// n bytes from the system's cryptographic random source (aborts if it fails: nothing safe
// can be made without it).
std::string RandomBytes(size_t n);
// n random bytes in upper-case hexadecimal (access key ids, request ids).
std::string RandomUpperHex(size_t n);
// A random token of n random bytes in URL-safe base64.
std::string RandomToken(size_t n = 32);
// A random version-4 UUID in its usual text form.
std::string RandomUuid();
// A UUID-shaped identifier derived from the text (stable across runs).
std::string StableUuid(std::string_view seed);

// Decodes %XX escapes, and '+' as a blank when plus_is_space. False on a malformed escape.
bool UrlDecode(std::string_view in, std::string& out, bool plus_is_space);
// Percent-encodes a value: letters, digits, -_.~ and the bytes of keep stay; every other byte
// becomes %XX with upper-case hex (the form encoding, and S3's with keep "/").
std::string UrlEncode(std::string_view in, std::string_view keep = "");
// Parses an application/x-www-form-urlencoded text (or a raw query) into its pairs, in order;
// '+' is a blank in forms, and a plus where S3 reads a query (plus_is_space false). Empty pieces
// are skipped. False when an escape is malformed.
bool ParseForm(std::string_view text, std::vector<std::pair<std::string, std::string>>& out,
               bool plus_is_space = true);

// Seconds since the epoch.
int64_t NowUnix();
// A time in UTC in a strftime format.
std::string FormatUtc(int64_t unix_seconds, const char* format);
// The current time as RFC 3339 in UTC with seconds ("2026-01-02T03:04:05Z").
std::string NowRfc3339();
// True when the text is an RFC 3339 date-time with a zone.
bool IsRfc3339(std::string_view text);

std::string ToLower(std::string_view s);
// The text without the blanks and tabs around it.
std::string Trim(std::string_view s);
// Constant-time comparison of two secrets (or digests of them).
bool SameSecret(std::string_view a, std::string_view b);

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
