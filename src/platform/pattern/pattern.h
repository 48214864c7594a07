// File-name patterns matched against a whole text: "*" matches any run of characters (also
// "/") but no backslash, "?" one character but a backslash, "[...]" one character of the listed
// characters and ranges ("a-z"), negated by a leading "^"; any other character, the backslash
// included, matches itself. Characters are UTF-8 code points.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace talvo::pattern {

class Pattern {
 public:
  // Reads a pattern; an unclosed class, an empty one, or a class member that is a bare "-" or
  // "]" is an error.
  static Result<Pattern> Compile(std::string_view text);

  // Whether the whole of text matches.
  bool Match(std::string_view text) const;

 private:
  struct Token {
    enum Kind { kLiteral, kAny, kStar, kClass } kind = kLiteral;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  bool Matches(const Token& t, char32_t c) const;
  std::vector<Token> tokens_;
};

// Decodes UTF-8 into code points; a byte that starts no valid sequence stands for itself.
std::vector<char32_t> CodePoints(std::string_view text);

}  // namespace talvo::pattern
