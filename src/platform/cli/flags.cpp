/*
 * Parses and holds command-line flag values and renders their help. FlagSet::Add creates each
 * Flag, aborting on a duplicate name or letter, and keeps it behind a unique_ptr; a Flag holds its
 * default and current value in a FlagValue variant chosen by its FlagKind. Flag::Set turns the
 * text given for a flag into the value for its kind, using the parsers here for booleans,
 * integers, CSV lists, key=value maps and RFC 3339 times, then marks the flag changed and calls
 * sync_ to copy the value into a bound variable. Reset restores the default, and FlagUsages
 * formats the visible flags into an aligned table.
 */
#include "platform/cli/flags.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "platform/text/quote.h"

namespace talvo::cli {

// Type word printed after a flag's name in help; FlagUsages leaves it out for bool flags, and any
// value outside the enum gets value.
std::string_view KindName(FlagKind kind) {
  switch (kind) {
    case FlagKind::kString:
      return "string";
    case FlagKind::kBool:
      return "bool";
    case FlagKind::kInt64:
      return "int";
    case FlagKind::kUint16:
      return "uint16";
    case FlagKind::kStringList:
      return "strings";
    case FlagKind::kStringArray:
      return "stringArray";
    case FlagKind::kBoolList:
      return "bools";
    case FlagKind::kStringMap:
      return "stringToString";
    case FlagKind::kTime:
      return "time";
  }
  return "value";
}

namespace {

Error SyntaxError(std::string_view text) {
  return Error("parsing " + text::Quote(text) + ": invalid syntax");
}

// Only these exact spellings are accepted, so yes, on or tRue fail with a syntax error.
Result<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (auto t : kTrue) {
    if (text == t) return true;
  }
  for (auto f : kFalse) {
    if (text == f) return false;
  }
  return Fail(SyntaxError(text));
}

template <typename T>
Result<T> ParseInteger(std::string_view text) {
  std::string_view digits = text;
  // A single leading plus is dropped because from_chars rejects it: +5 gives 5, while a lone +
  // leaves nothing and fails below.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Empty text and a minus sign on an unsigned type count as syntax errors whatever from_chars
  // reported.
  if (digits.empty() || (digits.front() == '-' && std::is_unsigned_v<T>)) {
    return Fail(SyntaxError(text));
  }
  if (ec == std::errc::result_out_of_range) {
    return Fail("parsing " + text::Quote(text) + ": value out of range");
  }
  // Trailing characters are invalid too: 12x parses 12 but end stops short of the text's end, so
  // it fails.
  if (ec != std::errc() || end != digits.data() + digits.size()) return Fail(SyntaxError(text));
  return value;
}

// Renders default lists as [a,b], with no spaces and no quoting.
std::string JoinList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out + "]";
}

}  // namespace

// Splits one CSV record: fields are separated by commas, and a field that starts with a double
// quote may hold commas and doubled quotes. Examples: a,"b,c" gives a and b,c; "x""y" gives x"y;
// empty text gives no fields, while a lone comma gives two empty ones.
Result<std::vector<std::string>> SplitCSV(std::string_view text) {
  std::vector<std::string> fields;
  if (text.empty()) return fields;
  size_t i = 0;
  while (true) {
    std::string field;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (true) {
        // Reaching the end inside quotes means the closing quote is missing.
        if (i >= text.size()) return Fail("extraneous or missing \" in quoted field");
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      // After the closing quote only a comma or the end may follow, so "a"b fails.
      if (i < text.size() && text[i] != ',') {
        return Fail("extraneous or missing \" in quoted field");
      }
    } else {
      while (i < text.size() && text[i] != ',') {
        // A quote inside an unquoted field, as in a"b, is rejected.
        if (text[i] == '"') return Fail("bare \" in non-quoted field");
        field += text[i++];
      }
    }
    fields.push_back(std::move(field));
    if (i >= text.size()) break;
    ++i;  // the comma; a trailing comma gives a last empty field
    if (i == text.size()) {
      fields.emplace_back();
      break;
    }
  }
  return fields;
}

