/*
 * Parses Kubernetes-style label selector text into a list of requirements and tests a JSON label
 * object against them. Lex turns the text into tokens that always end with kEnd; Parse reads one
 * requirement at a time, validates its key and values, and appends it. Matches needs every
 * requirement to hold, so a selector with none matches any labels.
 */
#include "emulator/selector.h"

#include "emulator/util.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace talvo::emulator {

namespace {

// kIn and kNotIn come from words, so a key spelled in or notin lexes as an operator and cannot be
// used as a key.
enum class Tok {
  kEnd,
  kIdent,
  kEq,
  kDoubleEq,
  kNotEq,
  kBang,
  kOpen,
  kClose,
  kComma,
  kIn,
  kNotIn,
  kGt,
  kLt
};

struct Token {
  Tok kind;
  std::string text;
};

bool IsSpecial(char c) {
  return c == '!' || c == '=' || c == '(' || c == ')' || c == ',' || c == '<' || c == '>';
}
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Two-character operators are tested before their one-character prefixes, so "!=" never lexes as
// kBang then kEq. Any other run up to a blank or special character is one word, keeping '/', '.'
// and '-' inside it: "a=b/c" gives the word "b/c", refused later by validation.
std::vector<Token> Lex(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (IsBlank(c)) {
      ++i;
    } else if (c == '=' && i + 1 < s.size() && s[i + 1] == '=') {
      out.push_back({Tok::kDoubleEq, "=="});
      i += 2;
    } else if (c == '!' && i + 1 < s.size() && s[i + 1] == '=') {
      out.push_back({Tok::kNotEq, "!="});
      i += 2;
    } else if (c == '=') {
      out.push_back({Tok::kEq, "="});
      ++i;
    } else if (c == '!') {
      out.push_back({Tok::kBang, "!"});
      ++i;
    } else if (c == '(') {
      out.push_back({Tok::kOpen, "("});
      ++i;
    } else if (c == ')') {
      out.push_back({Tok::kClose, ")"});
      ++i;
    } else if (c == ',') {
      out.push_back({Tok::kComma, ","});
      ++i;
    } else if (c == '>') {
      out.push_back({Tok::kGt, ">"});
      ++i;
    } else if (c == '<') {
      out.push_back({Tok::kLt, "<"});
      ++i;
    } else {
      size_t start = i;
      while (i < s.size() && !IsBlank(s[i]) && !IsSpecial(s[i])) ++i;
      std::string word(s.substr(start, i - start));
      if (word == "in") {
        out.push_back({Tok::kIn, word});
      } else if (word == "notin") {
        out.push_back({Tok::kNotIn, word});
      } else {
        out.push_back({Tok::kIdent, word});
      }
    }
  }
  // The parser stops on this token and never steps past it.
  out.push_back({Tok::kEnd, ""});
  return out;
}

bool ValidName(const std::string& s) {
  // The pattern describes 1 to 63 characters that start and end with a letter or digit, with '-',
  // '_' and '.' between.
  static const Regex re(R"([A-Za-z0-9]([-A-Za-z0-9_.]{0,61}[A-Za-z0-9])?)");
  return re.Match(s);
}

// Only the first slash splits; the prefix must be dot-joined lowercase DNS labels of at most 253
// characters, as in example.com/team.
bool ValidKey(const std::string& key) {
  size_t slash = key.find('/');
  if (slash == std::string::npos) return ValidName(key);
  std::string prefix = key.substr(0, slash);
  static const Regex dns(R"([a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*)");
  return !prefix.empty() && prefix.size() <= 253 && dns.Match(prefix) &&
         ValidName(key.substr(slash + 1));
}

bool ValidValue(const std::string& v) { return v.empty() || ValidName(v); }

}  // namespace

