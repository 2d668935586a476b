# The zsh completion parses, compinit picks it up from its directory, and an
# interactive zsh (driven through a pseudo-terminal) completes options,
# backup methods, modes, users, groups, directories and files with it.
# Arguments: COMPLETION_FILE (_tarvel)
. "$(dirname "$0")/common.sh"
. "$(dirname "$0")/../support/completion.sh"
completion=$1

need zsh zsh
zsh -f -n "$completion" || fail "zsh cannot parse $completion"
zsh -f -c 'zmodload zsh/zpty' 2>/dev/null || skip "zsh has no zpty module"

mkdir -p "$scratch/work/dir1" "$scratch/work/dir2" "$scratch/fpath" "$scratch/home"
: >"$scratch/work/file1"
cp "$completion" "$scratch/fpath/_tarvel"
root_group=$(id -gn root 2>/dev/null || echo root)

# Every word compadd is given goes to a file: that is what zsh would offer.
cat >"$scratch/home/.zshrc" <<RC
PS1='%% '
unsetopt beep
fpath=("$scratch/fpath" \$fpath)
autoload -Uz compinit
compinit -u -d "$scratch/home/.zcompdump"
[[ \${_comps[tarvel]} == _tarvel ]] || print -r -- "tarvel is not bound to _tarvel" >"$scratch/unbound"
compadd() {
  local -a hits
  builtin compadd -O hits "\$@"
  (( \${#hits} )) && print -rl -- "\${hits[@]}" >>"$scratch/answers"
  builtin compadd "\$@"
}
# Tab completes as usual, then says it is done.
complete_and_say_so() {
  _main_complete
  : >"$scratch/done"
}
zle -C complete-and-say-so complete-word complete_and_say_so
bindkey '^I' complete-and-say-so
cd "$scratch/work"
RC

cat >"$scratch/drive.zsh" <<'DRIVE'
# drive.zsh SCRATCH: completes each line of standard input in an interactive
# zsh and prints "== LINE" followed by the sorted answers.
scratch=$1
zmodload zsh/zpty
ZDOTDIR=$scratch/home zpty -b shell zsh -i
while IFS= read -r line; do
  rm -f $scratch/answers $scratch/done
  zpty -w -n shell "$line"$'\t'
  for i in {1..300}; do
    [[ -f $scratch/done ]] && break
    sleep 0.1
  done
  [[ -f $scratch/done ]] || print -r -- "no completion for: $line" >&2
  zpty -w -n shell $'\C-u'
  print -r -- "== $line"
  [[ -f $scratch/answers ]] && sort -u $scratch/answers
done
zpty -d shell
DRIVE

cases=(
  "tarvel --comp|--compare"
  "tarvel -|~ --no-target-directory"
  "tarvel -|~ -D"
  "tarvel --backup=|$backup_methods"
  "tarvel --backup=nu|numbered"
  "tarvel -t |dir1
dir2"
  # zsh is given the name alone and adds the "=" as a suffix of its own.
  "tarvel --met|--metalog"
  "tarvel --metalog=f|file1"
  "tarvel --destdir=|dir1
dir2"
  "tarvel -g $root_group|~ $root_group"
  "tarvel -o roo|~ root"
  "tarvel |dir1
dir2
file1"
  "tarvel -d |dir1
dir2"
  # The common modes, as a word of their own, after "=" or attached.
  "tarvel -m |$common_modes"
  "tarvel --mode=7|700
750
755"
  "tarvel -m6|600
640
644"
)
write_case_lines

HOME="$scratch/home" timeout 120 zsh -f "$scratch/drive.zsh" "$scratch" <"$scratch/lines" \
  >"$scratch/out" 2>"$scratch/err" || { cat "$scratch/err"; fail "cannot drive zsh"; }
[ -f "$scratch/unbound" ] && fail "$(cat "$scratch/unbound")"

check_answers
finish
