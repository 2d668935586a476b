# Shared by the shell completion tests (tests/package), after common.sh. Each
# entry of the array "cases" is a command line, "|", then the answers
# expected: exactly those, sorted, one a line, or "~ WORD" for an answer that
# must be among them. The test's driver completes each line of
# $scratch/lines and writes "== LINE" and the sorted answers to $scratch/out.

# The answers both shells give for every backup method and every common mode,
# one a line, sorted.
backup_methods='existing
never
nil
none
numbered
off
simple
t'
common_modes='4755
600
640
644
700
750
755'

# write_case_lines: the line of every case, one a line, into $scratch/lines.
write_case_lines() {
  local c
  for c in "${cases[@]}"; do
    printf '%s\n' "${c%%|*}"
  done >"$scratch/lines"
}

# check_answers: fail for every case whose answers in $scratch/out are not the
# ones expected.
check_answers() {
  local c line expected got n=0
  for c in "${cases[@]}"; do
    n=$((n + 1))
    line=${c%%|*} expected=${c#*|}
    got=$(awk -v n="$n" '/^== / { i++; next } i == n' "$scratch/out")
    if [[ $expected == "~ "* ]]; then
      printf '%s\n' "$got" | grep -qxF -- "${expected#\~ }" ||
        fail "'$line': no ${expected#\~ } among: $(echo $got)"
    elif [ "$got" != "$expected" ]; then
      fail "'$line': expected [$(echo $expected)], got [$(echo $got)]"
    fi
  done
}
