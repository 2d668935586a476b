# cmake --install into a prefix and with DESTDIR yields exactly the shipped
# tree, with mode 0755 for the program and 0644 for the rest; the installed
# manual page and info node are found there.
# Arguments: CMAKE BUILD_DIR PREFIX FULL_LOCALEDIR "LANGS" INFO_FILE
. "$(dirname "$0")/common.sh"
cmake=$1 build=$2 prefix=$3 localedir=$4 langs=$5 info_file=$6
[ "$langs" = - ] && langs=

[ "$info_file" != - ] || skip "the info manual is not built (makeinfo, Debian package texinfo, missing)"
for lang in $langs; do
  [ -f "$build/locale/$lang/LC_MESSAGES/quenbox.mo" ] ||
    skip "the catalogues are not built (msgfmt, Debian package gettext, missing)"
done

expected="bin/tarvel 755
share/man/man1/tarvel.1 644
share/info/quenbox.info 644
share/bash-completion/completions/tarvel 644
share/zsh/site-functions/_tarvel 644"
for lang in $langs; do
  expected="$expected
share/locale/$lang/LC_MESSAGES/quenbox.mo 644"
done
expected=$(printf '%s\n' "$expected" | sort)

# check_tree WHAT ROOT: the files under ROOT and their modes are exactly the
# expected ones.
check_tree() {
  local found
  found=$(cd "$2" && find . -type f -printf '%P %m\n' | sort)
  if [ "$found" != "$expected" ]; then
    fail "$1: installed tree differs"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$found")
  fi
}

"$cmake" --install "$build" --prefix "$scratch/prefix" >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "cmake --install --prefix failed"; }
check_tree "--prefix" "$scratch/prefix"

DESTDIR="$scratch/stage" "$cmake" --install "$build" >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "cmake --install with DESTDIR failed"; }
check_tree "DESTDIR" "$scratch/stage$prefix"

# The program looks for its catalogues where the configured prefix puts them.
grep -aqF "$localedir" "$scratch/prefix/bin/tarvel" ||
  fail "bin/tarvel does not name the catalogue directory $localedir"

if command -v man >/dev/null 2>&1; then
  found=$(MANPATH="$scratch/prefix/share/man" man -w tarvel 2>&1)
  [ "$found" = "$scratch/prefix/share/man/man1/tarvel.1" ] || fail "man -w tarvel gives: $found"
else
  echo "man not found: the manual page is not looked up"
fi
if command -v info >/dev/null 2>&1; then
  INFOPATH="$scratch/prefix/share/info" info quenbox 'tarvel invocation' --output - \
    >"$scratch/node" 2>&1
  grep -q 'Node: tarvel invocation' "$scratch/node" ||
    { head -5 "$scratch/node"; fail "info quenbox 'tarvel invocation' does not open the node"; }
else
  echo "info not found: the info node is not looked up"
fi
finish
