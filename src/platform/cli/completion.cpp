#include <cctype>
#include <ostream>

#include "platform/cli/command.h"
#include "platform/cli/default_commands.h"

namespace talvo::cli {

namespace {

// The program's name as a shell identifier (for function names in the scripts).
std::string Ident(const Command& root) {
  std::string out;
  for (char c : root.Name()) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

std::string FirstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

std::string Candidate(const std::string& word, const std::string& description) {
  return description.empty() ? word : word + "\t" + description;
}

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

// Whether a flag word takes the next word as its value ("--out json", "-o json").
bool TakesNextWord(const Command& cmd, const std::string& word) {
  const Flag* f = nullptr;
  if (word.starts_with("--")) {
    if (word.find('=') != std::string::npos) return false;
    f = cmd.LookupFlag(word.substr(2));
  } else if (word.size() == 2) {
    f = cmd.LookupLetter(word[1]);
  } else {
    // A group of letters takes the next word when its last letter is a flag with a value.
    for (size_t i = 1; i < word.size(); ++i) {
      const Flag* g = cmd.LookupLetter(word[i]);
      if (g == nullptr) return false;
      if (g->Kind() != FlagKind::kBool) return i + 1 == word.size();
    }
    return false;
  }
  return f != nullptr && f->Kind() != FlagKind::kBool;
}

}  // namespace

std::vector<std::string> CompletionCandidates(Command& root,
                                              const std::vector<std::string>& words) {
  root.InitDefaultCommands();
  std::vector<std::string> out;
  std::string typed = words.empty() ? "" : words.back();
  Command* cmd = &root;
  bool flags_ended = false;
  size_t last = words.empty() ? 0 : words.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    const std::string& w = words[i];
    if (flags_ended) continue;
    if (w == "--") {
      flags_ended = true;
    } else if (w.starts_with("-") && w.size() > 1) {
      if (TakesNextWord(*cmd, w)) {
        if (i + 1 == last) return out;  // the word under completion is this flag's value
        ++i;
      }
    } else if (Command* child = cmd->FindChild(w)) {
      cmd = child;
    }
  }
  if (!flags_ended && typed.starts_with("-")) {
    AddFlagCandidates(*cmd, typed, out);
    return out;
  }
  for (const auto& child : cmd->Commands()) {
    bool listed = !child->Hidden;
    if (!listed) continue;
    std::string name = child->Name();
    if (name.starts_with(typed)) {
      out.push_back(Candidate(name, child->Short));
      continue;
    }
    // An alias is offered when it, and not the name, fits what was typed ("vm" for
    // "virtualmachine").
    for (const auto& alias : child->Aliases) {
      if (!typed.empty() && alias.starts_with(typed)) {
        out.push_back(Candidate(alias, child->Short));
        break;
      }
    }
  }
  return out;
}

std::string BashCompletion(const Command& root) {
  std::string name = root.Name();
  std::string fn = "__" + Ident(root) + "_complete";
  return "# bash completion for " + name + "\n" + "# Load it with: source <(" + name +
         " completion bash)\n" + fn +
         "() {\n"
         "    local line=\"${COMP_LINE:0:COMP_POINT}\"\n"
         "    local -a words\n"
         "    read -r -a words <<< \"$line\"\n"
         "    # A blank before the cursor starts a new, empty word.\n"
         "    if [[ -z \"$line\" || \"$line\" == *[[:space:]] ]]; then words+=(\"\"); fi\n"
         "    local prog=\"${words[0]}\"\n"
         "    local cur=\"${words[${#words[@]}-1]}\"\n"
         "    local out\n"
         "    out=$(\"$prog\" __complete \"${words[@]:1}\" 2>/dev/null) || return 0\n"
         "    COMPREPLY=()\n"
         "    local cand\n"
         "    while IFS= read -r cand; do\n"
         "        [[ -n \"$cand\" ]] && COMPREPLY+=(\"${cand%%$'\\t'*}\")\n"
         "    done <<< \"$out\"\n"
         "    # Only the part after the last '=' or ':' is replaced when bash splits there.\n"
         "    if [[ \"$cur\" == *[=:]* && \"$COMP_WORDBREAKS\" == *[=:]* ]]; then\n"
         "        local i prefix=\"${cur%[=:]*}\"\n"
         "        for i in \"${!COMPREPLY[@]}\"; do COMPREPLY[i]=\"${COMPREPLY[i]#\"$prefix\"?}\"; "
         "done\n"
         "    fi\n"
         "    return 0\n"
         "}\n"
         "complete -o default -F " +
         fn + " " + name + "\n";
}

std::string ZshCompletion(const Command& root) {
  std::string name = root.Name();
  std::string fn = "_" + Ident(root);
  return "#compdef " + name + "\n" + "# zsh completion for " + name + "\n" +
         "# Load it with: source <(" + name + " completion zsh)\n" + fn +
         "() {\n"
         "    local -a lines cands\n"
         "    local line word desc\n"
         "    lines=(\"${(@f)$(\"${words[1]}\" __complete \"${(@)words[2,CURRENT]}\" "
         "2>/dev/null)}\")\n"
         "    for line in \"${lines[@]}\"; do\n"
         "        [[ -z \"$line\" ]] && continue\n"
         "        word=\"${line%%$'\\t'*}\"\n"
         "        desc=\"\"\n"
         "        [[ \"$line\" == *$'\\t'* ]] && desc=\"${line#*$'\\t'}\"\n"
         "        word=\"${word//:/\\\\:}\"\n"
         "        if [[ -n \"$desc\" ]]; then cands+=(\"$word:$desc\"); else cands+=(\"$word\"); "
         "fi\n"
         "    done\n"
         "    if (( ${#cands} )); then\n"
         "        _describe -t commands '" +
         name +
         "' cands\n"
         "    else\n"
         "        _files\n"
         "    fi\n"
         "}\n"
         "if [[ \"${funcstack[1]}\" == \"" +
         fn + "\" ]]; then\n    " + fn + " \"$@\"\nelse\n    compdef " + fn + " " + name + "\nfi\n";
}

std::string FishCompletion(const Command& root) {
  std::string name = root.Name();
  std::string fn = "__" + Ident(root) + "_complete";
  return "# fish completion for " + name + "\n" + "# Load it with: " + name +
         " completion fish | source\n" + "function " + fn +
         "\n"
         "    set -l words (commandline -opc)\n"
         "    set -l cur (commandline -ct)\n"
         "    $words[1] __complete $words[2..-1] $cur 2>/dev/null\n"
         "end\n"
         "complete -c " +
         name + " -f -a '(" + fn + ")'\n";
}

std::string PowerShellCompletion(const Command& root) {
  std::string name = root.Name();
  return "# powershell completion for " + name + "\n" + "# Load it with: " + name +
         " completion powershell | Out-String | Invoke-Expression\n" +
         "Register-ArgumentCompleter -Native -CommandName '" + name +
         "' -ScriptBlock {\n"
         "    param($wordToComplete, $commandAst, $cursorPosition)\n"
         "    $elements = @($commandAst.CommandElements | Where-Object {\n"
         "        $_.Extent.StartOffset -lt $cursorPosition } | ForEach-Object { $_.ToString() })\n"
         "    $program = $elements[0]\n"
         "    $rest = @()\n"
         "    if ($elements.Count -gt 1) { $rest = $elements[1..($elements.Count - 1)] }\n"
         "    if ($wordToComplete -eq '') { $rest += '\"\"' }\n"
         "    & $program __complete @rest 2>$null | ForEach-Object {\n"
         "        $parts = $_ -split \"`t\", 2\n"
         "        $text = $parts[0]\n"
         "        $tip = if ($parts.Count -gt 1 -and $parts[1]) { $parts[1] } else { $text }\n"
         "        [System.Management.Automation.CompletionResult]::new($text, $text, "
         "'ParameterValue', $tip)\n"
         "    }\n"
         "}\n";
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
        cmd.Out() << script(cmd.Root());
        return Ok();
      },
  });
  return cmd;
}

}  // namespace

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
  return New({
      .Use = "__complete [words...]",
      .Short = "Print the completion candidates for the words typed so far",
      .Hidden = true,
      .Args = ArbitraryArgs(),
      .Run = [](Command& cmd, const std::vector<std::string>& args) -> Status {
        for (const auto& candidate : CompletionCandidates(cmd.Root(), args)) {
          cmd.Out() << candidate << '\n';
        }
        return Ok();
      },
      .DisableFlagParsing = true,
  });
}

}  // namespace detail

}  // namespace talvo::cli
