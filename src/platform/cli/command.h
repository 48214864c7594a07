// Nested commands with flags, argument checks, help, suggestions and shell completion.
//
// A command is declared with a CommandSpec (designated initializers keep it short):
//
//   auto cmd = cli::New({
//       .Use = "get <disk_id>",
//       .Short = "Get a disk",
//       .Args = cli::ExactArgs(1),
//       .Run = [](cli::Command& c, const std::vector<std::string>& args) -> Status {...},
//   });
//   cmd->Flags().StringP("out", 'o', "yaml", "Output format");
//   cmd->Flags().String("zone", "", "Zone").Bind(&options.zone);  // optional binding
//   cmd->MarkFlagRequired("zone");
//
// The run step reads flags with the typed getters (c.GetString("out"), c.Changed("zone")) or
// from bound variables, and prints through c.Out(). A root adds "help", a "completion" command
// (see CompletionOptions) and the hidden "__complete" that the completion scripts call.
//
// Execute() on the root selects the command from the words of the command line, parses its
// flags and runs its checks in this order: flag parsing, argument count, pre-run step, required
// flags, flag groups (together, at-least-one, exclusive), run step (through the nearest
// PersistentWrapRun, when an ancestor has one). Errors are returned, never printed: the caller
// decides how to show them.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/flags.h"
#include "platform/context.h"
#include "platform/error.h"

namespace talvo::prompt {
class Prompter;
}

namespace talvo::cli {

class Command;

using RunFunc = std::function<Status(Command&, const std::vector<std::string>&)>;
using ArgsCheck = std::function<Status(const Command&, const std::vector<std::string>&)>;
// Stands in for the run step of a command: it does what has to happen around the run (set-up
// before, clean-up after, whatever the outcome) and starts the run itself by calling run.
using WrapRunFunc =
    std::function<Status(Command&, const std::vector<std::string>&, const RunFunc& run)>;

// No positional argument: "unknown command %q for %q" (the first argument, the command path).
ArgsCheck NoArgs();
// Any number of positional arguments.
ArgsCheck ArbitraryArgs();
// Exactly n: "accepts %d arg(s), received %d".
ArgsCheck ExactArgs(size_t n);
// At most n: "accepts at most %d arg(s), received %d".
ArgsCheck MaximumNArgs(size_t n);
// At least n: "requires at least %d arg(s), only received %d".
ArgsCheck MinimumNArgs(size_t n);
// Exactly n positional arguments, or none and then every one of flags, which are reported
// missing as the parser reports required flags ("required flag(s) \"a\", \"b\" not set"); both
// together are an error. For a command with two forms ("copy SRC DST", "copy --from --to").
ArgsCheck ExactArgsOrFlags(size_t n, std::vector<std::string> flags);
// The most positional arguments a check made by NoArgs, ExactArgs, MaximumNArgs or
// ExactArgsOrFlags accepts; nothing for other checks.
std::optional<size_t> MaxArgs(const ArgsCheck& check);

// The declared properties of a command. Fields in declaration order, for designated initializers.
// (Every field has a default member initializer so that designated initializers may leave any
// of them out without warnings.)
struct CommandSpec {
  // The usage line: the command's word, then a description of its arguments ("get <disk_id>").
  std::string Use{};
  // Other words that select the command.
  std::vector<std::string> Aliases{};
  // One-line description for listings; Long is shown atop the command's own help (Short if empty).
  std::string Short{};
  std::string Long{};
  // Shown under "Examples:" as written.
  std::string Example{};
  // Hidden commands work but are left out of help listings, suggestions, completion and pages.
  bool Hidden = false;
  // The positional-argument check of a runnable command (none: any number).
  ArgsCheck Args{};
  // Runs after the argument check and before the required-flag and flag-group checks.
  RunFunc PreRun{};
  // The command's work. A command without one is a group: called alone it prints its help.
  RunFunc Run{};
  // Wraps the run step of this command and of every descendant (the nearest one wins), after
  // every check has passed. Not applied to the help and completion commands the root adds.
  WrapRunFunc PersistentWrapRun{};
  // Hands every word after the command to Run unparsed (flags included).
  bool DisableFlagParsing = false;
  // Completes the command's positional arguments (without one the shell offers file names).
  CompletionFunc ArgsCompletion{};
  // Facts about the command that the program keeps for its own use (what its result is); help
  // never shows them.
  std::map<std::string, std::string> Annotations{};
};

// The flag-group checks a command declares.
enum class FlagGroupKind { kTogether, kOneRequired, kExclusive };
struct FlagGroup {
  FlagGroupKind kind;
  std::vector<std::string> names;
};

// Options of the completion commands that the root adds by itself.
struct CompletionOptions {
  // The "completion" command works but is left out of help listings.
  bool HiddenDefaultCmd = false;
  // No "completion" command at all.
  bool DisableDefaultCmd = false;
};

class Command : public CommandSpec {
 public:
  explicit Command(CommandSpec spec);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Settings of the root's completion commands; read on the root only.
  CompletionOptions Completion;

