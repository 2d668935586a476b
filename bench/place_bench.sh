#!/usr/bin/env bash
# Times typical placements with the built program:
#   bench/place_bench.sh [path/to/tarvel]
# Each case runs a few times; the best wall-clock time is printed. Nothing here
# is a pass/fail check. Scratch files live below $TARVEL_BENCH_DIR (default
# $TMPDIR, else /tmp).
set -euo pipefail

prog=${1:-"$(dirname "$0")/../build/tarvel"}
prog=$(realpath "$prog")
work=$(mktemp -d "${TARVEL_BENCH_DIR:-${TMPDIR:-/tmp}}/tarvel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

best() {
  local label=$1 runs=$2
  shift 2
  local best_ns=
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    local ns=$((end - start))
    if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
  done
  printf '%-40s %6d.%01d ms\n' "$label" $((best_ns / 1000000)) $((best_ns / 100000 % 10))
}

head -c $((256 * 1024 * 1024)) /dev/urandom > big
truncate -s 1G sparse
printf 'tail' >> sparse
mkdir -p small out
for i in $(seq 2000); do printf 'file %d\n' "$i" > "small/f$i"; done

best "256 MiB regular file" 5 "$prog" big out/big
best "1 GiB sparse file" 5 "$prog" sparse out/sparse
best "2000 small files into a directory" 3 "$prog" -t out small/*
best "-C on an identical 256 MiB file" 5 "$prog" -C big out/big
best "-d with 50 nested components" 5 "$prog" -d "deep/$(printf 'c/%.0s' $(seq 50))"
