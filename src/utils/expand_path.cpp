#include "utils/expand_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace talvo::utils {
namespace {

Result<std::string> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::string(pw->pw_dir);
  }
  return Fail("$HOME is not defined");
}

// Joins two path pieces with "/" and cleans the result: duplicate separators and "." elements
// go, ".." removes the element before it, no trailing separator.
std::string JoinClean(std::string_view a, std::string_view b) {
  std::string joined(a);
  if (!b.empty()) {
    if (!joined.empty()) joined += '/';
    joined.append(b);
  }
  bool rooted = !joined.empty() && joined[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= joined.size()) {
    size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string part = joined.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsSpecialVar(char c) {
  return c == '*' || c == '#' || c == '$' || c == '@' || c == '!' || c == '?' || c == '-' ||
         (c >= '0' && c <= '9');
}

std::string ExpandEnv(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '$' || i + 1 >= s.size()) {
      out += s[i++];
      continue;
    }
    std::string name;
    size_t consumed = 0;
    if (s[i + 1] == '{') {
      size_t close = s.find('}', i + 2);
      if (close == std::string_view::npos) {  // bad syntax: the "${" is dropped
        i += 2;
        continue;
      }
      name = std::string(s.substr(i + 2, close - i - 2));
      consumed = close - i + 1;
    } else if (IsSpecialVar(s[i + 1])) {
      name = std::string(1, s[i + 1]);
      consumed = 2;
    } else {
      size_t j = i + 1;
      while (j < s.size() && IsNameChar(s[j])) ++j;
      if (j == i + 1) {  // "$" followed by no name stays as it is
        out += s[i++];
        continue;
      }
      name = std::string(s.substr(i + 1, j - i - 1));
      consumed = j - i;
    }
    if (const char* value = std::getenv(name.c_str()); value != nullptr) out += value;
    i += consumed;
  }
  return out;
}

}  // namespace

Result<std::string> ExpandPath(std::string_view path) {
  std::string result(path);
  if (!path.empty() && path[0] == '~') {
    auto home = HomeDir();
    if (!home) return Fail(Wrap("could not determine user home dir", home.error()));
    result = JoinClean(*home, path.substr(1));
  }
  return ExpandEnv(result);
}

}  // namespace talvo::utils