  // The first word of Use.
  std::string Name() const;
  // The parent command, or nullptr for the root.
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;
  // The words from the root down to this command ("talvo compute disk list").
  std::string CommandPath() const;
  // The parent's path, Use, and " [flags]" ("talvo compute disk get <disk_id> [flags]").
  std::string UseLine() const;
  // Adds a child (kept in the order of the calls) and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  // Defers the children: build runs (once, adding them with AddCommand) the first time they are
  // looked up or listed, so a command line that does not go through this command does not pay
  // for its subtree at start-up.
  void AddCommandsLater(std::function<void(Command&)> build);
  const std::vector<std::unique_ptr<Command>>& Commands() const;
  // The child selected by a word (name or alias), or nullptr.
  Command* FindChild(std::string_view word) const;
  bool Runnable() const { return static_cast<bool>(Run); }
  // Not hidden, and not the root's help command.
  bool IsAvailable() const;
  // Names of available children close to word: edit distance at most 2, or word a prefix of
  // the name (case ignored), aliases included.
  std::vector<std::string> SuggestionsFor(std::string_view word) const;

  // The flags of this command alone.
  FlagSet& Flags() { return flags_; }
  // Flags of this command that all its descendants accept too.
  FlagSet& PersistentFlags() { return persistent_flags_; }
  // A flag this command accepts: its own, its persistent ones, or an ancestor's persistent one.
  Flag* LookupFlag(std::string_view name) const;
  Flag* LookupLetter(char letter) const;
  // True when the command line gave the flag; false for an unknown name.
  bool Changed(std::string_view name) const;
  // Typed values of flags this command accepts; an unknown name or another kind is an error.
  Result<std::string> GetString(std::string_view name) const;
  Result<bool> GetBool(std::string_view name) const;
  Result<int64_t> GetInt64(std::string_view name) const;
  Result<uint16_t> GetUint16(std::string_view name) const;
  Result<std::vector<std::string>> GetStringSlice(std::string_view name) const;
  Result<std::vector<bool>> GetBoolSlice(std::string_view name) const;
  Result<StringMap> GetStringToString(std::string_view name) const;
  Result<TimePoint> GetTime(std::string_view name) const;

  // Declared constraints. Naming a flag the command does not accept is a programming error and
  // aborts, so a wrong name shows up the first time the tree is built.
  void MarkFlagRequired(std::string_view name);
  void MarkFlagsRequiredTogether(std::vector<std::string> names);
  void MarkFlagsOneRequired(std::vector<std::string> names);
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);
  // The declared constraints, in the order they were declared.
  const std::vector<std::string>& RequiredFlags() const { return required_; }
  const std::vector<FlagGroup>& FlagGroups() const { return groups_; }

  // The context given to Execute (a background context before that).
  const talvo::Context& Context() const;
  // Streams, inherited from the parent when not set; the process's standard streams at the root.
  std::istream& In() const;
  std::ostream& Out() const;
  std::ostream& Err() const;
  void SetIn(std::istream* in) { in_ = in; }
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  // Reads the answers to the questions the command asks. The nearest setting wins, walking up
  // from this command: a prompter set with SetPrompter, or else an input stream set with SetIn
  // (read through prompt::FromStream, or prompt::Stdin() when it is std::cin); at the root
  // without either, prompt::Stdin().
  std::shared_ptr<prompt::Prompter> Prompter() const;
  void SetPrompter(std::shared_ptr<prompt::Prompter> prompter) { prompter_ = std::move(prompter); }

  // Selects and runs the command named by args (the words after the program's name).
  Status Execute(const talvo::Context& ctx, const std::vector<std::string>& args);
  // The command's help page (what -h prints).
  std::string HelpText();
  // Adds the root's help and completion commands if not there yet; Execute does it itself.
  void InitDefaultCommands();
  // Keeps an object alive as long as the command (state shared by the command's steps).
  void KeepAlive(std::shared_ptr<void> object) { kept_.push_back(std::move(object)); }

