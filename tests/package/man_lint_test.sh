# The manual page renders without a single warning.
# Arguments: TOOL (groff or mandoc) PAGE
. "$(dirname "$0")/common.sh"
tool=$1 page=$2

case $tool in
  groff)
    need groff groff-base
    groff -man -ww -z "$page" >"$scratch/out" 2>&1
    ;;
  mandoc)
    need mandoc mandoc
    mandoc -Tlint "$page" >"$scratch/out" 2>&1
    ;;
esac
status=$?
[ "$status" -eq 0 ] || fail "$tool exits with $status"
[ -s "$scratch/out" ] && { cat "$scratch/out"; fail "$tool warns about $page"; }
finish
