/*
 * Matches file-name patterns over code points: CodePoints decodes UTF-8 for both the pattern and
 * the text, Compile turns the pattern into literal, any, star and class tokens, and Match walks
 * those tokens over the text, backtracking only to the most recent star.
 */
#include "platform/pattern/pattern.h"

namespace talvo::pattern {

std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    char32_t c = 0;
    if (b < 0x80) {
      n = 1;
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
      c = b & 0x07;
    }
    // A sequence counts only if it fits in the text and every continuation byte is 10xxxxxx;
    // otherwise the lead byte alone is emitted as its value, so a lone 0xC3 at the end becomes
    // code point 0xC3.
    bool ok = n > 0 && i + n <= text.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!ok) {
      out.push_back(b);
      ++i;
      continue;
    }
    out.push_back(c);
    i += n;
  }
  return out;
}

Result<Pattern> Pattern::Compile(std::string_view text) {
  const std::vector<char32_t> p = CodePoints(text);
  Pattern out;
  const Error bad("syntax error in pattern");
  for (size_t i = 0; i < p.size(); ++i) {
    Token t;
    if (p[i] == U'*') {
      t.kind = Token::kStar;
      // Runs of stars match as one.
      if (!out.tokens_.empty() && out.tokens_.back().kind == Token::kStar) continue;
    } else if (p[i] == U'?') {
      t.kind = Token::kAny;
    } else if (p[i] == U'[') {
      t.kind = Token::kClass;
      ++i;
      if (i < p.size() && p[i] == U'^') {
        t.negated = true;
        ++i;
      }
      for (;;) {
        if (i >= p.size()) return Fail(bad);
        // "]" closes the class only once it has a member, so "[]" and "[^]" fail; "-" or "]"
        // starting a member fails too.
        if (p[i] == U']' && !t.ranges.empty()) break;
        if (p[i] == U'-' || p[i] == U']') return Fail(bad);
        char32_t lo = p[i++];
        char32_t hi = lo;
        if (i < p.size() && p[i] == U'-') {
          ++i;
          // A range end may not be "-" or "]", which rejects "[a-]" and "[a--b]".
          if (i >= p.size() || p[i] == U'-' || p[i] == U']') return Fail(bad);
          hi = p[i++];
        }
        t.ranges.emplace_back(lo, hi);
      }
    } else {
      t.ch = p[i];
    }
    out.tokens_.push_back(std::move(t));
  }
  return out;
}

bool Pattern::Matches(const Token& t, char32_t c) const {
  switch (t.kind) {
    case Token::kLiteral:
      return c == t.ch;
    case Token::kAny:
      return c != U'\\';
    case Token::kClass: {
      bool in = false;
      for (const auto& [lo, hi] : t.ranges) in = in || (lo <= c && c <= hi);
      // True when c is in some range, flipped by a leading "^".
      return in != t.negated;
    }
    case Token::kStar:
      return false;
  }
  return false;
}

bool Pattern::Match(std::string_view text) const {
  const std::vector<char32_t> s = CodePoints(text);
  size_t ti = 0, si = 0;
  // Where the last star stood, and where its match ends so far.
  size_t star = SIZE_MAX, mark = 0;
  while (si < s.size()) {
    if (ti < tokens_.size() && tokens_[ti].kind == Token::kStar) {
      star = ti++;
      mark = si;
    } else if (ti < tokens_.size() && Matches(tokens_[ti], s[si])) {
      ++ti;
      ++si;
    } else if (star != SIZE_MAX && s[mark] != U'\\') {
      // The last star takes one more character; an earlier star could take no more than it.
      ti = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (ti < tokens_.size() && tokens_[ti].kind == Token::kStar) ++ti;
  return ti == tokens_.size();
}

}  // namespace talvo::pattern
