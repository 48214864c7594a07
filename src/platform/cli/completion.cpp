/*
 * Produces shell completion for the command tree. CompletionCandidates replays the words before
 * the cursor through WalkWords, which follows subcommands and sets flags as a run would, and then
 * offers flag names, flag values, child commands or argument candidates for the last word. The
 * hidden __complete command prints those candidates one per line and ends with a ":N" directive
 * line. The bash, zsh, fish and PowerShell scripts built by Fill call that command on each Tab and
 * interpret what it prints. NewCompletionCommand builds a group with one child per shell that
 * prints its script for the root, and DescribeShells later fills each child's long help from the
 * program's name.
 */
#include <cctype>
#include <ostream>

#include "platform/cli/command.h"
#include "platform/cli/default_commands.h"

namespace talvo::cli {

namespace {

// The program's name as a shell identifier (for function names in the scripts).
std::string Ident(const Command& root) {
  std::string out;
  // Each byte that is not a letter or digit becomes '_', so a root named my-app gives my_app for
  // use in shell function names.
  for (char c : root.Name()) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

std::string FirstLine(std::string_view text) {
  // When there is no newline, find returns npos, and using npos as the length takes the whole
  // text.
  return std::string(text.substr(0, text.find('\n')));
}

std::string Candidate(const std::string& word, const std::string& description) {
  // The tab separates word from description. Each script splits a line at its first tab to show
  // the two apart.
  return description.empty() ? word : word + "\t" + description;
}

// Long forms of local flags and then inherited flags come first. Short forms are added only when
// typed does not begin with "--", so "-" offers both kinds and "--o" only long ones. Hidden flags
// are skipped, and so are flags whose Letter is 0 for the short forms.
void AddFlagCandidates(Command& cmd, std::string_view typed, std::vector<std::string>& out) {
  std::vector<const Flag*> flags = cmd.LocalFlags();
  for (const Flag* f : cmd.InheritedFlags()) flags.push_back(f);
  for (const Flag* f : flags) {
    if (f->Hidden()) continue;
    std::string long_form = "--" + f->Name();
    if (long_form.starts_with(typed)) out.push_back(Candidate(long_form, FirstLine(f->Usage())));
  }
  if (typed.starts_with("--")) return;
  for (const Flag* f : flags) {
    if (f->Hidden() || f->Letter() == 0) continue;
    std::string short_form = std::string("-") + f->Letter();
    if (short_form.starts_with(typed)) {
      out.push_back(Candidate(short_form, FirstLine(f->Usage())));
    }
  }
}

// Sets a flag from the command line being completed; a bad value is left for the real run to
// report.
void SetQuietly(Flag& f, std::string_view value) { (void)f.Set(value); }

// The words before the one under completion, read as a run would read them.
struct Walk {
  // The deepest command reached so far; it starts at the root.
  Command* cmd = nullptr;
  std::vector<std::string> args;
  // The flag whose separate value is the word under completion ("--out <Tab>", "-o <Tab>").
  Flag* value_of = nullptr;
  // Set by a bare "--". After it, every word is positional, and the word under completion is no
  // longer treated as a flag.
  bool flags_ended = false;
};

// Reads words[0..last) starting from the root. A word selects a child only while no positional
// word has been seen, so once an argument appears, later words never change the command. A
// non-bool flag whose value would be the word under completion is recorded in value_of instead of
// being set.
Walk WalkWords(Command& root, const std::vector<std::string>& words, size_t last) {
  Walk w;
  w.cmd = &root;
  for (size_t i = 0; i < last; ++i) {
    const std::string& word = words[i];
    if (w.flags_ended) {
      w.args.push_back(word);
    } else if (word == "--") {
      w.flags_ended = true;
    } else if (word.starts_with("--") && word.size() > 2) {
      size_t eq = word.find('=');
      // The name runs from just after "--" up to any '='. In "--out=json", eq is 5, so the length
      // is 3 and the name is out. Without '=', npos takes the rest of the word.
      Flag* f = w.cmd->LookupFlag(word.substr(2, eq == std::string::npos ? eq : eq - 2));
      // An unknown long flag is skipped without consuming a value, so the next word is read as a
      // command or argument.
      if (f == nullptr) continue;
      if (eq != std::string::npos) {
        SetQuietly(*f, word.substr(eq + 1));
      } else if (f->Kind() == FlagKind::kBool) {
        SetQuietly(*f, "true");
      } else if (i + 1 == last) {
        // The flag's value would be the very word being completed, so the flag is remembered
        // rather than set.
        w.value_of = f;
      } else {
        SetQuietly(*f, words[++i]);
      }
    } else if (word.starts_with("-") && word.size() > 1) {
      // One or more letters; the first that takes a value takes the rest of the word, or the
      // next word.
      for (size_t j = 1; j < word.size(); ++j) {
        Flag* f = w.cmd->LookupLetter(word[j]);
        // An unknown letter stops the word, and the letters before it stay set.
        if (f == nullptr) break;
        std::string rest = word.substr(j + 1);
        if (f->Kind() == FlagKind::kBool) {
          if (rest.starts_with("=")) {
            SetQuietly(*f, rest.substr(1));
            break;
          }
          SetQuietly(*f, "true");
          continue;
        }
        if (!rest.empty()) {
          SetQuietly(*f, rest.starts_with("=") ? rest.substr(1) : rest);
        } else if (i + 1 == last) {
          w.value_of = f;
        } else {
          SetQuietly(*f, words[++i]);
        }
        break;
      }
    } else if (Command* child = w.args.empty() ? w.cmd->FindChild(word) : nullptr) {
      w.cmd = child;
    } else {
      w.args.push_back(word);
    }
  }
  return w;
}

// The values of a flag; prefix goes before each ("--out=" when typed in one word).
Completions FlagValues(Command& cmd, const Flag& f, const std::vector<std::string>& args,
                       std::string_view typed, const std::string& prefix) {
  // When the flag has no completion function, no candidates are given and the shell may offer file
  // names.
  if (!f.Completion()) return {.files = true};
  Completions out = f.Completion()({.cmd = cmd, .args = args, .typed = typed});
  // With a prefix such as "--out=", each candidate becomes "--out=json", so the shell replaces the
  // whole word as typed.
  if (!prefix.empty()) {
    for (auto& c : out.candidates) c = prefix + c;
  }
  return out;
}

}  // namespace

// The last word is the one being completed (empty when words is empty), and only the words before
// it are walked. The first case that applies decides the result: a pending flag value, a
// --name=value word, a word starting with '-', or otherwise child names and aliases followed by
// argument candidates.
Completions CompletionCandidates(Command& root, const std::vector<std::string>& words) {
  root.InitDefaultCommands();
  std::string typed = words.empty() ? "" : words.back();
  Walk w = WalkWords(root, words, words.empty() ? 0 : words.size() - 1);
  Command& cmd = *w.cmd;
  if (w.value_of != nullptr) return FlagValues(cmd, *w.value_of, w.args, typed, "");
  // "--out=j" is split at its first '='. Values are completed for "j" and returned with "--out="
  // in front. An unknown name returns empty Completions.
  if (!w.flags_ended && typed.starts_with("--") && typed.find('=') != std::string::npos) {
    size_t eq = typed.find('=');
    const Flag* f = cmd.LookupFlag(typed.substr(2, eq - 2));
    if (f == nullptr) return {};
    return FlagValues(cmd, *f, w.args, std::string_view(typed).substr(eq + 1),
                      typed.substr(0, eq + 1));
  }
  Completions out;
  // A word starting with '-' gets only flag names; commands and arguments are not mixed in.
  if (!w.flags_ended && typed.starts_with("-")) {
    AddFlagCandidates(cmd, typed, out.candidates);
    return out;
  }
  // Children are offered only while no argument has been given, which matches how WalkWords
  // selects them.
  if (w.args.empty()) {
    for (const auto& child : cmd.Commands()) {
      if (child->Hidden) continue;
      std::string name = child->Name();
      if (name.starts_with(typed)) {
        out.candidates.push_back(Candidate(name, child->Short));
        continue;
      }
      // An alias is offered when it, and not the name, fits what was typed ("vm" for
      // "virtualmachine").
      for (const auto& alias : child->Aliases) {
        // An empty typed word already matches every name, so aliases are skipped in that case to
        // avoid listing a command twice.
        if (!typed.empty() && alias.starts_with(typed)) {
          out.candidates.push_back(Candidate(alias, child->Short));
          break;
        }
      }
    }
  }
  // A group takes no arguments, nor does a command whose check says it has all it accepts.
  if (!cmd.Runnable()) return out;
  // If the check's bound is 1 and one argument is already given, nothing more is offered, not even
  // files. A check with no bound gives an empty optional and falls through.
  if (auto max = MaxArgs(cmd.Args); max && w.args.size() >= *max) return out;
  if (!cmd.ArgsCompletion) {
    // Without an argument completer, the shell is allowed to fall back to file names.
    out.files = true;
    return out;
  }
  Completions args = cmd.ArgsCompletion({.cmd = cmd, .args = w.args, .typed = typed});
  // Child names go before the argument completer's candidates, and the completer's files and
  // no_space settings are kept.
  args.candidates.insert(args.candidates.begin(), out.candidates.begin(), out.candidates.end());
  return args;
}

namespace {

// A script template with @PROG@ (the program's name) and @FN@ (its function's name) filled in.
std::string Fill(std::string_view text, const std::string& prog, const std::string& fn) {
  // Scans for '@' and replaces only the two markers, advancing 6 or 4 bytes past them. Any other
  // '@' is copied and scanning resumes one byte later, so PowerShell's @( and @rest pass through
  // unchanged.
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t mark = text.find('@', at);
    if (mark == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    out += text.substr(at, mark - at);
    std::string_view rest = text.substr(mark);
    if (rest.starts_with("@PROG@")) {
      out += prog;
      at = mark + 6;
    } else if (rest.starts_with("@FN@")) {
      out += fn;
      at = mark + 4;
    } else {
      out += '@';
      at = mark + 1;
    }
  }
  return out;
}

// Each script sends the words typed so far to "__complete", reads the last line (":N") as what
// to do besides offering the candidates, and offers file names itself when N allows it and
// there is no candidate: nothing at all otherwise, not even when the program fails.

constexpr std::string_view kBashScript = R"SH(# bash completion for @PROG@
# Load it with: source <(@PROG@ completion bash)
@FN@() {
    local line="${COMP_LINE:0:COMP_POINT}"
    local -a words
    read -r -a words <<< "$line"
    # A blank before the cursor starts a new, empty word.
    if [[ -z "$line" || "$line" == *[[:space:]] ]]; then words+=(""); fi
    local prog="${words[0]}"
    local cur="${words[${#words[@]}-1]}"
    local out directive=0
    out=$("$prog" __complete "${words[@]:1}" 2>/dev/null) || return 0
    local last="${out##*$'\n'}"
    if [[ "$last" =~ ^:[0-9]+$ ]]; then
        directive="${last:1}"
        if [[ "$out" == *$'\n'* ]]; then out="${out%$'\n'*}"; else out=""; fi
    fi
    COMPREPLY=()
    local cand
    while IFS= read -r cand; do
        [[ -n "$cand" ]] && COMPREPLY+=("${cand%%$'\t'*}")
    done <<< "$out"
    # Bash replaces only the part after the last '=' or ':' when it splits words there.
    local prefix=""
    if [[ "$cur" == *[=:]* && "$COMP_WORDBREAKS" == *[=:]* ]]; then
        prefix="${cur%[=:]*}"
        local i
        for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]="${COMPREPLY[i]#"$prefix"?}"; done
    fi
    if (( ${#COMPREPLY[@]} == 0 && (directive & 1) == 0 )); then
        local word="$cur" file
        [[ -n "$prefix" ]] && word="${cur#"$prefix"?}"
        compopt -o filenames 2>/dev/null
        while IFS= read -r file; do COMPREPLY+=("$file"); done < <(compgen -f -- "$word")
    fi
    if (( directive & 2 )); then compopt -o nospace 2>/dev/null; fi
    return 0
}
complete -F @FN@ @PROG@
)SH";

// Sends the words up to the cursor. ':' in a candidate is escaped because _describe uses it to
// separate word and description. When bit 2 of N is set, -S '' adds no trailing space.
constexpr std::string_view kZshScript = R"SH(#compdef @PROG@
# zsh completion for @PROG@
# Load it with: source <(@PROG@ completion zsh)
@FN@() {
    local -a lines cands
    local line word desc directive=0
    lines=("${(@f)$("${words[1]}" __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    if [[ "${lines[-1]}" == :<-> ]]; then
        directive="${lines[-1]#:}"
        lines[-1]=()
    fi
    for line in "${lines[@]}"; do
        [[ -z "$line" ]] && continue
        word="${line%%$'\t'*}"
        desc=""
        [[ "$line" == *$'\t'* ]] && desc="${line#*$'\t'}"
        word="${word//:/\\:}"
        if [[ -n "$desc" ]]; then cands+=("$word:$desc"); else cands+=("$word"); fi
    done
    if (( ${#cands} )); then
        if (( directive & 2 )); then
            _describe -t values '@PROG@' cands -S ''
        else
            _describe -t values '@PROG@' cands
        fi
    elif (( (directive & 1) == 0 )); then
        # A value given in the flag's own word ("--config=FILE") is completed after the "=".
        [[ "$PREFIX" == --*=* ]] && compset -P '*='
        _files
    else
        return 1
    fi
}
if [[ "${funcstack[1]}" == "@FN@" ]]; then
    @FN@ "$@"
else
    compdef @FN@ @PROG@
fi
)SH";

// Sends the finished words plus the current token and prints candidates as word, tab, description
// lines. When there are none and bit 1 of N is clear, it completes paths after any --name= prefix.
constexpr std::string_view kFishScript = R"SH(# fish completion for @PROG@
# Load it with: @PROG@ completion fish | source
function @FN@
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l out ($words[1] __complete $words[2..-1] "$cur" 2>/dev/null)
    or return
    set -l directive 0
    if set -q out[1]; and string match -qr -- '^:[0-9]+$' $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if set -q out[1]
        printf '%s\n' $out
    else if test (math "bitand($directive, 1)") -eq 0
#A value given in the flag's own word ("--config=FILE") is completed after the "=".
        set -l prefix (string match -r -- '^--[^=]*=' "$cur")
        __fish_complete_path (string replace -r -- '^--[^=]*=' '' "$cur") | string replace -r -- '^' "$prefix"
    end
end
complete -c @PROG@ -f -a '(@FN@)'
)SH";

// When the word being completed is empty, the literal '""' is appended as the last word passed to
// __complete. The directive line is dropped, and each line's description becomes the tooltip, or
// the word itself when there is no description.
constexpr std::string_view kPowerShellScript = R"SH(# powershell completion for @PROG@
# Load it with: @PROG@ completion powershell | Out-String | Invoke-Expression
Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $elements = @($commandAst.CommandElements | Where-Object {
        $_.Extent.StartOffset -lt $cursorPosition } | ForEach-Object { $_.ToString() })
    $program = $elements[0]
    $rest = @()
    if ($elements.Count -gt 1) { $rest = $elements[1..($elements.Count - 1)] }
    if ($wordToComplete -eq '') { $rest += '""' }
    $lines = @(& $program __complete @rest 2>$null)
    # The last line (":N") is not a candidate; PowerShell offers file names by itself when
    # there is none.
    if ($lines.Count -gt 0 -and $lines[-1] -match '^:[0-9]+$') {
        if ($lines.Count -eq 1) { $lines = @() } else { $lines = $lines[0..($lines.Count - 2)] }
    }
    $lines | Where-Object { $_ -ne '' } | ForEach-Object {
        $parts = $_ -split "`t", 2
        $text = $parts[0]
        $tip = if ($parts.Count -gt 1 -and $parts[1]) { $parts[1] } else { $text }
        [System.Management.Automation.CompletionResult]::new($text, $text, 'ParameterValue', $tip)
    }
}
)SH";

}  // namespace

std::string BashCompletion(const Command& root) {
  // For a root named app, the function is __app_complete, which is what HiddenCommandsStillRun
  // looks for in the output.
  return Fill(kBashScript, root.Name(), "__" + Ident(root) + "_complete");
}

std::string ZshCompletion(const Command& root) {
  // zsh takes '_' plus the identifier, which is the name compdef registers for the program.
  return Fill(kZshScript, root.Name(), "_" + Ident(root));
}

std::string FishCompletion(const Command& root) {
  return Fill(kFishScript, root.Name(), "__" + Ident(root) + "_complete");
}

std::string PowerShellCompletion(const Command& root) {
  // The PowerShell template has no @FN@ marker, so an empty function name is passed.
  return Fill(kPowerShellScript, root.Name(), "");
}

namespace detail {

namespace {

// How to load the script of a shell, for its help text; prog is the program's name.
std::string LoadHint(const std::string& shell, const std::string& prog) {
  if (shell == "bash") {
    return "To load completions in your current shell session:\n\n\tsource <(" + prog +
           " completion bash)\n\nTo load completions for every new session, write the script "
           "to a file that your\nshell reads at start, for example:\n\n\t" +
           prog + " completion bash > ~/.local/share/bash-completion/completions/" + prog + "\n";
  }
  if (shell == "zsh") {
    return "To load completions in your current shell session:\n\n\tsource <(" + prog +
           " completion zsh)\n\nTo load completions for every new session, write the script "
           "to a folder of your $fpath\nas \"_" +
           prog + "\" (compinit must be enabled).\n";
  }
  if (shell == "fish") {
    return "To load completions in your current shell session:\n\n\t" + prog +
           " completion fish | source\n\nTo load completions for every new session:\n\n\t" + prog +
           " completion fish > ~/.config/fish/completions/" + prog + ".fish\n";
  }
  // Any shell name other than bash, zsh or fish gets the PowerShell instructions.
  return "To load completions in your current shell session:\n\n\t" + prog +
         " completion powershell | Out-String | Invoke-Expression\n\nTo load completions for "
         "every new session, add the output of the above\ncommand to your PowerShell profile.\n";
}

std::unique_ptr<Command> NewShellCommand(std::string shell, std::string (*script)(const Command&)) {
  auto cmd = New({
      .Use = shell,
      .Short = "Generate the autocompletion script for " + shell,
      .Args = NoArgs(),
      .Run = [script](Command& cmd, const std::vector<std::string>&) -> Status {
        // The script is built from cmd.Root() when the command runs, so it names whatever root the
        // command sits under at that time.
        cmd.Out() << script(cmd.Root());
        return Ok();
      },
  });
  return cmd;
}

}  // namespace

// Rewrites Long on each existing child from its own Name, so it has an effect only after the shell
// children have been added. Short is left as it is.
void DescribeShells(Command& completion, const std::string& prog) {
  for (const auto& child : completion.Commands()) {
    child->Long = "Generate the autocompletion script for " + prog + " for the " + child->Name() +
                  " shell.\n\n" + LoadHint(child->Name(), prog);
  }
}

std::unique_ptr<Command> NewCompletionCommand() {
  auto cmd = New({
      .Use = "completion",
      .Short = "Generate the autocompletion script for the specified shell",
      .Long = "Generate the autocompletion script for the specified shell.\nSee each "
              "sub-command's help for details on how to use the generated script.",
  });
  cmd->AddCommand(NewShellCommand("bash", BashCompletion));
  cmd->AddCommand(NewShellCommand("zsh", ZshCompletion));
  cmd->AddCommand(NewShellCommand("fish", FishCompletion));
  cmd->AddCommand(NewShellCommand("powershell", PowerShellCompletion));
  return cmd;
}

std::unique_ptr<Command> NewCompleteCommand() {
  // DisableFlagParsing keeps words like --out= and -o as plain arguments, so they reach
  // CompletionCandidates exactly as typed.
  return New({
      .Use = "__complete [words...]",
      .Short = "Print the completion candidates for the words typed so far",
      .Hidden = true,
      .Args = ArbitraryArgs(),
      .Run = [](Command& cmd, const std::vector<std::string>& args) -> Status {
        Completions c = CompletionCandidates(cmd.Root(), args);
        for (const auto& candidate : c.candidates) {
          // One candidate per line: one with a line break in it cannot be sent.
          if (candidate.find('\n') == std::string::npos) cmd.Out() << candidate << '\n';
        }
        // The no-files bit is set only when c.files is false. The scripts read bit 1 of N to
        // decide whether to offer files and bit 2 to decide whether to add a space.
        unsigned directive =
            (c.files ? 0 : kCompletionNoFiles) | (c.no_space ? kCompletionNoSpace : 0);
        // The directive is always the last line, even when there are no candidates, so each script
        // can strip it before reading the candidates.
        cmd.Out() << ':' << directive << '\n';
        return Ok();
      },
      .DisableFlagParsing = true,
  });
}

}  // namespace detail

}  // namespace talvo::cli
