// Command-line flags: typed values with a name, an optional one-letter form, a default, a help
// text and a "changed" state (whether the command line gave the flag at all).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace talvo::cli {

// A point in time as the command line gave it: the instant in whole seconds (every year from 0
// to 9999 fits, which a nanosecond clock cannot hold), the fraction of a second, and the offset
// from UTC it was written with, kept so that the time can be passed on as it was written. The
// zero value, year 1 January 1 00:00:00 UTC, stands for "not set".
struct TimePoint {
  std::chrono::sys_seconds Seconds{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};
  std::chrono::nanoseconds Fraction{0};  // 0 to 999999999
  std::chrono::minutes Offset{0};

  // True for the zero instant, whatever the offset it was written with.
  bool IsZero() const { return Seconds == TimePoint{}.Seconds && Fraction.count() == 0; }

  friend bool operator==(const TimePoint&, const TimePoint&) = default;
};
using StringMap = std::map<std::string, std::string>;

// kStringArray: repeatable, each value taken whole (no comma splitting), for values such as
// patterns that may hold commas and quotes.
enum class FlagKind {
  kString,
  kBool,
  kInt64,
  kUint16,
  kStringList,
  kStringArray,
  kBoolList,
  kStringMap,
  kTime
};

// The kind's name as help texts show it after the flag ("string", "int", "strings", ...).
std::string_view KindName(FlagKind kind);

class Command;

// The candidates for the word under completion, and what the shell does besides.
struct Completions {
  // "candidate" or "candidate\tdescription", each a whole word that replaces the typed one.
  std::vector<std::string> candidates{};
  // The shell offers file names when there is no candidate; otherwise it offers nothing.
  bool files = false;
  // No blank after an accepted candidate (a path that may go on: "bucket://b/dir/").
  bool no_space = false;
};

// What a completion function is asked to complete.
struct CompletionRequest {
  // The command the words select; flags given before the word are set as on a real run.
  Command& cmd;
  // The positional arguments before the word.
  const std::vector<std::string>& args;
  // The word under completion as typed so far (possibly empty).
  std::string_view typed;
};

// Computes the candidates for a flag's value or a positional argument. It must be quick and
// silent: it writes nothing and prompts for nothing; on any failure it returns no candidates.
using CompletionFunc = std::function<Completions(const CompletionRequest&)>;

using FlagValue = std::variant<std::string, bool, int64_t, uint16_t, std::vector<std::string>,
                               std::vector<bool>, StringMap, TimePoint>;

class Flag {
 public:
  Flag(std::string name, char letter, FlagKind kind, FlagValue def, std::string usage);

  const std::string& Name() const { return name_; }
  // The one-letter form, or 0 when the flag has none.
  char Letter() const { return letter_; }
  FlagKind Kind() const { return kind_; }
  const std::string& Usage() const { return usage_; }
  // True once the command line gave the flag (even with a value equal to the default).
  bool Changed() const { return changed_; }
  const FlagValue& Value() const { return value_; }
  // The default, as help texts show it ("" when it is the kind's zero value).
  std::string DefaultText() const;
  // "--name" or "-n, --name": how error messages name the flag.
  std::string Display() const;

  // Hidden flags are accepted but left out of help and completion.
  Flag& SetHidden(bool hidden = true) {
    hidden_ = hidden;
    return *this;
  }
  bool Hidden() const { return hidden_; }

  // The values offered when the flag's value is completed, in this order (those that start with
  // the typed text); no file names are offered for it.
  Flag& SetCompletions(std::vector<std::string> words);
  // A function that computes the values offered (it replaces a list set before).
  Flag& SetCompletionFunc(CompletionFunc fn);
  // The completion function of the flag's value; empty when none was set.
  const CompletionFunc& Completion() const { return completion_; }

  // Parses text as the flag's kind and stores it (lists append after the first Set, maps
  // merge); marks the flag changed. The error is the bare cause, without the flag's name.
  Status Set(std::string_view text);

