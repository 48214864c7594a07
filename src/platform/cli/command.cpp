/*
 * Runs a tree of commands. A root command owns its children, which may be added directly or built
 * on first use. Execute stores the context on the root, adds the default completion, __complete
 * and help commands, and lets Find pick the command named by the leading words. ExecuteSelected
 * then resets and parses that command's flags, answers --help, runs the argument check, PreRun and
 * the required-flag and flag-group checks, and finally calls Run, through the nearest
 * PersistentWrapRun for commands that are not built in. Streams, prompter, context and persistent
 * flags are found by walking from a command up through its parents.
 */
#include "platform/cli/command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/cli/default_commands.h"
#include "platform/prompt/prompt.h"
#include "platform/text/ascii.h"
#include "platform/text/quote.h"

namespace talvo::cli {

namespace {

// Levenshtein distance computed one row at a time. For example, "verison" against "version" is 2,
// because the swapped pair counts as two substitutions.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    // After the swap, prev holds the row just filled, which is why the result is read from prev.
    // An empty a returns the first row's last value, b.size().
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

std::string JoinNames(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += sep;
    out += names[i];
  }
  return out;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// A misdeclared command is a programming error rather than a user error, so it stops the process
// with a message on stderr instead of returning a Status.
[[noreturn]] void Misuse(const std::string& what) {
  std::fprintf(stderr, "cli: %s\n", what.c_str());
  std::abort();
}

}  // namespace

namespace {

// The checks that bound the number of arguments, as types that MaxArgs recognises.
struct NoArgsCheck {
  // A word given to a command that takes none is most likely a mistyped subcommand, which is why
  // the message calls it an unknown command.
  Status operator()(const Command& cmd, const std::vector<std::string>& args) const {
    if (!args.empty()) {
      return Fail("unknown command " + text::Quote(args[0]) + " for " +
                  text::Quote(cmd.CommandPath()));
    }
    return Ok();
  }
};

struct ExactArgsCheck {
  size_t n;
  Status operator()(const Command&, const std::vector<std::string>& args) const {
    if (args.size() != n) {
      return Fail("accepts " + std::to_string(n) + " arg(s), received " +
                  std::to_string(args.size()));
    }
    return Ok();
  }
};

struct MaximumNArgsCheck {
  size_t n;
  Status operator()(const Command&, const std::vector<std::string>& args) const {
    if (args.size() > n) {
      return Fail("accepts at most " + std::to_string(n) + " arg(s), received " +
                  std::to_string(args.size()));
    }
    return Ok();
  }
};

// Accepts exactly n positional arguments with none of the flags, or no arguments with all of the
// flags set. For example, with n=1 and flags {bucket, key}, giving no arguments and only --bucket
// fails with "required flag(s) "key" not set". With an empty flag list, no arguments passes.
struct ExactArgsOrFlagsCheck {
  size_t n;
  std::vector<std::string> flags;
  Status operator()(const Command& cmd, const std::vector<std::string>& args) const {
    std::vector<std::string> given, missing;
    // Splits the flags by whether they were set, keeping declaration order. Only missing is sorted
    // for its message.
    for (const auto& name : flags) (cmd.Changed(name) ? given : missing).push_back(name);
    if (args.empty()) {
      if (missing.empty()) return Ok();
      std::sort(missing.begin(), missing.end());
      return Fail("required flag(s) \"" + JoinNames(missing, "\", \"") + "\" not set");
    }
    if (args.size() != n) {
      return Fail("accepts " + std::to_string(n) + " arg(s), received " +
                  std::to_string(args.size()));
    }
    if (!given.empty()) {
      return Fail("positional arguments and --" + JoinNames(given, ", --") +
                  " cannot be given together");
    }
    return Ok();
  }
};

}  // namespace

ArgsCheck NoArgs() { return NoArgsCheck{}; }

ArgsCheck ExactArgsOrFlags(size_t n, std::vector<std::string> flags) {
  return ExactArgsOrFlagsCheck{n, std::move(flags)};
}

ArgsCheck ArbitraryArgs() {
  return [](const Command&, const std::vector<std::string>&) -> Status { return Ok(); };
}

ArgsCheck ExactArgs(size_t n) { return ExactArgsCheck{n}; }

ArgsCheck MaximumNArgs(size_t n) { return MaximumNArgsCheck{n}; }

// Recognises only the four check structs; checks made from lambdas, such as ArbitraryArgs and
// MinimumNArgs, give no bound. For ExactArgsOrFlags it reports n, even though zero arguments is
// also accepted there.
std::optional<size_t> MaxArgs(const ArgsCheck& check) {
  if (check.target<NoArgsCheck>() != nullptr) return 0;
  if (const auto* c = check.target<ExactArgsCheck>()) return c->n;
  if (const auto* c = check.target<MaximumNArgsCheck>()) return c->n;
  if (const auto* c = check.target<ExactArgsOrFlagsCheck>()) return c->n;
  return std::nullopt;
}

ArgsCheck MinimumNArgs(size_t n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Status {
    if (args.size() < n) {
      return Fail("requires at least " + std::to_string(n) + " arg(s), only received " +
                  std::to_string(args.size()));
    }
    return Ok();
  };
}

Command::Command(CommandSpec spec) : CommandSpec(std::move(spec)) {}
Command::~Command() = default;

std::unique_ptr<Command> New(CommandSpec spec) {
  return std::make_unique<Command>(std::move(spec));
}

// The first word of Use. With no space, find gives npos and the whole of Use is returned.
std::string Command::Name() const {
  size_t space = Use.find(' ');
  return Use.substr(0, space);
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

const Command& Command::Root() const {
  const Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

// Names from the root down, separated by spaces, for example "talvo help".
std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

// The parent's path followed by the full Use text, with " [flags]" appended unless Use already
// mentions it.
std::string Command::UseLine() const {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + Use : Use;
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // Once a deferred builder has run, its children sit before this one.
  Commands();  // deferred children first, so the order stays that of the calls
  child->parent_ = this;
  children_.push_back(std::move(child));
  // The reference stays valid as children_ grows, because each child lives in its own heap
  // allocation.
  return *children_.back();
}

// Replaces any builder that has not yet run. It runs on the first call to Commands.
void Command::AddCommandsLater(std::function<void(Command&)> build) {
  build_children_ = std::move(build);
}

const std::vector<std::unique_ptr<Command>>& Command::Commands() const {
  if (build_children_) {
    // The builder is cleared before it is called, so the AddCommand calls it makes, which call
    // Commands again, do not run it a second time.
    auto build = std::exchange(build_children_, nullptr);
    // Commands are only ever made on the heap, never const; the children are this object's.
    build(const_cast<Command&>(*this));
  }
  return children_;
}

// Names are searched before aliases, so a child's name wins over another child's alias.
Command* Command::FindChild(std::string_view word) const {
  for (const auto& child : Commands()) {
    if (child->Name() == word) return child.get();
  }
  for (const auto& child : Commands()) {
    for (const auto& alias : child->Aliases) {
      if (alias == word) return child.get();
    }
  }
  return nullptr;
}

bool Command::IsAvailable() const {
  if (Hidden) return false;
  // The help command added by InitDefaultCommands is not counted as available, although HelpText
  // still lists it.
  if (parent_ != nullptr && parent_->help_command_ == this) return false;
  return true;
}

// Suggests children whose name or any alias is within edit distance 2 of the word, or begins with
// it, ignoring ASCII case. For example, "ver" matches "version" by prefix. Hidden children are
// skipped, and each match is listed once under its name.
std::vector<std::string> Command::SuggestionsFor(std::string_view word) const {
  std::vector<std::string> out;
  std::string typed = text::AsciiLower(word);
  auto close = [&](std::string_view candidate) {
    std::string c = text::AsciiLower(candidate);
    return EditDistance(typed, c) <= 2 || (!typed.empty() && c.starts_with(typed));
  };
  for (const auto& child : Commands()) {
    if (child->Hidden) continue;
    bool match = close(child->Name());
    for (const auto& alias : child->Aliases) match = match || close(alias);
    if (match) out.push_back(child->Name());
  }
  return out;
}

// Own local flags first, then persistent flags from this command up to the root, nearest first, so
// a nearer flag shadows an ancestor's flag of the same name.
Flag* Command::LookupFlag(std::string_view name) const {
  if (Flag* f = flags_.Lookup(name)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.Lookup(name)) return f;
  }
  return nullptr;
}

Flag* Command::LookupLetter(char letter) const {
  if (Flag* f = flags_.LookupLetter(letter)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.LookupLetter(letter)) return f;
  }
  return nullptr;
}

bool Command::Changed(std::string_view name) const {
  const Flag* f = LookupFlag(name);
  return f != nullptr && f->Changed();
}

// Fails if the flag is unknown or of another kind. Only after the kind matches is the value read
// as T, which relies on each kind's value being held as its matching type.
template <typename T>
Result<T> Command::Get(std::string_view name, FlagKind kind) const {
  const Flag* f = LookupFlag(name);
  if (f == nullptr) return Fail("flag accessed but not defined: " + std::string(name));
  if (f->Kind() != kind) {
    return Fail("trying to get " + std::string(KindName(kind)) + " value of flag of type " +
                std::string(KindName(f->Kind())));
  }
  return std::get<T>(f->Value());
}

Result<std::string> Command::GetString(std::string_view name) const {
  return Get<std::string>(name, FlagKind::kString);
}
Result<bool> Command::GetBool(std::string_view name) const {
  return Get<bool>(name, FlagKind::kBool);
}
Result<int64_t> Command::GetInt64(std::string_view name) const {
  return Get<int64_t>(name, FlagKind::kInt64);
}
Result<uint16_t> Command::GetUint16(std::string_view name) const {
  return Get<uint16_t>(name, FlagKind::kUint16);
}
Result<std::vector<std::string>> Command::GetStringSlice(std::string_view name) const {
  return Get<std::vector<std::string>>(name, FlagKind::kStringList);
}
Result<std::vector<bool>> Command::GetBoolSlice(std::string_view name) const {
  return Get<std::vector<bool>>(name, FlagKind::kBoolList);
}
Result<StringMap> Command::GetStringToString(std::string_view name) const {
  return Get<StringMap>(name, FlagKind::kStringMap);
}
Result<TimePoint> Command::GetTime(std::string_view name) const {
  return Get<TimePoint>(name, FlagKind::kTime);
}

// Aborts rather than returning an error, so the flags must be defined before they are marked.
Flag& Command::RequireFlag(std::string_view name) const {
  Flag* f = LookupFlag(name);
  if (f == nullptr) Misuse("command " + Name() + " has no flag --" + std::string(name));
  return *f;
}

void Command::MarkFlagRequired(std::string_view name) {
  RequireFlag(name);
  // The same name may be marked twice; CheckRequiredFlags removes the repeat.
  required_.emplace_back(name);
}

void Command::MarkFlagsRequiredTogether(std::vector<std::string> names) {
  for (const auto& n : names) RequireFlag(n);
  groups_.push_back({FlagGroupKind::kTogether, std::move(names)});
}

void Command::MarkFlagsOneRequired(std::vector<std::string> names) {
  for (const auto& n : names) RequireFlag(n);
  groups_.push_back({FlagGroupKind::kOneRequired, std::move(names)});
}

void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  for (const auto& n : names) RequireFlag(n);
  groups_.push_back({FlagGroupKind::kExclusive, std::move(names)});
}

