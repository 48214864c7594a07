/*
 * Small shared helpers: base64 and base64url coding, SHA-256 and hex, and random bytes, tokens and
 * UUIDs from OpenSSL's RAND. It also covers URL and form coding, UTC time text, a size-checked
 * wrapper over POSIX extended regular expressions, and string trimming, splitting, case folding
 * and equal-time comparison. ParseForm builds on Split and UrlDecode, RandomUuid and StableUuid
 * share UuidFrom, and IsRfc3339 uses Regex. A failing random source aborts the process, so no
 * caller ever receives unrandom bytes.
 */
#include "emulator/util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <regex.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace talvo::emulator {

namespace {
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each full 3-byte group becomes 4 characters; a 1- or 2-byte tail becomes 2 or 3 characters, with
// "=" padding when pad is set. Example: "ab" (0x61 0x62) gives v=0x616200, indices 24, 22, 8, so
// "YWI", or "YWI=" padded. The loop test i + 2 < size cannot underflow on empty input.
std::string Encode64(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest == 1) {
    uint32_t v = uint8_t(data[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += "=";
  }
  return out;
}

// Returns -1 for a non-hex character; UrlDecode rejects on that.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string Base64Url(std::string_view data) { return Encode64(data, kUrlAlphabet, false); }
std::string Base64(std::string_view data) { return Encode64(data, kStdAlphabet, true); }

namespace {
// The value of a base64 character; the standard alphabet's two letters only when standard.
int SextetOf(char c, bool standard) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  // The URL alphabet's "-" and "_" are accepted in both modes, so standard decoding also takes
  // mixed alphabets.
  if (c == '-' || (standard && c == '+')) return 62;
  if (c == '_' || (standard && c == '/')) return 63;
  return -1;
}

bool Decode64(std::string_view text, bool standard, std::string& out) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = SextetOf(c, standard);
    if (v < 0) return false;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    // Each byte comes out as soon as 8 bits are pending. For "YWI", "a" is emitted after the
    // second character and "b" after the third, leaving 2 bits. acc wraps as an unsigned value,
    // but only its low bits are read.
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // Leftover bits are not required to be zero. One character alone leaves 6 bits and fails.
  return bits < 6;  // a single leftover character cannot encode a byte
}
}  // namespace

bool DecodeBase64Url(std::string_view text, std::string& out) { return Decode64(text, false, out); }
bool DecodeBase64(std::string_view text, std::string& out) { return Decode64(text, true, out); }

std::string Sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string Hex(std::string_view data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes takes an int length. n == 0 skips the call and returns an empty string.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1) {
    std::fputs("talvo-emulator: the random source failed\n", stderr);
    std::abort();
  }
  return out;
}

