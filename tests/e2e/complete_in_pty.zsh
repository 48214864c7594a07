# Presses Tab in a real interactive bash or zsh and prints what the completion offered.
#
#   zsh -f complete_in_pty.zsh bash|zsh SCRIPT LINE
#
# SCRIPT is talvo's completion script, or a folder where it is installed: for bash a "share"
# folder (found through bash-completion), for zsh a site-functions folder. For zsh it may also be
# "startup": the shell reads its start-up files as a user's does (the system's, then
# $ZDOTDIR/.zshrc), and they alone load the completion system, which finds talvo's function in
# the shell's own search path or not at all.
#
# The shell runs in a pseudo-terminal (zsh/zpty); but for "startup" it reads no start-up files,
# and loads the completion system (zsh, its dump kept in HOME) and SCRIPT itself. The line is
# typed and Tab pressed, so the shell itself calls the completion function with the words and
# variables it computes. The output is the terminal's text from just before the completion
# function runs to just after it ends, with each match
# the shell was given on a line "<<C>>match": for bash the COMPREPLY entries, for zsh every
# match handed to compadd. Last comes "<<MS>>n", the milliseconds from Tab to that point.
# Markers are written split ('<<''X>>') wherever the terminal echoes what is typed.
zmodload zsh/zpty zsh/datetime
shell=$1 script=$2 line=$3

if [[ $shell == bash ]]; then
  zpty t bash --norc --noprofile -i
  zpty -w t "PS1=''; bind 'set bell-style none'"
  if [[ -d $script ]]; then
    # An installed "share" folder: bash-completion finds the script there and loads it, as it
    # does on the first Tab after "talvo".
    zpty -w t "export XDG_DATA_DIRS=${(q)script}; source /usr/share/bash-completion/bash_completion"
    zpty -w t '_completion_loader talvo'
  else
    zpty -w t "source ${(q)script}"
  fi
  # The function the script registered runs inside a wrapper that shows what it left.
  zpty -w t '__fn=$(complete -p talvo); __fn=${__fn##*-F }; __fn=${__fn%% *}'
  zpty -w t '__capture() { printf "<<%s>>\n" BEGIN; "$__fn" "$@"; local rc=$?;'\
' local m; for m in "${COMPREPLY[@]}"; do printf "<<C>>%s\n" "$m"; done;'\
' printf "<<%s>>\n" END; return $rc; }'
  zpty -w t 'complete -F __capture talvo'
elif [[ $script == startup ]]; then
  zpty t zsh -i
  zpty -w t "PS1='' PROMPT='' RPROMPT=''"
else
  zpty t zsh -f -i
  zpty -w t "PS1='' PROMPT='' RPROMPT=''"
  # An installed site-functions folder is searched for "_talvo", as the system's is.
  [[ -d $script ]] && zpty -w t "fpath=(${(q)script} \$fpath)"
  # The completion system's dump in HOME, as users have it: only the first run reads every
  # completion function.
  zpty -w t 'autoload -Uz compinit && compinit -u -d "$HOME/.zcompdump"'
  [[ -d $script ]] || zpty -w t "source ${(q)script}"
fi
if [[ $shell == zsh ]]; then
  # Every match the completion functions add is shown as it is added.
  zpty -w t 'compadd() { local -a __m; builtin compadd -A __m "$@"; local m;'\
' for m in "${__m[@]}"; do print -r -- "<<C>>$m"; done; builtin compadd "$@"; }'
  zpty -w t '__capture() { print -r -- "<<""BEGIN>>"; zle complete-word; print -r -- "<<""END>>"; }'
  zpty -w t 'zle -N __capture && bindkey "^I" __capture'
fi
zpty -w t "echo '<<''READY>>'"
zpty -r -m t out '*<<READY>>*' || exit 1
start=$EPOCHREALTIME
zpty -w -n t "$line"$'\t'
zpty -r -m t out '*<<END>>*' || exit 1
end=$EPOCHREALTIME
print -r -- "${out}"
print -r -- "<<MS>>$(( (end - start) * 1000 ))"
zpty -d t