// Set on the root by Execute. Before that, or for a tree never executed, a shared background
// context is returned.
const talvo::Context& Command::Context() const {
  static const talvo::Context kBackground = talvo::Context::Background();
  const Command& root = Root();
  return root.ctx_ ? *root.ctx_ : kBackground;
}

std::istream& Command::In() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->in_ != nullptr) return *c->in_;
  }
  return std::cin;
}

// The nearest command with a prompter or an input stream decides. A stream without a prompter gets
// a prompter reading from it, except std::cin, which gets the standard-input prompter.
std::shared_ptr<prompt::Prompter> Command::Prompter() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->prompter_) return c->prompter_;
    if (c->in_ == &std::cin) return prompt::Stdin();
    if (c->in_ != nullptr) return prompt::FromStream(*c->in_);
  }
  return prompt::Stdin();
}

std::ostream& Command::Out() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::Err() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return std::cerr;
}

void Command::EnsureHelpFlag() {
  if (LookupFlag("help") == nullptr) {
    // -h is only given to --help when no other flag visible here already uses that letter.
    flags_.BoolP("help", LookupLetter('h') == nullptr ? 'h' : 0, false, "help for " + Name());
  }
}

// Descends while the current command parses flags and has children. Before the next word naming a
// child, it skips flags along with the separate values of non-boolean flags. For example, with
// --region a string flag, ["--region", "eu", "ls"] selects ls and leaves ["--region", "eu"]. The
// first word that names no child stops the descent and stays in the arguments.
std::pair<Command*, std::vector<std::string>> Find(Command& root,
                                                   const std::vector<std::string>& args) {
  Command* cur = &root;
  std::vector<std::string> rest = args;
  while (!cur->DisableFlagParsing && !cur->Commands().empty()) {
    // The first word that is neither a flag nor a flag's separate value names the next command.
    size_t i = 0;
    bool found = false;
    while (i < rest.size()) {
      const std::string& a = rest[i];
      if (a == "--") {
        // A group takes no arguments of its own, so after "--" a word that names one of its
        // commands still selects it ("talvo -- version"); the "--" stays, ending the flags of
        // the command finally selected.
        if (!cur->Runnable() && i + 1 < rest.size() && cur->FindChild(rest[i + 1]) != nullptr) {
          Command* child = cur->FindChild(rest[i + 1]);
          rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          cur = child;
          i = 0;
          continue;
        }
        break;
      }
      if (a.starts_with("--") && a.size() > 2) {
        // Flags are looked up on the command selected so far. A flag known only to a deeper
        // command, or given as --name=value, is taken as one word.
        const Flag* f = a.find('=') == std::string::npos ? cur->LookupFlag(a.substr(2)) : nullptr;
        i += (f != nullptr && f->Kind() != FlagKind::kBool) ? 2 : 1;
      } else if (a.starts_with("-") && a.size() > 1) {
        const Flag* f = a.size() == 2 ? cur->LookupLetter(a[1]) : nullptr;
        i += (f != nullptr && f->Kind() != FlagKind::kBool) ? 2 : 1;
      } else {
        found = true;
        break;
      }
    }
    if (!found) break;
    Command* child = cur->FindChild(rest[i]);
    if (child == nullptr) break;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    cur = child;
  }
  return {cur, std::move(rest)};
}