Result<LabelSelector> LabelSelector::Parse(std::string_view text) {
  LabelSelector sel;
  std::vector<Token> toks = Lex(text);
  size_t p = 0;
  // Empty or blank-only text yields a selector with no requirements.
  if (toks[p].kind == Tok::kEnd) return sel;
  auto fail = [&](const std::string& what) { return Fail("unable to parse requirement: " + what); };
  while (true) {
    Requirement req;
    if (toks[p].kind == Tok::kBang) {
      ++p;
      if (toks[p].kind != Tok::kIdent) return fail("expected a key after '!'");
      req.key = toks[p++].text;
      req.op = Op::kNotExists;
    } else {
      if (toks[p].kind != Tok::kIdent)
        return fail("expected a key, found \"" + toks[p].text + "\"");
      req.key = toks[p++].text;
      switch (toks[p].kind) {
        case Tok::kEnd:
        case Tok::kComma:
          req.op = Op::kExists;
          break;
        case Tok::kEq:
        case Tok::kDoubleEq:
        case Tok::kNotEq: {
          req.op = toks[p].kind == Tok::kNotEq ? Op::kNotEquals : Op::kEquals;
          ++p;
          if (toks[p].kind == Tok::kIdent) {
            req.values.push_back(toks[p++].text);
          } else if (toks[p].kind == Tok::kEnd || toks[p].kind == Tok::kComma) {
            req.values.push_back("");
          } else {
            return fail("expected a value after the operator for key " + req.key);
          }
          break;
        }
        case Tok::kGt:
        case Tok::kLt: {
          req.op = toks[p].kind == Tok::kGt ? Op::kGreater : Op::kLess;
          ++p;
          if (toks[p].kind != Tok::kIdent) return fail("expected an integer for key " + req.key);
          const std::string& v = toks[p].text;
          long long n;
          // The whole token must parse as an integer: "n>5" passes, "n>x" and "n>5a" fail. Only
          // the text is kept.
          auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
          if (ec != std::errc() || ptr != v.data() + v.size()) {
            return fail("value for " + req.key + " must be an integer");
          }
          req.values.push_back(toks[p++].text);
          break;
        }
        case Tok::kIn:
        case Tok::kNotIn: {
          req.op = toks[p].kind == Tok::kIn ? Op::kIn : Op::kNotIn;
          ++p;
          if (toks[p].kind != Tok::kOpen) return fail("expected '(' after in/notin");
          ++p;
          // Each slot yields one value and an empty slot yields "": "(a,,b)" gives a, "", b.
          while (true) {
            if (toks[p].kind == Tok::kIdent) {
              req.values.push_back(toks[p++].text);
            } else {
              req.values.push_back("");
            }
            if (toks[p].kind == Tok::kComma) {
              ++p;
              continue;
            }
            if (toks[p].kind == Tok::kClose) {
              ++p;
              break;
            }
            return fail("expected ',' or ')' in the value set of " + req.key);
          }
          break;
        }
        default:
          return fail("unexpected \"" + toks[p].text + "\" after key " + req.key);
      }
    }
    // Validation follows the syntax of a requirement and reports without the parse prefix.
    if (!ValidKey(req.key)) return Fail("invalid label key \"" + req.key + "\"");
    for (const auto& v : req.values) {
      if (!ValidValue(v)) return Fail("invalid label value \"" + v + "\"");
    }
    sel.requirements_.push_back(std::move(req));
    // A trailing comma fails on the next pass, which finds kEnd where a key must be.
    if (toks[p].kind == Tok::kEnd) break;
    if (toks[p].kind != Tok::kComma) return fail("expected ',' between requirements");
    ++p;
  }
  return sel;
}

// The first failing requirement ends the search; repeating a key ANDs its conditions, so "a=1,a=2"
// matches nothing.
bool LabelSelector::Matches(const nlohmann::json& labels) const {
  for (const auto& r : requirements_) {
    const std::string* value = nullptr;
    // A non-string entry counts as absent, as do all keys when labels is not an object.
    if (labels.is_object()) {
      auto it = labels.find(r.key);
      if (it != labels.end() && it->is_string()) value = it->get_ptr<const std::string*>();
    }
    // Dereferences value, so callers test it first.
    auto in_set = [&] {
      for (const auto& v : r.values) {
        if (v == *value) return true;
      }
      return false;
    };
    switch (r.op) {
      case Op::kExists:
        if (!value) return false;
        break;
      case Op::kNotExists:
        if (value) return false;
        break;
      case Op::kEquals:
      case Op::kIn:
        if (!value || !in_set()) return false;
        break;
      // Negated forms also hold when the label is absent.
      case Op::kNotEquals:
      case Op::kNotIn:
        if (value && in_set()) return false;
        break;
      case Op::kGreater:
      case Op::kLess: {
        if (!value) return false;
        long long have, want;
        // A label that is not a whole integer fails. With n "7", "n>5" tests 7 > 5 and holds.
        auto [p1, e1] = std::from_chars(value->data(), value->data() + value->size(), have);
        if (e1 != std::errc() || p1 != value->data() + value->size()) return false;
        // Parse already checked the bound.
        std::from_chars(r.values[0].data(), r.values[0].data() + r.values[0].size(), want);
        if (r.op == Op::kGreater ? !(have > want) : !(have < want)) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace talvo::emulator
