# cmake --install into a prefix and with DESTDIR yields exactly the shipped
# tree, with mode 0755 for the program and 0644 for the rest; the licence is
# the copyright file of the documentation directory; the installed manual
# page and info node are found there. For a build configured for /usr the
# manual page, the info manual and the changelog are compressed as gzip -9n
# makes them, and the changelog is the Debian one of this version.
# Arguments: CMAKE BUILD_DIR PREFIX FULL_LOCALEDIR "LANGS" INFO_FILE SOURCE_DIR VERSION
. "$(dirname "$0")/common.sh"
cmake=$1 build=$2 prefix=$3 localedir=$4 langs=$5 info_file=$6 source_dir=$7 version=$8
[ "$langs" = - ] && langs=

[ "$info_file" != - ] || skip "the info manual is not built (makeinfo, Debian package texinfo, missing)"
for lang in $langs; do
  [ -f "$build/locale/$lang/LC_MESSAGES/quenbox.mo" ] ||
    skip "the catalogues are not built (msgfmt, Debian package gettext, missing)"
done

expected=$(expected_files "$prefix" "$langs")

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

docdir=$scratch/prefix/share/doc/tarvel
cmp -s "$source_dir/LICENSE" "$docdir/copyright" || fail "share/doc/tarvel/copyright is not LICENSE"

page=$scratch/prefix/share/man/man1/tarvel.1
if system_prefix "$prefix"; then
  page=$page.gz
  # gzip -9n: no name, time 0, the flag of the best compression, from Unix.
  for file in "$page" "$scratch/prefix/share/info/quenbox.info.gz" "$docdir/changelog.gz"; do
    [ -f "$file" ] || continue
    header=$(od -An -tx1 -N10 "$file" | tr -d ' \n')
    [ "$header" = 1f8b0800000000000203 ] || fail "${file#"$scratch"/prefix/}: gzip header $header, not that of gzip -9n"
  done
  if [ ! -f "$docdir/changelog.gz" ]; then
    :
  elif command -v dpkg-parsechangelog >/dev/null 2>&1; then
    gzip -dc "$docdir/changelog.gz" >"$scratch/changelog"
    dpkg-parsechangelog -l "$scratch/changelog" >"$scratch/parsed" 2>&1 || {
      cat "$scratch/parsed"
      fail "changelog.gz is not a Debian changelog"
    }
    grep -qx "Version: $version" "$scratch/parsed" || fail "the changelog's newest entry is not $version"
    grep -qx "Source: tarvel" "$scratch/parsed" || fail "the changelog is not that of tarvel"
  else
    echo "dpkg-parsechangelog not found: the changelog is not parsed"
  fi
fi

if command -v man >/dev/null 2>&1; then
  found=$(MANPATH="$scratch/prefix/share/man" man -w tarvel 2>&1)
  [ "$found" = "$page" ] || fail "man -w tarvel gives: $found"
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
