// URLs: parsing of URL references, their text form, and form-encoded queries.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/path.h"

namespace talvo::url {

// Query parameters: each name maps to its values in the order given.
class Values {
 public:
  // The first value of name, or "" when there is none.
  std::string Get(const std::string& name) const;
  // Replaces the values of name by value.
  void Set(const std::string& name, std::string value);
  // Adds value to the values of name.
  void Add(const std::string& name, std::string value);
  void Del(const std::string& name);
  bool Has(const std::string& name) const { return values_.count(name) > 0; }
  const std::vector<std::string>* All(const std::string& name) const;
  bool empty() const { return values_.empty(); }
  // "a=1&b=x+y": names in ascending order, names and values form-encoded (QueryEscape).
  std::string Encode() const;

 private:
  std::map<std::string, std::vector<std::string>> values_;
};

// Parses a form-encoded query ("a=1&b=x+y"); an invalid escape is an error.
Result<Values> ParseQuery(std::string_view query);

// Form encoding: letters, digits and "-_.~" stay, a space becomes "+", every other byte "%XX".
std::string QueryEscape(std::string_view s);
// The reverse of QueryEscape ("+" becomes a space).
Result<std::string> QueryUnescape(std::string_view s);
// Escapes one path segment (a "/" inside it is escaped too).
std::string PathEscape(std::string_view s);
// Cleans a slash-separated path (see path::Clean).
inline std::string CleanPath(std::string_view p) { return path::Clean(p); }

struct URL {
  std::string scheme;        // lower case, without ":"
  std::string opaque;        // for "scheme:opaque" forms
  std::string userinfo;      // as written (escaped), without "@"
  std::string host;          // "host" or "host:port" ("[::1]:80" for IPv6)
  std::string path;          // decoded
  std::string raw_path;      // the written form, when it is not the default encoding of path
  std::string raw_query;     // as written, without "?"
  bool force_query = false;  // the URL ended in a lone "?"
  std::string fragment;      // decoded, without "#"

  // The host without the port (and without IPv6 brackets).
  std::string Hostname() const;
  // The port, or "" when none is written.
  std::string Port() const;
  // The path in its escaped form (raw_path when it is a valid encoding of path).
  std::string EscapedPath() const;
  // The query parsed as form values (invalid pieces are skipped).
  Values Query() const;
  bool IsAbs() const { return !scheme.empty(); }
  // The text form of the URL.
  std::string String() const;
};

// Parses a URL reference: absolute ("https://h/p?q") or relative ("/p?q", "p"). Errors read
// `parse "<url>": <reason>`.
Result<URL> Parse(std::string_view raw);

}  // namespace talvo::url
