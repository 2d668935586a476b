# The Debian package built for /usr passes the distribution's package
# checker with its pedantic and informational tags: lintian reports nothing
# at all.
# Arguments: CPACK BUILD_DIR (configured for /usr)
. "$(dirname "$0")/common.sh"
cpack=$1 build=$2

need lintian lintian
need dpkg-shlibdeps dpkg-dev
(cd "$build" && "$cpack" -G DEB -B "$scratch/out") >"$scratch/log" 2>&1 ||
  { cat "$scratch/log"; fail "cpack -G DEB failed"; finish; }
deb=$(ls "$scratch"/out/tarvel_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { cat "$scratch/log"; fail "cpack made no tarvel_*.deb"; finish; }

# Tags are reported on standard output; lintian also says on standard error
# that it runs as root, which is no finding.
lintian --pedantic --display-info --display-experimental --no-cfg "$deb" >"$scratch/tags" 2>"$scratch/err"
status=$?
if [ -s "$scratch/tags" ]; then
  cat "$scratch/tags"
  fail "lintian reports tags for $(basename "$deb")"
fi
if [ "$status" -ne 0 ]; then
  cat "$scratch/err"
  fail "lintian exits with $status"
fi
finish