Status Command::Execute(const talvo::Context& ctx, const std::vector<std::string>& args) {
  Command& root = Root();
  root.ctx_ = std::make_unique<talvo::Context>(ctx);
  root.InitDefaultCommands();
  // The search starts at this command, not at the root, although the context and default commands
  // are set up on the root.
  auto [cmd, rest] = Find(*this, args);
  return cmd->ExecuteSelected(rest);
}

// For example, "talvo verison" reports the unknown word, then lists "version" under "Did you mean
// this?".
Error Command::UnknownCommand(std::string_view word) const {
  std::string message =
      "unknown command " + text::Quote(word) + " for " + text::Quote(CommandPath());
  auto suggestions = SuggestionsFor(word);
  if (!suggestions.empty()) {
    message += "\n\nDid you mean this?\n";
    for (const auto& s : suggestions) message += "\t" + s + "\n";
  }
  return Error(std::move(message));
}

// Sets flags and returns the positional words in their order. "--" ends the flags, and every word
// after it is positional. A long flag takes "=value", "true" if it is boolean, or else the next
// word. In a group of letters such as "-abc", boolean letters are set to true in turn, and a
// non-boolean letter takes the rest of the group ("-n5", "-n=5") or the next word ("-n 5").
Result<std::vector<std::string>> Command::ParseFlags(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  auto set = [](Flag& f, std::string_view value) -> Status {
    auto st = f.Set(value);
    if (!st) {
      return Fail("invalid argument " + text::Quote(value) + " for " + text::Quote(f.Display()) +
                  " flag: " + st.error().Message());
    }
    return Ok();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    if (a.starts_with("--")) {
      std::string body = a.substr(2);
      size_t eq = body.find('=');
      std::string name = body.substr(0, eq);
      // Rejects "--=x" and words such as "---x".
      if (name.empty() || name[0] == '-') return Fail("bad flag syntax: " + a);
      Flag* f = LookupFlag(name);
      if (f == nullptr) return Fail("unknown flag: --" + name);
      std::string value;
      if (eq != std::string::npos) {
        value = body.substr(eq + 1);
      } else if (f->Kind() == FlagKind::kBool) {
        value = "true";
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return Fail("flag needs an argument: --" + name);
      }
      TRY(set(*f, value));
    } else if (a.starts_with("-") && a.size() > 1) {
      std::string letters = a.substr(1);
      for (size_t j = 0; j < letters.size(); ++j) {
        char c = letters[j];
        Flag* f = LookupLetter(c);
        if (f == nullptr) {
          return Fail(std::string("unknown shorthand flag: '") + c + "' in -" + letters);
        }
        std::string rest = letters.substr(j + 1);
        if (f->Kind() == FlagKind::kBool) {
          // "-v=false" gives a boolean letter an explicit value, which ends the group.
          if (rest.starts_with("=")) {
            TRY(set(*f, rest.substr(1)));
            break;
          }
          TRY(set(*f, "true"));
          continue;
        }
        std::string value;
        if (!rest.empty()) {
          value = rest.starts_with("=") ? rest.substr(1) : rest;
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return Fail(std::string("flag needs an argument: '") + c + "' in -" + letters);
        }
        TRY(set(*f, value));
        // A non-boolean letter has used up the rest of the group as its value.
        break;
      }
    } else {
      positional.push_back(a);
    }
  }
  return positional;
}

