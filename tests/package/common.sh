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

# system_prefix PREFIX: whether PREFIX is /usr, for which the tree is laid out
# as a distribution's package.
system_prefix() {
  case $1 in
    /usr | /usr/) return 0 ;;
    *) return 1 ;;
  esac
}

# expected_files PREFIX "LANGS": every file installed for PREFIX, one a line
# as "NAME MODE" with NAME relative to the prefix, sorted. For /usr the manual
# page and the info manual are compressed, a changelog goes beside the
# copyright file and the zsh completion into vendor-completions.
expected_files() {
  local lang
  {
    echo "bin/tarvel 755"
    echo "share/bash-completion/completions/tarvel 644"
    echo "share/doc/tarvel/copyright 644"
    if system_prefix "$1"; then
      echo "share/man/man1/tarvel.1.gz 644"
      echo "share/info/quenbox.info.gz 644"
      echo "share/doc/tarvel/changelog.gz 644"
      echo "share/zsh/vendor-completions/_tarvel 644"
    else
      echo "share/man/man1/tarvel.1 644"
      echo "share/info/quenbox.info 644"
      echo "share/zsh/site-functions/_tarvel 644"
    fi
    for lang in $2; do
      echo "share/locale/$lang/LC_MESSAGES/quenbox.mo 644"
    done
  } | sort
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
