# The benchmark tables print each ratio with enough digits to show which side
# of its target it is on: a ratio just over its limit never reads as the
# limit itself, and one at the limit is within it.
# Arguments: BENCH_DIR
. "$(dirname "$0")/common.sh"
bench=$1

need python3 python3
# tarvel's times and two others', in two repetitions, so that the checks
# divide to exactly 1.25, just over it, and well under 2.
cat >"$scratch/times.json" <<'JSON'
{"results": [{"command": "tarvel", "times": [0.0125, 0.0125]},
             {"command": "at", "times": [0.01, 0.01]},
             {"command": "over", "times": [0.0099996, 0.0099996]}]}
JSON
printf 'tarvel\t100\nat\t100\nover\t100\n' >"$scratch/memory"
python3 "$bench/table.py" title "$scratch/times.json" "$scratch/memory" \
  'tarvel|at|1.25|time' 'tarvel|over|1.25|time' 'tarvel|at|2|memory' >"$scratch/out" 2>&1 ||
  { cat "$scratch/out"; fail "table.py failed"; finish; }
expect() {
  grep -qxF -- "$1" "$scratch/out" || { cat "$scratch/out"; fail "no line: $1"; }
}
expect "- time: tarvel ÷ at = 1.25 (min 1.25, max 1.25 over 2 repetitions) (target ≤ 1.25: ok)"
expect "- time: tarvel ÷ over = 1.2501 (min 1.2501, max 1.2501 over 2 repetitions) (target ≤ 1.25: over)"
expect "- peak memory: tarvel ÷ at = 1.00 (target ≤ 2.00: ok)"
finish