Status Command::CheckRequiredFlags() const {
  std::vector<std::string> missing;
  for (const auto& name : required_) {
    if (!Changed(name)) missing.push_back(name);
  }
  if (missing.empty()) return Ok();
  std::sort(missing.begin(), missing.end());
  // Names marked more than once are reported once.
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  return Fail("required flag(s) \"" + JoinNames(missing, "\", \"") + "\" not set");
}

Status Command::CheckFlagGroups() const {
  for (FlagGroupKind kind :
       {FlagGroupKind::kTogether, FlagGroupKind::kOneRequired, FlagGroupKind::kExclusive}) {
    // Groups of one kind are checked in the order of their names, so the first error reported
    // does not depend on the order of declaration.
    std::vector<const FlagGroup*> groups;
    for (const auto& g : groups_) {
      if (g.kind == kind) groups.push_back(&g);
    }
    std::sort(groups.begin(), groups.end(), [](const FlagGroup* a, const FlagGroup* b) {
      return JoinNames(a->names, " ") < JoinNames(b->names, " ");
    });
    for (const FlagGroup* g : groups) {
      std::vector<std::string> set, unset;
      // Set and unset names are sorted so a message lists them the same way however the group was
      // declared; the group itself keeps its declared order.
      for (const auto& n : g->names) (Changed(n) ? set : unset).push_back(n);
      std::sort(set.begin(), set.end());
      std::sort(unset.begin(), unset.end());
      std::string group = "[" + JoinNames(g->names, " ") + "]";
      switch (kind) {
        case FlagGroupKind::kTogether:
          if (!set.empty() && !unset.empty()) {
            return Fail("if any flags in the group " + group +
                        " are set they must all be set; missing [" + JoinNames(unset, " ") + "]");
          }
          break;
        case FlagGroupKind::kOneRequired:
          if (set.empty()) {
            return Fail("at least one of the flags in the group " + group + " is required");
          }
          break;
        case FlagGroupKind::kExclusive:
          if (set.size() > 1) {
            return Fail("if any flags in the group " + group +
                        " are set none of the others can be; [" + JoinNames(set, " ") +
                        "] were all set");
          }
          break;
      }
    }
  }
  return Ok();
}

