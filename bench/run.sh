#!/usr/bin/env bash
# Builds the optimised tree and runs every benchmark program; each prints its own ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release
for b in build/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 "$@"
done
