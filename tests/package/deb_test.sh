# cpack builds a .deb and a tarball holding every installed file, the program
# with mode 0755 and the rest with 0644, under the configured prefix; the
# .deb suggests binutils and is Multi-Arch: foreign; a .deb for another
# prefix than /usr draws a warning.
# Arguments: CPACK BUILD_DIR PREFIX "LANGS" INFO_FILE
. "$(dirname "$0")/common.sh"
cpack=$1 build=$2 prefix=$3 langs=$4 info_file=$5
[ "$langs" = - ] && langs=

need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need file file
[ "$info_file" != - ] || skip "the info manual is not built (makeinfo, Debian package texinfo, missing)"
for lang in $langs; do
  [ -f "$build/locale/$lang/LC_MESSAGES/quenbox.mo" ] ||
    skip "the catalogues are not built (msgfmt, Debian package gettext, missing)"
done

# The expected listing: "MODE ./PREFIX/NAME", as the archives list them.
p=${prefix#/}
p=${p%/}
expected=$(expected_files "$prefix" "$langs" | while read -r name mode; do
  case $mode in
    755) echo "-rwxr-xr-x ./$p/$name" ;;
    *) echo "-rw-r--r-- ./$p/$name" ;;
  esac
done | sort)

# Only the regular files of a listing: mode and name.
files_of() {
  awk '$1 ~ /^-/ { print $1, $NF }' | sort
}

(cd "$build" && "$cpack" -G DEB -B "$scratch/out") >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "cpack -G DEB failed"; finish; }
deb=$(ls "$scratch"/out/tarvel_*.deb 2>/dev/null | head -1)
# A Debian package for another prefix than /usr draws a warning.
if system_prefix "$prefix"; then
  grep -q 'CMake Warning' "$scratch/log" && { cat "$scratch/log"; fail "cpack warns for the prefix /usr"; }
else
  grep -q 'CMake Warning' "$scratch/log" ||
    { cat "$scratch/log"; fail "cpack does not warn for a Debian package under $prefix"; }
fi
if [ -z "$deb" ]; then
  cat "$scratch/log"
  fail "cpack made no tarvel_*.deb"
  finish
fi
found=$(dpkg-deb --contents "$deb" | files_of)
if [ "$found" != "$expected" ]; then
  fail "$(basename "$deb"): contents differ"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$found")
fi
[ "$(dpkg-deb --field "$deb" Package)" = tarvel ] || fail "package name is not tarvel"
dpkg-deb --field "$deb" Depends | grep -q 'libc6' || fail "no dependencies computed from the binary"
# The digest library is loaded on first use, so no NEEDED entry names it.
dpkg-deb --field "$deb" Depends | grep -q "libnettle8" || fail "no dependency on libnettle8, which the metalog digests load"
dpkg-deb --field "$deb" Maintainer | grep -q '\.invalid>$' || fail "maintainer address is not under .invalid"
# -s needs a strip program.
[ "$(dpkg-deb --field "$deb" Suggests)" = binutils ] || fail "the package does not suggest binutils"
[ "$(dpkg-deb --field "$deb" Multi-Arch)" = foreign ] || fail "the package is not Multi-Arch: foreign"

(cd "$build" && "$cpack" -G TGZ -B "$scratch/tgz") >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "cpack -G TGZ failed"; finish; }
tarball=$(ls "$scratch"/tgz/tarvel-*.tar.gz 2>/dev/null | head -1)
if [ -z "$tarball" ]; then
  fail "cpack made no tarvel-*.tar.gz"
else
  # The tarball holds the same tree below a top directory named after it.
  found=$(tar -tvzf "$tarball" | awk '$1 ~ /^-/ { sub(/^[^\/]*\//, "./", $NF); print $1, $NF }' |
    sort)
  if [ "$found" != "$expected" ]; then
    fail "$(basename "$tarball"): contents differ"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$found")
  fi
fi
finish
