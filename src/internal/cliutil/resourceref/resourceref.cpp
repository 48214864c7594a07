#include "internal/cliutil/resourceref/resourceref.h"

#include <fmt/format.h>
#include <regex.h>

#include <string>

namespace talvo::internal::cliutil::resourceref {

namespace {

// The identifier's form as an extended POSIX expression. The kind may hold digits after its
// first letter, so that identifiers of L4 routes ("l4Routes") are recognised too. The C
// library's matcher takes any length of input in bounded stack (a reference of a hundred
// thousand bytes is only a long name), and with REG_STARTEND it reads the bytes given, a NUL
// among them.
class IdentifierPattern {
 public:
  IdentifierPattern() {
    ok_ = regcomp(&re_, "^/[a-z]+/projects/[^/]+/regions/[^/]+/[a-zA-Z][a-zA-Z0-9]*/[^/]+$",
                  REG_EXTENDED | REG_NOSUB) == 0;
  }
  ~IdentifierPattern() {
    if (ok_) regfree(&re_);
  }
  IdentifierPattern(const IdentifierPattern&) = delete;
  IdentifierPattern& operator=(const IdentifierPattern&) = delete;

  bool Matches(std::string_view text) const {
    if (!ok_) return false;
    const std::string copy(text);  // regexec reads from a NUL-terminated buffer
    regmatch_t range[1];
    range[0].rm_so = 0;
    range[0].rm_eo = static_cast<regoff_t>(copy.size());
    return regexec(&re_, copy.c_str(), 1, range, REG_STARTEND) == 0;
  }

 private:
  regex_t re_{};
  bool ok_ = false;
};

// Compiled on first use, not at every start of the program, and shared by every later call.
const IdentifierPattern& Identifier() {
  static const IdentifierPattern pattern;
  return pattern;
}

}  // namespace

std::string Of(std::string_view name, std::string_view group, std::string_view project,
               std::string_view region, std::string_view kind) {
  return fmt::format("/{}/projects/{}/regions/{}/{}/{}", group, project, region, kind, name);
}

std::string Resolve(std::string_view reference, std::string_view group, std::string_view project,
                    std::string_view region, std::string_view kind) {
  if (reference.empty()) return "";
  if (Identifier().Matches(reference)) return std::string(reference);
  return Of(reference, group, project, region, kind);
}

}  // namespace talvo::internal::cliutil::resourceref