  // Keeps target equal to the flag's value from now on (it receives the current value at once).
  // The target's type must be the kind's type; a mismatch is a programming error and aborts.
  template <typename T>
  Flag& Bind(T* target) {
    if (!std::holds_alternative<T>(value_)) BindMismatch();
    *target = std::get<T>(value_);
    sync_ = [](const FlagValue& v, void* t) { *static_cast<T*>(t) = std::get<T>(v); };
    target_ = target;
    return *this;
  }

  // The flag back to its default and unchanged (for running a command tree more than once).
  void Reset();

  // For each value of a kStringArray flag, a number that grows with every flag value set in
  // the process: the values of two such flags merge back into command-line order by it
  // (--exclude and --include, whose last match wins).
  const std::vector<uint64_t>& SetOrder() const { return set_order_; }

 private:
  [[noreturn]] static void BindMismatch();

  std::string name_;
  char letter_;
  FlagKind kind_;
  FlagValue default_;
  FlagValue value_;
  std::string usage_;
  bool hidden_ = false;
  bool changed_ = false;
  CompletionFunc completion_;
  std::vector<uint64_t> set_order_;
  void (*sync_)(const FlagValue&, void*) = nullptr;
  void* target_ = nullptr;
};

// An ordered set of flags, looked up by name or letter.
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Definers. A name defined twice, or a letter used twice, is a programming error and aborts.
  Flag& String(std::string name, std::string def, std::string usage);
  Flag& StringP(std::string name, char letter, std::string def, std::string usage);
  Flag& Bool(std::string name, bool def, std::string usage);
  Flag& BoolP(std::string name, char letter, bool def, std::string usage);
  Flag& Int64(std::string name, int64_t def, std::string usage);
  Flag& Int64P(std::string name, char letter, int64_t def, std::string usage);
  Flag& Uint16(std::string name, uint16_t def, std::string usage);
  Flag& Uint16P(std::string name, char letter, uint16_t def, std::string usage);
  Flag& StringSlice(std::string name, std::vector<std::string> def, std::string usage);
  Flag& StringSliceP(std::string name, char letter, std::vector<std::string> def,
                     std::string usage);
  // Repeatable, each occurrence one value as typed.
  Flag& StringArray(std::string name, std::vector<std::string> def, std::string usage);
  Flag& BoolSlice(std::string name, std::vector<bool> def, std::string usage);
  Flag& BoolSliceP(std::string name, char letter, std::vector<bool> def, std::string usage);
  Flag& StringToString(std::string name, StringMap def, std::string usage);
  Flag& StringToStringP(std::string name, char letter, StringMap def, std::string usage);
  // A time given in one of the forms ParseTime reads; the default is the zero time point unless
  // given (help texts then show no default).
  Flag& Time(std::string name, TimePoint def, std::string usage);
  Flag& TimeP(std::string name, char letter, TimePoint def, std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupLetter(char letter) const;
  // All flags in definition order.
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }

 private:
  Flag& Add(std::string name, char letter, FlagKind kind, FlagValue def, std::string usage);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Help lines for the given flags in the usual aligned form, sorted by name, hidden ones left
// out: "  -o, --out string   Output format (default \"yaml\")\n".
std::string FlagUsages(const std::vector<const Flag*>& flags);

// Comma-separated fields under CSV rules (double quotes protect commas; "" is a quote inside
// quotes). An empty text gives no fields.
Result<std::vector<std::string>> SplitCSV(std::string_view text);
// Parses a key=value flag value into pairs (see the map kind's rules in flags.cpp).
Result<std::vector<std::pair<std::string, std::string>>> ParsePairs(std::string_view text);
// RFC 3339 date-time ("2026-06-23T10:39:28Z", "2026-06-23T12:39:28.5+02:00"); the offset is
// kept.
Result<TimePoint> ParseRFC3339(std::string_view text);
// A time flag's value, blanks around it ignored: the first form that fits of an RFC 3339
// date-time, a date and a time of day after one blank ("2026-06-23 10:39:28", UTC), or a date
// alone (midnight UTC). Anything else fails with
//   invalid time format `<text>` must be one of: `<form>`, `<form>`, `<form>`
Result<TimePoint> ParseTime(std::string_view text);
// The time in UTC as RFC 3339 with the fraction of a second only when not zero.
std::string FormatRFC3339(TimePoint t);

}  // namespace talvo::cli
