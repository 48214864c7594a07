/*
 * Parses, escapes and rebuilds URLs and query strings. Escape and Unescape share the ShouldEscape
 * table, which is chosen per URL part by a Mode. Parse splits raw text in a fixed order (fragment,
 * scheme, query, authority, path), and URL::String joins the fields again, using EscapedPath to
 * keep a path's original spelling. ParseQuery reports the first bad pair, while URL::Query skips
 * bad pairs silently.
 */
#include "platform/url/url.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace talvo::url {
namespace {

enum class Mode { kPath, kPathSegment, kHost, kUserPassword, kQueryComponent, kFragment };

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters, digits and '-', '_', '.', '~' always pass. Host also keeps sub-delimiters, ':',
// brackets, '<', '>' and '"'. The reserved group below depends on the mode. Any other byte, space
// and bytes of 0x80 and above included, is escaped, except that fragments also keep '!', '(', ')'
// and '*'.
bool ShouldEscape(char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // Path escapes only '?'. Path segments also escape '/', ';' and ','. Userinfo escapes '@',
      // '/', '?' and ':'. Query components escape the whole group, fragments none of it. In host
      // mode only '/', '?' and '@' get this far.
      switch (mode) {
        case Mode::kPath:
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        case Mode::kHost:
          return true;
      }
      return true;
    default:
      break;
  }
  if (mode == Mode::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Writes each escaped byte as '%' plus two uppercase hex digits of its unsigned value, so 'é'
// becomes "%C3%A9"; in query components a space becomes '+' instead.
std::string Escape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (!ShouldEscape(c, mode)) {
      out += c;
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kUpperHex[b >> 4];
      out += kUpperHex[b & 15];
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX in every mode, but '+' to a space only in query components, so "a+b%20c" becomes "a
// b c" there. A '%' not followed by two hex digits fails, quoting up to three of its characters,
// such as "%4" at the end.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
        std::string bad(s.substr(i, std::min<size_t>(3, s.size() - i)));
        return Fail("invalid URL escape \"" + bad + "\"");
      }
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Decides whether a raw path may be kept as written. Sub-delimiters, '@', '%' and brackets are
// accepted; any other character only if path mode would not escape it, so '?', spaces and bytes
// above 0x7F are refused.
bool ValidEncoded(std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        continue;
      default:
        if (ShouldEscape(c, Mode::kPath)) return false;
    }
  }
  return true;
}

// Accepts an empty string, or ':' followed by digits only; ":" alone passes, and no numeric range
// is checked.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts unreserved and sub-delimiter characters, ':', '%' and '@'; '@' is allowed because Parse
// splits at the last '@'.
bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Error ParseError(std::string_view raw, const std::string& reason) {
  return Error("parse \"" + std::string(raw) + "\": " + reason);
}

}  // namespace

// Returns the first value, or "" both for a missing name and for one whose list is empty.
std::string Values::Get(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end() || it->second.empty()) return "";
  return it->second.front();
}

void Values::Set(const std::string& name, std::string value) { values_[name] = {std::move(value)}; }

void Values::Add(const std::string& name, std::string value) {
  values_[name].push_back(std::move(value));
}

void Values::Del(const std::string& name) { values_.erase(name); }

const std::vector<std::string>* Values::All(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

// Emits name=value for each value, in values_' iteration order, joined by '&', with both sides
// query-escaped: {"a b": ["x&y"]} gives "a+b=x%26y".
std::string Values::Encode() const {
  std::string out;
  for (const auto& [name, list] : values_) {
    std::string key = QueryEscape(name);
    for (const auto& value : list) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

// Splits at '&' and skips empty pieces. A piece holding ';' or a bad escape is skipped and
// recorded as the first error. Once any error has occurred, the result is that failure rather than
// the good pairs.
Result<Values> ParseQuery(std::string_view query) {
  Values values;
  std::optional<Error> first_error;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.find(';') != std::string_view::npos) {
      if (!first_error) first_error = Error("invalid semicolon separator in query");
      continue;
    }
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    auto key = QueryUnescape(piece.substr(0, eq));
    auto value = eq == std::string_view::npos ? Result<std::string>(std::string())
                                              : QueryUnescape(piece.substr(eq + 1));
    if (!key || !value) {
      if (!first_error) first_error = key ? value.error() : key.error();
      continue;
    }
    values.Add(*key, *value);
  }
  if (first_error) return Fail(*first_error);
  return values;
}

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, Mode::kQueryComponent); }

std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }

// Drops a trailing ":digits", then one pair of brackets. "[::1]:8080" gives "::1", and so does
// "[::1]", since ":1]" is no port.
std::string URL::Hostname() const {
  std::string h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string::npos && ValidOptionalPort(std::string_view(h).substr(colon))) {
    h = h.substr(0, colon);
  }
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return h;
}

