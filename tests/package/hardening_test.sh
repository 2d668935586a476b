# The program is built hardened: a position-independent executable whose
# relocations are all resolved at start-up and then made read-only, with
# stack protection and, where the build has them, the checked variants of
# the C library's calls (__printf_chk and the like).
# Arguments: PROGRAM FORTIFIED (yes or no)
. "$(dirname "$0")/common.sh"
program=$1 fortified=$2

need readelf binutils
readelf --file-header --dynamic --program-headers --dyn-syms --wide "$program" >"$scratch/elf" 2>&1 ||
  { cat "$scratch/elf"; fail "readelf cannot read $program"; finish; }

grep -q 'Type: *DYN' "$scratch/elf" || fail "not a position-independent executable"
grep -q '(FLAGS_1).*PIE' "$scratch/elf" || fail "no PIE flag"
grep -q '(BIND_NOW)\|(FLAGS_1).* NOW' "$scratch/elf" || fail "relocations are resolved lazily (no -z now)"
grep -q 'GNU_RELRO' "$scratch/elf" || fail "no read-only relocation segment (no -z relro)"
grep -q ' __stack_chk_fail@' "$scratch/elf" || fail "no stack protection"
if [ "$fortified" = yes ]; then
  grep -q ' __[a-z]*_chk@' "$scratch/elf" || fail "no checked C library call (no _FORTIFY_SOURCE)"
fi
finish