// A value with exactly one equals sign is one pair (commas belong to the value), with double
// quotes at its ends dropped. Any other value is one CSV record whose fields are pairs. Each
// pair splits at its first equals sign.
Result<std::vector<std::pair<std::string, std::string>>> ParsePairs(std::string_view text) {
  std::vector<std::string> pieces;
  // Examples: k=a,b gives one pair, k and a,b; "k=v" loses its quotes; a=1,b=2 gives two pairs;
  // a=b=c is one CSV field split into a and b=c; empty text gives no pairs and no error.
  if (std::count(text.begin(), text.end(), '=') == 1) {
    size_t b = text.find_first_not_of('"');
    size_t e = text.find_last_not_of('"');
    // For "k=v", b is 1 and e is 3, so the piece is k=v.
    pieces.emplace_back(b == std::string_view::npos ? std::string_view()
                                                    : text.substr(b, e - b + 1));
  } else {
    ASSIGN_OR_RETURN(pieces, SplitCSV(text));
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& piece : pieces) {
    size_t eq = piece.find('=');
    // A piece with no equals sign, such as a CSV field abc, fails the whole value.
    if (eq == std::string::npos) return Fail(piece + " must be formatted as key=value");
    pairs.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
  }
  return pairs;
}

// Reads the fixed layout YYYY-MM-DDThh:mm:ss at set positions, then an optional fraction and a
// required Z or signed hh:mm offset; the result keeps the instant as UTC seconds plus the
// fraction, along with the offset given.
Result<TimePoint> ParseRFC3339(std::string_view text) {
  auto bad = [&] {
    return Fail("parsing time " + text::Quote(text) + ": not an RFC 3339 date-time");
  };
  // num returns -1 for any non-digit or for a field running past the end, and every check below
  // treats that as bad.
  auto num = [&](size_t pos, size_t len) -> int {
    if (pos + len > text.size()) return -1;
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  // 20 characters is the shortest valid form: 19 for the date and time plus Z.
  if (text.size() < 20) return bad();
  int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  int hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return bad();
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':') {
    return bad();
  }
  // Second 60 is rejected here, and ymd.ok() below rejects days a month lacks.
  if (hour > 23 || minute > 59 || second > 59) return bad();
  std::chrono::year_month_day ymd{std::chrono::year(year),
                                  std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return bad();
  size_t pos = 19;
  std::chrono::nanoseconds frac{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t ns = 0;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, truncating rather than rounding; fewer are
      // padded, so .5 becomes 500000000 ns.
      if (digits < 9) {
        ns = ns * 10 + (text[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    // A dot with no digits after it is malformed.
    if (pos == start) return bad();
    while (digits++ < 9) ns *= 10;
    frac = std::chrono::nanoseconds(ns);
  }
  std::chrono::minutes offset{0};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh = num(pos + 1, 2), om = num(pos + 4, 2);
    // When om is not negative, num has checked that pos+6 fits in the text, so text[pos+3] is in
    // range; otherwise the || stops before reading it.
    if (oh < 0 || om < 0 || text[pos + 3] != ':' || oh > 23 || om > 59) return bad();
    // Example: +05:30 gives 330 minutes, so 10:00:00+05:30 is stored as 04:30:00 UTC.
    offset = std::chrono::hours(oh) + std::chrono::minutes(om);
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return bad();
  }
  // Anything left after the offset makes the whole text invalid.
  if (pos != text.size()) return bad();
  TimePoint t;
  t.Seconds = std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
              std::chrono::seconds(second) - offset;
  t.Fraction = frac;
  t.Offset = offset;
  return t;
}

// Accepts the full RFC 3339 form, or YYYY-MM-DD hh:mm:ss and YYYY-MM-DD, which are rewritten with
// a T and Z, or with T00:00:00Z, and parsed again after ASCII whitespace is trimmed.
Result<TimePoint> ParseTime(std::string_view text) {
  std::string_view t = text;
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  t.remove_prefix(std::min(t.size(), t.find_first_not_of(kBlanks)));
  // On all-blank text find_first_not_of gives npos, clamped to the size, and npos plus one wraps
  // to 0 here, so t ends empty and falls through to the error.
  t.remove_suffix(t.size() - std::min(t.size(), t.find_last_not_of(kBlanks) + 1));
  if (auto full = ParseRFC3339(t)) return full;
  // The other two forms are the RFC 3339 one with parts left out, read in UTC.
  std::string completed;
  if (t.size() == 19 && t[10] == ' ') {
    completed = std::string(t.substr(0, 10)) + "T" + std::string(t.substr(11)) + "Z";
  } else if (t.size() == 10) {
    completed = std::string(t) + "T00:00:00Z";
  }
  if (!completed.empty()) {
    if (auto partial = ParseRFC3339(completed)) return partial;
  }
  // The message quotes the text as given, blanks included.
  return Fail("invalid time format `" + std::string(text) +
              "` must be one of: `YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)`, "
              "`YYYY-MM-DD hh:mm:ss`, `YYYY-MM-DD`");
}

// Always prints UTC with Z, leaving the stored Offset unused. floor keeps the right day for
// instants before the epoch, and a nonzero fraction is printed with trailing zeros trimmed, so
// 500000000 ns prints as .5.
std::string FormatRFC3339(TimePoint t) {
  auto days = std::chrono::floor<std::chrono::days>(t.Seconds);
  std::chrono::year_month_day ymd{days};
  std::chrono::hh_mm_ss hms{t.Seconds - days + t.Fraction};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string out = buf;
  auto ns = hms.subseconds().count();
  if (ns != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(ns));
    // Trimming stops at a nonzero digit before the dot, since ns is not zero.
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

// The current value starts equal to the default, which Reset restores.
Flag::Flag(std::string name, char letter, FlagKind kind, FlagValue def, std::string usage)
    : name_(std::move(name)),
      letter_(letter),
      kind_(kind),
      default_(def),
      value_(std::move(def)),
      usage_(std::move(usage)) {}

// Prints the message and aborts, so it never returns.
void Flag::BindMismatch() {
  std::fputs("cli: flag bound to a variable of the wrong type\n", stderr);
  std::abort();
}

// Replaces any earlier completion function with one offering the listed words that begin with what
// is typed, case-sensitively and without descriptions; the list is copied into the closure.
Flag& Flag::SetCompletions(std::vector<std::string> words) {
  completion_ = [words = std::move(words)](const CompletionRequest& req) {
    Completions out;
    for (const auto& w : words) {
      if (w.starts_with(req.typed)) out.candidates.push_back(w);
    }
    return out;
  };
  return *this;
}

Flag& Flag::SetCompletionFunc(CompletionFunc fn) {
  completion_ = std::move(fn);
  return *this;
}

// Clearing changed_ means the next Set of a list or map kind drops the default again instead of
// appending to it, and sync_ keeps a bound variable equal to the restored default.
void Flag::Reset() {
  value_ = default_;
  changed_ = false;
  set_order_.clear();
  if (sync_) sync_(value_, target_);
}

// For example -o, --out, or just --file for a flag with no letter.
std::string Flag::Display() const {
  if (letter_ != 0) return std::string("-") + letter_ + ", --" + name_;
  return "--" + name_;
}

// Zero, false and empty defaults give an empty string, which FlagUsages takes as no default to
// show; strings are quoted, lists go through JoinList and times through FormatRFC3339.
std::string Flag::DefaultText() const {
  switch (kind_) {
    case FlagKind::kString: {
      const auto& s = std::get<std::string>(default_);
      return s.empty() ? "" : text::Quote(s);
    }
    case FlagKind::kBool:
      return std::get<bool>(default_) ? "true" : "";
    case FlagKind::kInt64: {
      auto v = std::get<int64_t>(default_);
      return v == 0 ? "" : std::to_string(v);
    }
    case FlagKind::kUint16: {
      auto v = std::get<uint16_t>(default_);
      return v == 0 ? "" : std::to_string(v);
    }
    case FlagKind::kStringList:
    case FlagKind::kStringArray: {
      const auto& v = std::get<std::vector<std::string>>(default_);
      return v.empty() ? "" : JoinList(v);
    }
    case FlagKind::kBoolList: {
      const auto& v = std::get<std::vector<bool>>(default_);
      std::vector<std::string> items;
      for (bool b : v) items.push_back(b ? "true" : "false");
      return v.empty() ? "" : JoinList(items);
    }
    case FlagKind::kStringMap: {
      const auto& m = std::get<StringMap>(default_);
      std::vector<std::string> items;
      for (const auto& [k, v] : m) items.push_back(k + "=" + v);
      return m.empty() ? "" : JoinList(items);
    }
    case FlagKind::kTime: {
      auto t = std::get<TimePoint>(default_);
      return t.IsZero() ? "" : FormatRFC3339(t);
    }
  }
  return "";
}

// Scalar kinds replace the value. List and map kinds replace the default on the first successful
// Set after construction or Reset and append on later ones: a string slice with default [x], given
// a,b and then c, holds [a,b,c]. List kinds parse before clearing, so a failing value leaves the
// list as it was.
Status Flag::Set(std::string_view text) {
  switch (kind_) {
    case FlagKind::kString:
      value_ = std::string(text);
      break;
    case FlagKind::kBool: {
      ASSIGN_OR_RETURN(value_, ParseBool(text));
      break;
    }
    case FlagKind::kInt64: {
      ASSIGN_OR_RETURN(value_, ParseInteger<int64_t>(text));
      break;
    }
    case FlagKind::kUint16: {
      ASSIGN_OR_RETURN(value_, ParseInteger<uint16_t>(text));
      break;
    }
    case FlagKind::kStringList: {
      ASSIGN_OR_RETURN(auto v, SplitCSV(text));
      auto& list = std::get<std::vector<std::string>>(value_);
      if (!changed_) list.clear();
      list.insert(list.end(), v.begin(), v.end());
      break;
    }
    case FlagKind::kStringArray: {
      // One counter is shared by every string array flag, so set_order_ numbers from different
      // flags show which value was given first.
      static std::atomic<uint64_t> sequence{0};
      auto& list = std::get<std::vector<std::string>>(value_);
      if (!changed_) {
        list.clear();
        set_order_.clear();
      }
      // No CSV splitting here: a,b stays one element.
      list.emplace_back(text);
      set_order_.push_back(++sequence);
      break;
    }
    case FlagKind::kBoolList: {
      ASSIGN_OR_RETURN(auto fields, SplitCSV(text));
      std::vector<bool> parsed;
      for (const auto& f : fields) {
        ASSIGN_OR_RETURN(auto b, ParseBool(f));
        parsed.push_back(b);
      }
      auto& list = std::get<std::vector<bool>>(value_);
      if (!changed_) list.clear();
      list.insert(list.end(), parsed.begin(), parsed.end());
      break;
    }
    case FlagKind::kStringMap: {
      ASSIGN_OR_RETURN(auto pairs, ParsePairs(text));
      auto& map = std::get<StringMap>(value_);
      if (!changed_) map.clear();
      // A repeated key keeps its last value: a=1 followed by a=2 leaves a=2.
      for (auto& [k, v] : pairs) map[k] = v;
      break;
    }
    case FlagKind::kTime: {
      ASSIGN_OR_RETURN(value_, ParseTime(text));
      break;
    }
  }
  // Only reached after a successful parse, so a failed Set neither marks the flag changed nor
  // syncs the bound variable.
  changed_ = true;
  if (sync_) sync_(value_, target_);
  return Ok();
}

// Duplicates abort when flags are defined. Letter 0 means no short form and is not checked, since
// LookupLetter(0) would match any flag without a letter. Flags live behind unique_ptr, so the
// returned reference stays valid as more flags are added.
Flag& FlagSet::Add(std::string name, char letter, FlagKind kind, FlagValue def, std::string usage) {
  if (Lookup(name) != nullptr || (letter != 0 && LookupLetter(letter) != nullptr)) {
    std::fprintf(stderr, "cli: flag --%s (or its letter) defined twice\n", name.c_str());
    std::abort();
  }
  flags_.push_back(
      std::make_unique<Flag>(std::move(name), letter, kind, std::move(def), std::move(usage)));
  return *flags_.back();
}

Flag& FlagSet::String(std::string name, std::string def, std::string usage) {
  // The unlettered variants pass letter 0.
  return StringP(std::move(name), 0, std::move(def), std::move(usage));
}
Flag& FlagSet::StringP(std::string name, char letter, std::string def, std::string usage) {
  return Add(std::move(name), letter, FlagKind::kString, std::move(def), std::move(usage));
}
Flag& FlagSet::Bool(std::string name, bool def, std::string usage) {
  return BoolP(std::move(name), 0, def, std::move(usage));
}
Flag& FlagSet::BoolP(std::string name, char letter, bool def, std::string usage) {
  return Add(std::move(name), letter, FlagKind::kBool, def, std::move(usage));
}
Flag& FlagSet::Int64(std::string name, int64_t def, std::string usage) {
  return Int64P(std::move(name), 0, def, std::move(usage));
}
Flag& FlagSet::Int64P(std::string name, char letter, int64_t def, std::string usage) {
  return Add(std::move(name), letter, FlagKind::kInt64, def, std::move(usage));
}
Flag& FlagSet::Uint16(std::string name, uint16_t def, std::string usage) {
  return Uint16P(std::move(name), 0, def, std::move(usage));
}
Flag& FlagSet::Uint16P(std::string name, char letter, uint16_t def, std::string usage) {
  return Add(std::move(name), letter, FlagKind::kUint16, def, std::move(usage));
}
Flag& FlagSet::StringSlice(std::string name, std::vector<std::string> def, std::string usage) {
  return StringSliceP(std::move(name), 0, std::move(def), std::move(usage));
}
Flag& FlagSet::StringSliceP(std::string name, char letter, std::vector<std::string> def,
                            std::string usage) {
  return Add(std::move(name), letter, FlagKind::kStringList, std::move(def), std::move(usage));
}
Flag& FlagSet::StringArray(std::string name, std::vector<std::string> def, std::string usage) {
  // StringArray has no lettered variant and always uses letter 0.
  return Add(std::move(name), 0, FlagKind::kStringArray, std::move(def), std::move(usage));
}
Flag& FlagSet::BoolSlice(std::string name, std::vector<bool> def, std::string usage) {
  return BoolSliceP(std::move(name), 0, std::move(def), std::move(usage));
}
Flag& FlagSet::BoolSliceP(std::string name, char letter, std::vector<bool> def, std::string usage) {
  return Add(std::move(name), letter, FlagKind::kBoolList, std::move(def), std::move(usage));
}
Flag& FlagSet::StringToString(std::string name, StringMap def, std::string usage) {
  return StringToStringP(std::move(name), 0, std::move(def), std::move(usage));
}
Flag& FlagSet::StringToStringP(std::string name, char letter, StringMap def, std::string usage) {
  return Add(std::move(name), letter, FlagKind::kStringMap, std::move(def), std::move(usage));
}
Flag& FlagSet::Time(std::string name, TimePoint def, std::string usage) {
  return TimeP(std::move(name), 0, def, std::move(usage));
}
Flag& FlagSet::TimeP(std::string name, char letter, TimePoint def, std::string usage) {
  return Add(std::move(name), letter, FlagKind::kTime, def, std::move(usage));
}

// Linear scan; Add keeps names unique, so at most one flag matches.
Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name() == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupLetter(char letter) const {
  for (const auto& f : flags_) {
    if (f->Letter() == letter) return f.get();
  }
  return nullptr;
}

// Drops hidden flags, sorts the rest by name, and pads every left column to the widest one plus
// three spaces. Flags without a letter start with six spaces, the width of "  -o, ", so long names
// line up.
std::string FlagUsages(const std::vector<const Flag*>& flags) {
  std::vector<const Flag*> shown;
  for (const Flag* f : flags) {
    if (!f->Hidden()) shown.push_back(f);
  }
  std::sort(shown.begin(), shown.end(),
            [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t width = 0;
  for (const Flag* f : shown) {
    std::string left = f->Letter() != 0 ? std::string("  -") + f->Letter() + ", --" + f->Name()
                                        : "      --" + f->Name();
    // Bool flags get no type word, giving --all but --out string.
    if (f->Kind() != FlagKind::kBool) left += " " + std::string(KindName(f->Kind()));
    std::string right = f->Usage();
    std::string def = f->DefaultText();
    if (!def.empty()) right += " (default " + def + ")";
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(right));
  }
  std::string out;
  for (auto& [left, right] : lines) {
    out += left;
    out.append(width - left.size() + 3, ' ');
    // Continuation lines of a multi-line help text line up under its first line.
    for (char c : right) {
      out += c;
      if (c == '\n') out.append(width + 3, ' ');
    }
    out += '\n';
  }
  return out;
}

}  // namespace talvo::cli
