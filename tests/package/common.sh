# Shared by the package tests: a scratch directory removed at exit, the ways
# a test ends (exit 77 tells CTest it was skipped), and the program's long
# options as its source declares them.
set -u
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvel-package.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0

skip() {
  echo "SKIPPED: $*"
  exit 77
}

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

# need COMMAND PACKAGE: skip unless COMMAND is on the search path.
need() {
  command -v "$1" >/dev/null 2>&1 || skip "$1 not found (Debian package $2)"
}

# The long option names of the option table in SOURCE (src/tarvel.cpp), one a
# line; fails when the table cannot be found, so a renamed table is noticed.
long_options() {
  local names
  names=$(sed -n '/^struct option const long_options\[\] = {/,/^};/p' "$1" |
    sed -n 's/^ *{"\([a-z][a-z-]*\)",.*/\1/p')
  if [ "$(printf '%s\n' "$names" | grep -c .)" -lt 10 ]; then
    echo "cannot read the long options of $1" >&2
    return 1
  fi
  printf '%s\n' "$names"
}

# names_every_option WHAT TEXTFILE SOURCE: fail for each long option of
# SOURCE that TEXTFILE does not name as --option.
names_every_option() {
  local what=$1 text=$2 names name
  names=$(long_options "$3") || {
    fail "no option table in $3"
    return
  }
  for name in $names; do
    grep -Eq -- "--$name([^a-z-]|\$)" "$text" || fail "$what does not name --$name"
  done
}
