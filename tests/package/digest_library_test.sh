# The metalog's digest library is loaded only by a run that records a digest:
# the program does not need it at start-up, a run without --metalog never
# opens it, and a run with --metalog opens it and writes the right digest; a
# library that cannot be loaded fails the digest with a message.
# Arguments: PROGRAM
. "$(dirname "$0")/common.sh"
program=$1

need readelf binutils
readelf --dynamic --wide "$program" >"$scratch/elf" 2>&1 ||
  { cat "$scratch/elf"; fail "readelf cannot read $program"; finish; }
grep -q '(NEEDED).*libnettle' "$scratch/elf" && fail "the program needs libnettle at start-up"

need strace strace
cd "$scratch" || exit 1
printf 'abc' >source
# run NAME ARGS...: the program's opened files in NAME.trace, its status and
# both streams checked.
run() {
  local name=$1
  shift
  # A sanitizer build's leak check cannot work under strace and fails the run.
  ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=openat,open -o "$name.trace" "$program" "$@" \
    >"$name.out" 2>"$name.err"
  local status=$?
  [ "$status" -eq 0 ] || fail "$name: status $status: $(cat "$name.err")"
  [ -s "$name.out" ] && fail "$name: wrote to standard output: $(cat "$name.out")"
  [ -s "$name.err" ] && fail "$name: wrote to standard error: $(cat "$name.err")"
}
run plain -m 644 source plain-copy
grep -q 'libnettle' plain.trace && fail "a run without --metalog opens libnettle"
[ "$(cat plain-copy)" = abc ] || fail "the run without --metalog did not copy the source"

run metalog --metalog=log -m 644 source logged-copy
grep -q 'libnettle' metalog.trace || fail "a run with --metalog does not open libnettle"
grep -q ' sha256digest=ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad$' log ||
  fail "the metalog line has not the digest of \"abc\": $(cat log)"
[ "$(cat logged-copy)" = abc ] || fail "the run with --metalog did not copy the source"

# A file that is no library stands in for it, found first on the search path.
mkdir broken
: >broken/libnettle.so.8
LD_LIBRARY_PATH=$scratch/broken "$program" --metalog=broken-log -m 644 source broken-copy \
  >broken.out 2>broken.err
status=$?
[ "$status" -eq 1 ] || fail "without a loadable library: status $status, not 1"
[ -s broken.out ] && fail "without a loadable library: wrote to standard output: $(cat broken.out)"
grep -q "^$program: error reading 'broken-copy': Can not access a needed shared library\$" broken.err ||
  fail "without a loadable library: not the expected message: $(cat broken.err)"
[ -s broken-log ] && fail "without a loadable library: a metalog line was written: $(cat broken-log)"
finish