// The checks run in a fixed order: flag parsing, --help, the argument check, PreRun, required
// flags, then flag groups. An error at any step ends the run before Run.
Status Command::ExecuteSelected(const std::vector<std::string>& args) {
  // A tree may run more than once (tests do): every run starts from the defaults.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    // Resetting reaches every command from this one up to the root, so flags set by an earlier run
    // do not carry into this one.
    for (const auto& f : c->flags_.All()) f->Reset();
    for (const auto& f : c->persistent_flags_.All()) f->Reset();
  }
  EnsureHelpFlag();
  std::vector<std::string> positional;
  if (DisableFlagParsing) {
    positional = args;
  } else {
    ASSIGN_OR_RETURN(positional, ParseFlags(args));
    // --help is answered before the argument and required-flag checks, so help shows even when
    // those would fail.
    if (const Flag* help = LookupFlag("help");
        help != nullptr && help->Kind() == FlagKind::kBool && std::get<bool>(help->Value())) {
      Out() << HelpText();
      return Ok();
    }
  }
  if (!Runnable()) {
    // A group given a positional word treats it as a mistyped subcommand; with no words it prints
    // its help.
    if (!positional.empty()) return Fail(UnknownCommand(positional[0]));
    Out() << HelpText();
    return Ok();
  }
  if (Args) {
    TRY(Args(*this, positional));
  }
  if (PreRun) {
    TRY(PreRun(*this, positional));
  }
  TRY(CheckRequiredFlags());
  TRY(CheckFlagGroups());
  if (!builtin_) {
    // Built-in commands such as completion and help skip the wrappers. Otherwise the nearest
    // wrapper up the chain is used alone and receives Run to call.
    for (const Command* c = this; c != nullptr; c = c->parent_) {
      if (c->PersistentWrapRun) return c->PersistentWrapRun(*this, positional, Run);
    }
  }
  return Run(*this, positional);
}

