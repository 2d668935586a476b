# Two cpack runs of the same commit make the same .deb, byte for byte, also
# a second apart and under another umask: every time stamp is that of the
# last commit (or SOURCE_DATE_EPOCH when it is set), owners and modes are
# fixed.
# Arguments: CPACK BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/common.sh"
cpack=$1 build=$2 source_dir=$3

need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
unset SOURCE_DATE_EPOCH

# make_deb NAME [ENV...]: a .deb made by cpack into $scratch/NAME; prints its
# file name.
make_deb() {
  local name=$1
  shift
  (cd "$build" && env "$@" "$cpack" -G DEB -B "$scratch/$name") >"$scratch/$name.log" 2>&1 ||
    { cat "$scratch/$name.log" >&2; return 1; }
  ls "$scratch/$name"/tarvel_*.deb
}

# The listing of a package: every entry with owner, mode and full time.
listing() {
  dpkg-deb --fsys-tarfile "$1" | tar -tv --full-time --utc -f -
}

first=$(make_deb first) || { fail "cpack -G DEB failed"; finish; }
# The clock moves on past the second the first package was made in.
start=$(date +%s)
while [ "$(date +%s)" = "$start" ]; do sleep 0.1; done
second=$(umask 0002 && make_deb second) || { fail "cpack -G DEB failed under umask 0002"; finish; }
if ! cmp -s "$first" "$second"; then
  fail "two packages of the same commit differ"
  cmp "$first" "$second"
  diff <(listing "$first") <(listing "$second")
fi

# The time stamps are those of the commit, when the source is a checkout of
# its own.
top=$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)
if [ -n "$top" ] && [ "$(realpath "$top")" = "$(realpath "$source_dir")" ] &&
  commit=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null) && [ -n "$commit" ]; then
  when=$(date -u -d "@$commit" '+%Y-%m-%d %H:%M:%S')
  others=$(listing "$first" | grep -vF " $when ./")
  [ -z "$others" ] || fail "entries not stamped with the commit's time $when: $others"
else
  echo "no git checkout: the time of the last commit is not compared"
fi

# SOURCE_DATE_EPOCH, when set, is the time of every entry.
third=$(make_deb third SOURCE_DATE_EPOCH=1000000000) || { fail "cpack -G DEB failed"; finish; }
others=$(listing "$third" | grep -vF ' 2001-09-09 01:46:40 ./')
[ -z "$others" ] || fail "entries not stamped with SOURCE_DATE_EPOCH: $others"
ar tv "$third" 2>/dev/null | grep -v ' Sep  9 01:46 2001 ' | grep . &&
  fail "members of the .deb not stamped with SOURCE_DATE_EPOCH"
finish
