# No line of an example in the manual page or the info manual is wider than
# 80 columns, as written (font changes and escapes taken out, tabs to the
# next multiple of 8), so that none runs off a terminal of that width where
# it can be helped.
# Arguments: PAGE (doc/tarvel.1) TEXINFO (doc/quenbox.texi)
. "$(dirname "$0")/common.sh"
page=$1 texinfo=$2

# too_wide WHAT: fail for each line of standard input wider than 80 columns
# (characters, so the locale must read UTF-8).
too_wide() {
  local line bad=0
  while IFS= read -r line; do
    if [ "${#line}" -gt 80 ]; then
      echo "$1: ${#line} columns: $line"
      bad=1
    fi
  done < <(expand -t 8)
  return $bad
}
export LC_ALL=C.UTF-8

sed -n '/^\.EX/,/^\.EE/{/^\.E[XE]/d;p}' "$page" |
  sed -e 's/\\f[BIRP]//g' -e 's/\\(aq/'"'"'/g' -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g' |
  too_wide "$(basename "$page")" || fail "$(basename "$page") has examples wider than 80 columns"

sed -n '/^@example/,/^@end example/{/^@example/d;/^@end example/d;p}' "$texinfo" |
  sed -e 's/@[a-z]*{\([^}]*\)}/\1/g' -e 's/@\([@{}]\)/\1/g' |
  too_wide "$(basename "$texinfo")" || fail "$(basename "$texinfo") has examples wider than 80 columns"
finish