// Includes this command's own persistent flags, and the help flag, which is added first if
// missing.
std::vector<const Flag*> Command::LocalFlags() {
  EnsureHelpFlag();
  std::vector<const Flag*> out;
  for (const auto& f : flags_.All()) out.push_back(f.get());
  for (const auto& f : persistent_flags_.All()) out.push_back(f.get());
  return out;
}

std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Flag*> out;
  // Walks ancestors only, since this command's persistent flags are already among its local flags.
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& f : c->persistent_flags_.All()) {
      // A flag of the same name nearer to this command shadows an ancestor's.
      if (LookupFlag(f->Name()) == f.get()) out.push_back(f.get());
    }
  }
  return out;
}

std::string Command::HelpText() {
  std::string out = TrimRight(Long.empty() ? Short : Long);
  if (!out.empty()) out += "\n\n";
  std::vector<const Command*> listed;
  // Command names are padded to the longest listed name, and never to fewer than 11 characters.
  // For example, "ls" with a short description becomes "ls" plus 9 blanks, then a blank and the
  // description.
  size_t padding = 11;
  for (const auto& child : Commands()) {
    // The default help command is listed even though IsAvailable excludes it.
    if (child->IsAvailable() || child.get() == help_command_) {
      listed.push_back(child.get());
      padding = std::max(padding, child->Name().size());
    }
  }
  out += "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  // The "[command]" form appears for any group, and for a runnable command that lists children.
  if (!Runnable() || !listed.empty()) out += "\n  " + CommandPath() + " [command]";
  if (!Aliases.empty()) out += "\n\nAliases:\n  " + Name() + ", " + JoinNames(Aliases, ", ");
  if (!Example.empty()) out += "\n\nExamples:\n" + Example;
  if (!listed.empty()) {
    out += "\n\nAvailable Commands:";
    for (const Command* c : listed) {
      std::string name = c->Name();
      if (!c->Short.empty()) {
        name.resize(padding, ' ');
        name += " " + c->Short;
      }
      out += "\n  " + name;
    }
  }
  std::string local = TrimRight(FlagUsages(LocalFlags()));
  if (!local.empty()) out += "\n\nFlags:\n" + local;
  std::string inherited = TrimRight(FlagUsages(InheritedFlags()));
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + inherited;
  if (!Runnable() || !listed.empty()) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

Status HelpRun(Command& cmd, const std::vector<std::string>& args) {
  // Words are resolved from the root, not from cmd. For example, "talvo help bucket ls" shows the
  // help of "talvo bucket ls", and the first unknown word fails with suggestions.
  Command* target = &cmd.Root();
  for (const auto& word : args) {
    Command* child = target->FindChild(word);
    if (child == nullptr) return Fail(target->UnknownCommand(word));
    target = child;
  }
  // Ensures the shown help includes --help for commands that were never executed.
  target->EnsureHelpFlag();
  cmd.Out() << target->HelpText();
  return Ok();
}

void Command::InitDefaultCommands() {
  // Only a command with children gets defaults. help_command_ is set last, so the defaults are
  // added once per tree.
  if (Commands().empty() || help_command_ != nullptr) return;
  // A child already named "completion" takes the place of the default one.
  if (!Completion.DisableDefaultCmd && FindChild("completion") == nullptr) {
    auto completion = detail::NewCompletionCommand();
    completion->Hidden = Completion.HiddenDefaultCmd;
    completion->builtin_ = true;
    detail::DescribeShells(*completion, Name());
    // The shell subcommands skip the wrappers too, since they are executed themselves.
    for (const auto& shell : completion->Commands()) shell->builtin_ = true;
    AddCommand(std::move(completion));
  }
  if (FindChild("__complete") == nullptr) {
    AddCommand(detail::NewCompleteCommand()).builtin_ = true;
  }
  help_command_ = &AddCommand(New({
      .Use = "help [command]",
      .Short = "Help about any command",
      .Long = "Help provides help for any command in the application.\nSimply type " + Name() +
              " help [path to command] for full details.",
      .Run = HelpRun,
  }));
  help_command_->builtin_ = true;
}

}  // namespace talvo::cli