// Returns the digits after the last colon, or "" when there is no colon or they are not all
// digits; "host:" also yields "".
std::string URL::Port() const {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos) return "";
  std::string_view port = std::string_view(host).substr(colon);
  if (!ValidOptionalPort(port)) return "";
  return std::string(port.substr(1));
}

// Prefers raw_path when it is a valid encoding that still decodes to path, so "/a%2Fb" survives;
// otherwise it escapes path anew.
std::string URL::EscapedPath() const {
  if (!raw_path.empty() && ValidEncoded(raw_path)) {
    auto decoded = Unescape(raw_path, Mode::kPath);
    if (decoded && *decoded == path) return raw_path;
  }
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

// Splits pieces as ParseQuery does, but pieces with ';' or bad escapes are dropped without an
// error.
Values URL::Query() const {
  Values values;
  std::string_view query = raw_query;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    size_t eq = piece.find('=');
    auto key = QueryUnescape(piece.substr(0, eq));
    auto value = eq == std::string_view::npos ? Result<std::string>(std::string())
                                              : QueryUnescape(piece.substr(eq + 1));
    if (key && value) values.Add(*key, *value);
  }
  return values;
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || !userinfo.empty()) {
      if (!host.empty() || !path.empty() || !userinfo.empty()) out += "//";
      if (!userinfo.empty()) out += userinfo + "@";
      if (!host.empty()) out += Escape(host, Mode::kHost);
    }
    std::string p = EscapedPath();
    // A host must be followed by '/', so path "a" under host "h" gives "//h/a".
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    if (out.empty()) {
      // A relative path whose first segment holds a colon would read as a scheme.
      size_t slash = p.find('/');
      if (p.substr(0, slash).find(':') != std::string::npos) out += "./";
    }
    out += p;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + Escape(fragment, Mode::kFragment);
  return out;
}

Result<URL> Parse(std::string_view raw) {
  URL u;
  std::string_view rest = raw;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    auto frag = Unescape(rest.substr(hash + 1), Mode::kFragment);
    if (!frag) return Fail(ParseError(raw, frag.error().Message()));
    u.fragment = *frag;
    rest = rest.substr(0, hash);
  }
  for (char c : rest) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Fail(ParseError(raw, "invalid control character in URL"));
    }
  }
  if (rest == "*") {
    u.path = "*";
    return u;
  }
  // Scheme: a letter, then letters, digits, "+", "-" or ".", up to ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme cannot start with a digit, '+', '-' or '.', so such input has no scheme.
      if (i == 0) break;
      continue;
    }
    // ":x" fails outright. Any other character ends the scan with no scheme, and a scheme that is
    // found is lowered, so "HTTP:" gives "http".
    if (c == ':') {
      if (i == 0) return Fail(ParseError(raw, "missing protocol scheme"));
      u.scheme = std::string(rest.substr(0, i));
      std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                     [](char ch) { return static_cast<char>(std::tolower(ch)); });
      rest = rest.substr(i + 1);
    }
    break;
  }
  // A single trailing '?' sets force_query with an empty query. Otherwise everything after the
  // first '?' is raw_query, so "a?b?" gives "b?".
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // Without a leading '/', a scheme makes the rest opaque ("mailto:x@y" gives "x@y"). With no
  // scheme, a colon in the first segment would read as one and fails.
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    size_t slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos) {
      return Fail(ParseError(raw, "first path segment in URL cannot contain colon"));
    }
  }
  if ((!u.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = std::string_view();
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    std::string_view host = authority;
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view user = authority.substr(0, at);
      if (!ValidUserinfo(user)) return Fail(ParseError(raw, "invalid userinfo"));
      u.userinfo = std::string(user);
      host = authority.substr(at + 1);
    }
    std::string_view colon_port;
    // A bracketed host may contain colons, so the port is looked for only after ']'.
    if (!host.empty() && host[0] == '[') {
      size_t close = host.rfind(']');
      if (close == std::string_view::npos) return Fail(ParseError(raw, "missing ']' in host"));
      colon_port = host.substr(close + 1);
    } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
      colon_port = host.substr(colon);
    }
    if (!ValidOptionalPort(colon_port)) {
      return Fail(ParseError(raw, "invalid port \"" + std::string(colon_port) + "\" after host"));
    }
    auto decoded_host = Unescape(host, Mode::kHost);
    if (!decoded_host) return Fail(ParseError(raw, decoded_host.error().Message()));
    u.host = *decoded_host;
  }
  auto path = Unescape(rest, Mode::kPath);
  if (!path) return Fail(ParseError(raw, path.error().Message()));
  u.path = *path;
  // raw_path is kept only when re-escaping path differs from the input. "/a%2Fb" decodes to
  // "/a/b", which escapes back to "/a/b", so the original spelling is saved for EscapedPath.
  std::string escaped = Escape(u.path, Mode::kPath);
  if (escaped != rest) u.raw_path = std::string(rest);
  return u;
}

}  // namespace talvo::url