std::string RandomUpperHex(size_t n) {
  std::string id = Hex(RandomBytes(n));
  for (char& c : id) c = char(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

std::string RandomToken(size_t n) { return Base64Url(RandomBytes(n)); }

namespace {
std::string UuidFrom(std::string bytes) {
  // Sets the version nibble to 4 and the RFC 4122 variant bits. The bytes must number at least 16:
  // RandomBytes(16) gives exactly that, and Sha256 gives 32.
  bytes[6] = char((bytes[6] & 0x0f) | 0x40);
  bytes[8] = char((bytes[8] & 0x3f) | 0x80);
  std::string h = Hex(bytes.substr(0, 16));
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20, 12);
}
}  // namespace

std::string RandomUuid() { return UuidFrom(RandomBytes(16)); }
// The same seed always yields the same UUID; only the digest's first 16 bytes are used.
std::string StableUuid(std::string_view seed) { return UuidFrom(Sha256(seed)); }

bool UrlDecode(std::string_view in, std::string& out, bool plus_is_space) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Two characters must follow "%". "%41" decodes to "A", while a trailing "%" or "%4" fails.
      // A decoded "%2B" stays "+" even when plus_is_space is set.
      if (i + 2 >= in.size()) return false;
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += char(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

std::string UrlEncode(std::string_view in, std::string_view keep) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  for (unsigned char c : in) {
    // The RFC 3986 unreserved characters plus those in keep pass through; for example, keep "/"
    // leaves path separators intact. Everything else becomes uppercase %XX.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || keep.find(char(c)) != std::string_view::npos) {
      out += char(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Empty pieces ("a=1&&b=2") are skipped, and a piece without "=" gets an empty value. Duplicate
// keys are kept in order. On a bad escape the result is false, and out holds only the pairs parsed
// before it.
bool ParseForm(std::string_view text, std::vector<std::pair<std::string, std::string>>& out,
               bool plus_is_space) {
  out.clear();
  for (const std::string& piece : Split(text, '&')) {
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string key, value;
    if (!UrlDecode(std::string_view(piece).substr(0, eq), key, plus_is_space)) return false;
    if (eq != std::string::npos &&
        !UrlDecode(std::string_view(piece).substr(eq + 1), value, plus_is_space)) {
      return false;
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string FormatUtc(int64_t unix_seconds, const char* format) {
  std::time_t t = std::time_t(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string NowRfc3339() { return FormatUtc(NowUnix(), "%Y-%m-%dT%H:%M:%SZ"); }

// Checks the shape only: months 01-12, days 01-31 whatever the month, a second of 60, an optional
// fraction, and "Z" or a ±hh:mm offset. The pattern is compiled once.
bool IsRfc3339(std::string_view text) {
  static const Regex re(
      R"([0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])[Tt]([01][0-9]|2[0-3]):[0-5][0-9]:([0-5][0-9]|60)(\.[0-9]+)?([Zz]|[+-]([01][0-9]|2[0-3]):[0-5][0-9]))");
  return re.Match(text);
}

struct Regex::Compiled {
  regex_t re;
};

namespace {

// The longest pattern and the most positions a pattern may expand to once its counted
// repetitions are written out: the compiler copies a repeated piece once per count, so nested
// counts multiply ("((a{1,100}){1,100}){1,100}" is a million copies) and can take all memory.
constexpr size_t kMaxPatternLength = 1024;
constexpr size_t kMaxExpandedSize = 4096;

// How many positions pattern expands to, counting each character, class and escape once and
// multiplying a piece by the upper bound of its counted repetition; stops counting past limit.
// Malformed patterns are counted as well as they go and left to the compiler to refuse.
size_t ExpandedSize(std::string_view pattern, size_t limit) {
  // sums is a stack with one running size per open group. last is the size of the piece just
  // added, which a following {m,n} multiplies. Trace for "(ab){3}": the group sums to 2, ")" adds
  // 2 to the outer level, and "{3}" replaces those 2 with 6.
  std::vector<size_t> sums{0};  // the size of each open group
  size_t last = 0;              // the size of the piece a repetition would apply to
  auto add = [&](size_t n) {
    sums.back() = std::min(limit + 1, sums.back() + n);
    last = n;
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
      add(1);
    } else if (c == '[') {
      // A bracket expression: "]" right after "[" or "[^" is a member; "[:name:]" and the like
      // hold their own "]".
      size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '^') ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;
      while (j < pattern.size() && pattern[j] != ']') {
        if (pattern[j] == '[' && j + 1 < pattern.size() &&
            (pattern[j + 1] == ':' || pattern[j + 1] == '.' || pattern[j + 1] == '=')) {
          const char kind = pattern[j + 1];
          // Skips to the matching ":]", ".]" or "=]" so the "]" inside does not end the bracket.
          // If there is none, the scan runs to the end.
          size_t end = pattern.find(std::string{kind, ']'}, j + 2);
          j = end == std::string_view::npos ? pattern.size() : end + 2;
        } else {
          ++j;
        }
      }
      i = j;
      add(1);
    } else if (c == '(') {
      sums.push_back(0);
      last = 0;
    } else if (c == ')' && sums.size() > 1) {
      // An empty group still counts as one position.
      const size_t group = std::max<size_t>(sums.back(), 1);
      sums.pop_back();
      add(group);
    } else if (c == '{') {
      size_t j = i + 1, low = 0, high = 0;
      bool digits = false, comma = false, high_digits = false;
      while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
        // Clamping at limit + 1 keeps long digit runs from overflowing.
        low = std::min<size_t>(low * 10 + size_t(pattern[j] - '0'), limit + 1);
        digits = true;
        ++j;
      }
      if (j < pattern.size() && pattern[j] == ',') {
        comma = true;
        ++j;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
          high = std::min<size_t>(high * 10 + size_t(pattern[j] - '0'), limit + 1);
          high_digits = true;
          ++j;
        }
      }
      // "{", "{,5}" or an unclosed "{3" are not repetitions.
      if (!digits || j >= pattern.size() || pattern[j] != '}') {
        add(1);  // not a repetition: a literal "{"
        continue;
      }
      // An open upper bound repeats with a loop after low copies.
      const size_t copies = std::max<size_t>(high_digits ? high : comma ? low + 1 : low, 1);
      const size_t piece = last;
      // A piece size of 0 (a count right after "(", "|" or at the start) contributes nothing.
      const size_t grown = piece == 0 ? 0 : std::min(limit + 1, piece * copies);
      // The piece's single contribution is replaced by its grown size; the inner min keeps the
      // subtraction from underflowing.
      sums.back() = std::min(limit + 1, sums.back() - std::min(sums.back(), piece) + grown);
      last = grown;
      i = j;
    } else if (c == '|') {
      // Both alternatives are added to the group's size, so the total is an upper bound.
      last = 0;
    } else if (c == '*' || c == '+' || c == '?' || c == '^' || c == '$') {
      // Loops and anchors add no copies.
    } else {
      add(1);
    }
    if (sums.back() > limit) return limit + 1;
  }
  // Groups left open are still summed in.
  size_t total = 0;
  for (size_t s : sums) total = std::min(limit + 1, total + s);
  return total;
}

}  // namespace

Regex::Regex(const std::string& pattern, bool whole) : compiled_(new Compiled) {
  if (pattern.size() > kMaxPatternLength) {
    error_ = "pattern longer than " + std::to_string(kMaxPatternLength) + " characters";
    return;
  }
  // The length check runs before this walk. The "^(" and ")$" added below are not counted.
  if (ExpandedSize(pattern, kMaxExpandedSize) > kMaxExpandedSize) {
    error_ = "pattern too costly: its counted repetitions expand to more than " +
             std::to_string(kMaxExpandedSize) + " positions";
    return;
  }
  // The group keeps alternation inside the anchors: "a|b" becomes "^(a|b)$", not "^a|b$".
  std::string full = whole ? "^(" + pattern + ")$" : pattern;
  // REG_NOSUB makes regexec report only match or no match.
  int rc = regcomp(&compiled_->re, full.c_str(), REG_EXTENDED | REG_NOSUB);
  ok_ = rc == 0;
  if (!ok_) {
    char buf[256];
    regerror(rc, &compiled_->re, buf, sizeof buf);
    error_ = buf;
  }
}

Regex::~Regex() {
  // regfree runs only after a successful regcomp.
  if (ok_) regfree(&compiled_->re);
  delete compiled_;
}

bool Regex::Match(std::string_view text) const {
  // regexec reads a NUL-terminated string, so text containing NUL is refused rather than matched
  // on a prefix. The copy supplies the terminator a string_view may lack.
  if (!ok_ || text.find('\0') != std::string_view::npos) return false;
  std::string copy(text);
  return regexec(&compiled_->re, copy.c_str(), 0, nullptr, 0) == 0;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Folds ASCII only, independent of the locale.
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

bool SameSecret(std::string_view a, std::string_view b) {
  // Strings of different lengths are refused at once. Equal lengths are compared in time that does
  // not depend on where they differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Empty fields are kept, so n separators always give n+1 parts. "a,,b" gives {"a","","b"}, and ""
// gives {""}.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace talvo::emulator
