# The bash completion answers for options, backup methods, modes, users,
# groups, strip programs, directories and files, also after abbreviated long
# options, for arguments attached to their option and after "--", once
# through the completion framework's loader and once sourced on its own.
# Arguments: framework|plain COMPLETION_FILE
. "$(dirname "$0")/common.sh"
. "$(dirname "$0")/../support/completion.sh"
mode=$1 completion=$2
framework=/usr/share/bash-completion/bash_completion

mkdir -p "$scratch/work/dir one" "$scratch/work/dir2" "$scratch/completions"
: >"$scratch/work/file1"
cp "$completion" "$scratch/completions/tarvel"
root_group=$(id -gn root 2>/dev/null || echo root)

cat >"$scratch/drive.bash" <<DRIVE
cd "$scratch/work" || exit 1
if [ "$mode" = framework ]; then
  . "$framework" || exit 1
  # The framework finds the file by the command's name in this directory.
  export BASH_COMPLETION_USER_DIR="$scratch"
  _completion_loader tarvel
else
  . "$scratch/completions/tarvel" || exit 1
fi
complete -p tarvel || exit 1

# complete LINE: the words bash would make of LINE (split at blanks and at
# "="), the last one being completed; prints the sorted answers.
complete_line() {
  local line=\$1
  local -a words
  read -r -a words <<<"\${line//=/ = }"
  [[ \$line == *' ' ]] && words+=('')
  COMP_WORDS=("\${words[@]}")
  COMP_CWORD=\$(( \${#words[@]} - 1 ))
  COMP_LINE=\$line
  COMP_POINT=\${#line}
  COMPREPLY=()
  _tarvel tarvel "\${COMP_WORDS[COMP_CWORD]}" "\${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "\${COMPREPLY[@]}" | sort
}
while IFS='|' read -r line; do
  echo "== \$line"
  complete_line "\$line"
done
DRIVE

# The cases, as tests/support/completion.sh reads them.
cases=(
  "tarvel --comp|--compare"
  "tarvel --no|--no-target-directory"
  "tarvel -|~ -C"
  "tarvel -|~ --backup="
  "tarvel --backup=nu|numbered"
  "tarvel --backup=|$backup_methods"
  "tarvel --backup=s|simple"
  "tarvel -t |dir one
dir2"
  "tarvel --target-directory=d|dir one
dir2"
  "tarvel --met|--metalog="
  "tarvel --metalog=|dir one
dir2
file1"
  "tarvel --metalog=f|file1"
  "tarvel --destdir=|dir one
dir2"
  "tarvel --destdir |dir one
dir2"
  "tarvel -g $root_group|~ $root_group"
  "tarvel --group=$root_group|~ $root_group"
  "tarvel -o roo|~ root"
  "tarvel |dir one
dir2
file1"
  "tarvel -d |dir one
dir2"
  "tarvel -v -m 755 -d d|dir one
dir2"
  "tarvel -m 644 f|file1"
  # After "--" every word is an operand; "--" as an option's argument is not
  # the end of the options.
  "tarvel -- --|"
  "tarvel -- -o roo|"
  "tarvel -- |dir one
dir2
file1"
  "tarvel -S -- -o roo|~ root"
  # Abbreviations the program accepts complete like the full names.
  "tarvel --dir |dir one
dir2"
  "tarvel --target-dir |dir one
dir2"
  "tarvel --target-dir=|dir one
dir2"
  "tarvel --own=roo|~ root"
  "tarvel --strip-prog=ech|echo"
  # An argument attached to its option, also in a cluster.
  "tarvel -oro|~ -oroot"
  "tarvel -vo roo|~ root"
  "tarvel -g$root_group|~ -g$root_group"
  "tarvel -Dg$root_group|~ -Dg$root_group"
  "tarvel -tdi|-tdir one/
-tdir2/"
  # The common modes.
  "tarvel -m |$common_modes"
  "tarvel --mode=6|600
640
644"
  "tarvel -m7|-m700
-m750
-m755"
  "tarvel -Dm64|-Dm640
-Dm644"
  # The strip program: commands along PATH, each once, no shell builtins.
  "tarvel --strip-program=ech|echo"
  "tarvel --strip-program=complet|"
)
write_case_lines

if [ "$mode" = framework ] && [ ! -f "$framework" ]; then
  skip "$framework not found (Debian package bash-completion)"
fi
bash --norc --noprofile "$scratch/drive.bash" <"$scratch/lines" >"$scratch/out" 2>"$scratch/err" ||
  { cat "$scratch/err"; fail "bash cannot load the completion"; finish; }

check_answers
finish
