#include "utils/expand_path.h"

#include "platform/path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace talvo::utils {
namespace {

Result<std::string> HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::string(pw->pw_dir);
  }
  return Fail("$HOME is not defined");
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
  if (path.empty() || path[0] != '~') return ExpandEnv(path);
  // The pattern's variables are expanded before the home folder is joined: a "$" in the name
  // of the home folder is part of that name, not a variable.
  const std::string rest = ExpandEnv(path.substr(1));
  auto home = HomeDir();
  if (!home) return Fail(Wrap("could not determine user home dir", home.error()));
  return path::Join(*home, rest);
}

}  // namespace talvo::utils