  // Flags shown under "Flags:" (own and own persistent) and "Global Flags:" (inherited).
  std::vector<const Flag*> LocalFlags();
  std::vector<const Flag*> InheritedFlags() const;

 private:
  Status ExecuteSelected(const std::vector<std::string>& args);
  Result<std::vector<std::string>> ParseFlags(const std::vector<std::string>& args);
  Status CheckRequiredFlags() const;
  Status CheckFlagGroups() const;
  Error UnknownCommand(std::string_view word) const;
  void EnsureHelpFlag();
  Flag& RequireFlag(std::string_view name) const;
  template <typename T>
  Result<T> Get(std::string_view name, FlagKind kind) const;

  friend Status HelpRun(Command&, const std::vector<std::string>&);

  Command* parent_ = nullptr;
  // Built on first use (see AddCommandsLater), also from const accessors.
  mutable std::vector<std::unique_ptr<Command>> children_;
  mutable std::function<void(Command&)> build_children_;
  FlagSet flags_;
  FlagSet persistent_flags_;
  std::vector<std::string> required_;
  std::vector<FlagGroup> groups_;
  std::istream* in_ = nullptr;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::shared_ptr<prompt::Prompter> prompter_;
  std::unique_ptr<talvo::Context> ctx_;
  Command* help_command_ = nullptr;
  // One of the commands the root adds by itself (help, completion).
  bool builtin_ = false;
  std::vector<std::shared_ptr<void>> kept_;
};

// A new command with the given properties.
std::unique_ptr<Command> New(CommandSpec spec);

// Finds the command that the words select, walking down from root past flags (and the values
// of flags that take one); returns it and the words that remain.
std::pair<Command*, std::vector<std::string>> Find(Command& root,
                                                   const std::vector<std::string>& args);

// Completion of the words typed so far after the program's name, the last word being the one
// under completion (possibly empty): sub-commands, flag names, a flag's values (its completion
// list or function) and positional arguments (the command's ArgsCompletion); where none of
// these applies the shell is told to offer file names.
Completions CompletionCandidates(Command& root, const std::vector<std::string>& words);

// The completion scripts. They call the program's hidden "__complete" command with the words
// typed so far, which prints one candidate per line ("word" or "word\tdescription") and last a
// line ":N", N the sum of kCompletionNoFiles and kCompletionNoSpace as they apply.
inline constexpr unsigned kCompletionNoFiles = 1;
inline constexpr unsigned kCompletionNoSpace = 2;
std::string BashCompletion(const Command& root);
std::string ZshCompletion(const Command& root);
std::string FishCompletion(const Command& root);
std::string PowerShellCompletion(const Command& root);

struct MarkdownOptions {
  // Ends each page with a "Generated by ... on <date>" line.
  bool Stamp = true;
};
// One Markdown page per available command of the tree, named after the command path with "_"
// for blanks ("talvo_compute_disk.md"), written into dir (which must exist).
Status GenMarkdownTree(Command& root, const std::string& dir, const MarkdownOptions& options);
// The Markdown page of one command.
std::string GenMarkdown(Command& cmd, const MarkdownOptions& options);

// A section the program adds to every manual page: a title ("EXIT STATUS") and tagged
// paragraphs, each a term ("130", "TALVO_CONFIG") and what it means.
struct ManSection {
  std::string Title{};
  std::vector<std::pair<std::string, std::string>> Entries{};
};

struct ManOptions {
  // The manual section, also the files' suffix.
  std::string Section = "1";
  // Shown in the page footer: the date ("2026-06-23"), the source ("talvo 1.2.0") and the
  // manual's title ("talvo Manual"); any may be empty.
  std::string Date{};
  std::string Source{};
  std::string Manual{};
  // Shown after the options, in this order (exit status, environment, files).
  std::vector<ManSection> Sections{};
};
// One manual page per available command of the tree, named after the command path with "-" for
// blanks and the section as suffix ("talvo-compute-disk-create.1"), written into dir (which must
// exist).
Status GenManTree(Command& root, const std::string& dir, const ManOptions& options);
// The manual page (roff with the man macros) of one command.
std::string GenMan(Command& cmd, const ManOptions& options);

}  // namespace talvo::cli
